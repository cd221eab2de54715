// Profile files on Windows: the platform's profile functions read them and define their
// semantics. Those functions keep parsed files of their own and decide by themselves when to
// read a file again; this store checks each file's identity, size and times at every call
// (profile_cache.h) and has the platform drop its copy whenever it cannot be sure that the
// copy is current. Paths, names and values are UTF-8 here and UTF-16 to the system (its "W"
// functions), so that a file in a folder of any name is found on every code page.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "profile_cache.h"
#include "profile_store.h"
#include "textutil.h"
#include "wide_text.h"

namespace kutility {
namespace detail {

namespace {

// The first reading size; a value that fills the buffer is read again with a larger one.
constexpr DWORD kFirstBufferSize = 256;

std::int64_t ticks(const LARGE_INTEGER& t) {
    return static_cast<std::int64_t>(t.QuadPart);
}

std::int64_t ticks(const FILETIME& t) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                     t.dwLowDateTime);
}

class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : m_handle(handle) {}
    ~FileHandle() {
        if (valid()) {
            ::CloseHandle(m_handle);
        }
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
};

// Identity is told by the creation and change times: a file put in another's place has times of
// its own, and a rename moves the change time. (The file index would need the volume's serial
// number, which costs a hundred times more to ask for under Wine.)
//
// The signature of a regular file of profile size; false for anything else or a missing file.
// Opening asks for attributes only and shares everything, so no writer is ever blocked.
bool signatureOf(const std::string& path, FileSignature& signature) {
    const FileHandle file(::CreateFileW(wideText(path).c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (!file.valid() || ::GetFileType(file.get()) != FILE_TYPE_DISK ||
        ::GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic) == 0 ||
        ::GetFileInformationByHandleEx(file.get(), FileStandardInfo, &standard, sizeof standard) ==
            0 ||
        standard.Directory || standard.EndOfFile.QuadPart < 0) {
        return false;
    }
    signature.identity = static_cast<std::uint64_t>(ticks(basic.CreationTime));
    signature.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    signature.modified = ticks(basic.LastWriteTime);
    signature.changed = ticks(basic.ChangeTime);
    return signature.size <= kMaxProfileBytes;
}

// The profile functions look for a bare file name in the Windows folder; every other path is
// taken as the OS takes it. A full path keeps relative names relative to the current folder.
std::string fullPath(const std::string& path) {
    std::wstring native = wideText(path);
    for (wchar_t& c : native) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    std::vector<wchar_t> full(MAX_PATH);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length = ::GetFullPathNameW(native.c_str(), static_cast<DWORD>(full.size()),
                                                full.data(), nullptr);
        if (length == 0) {
            break;
        }
        if (length < full.size()) {
            return utf8Text(full.data(), length);
        }
        full.resize(length + 1);
    }
    return utf8Text(native);
}

// One reading of the key with the given default, in a buffer grown until the value fits.
// Both texts go to the function in writable memory: some versions trim the default in place.
std::wstring readWithDefault(const std::wstring& path, std::wstring section, std::wstring key,
                             const wchar_t* defaultText, std::uint64_t fileSize) {
    std::wstring fallback = defaultText;
    std::vector<wchar_t> buffer(kFirstBufferSize);
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = ::GetPrivateProfileStringW(&section[0], &key[0], &fallback[0],
                                                        buffer.data(), size, path.c_str());
        // A value that fills the buffer (or all but one character of it: a quoted value of
        // size-1 characters loses its last one on some versions) may have been cut.
        const bool mayBeCut = length + 2 >= size;
        if (!mayBeCut || size > fileSize + 2) {
            return std::wstring(buffer.data(), length < size ? length : size - 1);
        }
        const std::uint64_t larger = static_cast<std::uint64_t>(size) * 4;
        buffer.resize(static_cast<std::size_t>(larger < fileSize + 3 ? larger : fileSize + 3));
    }
}

bool isBlank(const std::string& text) {
    return textutil::trimmed(text, textutil::kWhitespace).empty();
}

// The key's value; false when it is missing. A missing key answers the default, so a key
// whose value equals the first default is told apart by asking again with another one.
bool readValue(const std::string& path, const std::string& section, const std::string& key,
               std::uint64_t fileSize, std::string& value) {
    static const wchar_t kFirst[] = L"\x01";
    static const wchar_t kSecond[] = L"\x02";
    const std::wstring widePath = wideText(path);
    const std::wstring wideSection = wideText(section);
    const std::wstring wideKey = wideText(key);
    std::wstring wide = readWithDefault(widePath, wideSection, wideKey, kFirst, fileSize);
    if (wide == kFirst) {
        wide = readWithDefault(widePath, wideSection, wideKey, kSecond, fileSize);
        if (wide == kSecond) {
            value.clear();
            return false;
        }
    }
    value = utf8Text(wide);
    return true;
}

// A list of names as the profile functions give them, each ended by a zero, the list by
// another; grown until it fits. `fill(buffer, size)` answers what the function answers.
template <class Fill>
std::vector<std::wstring> nameList(Fill fill, std::uint64_t fileSize) {
    std::vector<wchar_t> buffer(kFirstBufferSize);
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = fill(buffer.data(), size);
        if (length + 2 < size || size > fileSize + 2) {
            std::vector<std::wstring> names;
            for (DWORD at = 0; at < length && buffer[at] != L'\0';) {
                names.emplace_back(&buffer[at]);
                at += static_cast<DWORD>(names.back().size()) + 1;
            }
            return names;
        }
        buffer.resize(buffer.size() * 4);
    }
}

bool sameName(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() &&
           ::CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()),
                            b.data(), static_cast<int>(b.size())) == CSTR_EQUAL;
}

struct Nothing {};

class ProfileStore {
public:
    bool lookup(const std::string& file, const std::string& section, const std::string& key,
                std::string& value) {
        // Windows' own functions answer unreliably for an empty name (some versions fail on it,
        // others take the keys before the first section); such a name names nothing here.
        if (isBlank(section) || isBlank(key)) {
            return false;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string path;
        std::uint64_t size = 0;
        return current(file, path, size) && readValue(path, section, key, size, value);
    }

    bool keys(const std::string& file, const std::string& section,
              std::vector<std::string>& names) {
        if (isBlank(section)) {
            return false;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string path;
        std::uint64_t size = 0;
        if (!current(file, path, size)) {
            return false;
        }
        const std::wstring widePath = wideText(path);
        std::wstring name = wideText(section);
        const std::vector<std::wstring> sections = nameList(
            [&](wchar_t* buffer, DWORD room) {
                return ::GetPrivateProfileSectionNamesW(buffer, room, widePath.c_str());
            },
            size);
        const bool present = std::any_of(sections.begin(), sections.end(),
                                         [&](const std::wstring& s) { return sameName(s, name); });
        if (!present) {
            return false;
        }
        std::wstring none;
        const std::vector<std::wstring> listed = nameList(
            [&](wchar_t* buffer, DWORD room) {
                return ::GetPrivateProfileStringW(&name[0], nullptr, &none[0], buffer, room,
                                                  widePath.c_str());
            },
            size);
        // The platform lists a key once for every line that sets it (Wine does); the key is
        // its first line, as a lookup finds it, so a later line adds no name.
        std::vector<std::wstring> unique;
        for (const std::wstring& key : listed) {
            if (std::none_of(unique.begin(), unique.end(),
                             [&](const std::wstring& seen) { return sameName(seen, key); })) {
                unique.push_back(key);
            }
        }
        names.clear();
        for (const std::wstring& key : unique) {
            names.push_back(utf8Text(key));
        }
        return true;
    }

private:
    // What the cache's policy asks of the platform: the platform's profile functions keep
    // parsed files of their own, so the only content here is their copy, made current by
    // having them drop it.
    struct Files {
        static constexpr std::int64_t ticksPerSecond = 10'000'000;  // FILETIME: 100 ns

        std::int64_t now() const {
            FILETIME t;
            ::GetSystemTimeAsFileTime(&t);
            return ticks(t);
        }
        bool signature(const std::string& path, FileSignature& signature) const {
            return signatureOf(path, signature);
        }
        // Makes the platform read the file again at its next call (its documented cache
        // flush): a copy it kept from before may be out of date.
        bool reload(const std::string& path, Nothing&, FileSignature&) const {
            ::WritePrivateProfileStringW(nullptr, nullptr, nullptr, wideText(path).c_str());
            return true;
        }
    };

    // The file's full path, with the platform's copy of it made current; false when it is
    // missing. Called with the lock held.
    bool current(const std::string& file, std::string& path, std::uint64_t& size) {
        path = fullPath(file);
        Files files;
        return m_cache.with(files, path, [&](const Nothing&, const FileSignature& signature) {
            size = signature.size;
            return true;
        });
    }

    std::mutex m_mutex;  // one caller of the platform's functions at a time
    ProfileCache<Files, Nothing> m_cache;
};

ProfileStore& cache() {
    static ProfileStore* const instance = new ProfileStore();  // outlives every static caller
    return *instance;
}

}  // namespace

bool lookupProfileValue(const std::string& path, const std::string& section, const std::string& key,
                        std::string& value) {
    return cache().lookup(path, section, key, value);
}

bool listProfileKeys(const std::string& path, const std::string& section,
                     std::vector<std::string>& keys) {
    return cache().keys(path, section, keys);
}

ProfileFileState fileState(const std::string& file) {
    ProfileFileState state;
    const std::wstring path = wideText(fullPath(file));
    // Attributes first, folders too (backup semantics), sharing everything: a device or pipe
    // is told apart before anything reads from it.
    const FileHandle probe(::CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!probe.valid()) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
            error != ERROR_INVALID_NAME) {
            state.kind = ProfileFileState::Kind::unreadable;
            state.error = static_cast<int>(error);
        }
        return state;
    }
    FILE_STANDARD_INFO standard;
    if (::GetFileType(probe.get()) != FILE_TYPE_DISK ||
        ::GetFileInformationByHandleEx(probe.get(), FileStandardInfo, &standard, sizeof standard) ==
            0 ||
        standard.Directory || standard.EndOfFile.QuadPart < 0) {
        state.kind = ProfileFileState::Kind::notRegular;
        return state;
    }
    state.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    if (state.size > kMaxProfileBytes) {
        state.kind = ProfileFileState::Kind::tooLarge;
        return state;
    }
    const FileHandle readable(::CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!readable.valid()) {
        state.kind = ProfileFileState::Kind::unreadable;
        state.error = static_cast<int>(::GetLastError());
        return state;
    }
    state.kind = ProfileFileState::Kind::readable;
    return state;
}

}  // namespace detail
}  // namespace kutility
