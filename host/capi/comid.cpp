// The C interface: argument checks, the process's one reader, and no exception across it.
#include "comid.h"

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

struct comid_reader {
    capi::Reader reader;
};

namespace {

// Held while a reader is opened or closed: the hardware manager serves one thread at a time.
std::mutex g_openMutex;
comid_reader* g_open = nullptr;

// The host's settings for the next comid_open; a lock of their own, so that a message
// handler may change them while comid_open runs.
std::mutex g_settingsMutex;
capi::MessageSink g_sink;
bool g_translate = false;
std::string g_language;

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
    const std::string problem = kutility::folderProblem(folder);
    return problem.empty() ? problem
                           : "the base folder \"" + textutil::escapedUtf8(folder) + "\" " + problem;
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
        std::lock_guard<std::mutex> lock(g_openMutex);
        if (g_open != nullptr) {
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
        {
            std::lock_guard<std::mutex> settings(g_settingsMutex);
            sink = g_sink;
            if (g_translate) {
                kutility::setTranslateLanguage(g_language);
            }
            g_enableTranslate = g_translate ? 1 : 0;
        }
        kutility::setBaseFolder(base_folder != nullptr ? base_folder : "");  // "": the program's

        auto opened = std::make_unique<comid_reader>();
        std::string error;
        std::vector<std::string> warnings;
        if (!opened->reader.open(moduleFolder(), sink, error, warnings)) {
            capi::setLastError(error);
            return nullptr;
        }
        capi::setLastError(joined(warnings));
        g_open = opened.release();
        return g_open;
    });
}

int COMID_CALL comid_read_uid(comid_reader* reader, char* uid, int size) {
    if (uid != nullptr && size > 0) {
        uid[0] = '\0';
    }
    if (reader == nullptr || uid == nullptr || size < 1) {
        capi::setLastError(reader == nullptr ? "no reader given"
                                             : "no buffer for the UID, or a size below 1");
        return COMID_ERROR_ARGUMENT;
    }
    return guarded<int>(COMID_ERROR_ARGUMENT, [reader, uid, size] {
        std::lock_guard<std::mutex> call(reader->reader.callMutex());
        const capi::ReadResult result = reader->reader.read(uid, size);
        if (result.answer < 0) {
            capi::setLastError(result.error);
        }
        return result.answer;
    });
}

int COMID_CALL comid_last_error(char* text, int size) {
    return capi::copyLastError(text, size);
}

void COMID_CALL comid_close(comid_reader* reader) {
    if (reader == nullptr) {
        return;
    }
    guarded<int>(0, [reader] {
        // A read waiting for a card on another thread ends at once.
        kutility::interruptWaits();
        {
            std::lock_guard<std::mutex> call(reader->reader.callMutex());
            std::lock_guard<std::mutex> lock(g_openMutex);
            reader->reader.close();
            if (g_open == reader) {
                g_open = nullptr;
            }
            kutility::clearInterrupt();
        }
        delete reader;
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
