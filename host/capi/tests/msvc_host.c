/* A Windows host built as an MSVC program would be (clang-cl for i686-pc-windows-msvc, lld-link),
 * with no C runtime and no SDK headers: it knows comid.dll through comid.h and its import
 * library only, and kernel32 through the few declarations below. It opens the reader with
 * comid_open(NULL), so the configuration beside this program is read wherever it is started,
 * prints "ready", then each of three UIDs on a line of its own, and answers 0 once it has all
 * three (1 and the error otherwise). The entry point never returns: it ends with ExitProcess. */
#include "comid.h"

typedef void* HANDLE;
#define STD_OUTPUT_HANDLE ((unsigned long)-11)
__declspec(dllimport) HANDLE __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(HANDLE file, const void* bytes, unsigned long count,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

static void put(const char* text) {
    unsigned long count = 0;
    unsigned long written = 0;
    while (text[count] != '\0') {
        ++count;
    }
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, count, &written, 0);
}

static void fail(const char* what) {
    char error[512];
    comid_last_error(error, sizeof error);
    put(what);
    put(": ");
    put(error);
    put("\n");
    ExitProcess(1);
}

void host_entry(void) {
    char uid[32];
    int cards = 0;
    int reads = 0;
    comid_reader* reader = comid_open(0);
    if (reader == 0) {
        fail("comid_open");
    }
    put("ready\n");
    /* The cards come right after "ready"; a read lasts the configured time-out at most. */
    while (cards < 3 && reads++ < 100) {
        const int n = comid_read_uid(reader, uid, sizeof uid);
        if (n < 0) {
            fail("comid_read_uid");
        }
        if (n > 0) {
            put(uid);
            put("\n");
            ++cards;
        }
    }
    comid_close(reader);
    ExitProcess(cards == 3 ? 0 : 1);
}
