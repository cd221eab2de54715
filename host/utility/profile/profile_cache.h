// The profile cache's policy, the same on every platform; each platform supplies only how a
// file's signature is read and how the file is loaded again (profile_store_posix.cpp,
// profile_store_win32.cpp).
//
// Keyed by path. At every call the file's signature (identity, size, modification and change
// times) is read; the file is loaded again when it differs from the one kept, or while the
// file is unsettled: changed less than 2 s before it was last checked. File times come from a
// coarse clock, and some file systems keep whole or even seconds (FAT), so a file changed that
// recently may change again without any change of its signature. "Changed" is the later of
// the modification and the change time: a tool that writes a file and then sets its
// modification time back (touch -d, cp -p, rsync -t, an unpacked archive) moves the change
// time, which no such tool can set. At most 64 files are kept; the least recently used goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kutility {
namespace detail {

constexpr std::size_t kMaxCachedProfiles = 64;
constexpr std::int64_t kUnsettledSeconds = 2;

// What tells a file's content apart without reading it. Times are in the platform's ticks
// (`ticksPerSecond` of them a second), on the clock the platform's `now()` reads.
struct FileSignature {
    std::uint64_t identity = 0;  // e.g. the device, or the creation time
    std::uint64_t instance = 0;  // e.g. the inode
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;

    bool operator==(const FileSignature& o) const {
        return identity == o.identity && instance == o.instance && size == o.size &&
               modified == o.modified && changed == o.changed;
    }
    bool operator!=(const FileSignature& o) const { return !(*this == o); }
    std::int64_t lastChange() const { return modified > changed ? modified : changed; }
};

// `Platform` provides:
//   static constexpr std::int64_t ticksPerSecond;
//   std::int64_t now();                                        the time in ticks
//   bool signature(const std::string& path, FileSignature&);   false: no profile file there
//   bool reload(const std::string& path, Content&, FileSignature&);
//       loads the file again into Content (kept from the last load, so it may compare);
//       false when it cannot; may update the signature to that of what it read.
template <class Platform, class Content>
class ProfileCache {
public:
    // Calls `use(content, signature)` with the file as it is now and answers what it answers;
    // false when there is no profile file at `path`.
    template <class Use>
    bool with(Platform& platform, const std::string& path, Use use) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::int64_t checkedAt = platform.now();  // before the check: later edits are newer
        FileSignature signature;
        if (!platform.signature(path, signature)) {
            m_files.erase(path);
            return false;
        }
        auto found = m_files.find(path);
        bool load = found == m_files.end();
        if (load) {
            makeRoom();
            found = m_files.emplace(path, Entry()).first;
        } else {
            load = !found->second.settled || found->second.signature != signature;
        }
        Entry& entry = found->second;
        if (load && !platform.reload(path, entry.content, signature)) {
            m_files.erase(found);
            return false;
        }
        entry.signature = signature;
        entry.settled =
            signature.lastChange() < checkedAt - kUnsettledSeconds * Platform::ticksPerSecond;
        entry.lastUse = ++m_uses;
        return use(static_cast<const Content&>(entry.content), signature);
    }

private:
    struct Entry {
        FileSignature signature;
        Content content{};
        bool settled = false;  // old enough that an unchanged signature means unchanged content
        std::uint64_t lastUse = 0;
    };

    // Once the cache is full, the file used least recently goes.
    void makeRoom() {
        if (m_files.size() < kMaxCachedProfiles) {
            return;
        }
        auto oldest = m_files.begin();
        for (auto it = m_files.begin(); it != m_files.end(); ++it) {
            if (it->second.lastUse < oldest->second.lastUse) {
                oldest = it;
            }
        }
        m_files.erase(oldest);
    }

    std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_files;
    std::uint64_t m_uses = 0;
};

}  // namespace detail
}  // namespace kutility
