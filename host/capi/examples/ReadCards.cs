// Reads three cards through the C interface (P/Invoke) and prints each UID on a line of its
// own. The configuration is the config/ folder beside the program. Exit 0 after three cards; 1
// when the reader cannot be opened or the device fails.
//
// Windows: comid.dll is a 32-bit DLL, so the program must run as a 32-bit process (csc
// /platform:x86, or <PlatformTarget>x86</PlatformTarget>); a 64-bit process cannot load it.
// Linux: libcomid.so.1, to which ReadCards.exe.config maps "comid" for Mono.
using System;
using System.Runtime.InteropServices;
using System.Text;

static class Comid
{
    const string Library = "comid";

    // Texts cross as UTF-8 bytes, with their terminating zero, on every platform.
    [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
    public static extern IntPtr comid_open(byte[] baseFolder);

    [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
    public static extern int comid_read_uid(IntPtr reader, byte[] uid, int size);

    [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
    public static extern int comid_last_error(byte[] text, int size);

    [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
    public static extern void comid_close(IntPtr reader);

    public static byte[] Utf8(string text)
    {
        return Encoding.UTF8.GetBytes(text + "\0");
    }

    public static string Text(byte[] bytes)
    {
        int end = Array.IndexOf(bytes, (byte)0);
        return Encoding.UTF8.GetString(bytes, 0, end < 0 ? bytes.Length : end);
    }

    public static string LastError()
    {
        byte[] text = new byte[4096];
        comid_last_error(text, text.Length);
        return Text(text);
    }
}

static class ReadCards
{
    static int Main()
    {
        // The program's own folder. comid_open(null) would take the folder of the process's
        // program: under `dotnet ReadCards.dll` or `mono ReadCards.exe` that of the runtime.
        IntPtr reader = Comid.comid_open(Comid.Utf8(AppDomain.CurrentDomain.BaseDirectory));
        if (reader == IntPtr.Zero)
        {
            Console.Error.WriteLine("cannot open the reader: " + Comid.LastError());
            return 1;
        }
        string warnings = Comid.LastError(); // a missing file, a misspelled key, ...
        if (warnings.Length > 0)
        {
            Console.Error.WriteLine("warnings:\n" + warnings);
        }
        byte[] uid = new byte[64];
        int cards = 0;
        while (cards < 3)
        {
            int n = Comid.comid_read_uid(reader, uid, uid.Length); // 0: no card within the time-out
            if (n > 0)
            {
                Console.WriteLine(Comid.Text(uid));
                ++cards;
            }
            else if (n < 0) // the device failed or went away
            {
                Console.Error.WriteLine(Comid.LastError());
                break;
            }
        }
        Comid.comid_close(reader);
        return cards == 3 ? 0 : 1;
    }
}
