// Profile files on POSIX: read whole, parsed with SimpleIni and kept (profile_cache.h) for as
// long as the file is unchanged, so that a repeated lookup costs a stat and never a parse.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <memory>

#include "profile_cache.h"
#include "profile_clock.h"
#include "profile_document.h"
#include "profile_store.h"

namespace kutility {
namespace detail {

namespace {

std::int64_t nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileSignature signatureOf(const struct stat& st) {
    FileSignature s;
    s.identity = static_cast<std::uint64_t>(st.st_dev);
    s.instance = static_cast<std::uint64_t>(st.st_ino);
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.modified = nanoseconds(st.st_mtim);
    s.changed = nanoseconds(st.st_ctim);
    return s;
}

bool isProfileFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= kMaxProfileBytes;
}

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

// Opens without blocking and without taking a terminal, so that a FIFO or a device named in a
// profile path cannot stall the caller.
int openForReading(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

// Reads a regular file whole; false unless the file, before and after the read, and the file
// at the path after it, all have the signature of what was read.
bool readWhole(const std::string& path, std::string& content, FileSignature& signature) {
    const FileDescriptor fd(openForReading(path));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !isProfileFile(st)) {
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
            break;
        }
        content.append(chunk, static_cast<std::size_t>(n));
        if (content.size() > kMaxProfileBytes) {  // grew while being read
            return false;
        }
    }
    struct stat after;
    struct stat atPath;
    return ::fstat(fd.get(), &after) == 0 && signatureOf(after) == signature &&
           ::stat(path.c_str(), &atPath) == 0 && signatureOf(atPath) == signature &&
           content.size() == signature.size;
}

// A complete state's bytes, parsed with SimpleIni at its first lookup (under the cache's lock).
struct ParsedFile {
    std::string bytes;
    mutable std::unique_ptr<ProfileDocument> parsed;

    const ProfileDocument& document() const {
        if (!parsed) {
            parsed = std::make_unique<ProfileDocument>(bytes);
        }
        return *parsed;
    }
};

struct PosixFiles {
    using Content = ParsedFile;
    static constexpr std::int64_t ticksPerSecond = 1'000'000'000;
    static constexpr bool identityTellsFiles = true;  // the device and the inode

    std::int64_t now() const {
        timespec t{};
        ::clock_gettime(CLOCK_REALTIME, &t);  // the clock of file times
        return nanoseconds(t);
    }
    std::int64_t ahead() const { return profileClockAhead(); }

    void sleepFor(std::int64_t ticks) const {
        timespec t{};
        t.tv_sec = static_cast<time_t>(ticks / ticksPerSecond);
        t.tv_nsec = static_cast<long>(ticks % ticksPerSecond);
        while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
        }
    }

    bool signature(const std::string& path, FileSignature& signature) const {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 || !isProfileFile(st)) {
            return false;
        }
        signature = signatureOf(st);
        return true;
    }

    // Removing or renaming the file changes its folder's times.
    std::int64_t absentSince(const std::string& path) const {
        const std::size_t slash = path.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        struct stat st;
        if (::stat(folder.c_str(), &st) != 0) {
            return 0;  // no folder: nothing there is being written
        }
        return signatureOf(st).lastChange();
    }

    bool read(const std::string& path, std::string& bytes, FileSignature& signature) const {
        return readWhole(path, bytes, signature);
    }

    std::shared_ptr<const ParsedFile> make(const std::string&, std::string bytes) const {
        auto file = std::make_shared<ParsedFile>();
        file->bytes = std::move(bytes);
        return file;
    }
};

using Cache = ProfileCache<PosixFiles>;

Cache& cache() {
    static Cache* const instance = new Cache();  // outlives every static caller
    return *instance;
}

template <class Use>
bool withDocument(const std::string& path, Use use) {
    PosixFiles files;
    return cache().with(files, path, [&](const Cache::State& state) {
        return state.exists && use(state.content->document());
    });
}

}  // namespace

bool lookupProfileValue(const std::string& path, const std::string& section, const std::string& key,
                        std::string& value) {
    return withDocument(path, [&](const ProfileDocument& document) {
        return document.lookup(section, key, value);
    });
}

bool listProfileKeys(const std::string& path, const std::string& section,
                     std::vector<std::string>& keys) {
    return withDocument(
        path, [&](const ProfileDocument& document) { return document.keys(section, keys); });
}

bool completeBytes(const std::string& path, std::string& bytes) {
    PosixFiles files;
    return cache().with(files, path, [&](const Cache::State& state) {
        if (state.exists) {
            bytes = state.content->bytes;
        }
        return state.exists;
    });
}

std::shared_ptr<void> holdProfiles(const std::vector<std::string>& paths, bool latest,
                                   HoldFailure& failure) {
    PosixFiles files;
    auto hold = std::make_shared<Cache::Hold>();
    Cache::Unsettled why;
    if (!cache().hold(files, paths, latest ? Cache::Want::latest : Cache::Want::lastComplete, *hold,
                      failure.path, why)) {
        failure.waitedMs = why.waitedTicks / 1'000'000;
        failure.interrupted = why.interrupted;
        return nullptr;
    }
    return hold;
}

ProfileFileState fileState(const std::string& path) {
    ProfileFileState state;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        const int error = errno;
        if (error != ENOENT && error != ENOTDIR) {
            state.kind = ProfileFileState::Kind::unreadable;  // e.g. a folder on the way is closed
            state.error = error;
        }
        return state;
    }
    // Never opened when it is no regular file: a FIFO's open could wait for a writer.
    if (!S_ISREG(st.st_mode)) {
        state.kind = ProfileFileState::Kind::notRegular;
        return state;
    }
    state.size = static_cast<std::uint64_t>(st.st_size);
    if (state.size > kMaxProfileBytes) {
        state.kind = ProfileFileState::Kind::tooLarge;
        return state;
    }
    const FileDescriptor fd(openForReading(path));
    if (fd.get() < 0) {
        state.kind = ProfileFileState::Kind::unreadable;
        state.error = errno;
        return state;
    }
    state.kind = ProfileFileState::Kind::readable;
    return state;
}

}  // namespace detail
}  // namespace kutility
