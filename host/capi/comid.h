/*
 * comid.h: the ID-card reader module for hosts built with any compiler or in any language
 * (C, C++ of any toolchain, C# P/Invoke, Delphi, Visual Basic, Python ctypes).
 *
 * The library comid (comid.dll, libcomid.so) loads the module hardware_COMID from its own
 * folder, initialises the module's one card reader from the configuration under a base folder,
 * reads card UIDs and unloads the module again. Everything the module needs (the host
 * libraries and, on Windows, the C++ runtime DLLs) lies beside the library.
 *
 * Calling convention: on 32-bit Windows every function is __stdcall and exported under its
 * plain name (comid_open, no decoration), as C#, Delphi, VB and ctypes.WinDLL expect. Elsewhere
 * the platform's C convention.
 *
 * Texts: every text that crosses this interface is UTF-8, whatever the system's code page:
 * the base folder given, error texts (the system's words for an error included), operator
 * messages. UIDs are ASCII. On Windows paths reach the system in UTF-16, so a base folder of any
 * name works on every code page.
 *
 * Threads:
 *  - One reader per process at a time: the module holds one reader object. comid_open fails
 *    while a reader is open.
 *  - Calls on a reader run one at a time: a comid_read_uid started while another runs on
 *    another thread waits for it.
 *  - comid_close may be called from any thread, also while comid_read_uid waits for a card on
 *    another thread: that read returns 0 at once, then the reader is closed.
 *  - A reader handle is a token, not an address: once the reader is closed it matches no
 *    reader again, also after a new comid_open. A call with it (a read, a second close, as a
 *    host that disposes twice makes) answers COMID_ERROR_ARGUMENT or does nothing, and sets
 *    comid_last_error; it never touches freed memory.
 *  - comid_last_error answers for the calling thread only.
 *  - comid_set_message_handler and comid_set_translation may be called at any time, from any
 *    thread (also from the handler); they take effect at the next comid_open. comid_version
 *    and comid_last_error may be called at any time.
 *
 * Process-wide effects of comid_open: relative profile paths of the host libraries resolve
 * under the base folder, and the module's host code page (g_systemLanguageCode) is UTF-8, so
 * that its texts reach the host as UTF-8.
 */
#ifndef COMID_H
#define COMID_H

#if defined(_WIN32)
#define COMID_CALL __stdcall
#if defined(COMID_CAPI_BUILD)
#define COMID_API /* exported by the library's .def file, under the undecorated names */
#else
#define COMID_API __declspec(dllimport)
#endif
#else
#define COMID_CALL
#define COMID_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A card reader opened by comid_open; owned by the library until comid_close. The handle is a
 * token: never dereference it. */
typedef struct comid_reader comid_reader;

/* Negative answers of comid_read_uid and comid_set_translation. */
#define COMID_ERROR_ARGUMENT (-1) /* a null or closed reader, no buffer, a bad size or name */
#define COMID_ERROR_DEVICE (-2)   /* the device failed or went away */
#define COMID_ERROR_SIZE (-3)     /* the UID does not fit the buffer; the next read gives it */

/*
 * Loads the module and initialises its card reader from the configuration under
 * `base_folder` (UTF-8): config/static.ini and config/devices/hardware_COMID.ini, as the
 * README describes them. NULL: the folder of the host program (its .exe or executable file,
 * not the current directory), so that a service or a shortcut with another start folder reads
 * the configuration installed beside the program. A host whose program is an interpreter or a
 * runtime should name its folder: under python, `dotnet app.dll` or `mono app.exe` the program
 * is python, dotnet or mono. A folder may be given as "\\?\C:\kiosk" too. Reading may block
 * for the port's opening only.
 *
 * Answers the reader, or NULL when `base_folder` is empty (""), is not UTF-8 (Windows), does
 * not exist, is no folder or cannot be read (a folder whose files cannot be listed would leave
 * every key at its default), a reader is open already, a translation was asked for
 * (comid_set_translation) whose catalogue is not there, the module cannot be loaded, or the
 * configuration cannot be used, or the reader cannot be initialised (its port cannot be opened,
 * its settings are inconsistent); comid_last_error then says why, as `comid read` does: which
 * file, section, transport, port and system error, and the module's own message if it showed
 * one. A configuration cannot be used, and is refused before any port is opened, when
 * config/static.ini is missing, cannot be read, is empty or is not text (binary, or UTF-16
 * without its byte-order mark), or when the section named by the device file or by
 * "select-section" is not in it: the module would run on the defaults (serial port 1). A key
 * that is missing is no failure: the reader takes its default.
 *
 * On success comid_last_error answers the warnings that the initialisation gave about the
 * settings, one a line, or nothing (0) when there were none.
 */
COMID_API comid_reader* COMID_CALL comid_open(const char* base_folder);

/*
 * Reads one card: waits at most the configured time-out ("timeouts", default 200 ms) for the
 * device's message to begin, then at most the message time for the message and any further
 * reads that complete it: what the longest message the settings let through takes with its
 * characters a gap apart at the line speed, (longest + 1) x (gap + one character time); over
 * UDP one more time-out. A message no longer than that whose characters come within the gap
 * of each other is always delivered; a line that keeps sending ends the call there, with no
 * card. `comid check` states the limit for a configuration (README: "How long a read lasts").
 *
 * Writes the UID with a terminating zero into `uid` (`size` bytes) and answers its length (ten
 * digits, "0012345678", or the reader's own token unchanged; never longer than 2047). Answers 0
 * when no card came. Negative answers, which set
 * comid_last_error:
 *  - COMID_ERROR_SIZE: the UID and its zero do not fit `size` bytes. Nothing is lost: the UID
 *    is kept, and the next call answers it at once, without reading, if its buffer holds it;
 *  - COMID_ERROR_DEVICE: the device failed or went away; every later read answers the same
 *    (close the reader and open it again to reconnect);
 *  - COMID_ERROR_ARGUMENT: a null reader or buffer, a size below 1, or a reader that is not
 *    open (closed already).
 * Except for a null buffer, `uid` holds the empty text after every answer but a UID.
 */
COMID_API int COMID_CALL comid_read_uid(comid_reader* reader, char* uid, int size);

/*
 * The last failure of the calling thread in words (UTF-8), as set by the last call that
 * failed, or by the last comid_open (see there). Writes at most size-1 bytes and a zero into
 * `text` (cut at a character boundary); answers the length of the whole text, so that a
 * caller whose buffer was too small can ask again. `text` may be NULL with `size` 0 to ask for
 * the length only. 0: nothing to tell. A text is kept up to 4095 bytes.
 */
COMID_API int COMID_CALL comid_last_error(char* text, int size);

/*
 * Terminates the reader (closing its port) and unloads the module. May be called from any
 * thread, also while comid_read_uid waits on another (see Threads). NULL, or a reader closed
 * already, does nothing but set comid_last_error. The handle is spent: it matches no reader
 * again.
 */
COMID_API void COMID_CALL comid_close(comid_reader* reader);

/* The library's version, e.g. "1.0.0"; a static text, never to be freed. */
COMID_API const char* COMID_CALL comid_version(void);

/*
 * Operator messages: the module shows a message when its settings are inconsistent (during
 * comid_open). `text` is UTF-8 and valid during the call only; `context` is the one given
 * here. The handler is called on the thread that calls comid_open, must not call comid_open
 * or comid_close, and should not wait for the operator. NULL restores the default: a message box on
 * Windows (MessageBoxW, shown without waiting), elsewhere a line on stderr. Either way the message
 * is also part of comid_last_error.
 */
typedef void(COMID_CALL* comid_message_handler)(const char* text, void* context);
COMID_API void COMID_CALL comid_set_message_handler(comid_message_handler handler, void* context);

/*
 * Shows the module's texts in `language`, from the catalogue config/lang/<language>.ini under
 * the base folder (letters, digits, '-' and '_'; e.g. "en"); NULL: the module's own texts
 * (Chinese). Answers 0, or COMID_ERROR_ARGUMENT for a name that cannot name a catalogue. The
 * next comid_open fails when the base folder has no readable catalogue of that name.
 */
COMID_API int COMID_CALL comid_set_translation(const char* language);

#ifdef __cplusplus
}
#endif

#endif /* COMID_H */
