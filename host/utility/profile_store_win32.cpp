// Profile files on Windows: the platform's profile functions read them and define their
// semantics. Those functions keep parsed files of their own and decide by themselves when to
// read a file again; this store checks each file's identity, size and times at every call and
// has the platform drop its copy whenever it cannot be sure that the copy is current.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "profile_store.h"

namespace kutility {
namespace detail {

namespace {

// A file larger than this is no profile file; its lookups answer the default.
constexpr std::uint64_t kMaxProfileBytes = 16u << 20;
// Files whose signatures are kept at once; the least recently used one goes first.
constexpr std::size_t kMaxKnownFiles = 64;
// File times come from a coarse clock, and FAT keeps only even seconds: a file changed less
// than this long before it is looked at may change again without any change of its signature.
constexpr std::int64_t kTimestampMargin100ns = 20'000'000;  // 2 s
// The first reading size; a value that fills the buffer is read again with a larger one.
constexpr DWORD kFirstBufferSize = 256;

std::int64_t ticks(const LARGE_INTEGER& t) {
    return static_cast<std::int64_t>(t.QuadPart);
}

std::int64_t ticks(const FILETIME& t) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                     t.dwLowDateTime);
}

// Identity is told by the creation and change times: a file put in another's place has times of
// its own, and a rename moves the change time. (The file index would need the volume's serial
// number, which costs a hundred times more to ask for under Wine.)
struct Signature {
    std::uint64_t size = 0;
    std::int64_t created = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;  // also moves when a tool writes and then restores the time

    bool operator==(const Signature& o) const {
        return size == o.size && created == o.created && modified == o.modified &&
               changed == o.changed;
    }
    bool operator!=(const Signature& o) const { return !(*this == o); }
};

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

// The signature of a regular file of profile size; false for anything else or a missing file.
// Opening asks for attributes only and shares everything, so no writer is ever blocked.
bool signatureOf(const std::string& path, Signature& signature) {
    const FileHandle file(::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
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
    signature.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    signature.created = ticks(basic.CreationTime);
    signature.modified = ticks(basic.LastWriteTime);
    signature.changed = ticks(basic.ChangeTime);
    return signature.size <= kMaxProfileBytes;
}

std::int64_t now() {
    FILETIME t;
    ::GetSystemTimeAsFileTime(&t);
    return ticks(t);
}

// The profile functions look for a bare file name in the Windows folder; every other path is
// taken as the OS takes it. A full path keeps relative names relative to the current folder.
std::string fullPath(const std::string& path) {
    std::string native = path;
    for (char& c : native) {
        if (c == '/') {
            c = '\\';
        }
    }
    std::vector<char> full(MAX_PATH);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length = ::GetFullPathNameA(native.c_str(), static_cast<DWORD>(full.size()),
                                                full.data(), nullptr);
        if (length == 0) {
            break;
        }
        if (length < full.size()) {
            return std::string(full.data(), length);
        }
        full.resize(length + 1);
    }
    return native;
}

// One reading of the key with the given default, in a buffer grown until the value fits.
// Both texts go to the function in writable memory: some versions trim the default in place.
std::string readWithDefault(const std::string& path, std::string section, std::string key,
                            const char* defaultText, std::uint64_t fileSize) {
    std::string fallback = defaultText;
    std::vector<char> buffer(kFirstBufferSize);
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = ::GetPrivateProfileStringA(&section[0], &key[0], &fallback[0],
                                                        buffer.data(), size, path.c_str());
        // A value that fills the buffer (or all but one character of it: a quoted value of
        // size-1 characters loses its last one on some versions) may have been cut.
        const bool mayBeCut = length + 2 >= size;
        if (!mayBeCut || size > fileSize + 2) {
            return std::string(buffer.data(), length < size ? length : size - 1);
        }
        const std::uint64_t larger = static_cast<std::uint64_t>(size) * 4;
        buffer.resize(static_cast<std::size_t>(larger < fileSize + 3 ? larger : fileSize + 3));
    }
}

bool isBlank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// The key's value; false when it is missing. A missing key answers the default, so a key
// whose value equals the first default is told apart by asking again with another one.
bool readValue(const std::string& path, const std::string& section, const std::string& key,
               std::uint64_t fileSize, std::string& value) {
    static const char kFirst[] = "\x01";
    static const char kSecond[] = "\x02";
    value = readWithDefault(path, section, key, kFirst, fileSize);
    if (value != kFirst) {
        return true;
    }
    value = readWithDefault(path, section, key, kSecond, fileSize);
    if (value == kSecond) {
        value.clear();
        return false;
    }
    return true;
}

struct KnownFile {
    Signature signature;
    bool settled = false;  // old enough that an unchanged signature means unchanged content
    std::uint64_t lastUse = 0;
};

// A list of names as the profile functions give them, each ended by a zero, the list by
// another; grown until it fits. `fill(buffer, size)` answers what the function answers.
template <class Fill>
std::vector<std::string> nameList(Fill fill, std::uint64_t fileSize) {
    std::vector<char> buffer(kFirstBufferSize);
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = fill(buffer.data(), size);
        if (length + 2 < size || size > fileSize + 2) {
            std::vector<std::string> names;
            for (DWORD at = 0; at < length && buffer[at] != '\0';) {
                names.emplace_back(&buffer[at]);
                at += static_cast<DWORD>(names.back().size()) + 1;
            }
            return names;
        }
        buffer.resize(buffer.size() * 4);
    }
}

bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           ::CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()),
                            b.data(), static_cast<int>(b.size())) == CSTR_EQUAL;
}

class ProfileCache {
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
        const std::vector<std::string> sections = nameList(
            [&](char* buffer, DWORD room) {
                return ::GetPrivateProfileSectionNamesA(buffer, room, path.c_str());
            },
            size);
        const bool present =
            std::any_of(sections.begin(), sections.end(),
                        [&](const std::string& s) { return sameName(s, section); });
        if (!present) {
            return false;
        }
        std::string name = section;
        std::string none;
        std::vector<std::string> listed = nameList(
            [&](char* buffer, DWORD room) {
                return ::GetPrivateProfileStringA(&name[0], nullptr, &none[0], buffer, room,
                                                  path.c_str());
            },
            size);
        // The platform lists a key once for every line that sets it (Wine does); the key is
        // its first line, as a lookup finds it, so a later line adds no name.
        names.clear();
        for (std::string& key : listed) {
            if (std::none_of(names.begin(), names.end(),
                             [&](const std::string& seen) { return sameName(seen, key); })) {
                names.push_back(std::move(key));
            }
        }
        return true;
    }

private:
    // The file's full path, with the platform's copy of it made current; false when it is
    // missing. Called with the lock held.
    bool current(const std::string& file, std::string& path, std::uint64_t& size) {
        path = fullPath(file);
        const std::int64_t checkedAt = now();  // before the check: later edits are newer
        Signature signature;
        if (!signatureOf(path, signature)) {
            m_files.erase(path);
            return false;
        }
        auto found = m_files.find(path);
        if (found == m_files.end()) {
            makeRoomFor(m_files, kMaxKnownFiles);
            found = m_files.emplace(path, KnownFile()).first;
            forget(path);  // a copy the platform kept from before may be out of date
        } else if (!found->second.settled || found->second.signature != signature) {
            forget(path);
        }
        KnownFile& known = found->second;
        known.signature = signature;
        const std::int64_t latest =
            signature.modified > signature.changed ? signature.modified : signature.changed;
        known.settled = latest < checkedAt - kTimestampMargin100ns;
        known.lastUse = ++m_uses;
        size = signature.size;
        return true;
    }

private:
    // Makes the platform read the file again at its next call (its documented cache flush).
    static void forget(const std::string& path) {
        ::WritePrivateProfileStringA(nullptr, nullptr, nullptr, path.c_str());
    }

    std::mutex m_mutex;
    std::unordered_map<std::string, KnownFile> m_files;
    std::uint64_t m_uses = 0;
};

ProfileCache& cache() {
    static ProfileCache* const instance = new ProfileCache();  // outlives every static caller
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

}  // namespace detail
}  // namespace kutility
