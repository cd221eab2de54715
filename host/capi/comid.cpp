// The C interface: argument checks, the process's one reader behind a handle, and no exception
// across it.
#include "comid.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "capi_reader.h"
#include "comid_version.h"
#include "file_path.h"
#include "hardware_mgr.h"
#include "install_layout.h"
#include "interrupt.h"
#include "last_error.h"
#include "profile.h"
#include "program_folder.h"
#include "translate.h"
#include "utf8_text.h"

namespace {

// A handle is a token, not the reader's address: odd numbers counting up, so that it is never
// 0 nor the address of an object, and never the same twice in a process. A handle kept after
// comid_close (a host that disposes twice) then matches no reader, also once another is open.
std::atomic<std::uintptr_t> g_token{0};  // the open reader's handle; 0: none is open
std::uintptr_t g_lastToken = 1;          // under g_openMutex

// comid_close takes g_closeMutex, then the reader's call mutex, then g_openMutex.
std::mutex g_closeMutex;  // one comid_close at a time
std::mutex g_openMutex;   // held while the reader is opened or closed

// The host's settings for the next comid_open; a lock of their own, so that a message
// handler may change them while comid_open runs.
std::mutex g_settingsMutex;
capi::MessageSink g_sink;
bool g_translate = false;
std::string g_language;

// The process's one reader, made once and never destroyed: a call with a stale handle may
// still wait for its call mutex while the reader is closed, and the library may be unloaded
// with a reader open (its teardown would then run under the loader lock).
capi::Reader& processReader() {
    static capi::Reader* const reader = new capi::Reader();
    return *reader;
}

std::uintptr_t tokenOf(const comid_reader* handle) {
    return reinterpret_cast<std::uintptr_t>(handle);
}

bool isOpen(const comid_reader* handle) {
    return handle != nullptr && tokenOf(handle) == g_token.load();
}

const char* const kClosed =
    "this reader is not open: it was closed already (or never opened); open a reader again";

// Runs `body`; an exception becomes the last error and `failed` the answer.
template <class Answer, class Body>
Answer guarded(Answer failed, Body body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        capi::setLastError("out of memory");
    } catch (const std::exception& error) {
        capi::setLastError(std::string("internal error: ") + error.what());
    } catch (...) {
        capi::setLastError("internal error");
    }
    return failed;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += (text.empty() ? "" : "\n") + line;
    }
    return text;
}

// Where comid_open finds the module: beside this library (the build tree, an unpacked
// Windows folder), or in an installed tree in the module folder below it.
std::string moduleFolder() {
    std::string here = kutility::libraryFolder(reinterpret_cast<const void*>(&comid_version));
    std::error_code missing;
    if (std::filesystem::exists(
            kutility::fsPath(here + "/" + CHardwareMgr::moduleFileName("hardware_COMID")),
            missing)) {
        return here;
    }
    return here + "/" + COMID_MODULE_FOLDER_FROM_LIBRARY;
}

// Why `base_folder` cannot be used, or empty; NULL is the host program's folder.
std::string baseFolderProblem(const char* base_folder) {
    const std::string folder = base_folder != nullptr ? base_folder : kutility::programFolder();
    const std::string shown = "the base folder \"" + textutil::escapedUtf8(folder) + "\" ";
    const std::string problem = kutility::folderProblem(folder);
    return problem.empty() ? problem : shown + problem;
}

// A translation asked for must have its catalogue, or the texts would quietly stay Chinese.
std::string catalogueProblem(const std::string& language) {
    const std::string catalogue = kutility::cataloguePath(language);
    const kutility::ProfileFileState state = kutility::profileFileState(catalogue);
    if (state.kind == kutility::ProfileFileState::Kind::readable) {
        return std::string();
    }
    return "there is no readable catalogue " + kutility::displayPath(catalogue) +
           " for the translation \"" + language + "\" (comid_set_translation)";
}

}  // namespace

extern "C" {

comid_reader* COMID_CALL comid_open(const char* base_folder) {
    return guarded<comid_reader*>(nullptr, [base_folder]() -> comid_reader* {
        if (base_folder != nullptr && *base_folder == '\0') {
            capi::setLastError(
                "the base folder is empty: name a folder, or NULL for the program's own");
            return nullptr;
        }
        // Only a call with the open reader's handle gets past its check to the reader's state, and
        // there is none yet: opening needs no more than g_openMutex.
        capi::Reader& reader = processReader();
        std::lock_guard<std::mutex> lock(g_openMutex);
        if (g_token.load() != 0) {
            capi::setLastError(
                "a reader is open already: a process has one, as the module has one reader; "
                "close it first");
            return nullptr;
        }
        const std::string problem = baseFolderProblem(base_folder);
        if (!problem.empty()) {
            capi::setLastError(problem);
            return nullptr;
        }
        capi::MessageSink sink;
        bool translate = false;
        std::string language;
        {
            std::lock_guard<std::mutex> settings(g_settingsMutex);
            sink = g_sink;
            translate = g_translate;
            language = g_language;
        }
        kutility::setBaseFolder(base_folder != nullptr ? base_folder : "");  // "": the program's
        if (translate) {
            const std::string missing = catalogueProblem(language);
            if (!missing.empty()) {
                capi::setLastError(missing);
                return nullptr;
            }
            kutility::setTranslateLanguage(language);
        }
        g_enableTranslate = translate ? 1 : 0;

        std::string error;
        std::vector<std::string> warnings;
        if (!reader.open(moduleFolder(), sink, error, warnings)) {
            capi::setLastError(error);
            return nullptr;
        }
        capi::setLastError(joined(warnings));
        g_lastToken += 2;
        g_token.store(g_lastToken);
        return reinterpret_cast<comid_reader*>(g_lastToken);  // NOLINT(performance-no-int-to-ptr)
    });
}

int COMID_CALL comid_read_uid(comid_reader* handle, char* uid, int size) {
    if (uid != nullptr && size > 0) {
        uid[0] = '\0';
    }
    if (handle == nullptr || uid == nullptr || size < 1) {
        capi::setLastError(handle == nullptr ? "no reader given"
                                             : "no buffer for the UID, or a size below 1");
        return COMID_ERROR_ARGUMENT;
    }
    return guarded<int>(COMID_ERROR_ARGUMENT, [handle, uid, size] {
        capi::Reader& reader = processReader();
        std::lock_guard<std::mutex> call(reader.callMutex());
        if (!isOpen(handle)) {
            capi::setLastError(kClosed);
            return COMID_ERROR_ARGUMENT;
        }
        const capi::ReadResult result = reader.read(uid, size);
        if (result.answer < 0) {
            capi::setLastError(result.error);
        }
        return result.answer;
    });
}

int COMID_CALL comid_last_error(char* text, int size) {
    return capi::copyLastError(text, size);
}

void COMID_CALL comid_close(comid_reader* handle) {
    if (handle == nullptr) {
        capi::setLastError("no reader given");
        return;
    }
    guarded<int>(0, [handle] {
        std::lock_guard<std::mutex> closing(g_closeMutex);
        if (!isOpen(handle)) {
            capi::setLastError(kClosed);
            return 0;
        }
        capi::Reader& reader = processReader();
        // A read waiting for a card on another thread ends at once.
        kutility::interruptWaits();
        std::lock_guard<std::mutex> call(reader.callMutex());
        std::lock_guard<std::mutex> lock(g_openMutex);
        g_token.store(0);
        reader.close();
        kutility::clearInterrupt();
        return 0;
    });
}

const char* COMID_CALL comid_version(void) {
    return COMID_VERSION;
}

void COMID_CALL comid_set_message_handler(comid_message_handler handler, void* context) {
    std::lock_guard<std::mutex> settings(g_settingsMutex);
    g_sink.handler = handler;
    g_sink.context = handler != nullptr ? context : nullptr;
}

int COMID_CALL comid_set_translation(const char* language) {
    return guarded<int>(COMID_ERROR_ARGUMENT, [language] {
        if (language != nullptr && !kutility::isTranslateLanguage(language)) {
            capi::setLastError("\"" + textutil::escapedUtf8(language) +
                               "\" cannot name a catalogue: letters, digits, '-' and '_' only");
            return COMID_ERROR_ARGUMENT;
        }
        std::lock_guard<std::mutex> settings(g_settingsMutex);
        g_translate = language != nullptr;
        g_language = language != nullptr ? language : "";
        return 0;
    });
}

}  // extern "C"
