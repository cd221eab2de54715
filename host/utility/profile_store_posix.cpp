// Profile files on POSIX: parsed with SimpleIni and kept, keyed by path, for as long as the
// file is unchanged, so that a repeated lookup costs a stat and never a parse.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "profile_document.h"
#include "profile_store.h"

namespace kutility {
namespace detail {

namespace {

// A file larger than this is no profile file; its lookups answer the default.
constexpr std::size_t kMaxProfileBytes = 16u << 20;
// Files kept parsed at once; the least recently used one goes first.
constexpr std::size_t kMaxCachedFiles = 64;
// File times come from a coarse clock (a few ms on Linux), and some file systems keep only
// whole seconds (or even seconds: FAT). A file whose modification time is less than this far
// before the moment its content was read may be edited again without any change of time,
// size or identity, so its content is compared at each lookup until it is older.
constexpr std::int64_t kTimestampMarginNs = 2'000'000'000;

std::int64_t nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

struct Signature {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;  // also moves when a tool writes and then restores the mtime

    bool operator==(const Signature& o) const {
        return device == o.device && inode == o.inode && size == o.size && modified == o.modified &&
               changed == o.changed;
    }
};

Signature signatureOf(const struct stat& st) {
    Signature s;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.modified = nanoseconds(st.st_mtim);
    s.changed = nanoseconds(st.st_ctim);
    return s;
}

struct CachedFile {
    Signature signature;
    std::string content;  // the bytes the document was parsed from
    std::unique_ptr<ProfileDocument> document;
    bool settled = false;  // old enough that an unchanged signature means unchanged content
    std::uint64_t lastUse = 0;
};

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Reads a regular file whole, with the signature of what was read. Non-blocking open, so a
// FIFO or device named in a profile path cannot stall the caller.
bool readRegularFile(const std::string& path, std::string& content, Signature& signature) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > kMaxProfileBytes) {
        return false;
    }
    signature = signatureOf(st);
    content.clear();
    content.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        content.append(chunk, static_cast<std::size_t>(n));
        if (content.size() > kMaxProfileBytes) {  // grew while being read
            return false;
        }
    }
}

std::int64_t realTimeNow() {
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

class ProfileCache {
public:
    // Calls `use` with the file's parsed document as it is now; false when there is none.
    template <class Use>
    bool withDocument(const std::string& path, Use use) {
        std::lock_guard<std::mutex> lock(m_mutex);
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            m_files.erase(path);
            return false;
        }
        auto found = m_files.find(path);
        if (found == m_files.end() || !found->second.settled ||
            !(found->second.signature == signatureOf(st))) {
            if (found == m_files.end()) {
                makeRoomFor(m_files, kMaxCachedFiles);
                found = m_files.emplace(path, CachedFile()).first;
            }
            if (!refresh(path, found->second)) {
                m_files.erase(found);
                return false;
            }
        }
        found->second.lastUse = ++m_uses;
        return use(*found->second.document);
    }

private:
    // Reads the file again; parses it only when its bytes differ from the ones kept.
    static bool refresh(const std::string& path, CachedFile& file) {
        const std::int64_t readAt = realTimeNow();  // before reading: edits after it are newer
        std::string content;
        Signature signature;
        if (!readRegularFile(path, content, signature)) {
            return false;
        }
        if (!file.document || content != file.content) {
            file.document = std::make_unique<ProfileDocument>(content);
            file.content = std::move(content);
        }
        file.signature = signature;
        file.settled = signature.modified < readAt - kTimestampMarginNs;
        return true;
    }

    std::mutex m_mutex;
    std::unordered_map<std::string, CachedFile> m_files;
    std::uint64_t m_uses = 0;
};

ProfileCache& cache() {
    static ProfileCache* const instance = new ProfileCache();  // outlives every static caller
    return *instance;
}

}  // namespace

bool lookupProfileValue(const std::string& path, const std::string& section, const std::string& key,
                        std::string& value) {
    return cache().withDocument(path, [&](const ProfileDocument& document) {
        return document.lookup(section, key, value);
    });
}

bool listProfileKeys(const std::string& path, const std::string& section,
                     std::vector<std::string>& keys) {
    return cache().withDocument(
        path, [&](const ProfileDocument& document) { return document.keys(section, keys); });
}

}  // namespace detail
}  // namespace kutility
