// Profile files on Windows: the platform's profile functions read them and define their
// semantics. Those functions keep parsed files of their own and decide by themselves when to
// read a file again; this store checks each file's identity, size and times at every call and
// keeps the bytes of its last complete state (profile_cache.h). While the file is in that state
// the platform's functions read the file itself, its copy of it dropped whenever the state
// changed; while it is being written, they read a private copy of the complete state's bytes.
// Paths, names and values are UTF-8 here and UTF-16 to the system (its "W" functions), so that a
// file in a folder of any name is found on every code page.
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "profile_cache.h"
#include "profile_clock.h"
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

// The file's index on its volume (FileInternalInformation: an NTFS file reference, the inode
// under Wine), which tells a file put in another's place apart; 0 when it cannot be had. Asked
// of ntdll directly: the functions that give it with the volume's serial number cost a hundred
// times more under Wine, and a path stays on its volume.
std::uint64_t fileIndex(HANDLE file) {
    using Query = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
    static const Query query = [] {
        const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
        return ntdll != nullptr ? reinterpret_cast<Query>(reinterpret_cast<void (*)()>(
                                      ::GetProcAddress(ntdll, "NtQueryInformationFile")))
                                : nullptr;
    }();
    IO_STATUS_BLOCK status{};
    LARGE_INTEGER index{};
    if (query == nullptr ||
        query(file, &status, &index, sizeof index,
              static_cast<FILE_INFORMATION_CLASS>(FileInternalInformation)) < 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(index.QuadPart);
}

// The signature of an open regular file of profile size; false for anything else. Identity is
// the file's index: the creation time may stay with a name (file tunneling) or, under Wine
// without birth times, move with each write.
bool signatureOf(HANDLE file, FileSignature& signature) {
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (::GetFileType(file) != FILE_TYPE_DISK ||
        ::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) == 0 ||
        ::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) == 0 ||
        standard.Directory || standard.EndOfFile.QuadPart < 0) {
        return false;
    }
    signature.instance = fileIndex(file);
    signature.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    signature.modified = ticks(basic.LastWriteTime);
    signature.changed = ticks(basic.ChangeTime);
    return signature.size <= kMaxProfileBytes;
}

// Opening shares everything, so no writer is ever blocked.
HANDLE openShared(const std::string& path, DWORD access, DWORD flags) {
    return ::CreateFileW(wideText(path).c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, flags, nullptr);
}

// The signature of the regular file of profile size at `path`; false for anything else or a
// missing file. Opening asks for attributes only.
bool signatureOf(const std::string& path, FileSignature& signature) {
    const FileHandle file(openShared(path, FILE_READ_ATTRIBUTES, FILE_ATTRIBUTE_NORMAL));
    return file.valid() && signatureOf(file.get(), signature);
}

// Reads a regular file whole; false unless the file, before and after the read, and the file
// at the path after it, all have the signature of what was read.
bool readWhole(const std::string& path, std::string& bytes, FileSignature& signature) {
    const FileHandle file(openShared(path, GENERIC_READ, FILE_ATTRIBUTE_NORMAL));
    if (!file.valid() || !signatureOf(file.get(), signature)) {
        return false;
    }
    bytes.assign(static_cast<std::size_t>(signature.size), '\0');
    std::size_t have = 0;
    while (have < bytes.size()) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - have, 1U << 20));
        if (!::ReadFile(file.get(), &bytes[have], want, &got, nullptr) || got == 0) {
            return false;  // shorter than it said: being written
        }
        have += got;
    }
    char extra = 0;
    DWORD more = 0;
    FileSignature after;
    FileSignature atPath;
    return ::ReadFile(file.get(), &extra, 1, &more, nullptr) && more == 0 &&
           signatureOf(file.get(), after) && after == signature && signatureOf(path, atPath) &&
           atPath == signature;
}

// The later of the last write and change times of the folder that holds `path`: removing or
// renaming the file changes them.
std::int64_t folderChangedAt(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const FileHandle handle(openShared(folder, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS));
    FILE_BASIC_INFO basic;
    if (!handle.valid() ||
        ::GetFileInformationByHandleEx(handle.get(), FileBasicInfo, &basic, sizeof basic) == 0) {
        return 0;  // no folder: nothing there is being written
    }
    return std::max(ticks(basic.LastWriteTime), ticks(basic.ChangeTime));
}

// The private copies that exist, so that those still there when the library is unloaded (the
// cache itself is never torn down) are removed then.
class Copies {
public:
    void add(const std::string& path) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_paths.insert(path);
    }
    void remove(const std::string& path) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_paths.erase(path) != 0) {
            ::DeleteFileW(wideText(path).c_str());
        }
    }
    ~Copies() {
        for (const std::string& path : m_paths) {
            ::DeleteFileW(wideText(path).c_str());
        }
    }

private:
    std::mutex m_mutex;
    std::set<std::string> m_paths;
};

Copies& copies() {
    static Copies instance;
    return instance;
}

// A complete state's bytes, and a private copy of them for the platform's functions to read
// while the file itself is in another state; the copy goes with the state.
struct KeptFile {
    std::string bytes;
    mutable std::string copy;  // its path once made

    KeptFile() = default;
    KeptFile(const KeptFile&) = delete;
    KeptFile& operator=(const KeptFile&) = delete;
    ~KeptFile() {
        if (!copy.empty()) {
            copies().remove(copy);
        }
    }

    // The copy's path, made at the first call; empty when it cannot be made.
    const std::string& copyPath() const {
        static std::atomic<unsigned> s_copies{0};
        if (!copy.empty()) {
            return copy;
        }
        wchar_t folder[MAX_PATH + 1];
        const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
        if (length == 0 || length > MAX_PATH) {
            return copy;
        }
        // A name left by an earlier process of the same id is passed over.
        std::string path;
        HANDLE made = INVALID_HANDLE_VALUE;
        for (int attempt = 0; attempt < 100 && made == INVALID_HANDLE_VALUE; ++attempt) {
            path = utf8Text(std::wstring(folder, length)) + "comid-profile-" +
                   std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++s_copies) +
                   ".ini";
            made = ::CreateFileW(wideText(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY, nullptr);
        }
        if (made == INVALID_HANDLE_VALUE) {
            return copy;
        }
        bool whole = false;
        {
            const FileHandle file(made);
            DWORD written = 0;
            whole = bytes.empty() ||
                    (::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()),
                                 &written, nullptr) &&
                     written == bytes.size());
        }
        if (whole) {
            copies().add(path);
            copy = path;
        } else {
            ::DeleteFileW(wideText(path).c_str());
        }
        return copy;
    }
};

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

class ProfileStore {
public:
    bool lookup(const std::string& file, const std::string& section, const std::string& key,
                std::string& value) {
        // Windows' own functions answer unreliably for an empty name (some versions fail on it,
        // others take the keys before the first section); such a name names nothing here.
        if (isBlank(section) || isBlank(key)) {
            return false;
        }
        return answer(file, [&](const std::string& path, std::uint64_t size) {
            return readValue(path, section, key, size, value);
        });
    }

    bool keys(const std::string& file, const std::string& section,
              std::vector<std::string>& names) {
        if (isBlank(section)) {
            return false;
        }
        return answer(file, [&](const std::string& path, std::uint64_t size) {
            return listKeys(path, section, size, names);
        });
    }

    bool holdFiles(const std::vector<std::string>& files, bool latest, HoldFailure& failure,
                   std::shared_ptr<void>& held) {
        std::vector<std::string> paths;
        for (const std::string& file : files) {
            paths.push_back(fullPath(file));
        }
        Files platform;
        auto hold = std::make_shared<Cache::Hold>();
        Cache::Unsettled why;
        if (!m_cache.hold(platform, paths, latest ? Cache::Want::latest : Cache::Want::lastComplete,
                          *hold, failure.path, why)) {
            failure.waitedMs = why.waitedTicks / 10'000;
            failure.interrupted = why.interrupted;
            return false;
        }
        held = hold;
        return true;
    }

    bool bytes(const std::string& file, std::string& bytes) {
        Files platform;
        return m_cache.with(platform, fullPath(file), [&](const Cache::State& state) {
            if (state.exists) {
                bytes = state.content->bytes;
            }
            return state.exists;
        });
    }

private:
    static bool listKeys(const std::string& path, const std::string& section, std::uint64_t size,
                         std::vector<std::string>& names) {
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

    // What the cache's policy asks of the platform. The platform's functions are called with
    // the cache's lock held: one caller at a time.
    struct Files {
        using Content = KeptFile;
        static constexpr std::int64_t ticksPerSecond = 10'000'000;  // FILETIME: 100 ns
        static constexpr bool identityTellsFiles = true;            // the file's index (fileIndex)

        std::int64_t now() const {
            FILETIME t;
            ::GetSystemTimeAsFileTime(&t);
            return ticks(t);
        }
        std::int64_t ahead() const { return profileClockAhead() / 100; }
        void sleepFor(std::int64_t ticks) const {
            ::Sleep(static_cast<DWORD>((ticks + 9'999) / 10'000));
        }
        bool signature(const std::string& path, FileSignature& signature) const {
            return signatureOf(path, signature);
        }
        std::int64_t absentSince(const std::string& path) const { return folderChangedAt(path); }
        bool read(const std::string& path, std::string& bytes, FileSignature& signature) const {
            return readWhole(path, bytes, signature);
        }
        // A new complete state: the platform's copy of the file, read before, may be out of
        // date (its documented cache flush).
        std::shared_ptr<const KeptFile> make(const std::string& path, std::string bytes) const {
            ::WritePrivateProfileStringW(nullptr, nullptr, nullptr, wideText(path).c_str());
            auto kept = std::make_shared<KeptFile>();
            kept->bytes = std::move(bytes);
            return kept;
        }
    };
    using Cache = ProfileCache<Files>;

    // Has `ask(source, size)` answer from the complete state of `file` a lookup would answer
    // from: the file itself while it is in that state before and after the call, else the
    // state's private copy. False when the file is missing.
    template <class Ask>
    bool answer(const std::string& file, Ask ask) {
        const std::string path = fullPath(file);
        Files platform;
        return m_cache.with(platform, path, [&](const Cache::State& state) {
            if (!state.exists) {
                return false;
            }
            FileSignature before;
            if (signatureOf(path, before) && before == state.signature) {
                const bool found = ask(path, state.signature.size);
                FileSignature after;
                if (signatureOf(path, after) && after == state.signature) {
                    return found;
                }
            }
            const std::string& copy = state.content->copyPath();
            return ask(copy.empty() ? path : copy, state.signature.size);
        });
    }

    Cache m_cache;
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

bool completeBytes(const std::string& path, std::string& bytes) {
    return cache().bytes(path, bytes);
}

std::shared_ptr<void> holdProfiles(const std::vector<std::string>& paths, bool latest,
                                   HoldFailure& failure) {
    std::shared_ptr<void> held;
    return cache().holdFiles(paths, latest, failure, held) ? held : nullptr;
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
