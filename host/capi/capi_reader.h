// The one card reader behind the C interface: the module loaded through the hardware manager,
// its reader initialised, read, terminated and unloaded.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comid.h"
#include "reader_watch.h"

namespace capi {

// How the host wants operator messages: its handler (UTF-8), or the default presentation.
struct MessageSink {
    comid_message_handler handler = nullptr;
    void* context = nullptr;
};

struct ReadResult {
    int answer = 0;     // as comid_read_uid answers
    std::string error;  // for a negative answer
};

class Reader {
public:
    Reader();
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Loads the module from `moduleFolder` and initialises its reader with the settings under
    // the base folder already set. False with `error` (UTF-8) saying why; `warnings` gets what
    // the initialisation had to say about settings that are legal but suspicious.
    bool open(const std::string& moduleFolder, const MessageSink& messages, std::string& error,
              std::vector<std::string>& warnings);
    // One read into `uid` of `size` bytes (at least 1).
    ReadResult read(char* uid, int size);
    // Terminates the reader and unloads the module; idempotent.
    void close();

    // Held by every call on the reader, so that they run one at a time.
    std::mutex& callMutex() { return m_callMutex; }

private:
    struct Loaded;
    void restoreHost();

    std::mutex m_callMutex;
    std::unique_ptr<kutility::ReaderWatch> m_watch;
    std::unique_ptr<Loaded> m_loaded;
    std::vector<std::string> m_messages;  // what the module showed while it initialised (UTF-8)
    std::string m_pendingUid;             // a UID that did not fit the caller's buffer
    int m_failure = 0;                    // sticky once the device failed
    std::string m_failureText;
};

}  // namespace capi
