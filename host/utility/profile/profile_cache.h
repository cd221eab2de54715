// The profile cache's policy, the same on every platform; each platform supplies only how a
// file's signature is read, how the file is read whole, and what it keeps of its bytes
// (profile_store_posix.cpp, profile_store_win32.cpp).
//
// Every lookup answers from a complete state of the file: never from one caught while an editor
// or `cp` truncates and rewrites it in place. A state is complete once it is known to have stopped
// changing:
//  - its times put its last change at least kProfileSettleTime in the past, and no other state
//    was seen since then (file times can lag: some systems set them only when the writer closes,
//    some keep whole or even seconds, which then count two seconds more);
//  - or it has been seen unchanged for kProfileSettleTime (times in the future say nothing);
//  - both for kProfileShorterSettleTime instead when it is empty or shorter than the complete
//    state (as a truncation leaves a file on the way to a rewrite);
//  - or it is another file than the complete one, put in its place (a save that renames a
//    finished file into place), not empty, and seen unchanged for kReplacedMs: a file created
//    anew and still being written changes within that (where the platform's identity of a file
//    tells files apart);
//  - and one read of it agrees with itself: the file's signature before and after the read, and
//    the path's after it, are the same.
// (Whether the change time is later than the modification time says nothing: a kernel may set
// them apart in the middle of a copy.)
// An absent file is a state too, timed by its folder's last change. While the file is in a
// state that is not complete, a lookup answers from the last complete state seen (the one before
// the write); only when none is known does it wait for one, up to kSettleWait. A hold (as an
// initialisation makes) asks for the latest state instead and waits for it likewise, then fails.
//
// Keyed by path. At every call the file's signature (identity, size, modification and change
// times) is read; the file is read again when it differs from the complete state kept, or while
// that state is unsettled: changed less than 2 s before it was last checked. File times come
// from a coarse clock, so a file changed that recently may change again without any change of
// its signature. At most 64 files are kept; the least recently used goes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "interrupt.h"
#include "profile.h"

namespace kutility {
namespace detail {

constexpr std::size_t kMaxCachedProfiles = 64;
constexpr std::int64_t kUnsettledSeconds = 2;
// How long a file put in the place of another must stay unchanged, in milliseconds.
constexpr std::int64_t kReplacedMs = 25;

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
//   using Content;   what is kept of a complete state's bytes; has `bytes`, a std::string
//   static constexpr std::int64_t ticksPerSecond;
//   static constexpr bool identityTellsFiles;  whether another identity means another file
//   std::int64_t now();                                   the time in ticks, on the file times'
//   clock std::int64_t ahead();      how far the clock that judges settling runs ahead
//   (profile_clock.h) void sleepFor(std::int64_t ticks); bool signature(const std::string& path,
//   FileSignature&);  false: no profile file there std::int64_t absentSince(const std::string&
//   path);    the last change of the path's folder bool read(const std::string& path, std::string&
//   bytes, FileSignature&);
//       the whole file and the signature of what was read; false when it cannot be read or
//       changed while it was read
//   std::shared_ptr<const Content> make(const std::string& path, std::string bytes);
//       a new complete state's content
template <class Platform>
class ProfileCache {
public:
    using Content = typename Platform::Content;

    // One state of a file: its content, or its absence.
    struct State {
        bool exists = false;
        FileSignature signature;
        std::shared_ptr<const Content> content;  // when it exists
    };

    enum class Want {
        lastComplete,  // the last complete state seen, at once; waits only when none is known
        latest,        // the file's state now, once it is complete
    };

    // Why no complete state came.
    struct Unsettled {
        std::int64_t waitedTicks = 0;
        bool interrupted = false;
    };

    // The states held on one thread while a hold lives; holds nest, the latest first.
    class Hold {
    public:
        Hold() = default;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() {
            if (m_active) {
                t_top = m_previous;
            }
        }

    private:
        friend class ProfileCache;
        Hold* m_previous = nullptr;
        bool m_active = false;
        std::vector<std::pair<std::string, State>> m_files;
    };

    // Calls `use(state)` with the state a lookup of `path` answers from: the one this thread
    // holds, else the last complete one (a missing file's when none came in time), and answers
    // what it answers.
    template <class Use>
    bool with(Platform& platform, const std::string& path, Use use) {
        State state;
        if (!held(path, state)) {
            Unsettled why;
            if (!settle(platform, path, Want::lastComplete, state, why)) {
                state = State();
            }
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        return use(static_cast<const State&>(state));
    }

    // Holds a complete state of each of `paths` on this thread for as long as `hold` lives; a
    // path this thread holds already keeps its state. False, with the path that had none in
    // `failedPath`, when one did not settle in time: then `hold` holds nothing.
    bool hold(Platform& platform, const std::vector<std::string>& paths, Want want, Hold& hold,
              std::string& failedPath, Unsettled& why) {
        for (const std::string& path : paths) {
            State state;
            if (!held(path, state) && !settle(platform, path, want, state, why)) {
                hold.m_files.clear();
                failedPath = path;
                return false;
            }
            hold.m_files.emplace_back(path, std::move(state));
        }
        hold.m_previous = t_top;
        hold.m_active = true;
        t_top = &hold;
        return true;
    }

    // How long a file written in place must stay unchanged to count as complete, and how long
    // a wait for that lasts.
    static constexpr std::int64_t settleTicks() {
        return kProfileSettleTime.count() * Platform::ticksPerSecond / 1000;
    }
    static constexpr std::int64_t waitTicks() {
        return kProfileSettleWait.count() * Platform::ticksPerSecond / 1000;
    }
    static constexpr std::int64_t shorterSettleTicks() {
        return kProfileShorterSettleTime.count() * Platform::ticksPerSecond / 1000;
    }

private:
    static constexpr std::int64_t kLongAgo = std::numeric_limits<std::int64_t>::min() / 2;

    struct Entry {
        // The last complete state, and whether its signature can be trusted to tell a change.
        bool haveComplete = false;
        State complete;
        bool settled = false;
        // The state seen at the last look, since when, and after when it came about.
        bool seenExists = false;
        FileSignature seen;
        std::int64_t seenSince = 0;
        std::int64_t cameAfter = kLongAgo;
        std::int64_t lastLook = kLongAgo;
        // A lookup that found no complete state waited in vain until then: the next ones
        // within the wait do not wait again.
        std::int64_t waitedInVainAt = kLongAgo;
        std::uint64_t lastUse = 0;
    };

    static bool sameState(bool existsA, const FileSignature& a, bool existsB,
                          const FileSignature& b) {
        return existsA == existsB && (!existsA || a == b);
    }

    bool held(const std::string& path, State& state) const {
        for (const Hold* hold = t_top; hold != nullptr; hold = hold->m_previous) {
            for (const auto& file : hold->m_files) {
                if (file.first == path) {
                    state = file.second;
                    return true;
                }
            }
        }
        return false;
    }

    // Looks until a complete state as `want` asks is there, or the wait is over.
    bool settle(Platform& platform, const std::string& path, Want want, State& out,
                Unsettled& why) {
        const std::int64_t start = platform.now() + platform.ahead();
        const std::int64_t step = Platform::ticksPerSecond / 1000;  // at least a millisecond
        for (;;) {
            std::int64_t readyAt = 0;
            const std::int64_t looked = platform.now() + platform.ahead();
            // A lookup waits a moment for a file just put in place, not for a run of them.
            const bool awaitReplacement = looked - start < 2 * replacedTicks();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (look(platform, path, want, awaitReplacement, out, readyAt)) {
                    return true;
                }
                Entry& entry = m_files[path];
                // A file that never came to rest for one lookup is not waited for by every one.
                if (want == Want::lastComplete && looked - entry.waitedInVainAt < waitTicks()) {
                    return false;
                }
                const std::int64_t now = platform.now() + platform.ahead();
                why.waitedTicks = now - start;
                why.interrupted = waitsInterrupted();
                if (now - start >= waitTicks() || why.interrupted) {
                    if (want == Want::lastComplete) {
                        entry.waitedInVainAt = now;
                    }
                    return false;
                }
            }
            const std::int64_t now = platform.now() + platform.ahead();
            // Looked at again at least every settle time: the file may settle otherwise.
            platform.sleepFor(std::min(
                {std::max(readyAt - now, step), settleTicks(), start + waitTicks() - now}));
        }
    }

    // One look at the file, with the lock held: true with the state to answer from; false with
    // the earliest time the state it is in could count as complete. Settling is judged on the
    // clock a test may move on; whether file times can be trusted, on the real one.
    bool look(Platform& platform, const std::string& path, Want want, bool awaitReplacement,
              State& out, std::int64_t& readyAt) {
        const std::int64_t real = platform.now();
        const std::int64_t now = real + platform.ahead();
        FileSignature signature;
        const bool exists = platform.signature(path, signature);
        auto found = m_files.find(path);
        if (found == m_files.end()) {
            makeRoom();
            found = m_files.emplace(path, Entry()).first;
            found->second.seenExists = exists;
            found->second.seen = signature;
            found->second.seenSince = now;
        }
        Entry& entry = found->second;
        entry.lastUse = ++m_uses;
        if (!sameState(exists, signature, entry.seenExists, entry.seen)) {
            entry.cameAfter = entry.lastLook;  // it was another state at the last look
            entry.seenExists = exists;
            entry.seen = signature;
            entry.seenSince = now;
        }
        entry.lastLook = now;

        const bool isComplete =
            entry.haveComplete &&
            sameState(exists, signature, entry.complete.exists, entry.complete.signature);
        if (isComplete && entry.settled) {
            out = entry.complete;
            return true;
        }
        const std::int64_t lastChange =
            exists ? signature.lastChange() : platform.absentSince(path);
        const std::int64_t settle = settleFor(entry, exists, signature);
        if (!exists) {
            // Nothing known before it, or absent before too: nothing can be half-done.
            if (!entry.haveComplete || !entry.complete.exists ||
                quiet(entry, lastChange, now, settle)) {
                accept(entry, State(), real);
                out = entry.complete;
                return true;
            }
        } else if (isComplete || quiet(entry, lastChange, now, settle) ||
                   (replaced(entry, signature) && now - entry.seenSince >= replacedTicks())) {
            State state;
            std::string bytes;
            if (platform.read(path, bytes, state.signature) && state.signature == signature) {
                state.exists = true;
                if (isComplete && bytes == entry.complete.content->bytes) {
                    entry.settled = settledAt(signature, real);
                    out = entry.complete;
                    return true;
                }
                // Changed without a change of signature (twice within one tick of the file
                // clock, or through a shared mapping): complete only by its times.
                if (!isComplete || timesQuiet(lastChange, now, settle)) {
                    state.content = entry.haveComplete && entry.complete.exists &&
                                            bytes == entry.complete.content->bytes
                                        ? entry.complete.content
                                        : platform.make(path, std::move(bytes));
                    accept(entry, std::move(state), real);
                    out = entry.complete;
                    return true;
                }
                entry.seenSince = now;  // a new state, seen from now on
                entry.cameAfter = now;
            }
        }
        const bool replacing = exists && replaced(entry, signature);
        if (want == Want::lastComplete && entry.haveComplete && !(replacing && awaitReplacement)) {
            out = entry.complete;  // the state before the write
            return true;
        }
        readyAt = entry.seenSince + (replacing ? replacedTicks() : settle);
        if (lastChange <= now) {
            readyAt = std::min(readyAt, std::max(lastChange + settleMargin(lastChange, settle),
                                                 entry.cameAfter + settle));
        }
        return false;
    }

    static constexpr std::int64_t replacedTicks() {
        return kReplacedMs * Platform::ticksPerSecond / 1000;
    }

    // Another file than the complete one is in its place, and it is not empty.
    static bool replaced(const Entry& entry, const FileSignature& signature) {
        return Platform::identityTellsFiles && entry.haveComplete && entry.complete.exists &&
               signature.size > 0 &&
               (signature.identity != entry.complete.signature.identity ||
                signature.instance != entry.complete.signature.instance);
    }

    // How long a state must stay unchanged: longer for one that is empty or shorter than the
    // complete state, as a truncation leaves a file on the way to a rewrite.
    static std::int64_t settleFor(const Entry& entry, bool exists, const FileSignature& signature) {
        const bool shorter =
            exists && (signature.size == 0 || (entry.haveComplete && entry.complete.exists &&
                                               signature.size < entry.complete.signature.size));
        return shorter ? shorterSettleTicks() : settleTicks();
    }

    // File times that keep whole seconds (or even ones) may say a change is older than it is.
    static std::int64_t settleMargin(std::int64_t lastChange, std::int64_t settle) {
        const bool wholeSecond = lastChange % Platform::ticksPerSecond == 0;
        return settle + (wholeSecond ? kUnsettledSeconds * Platform::ticksPerSecond : 0);
    }

    static bool timesQuiet(std::int64_t lastChange, std::int64_t now, std::int64_t settle) {
        return lastChange <= now && now - lastChange >= settleMargin(lastChange, settle);
    }

    // Unchanged for the settle time: by the file's times, with no other state seen since then,
    // or as seen here.
    static bool quiet(const Entry& entry, std::int64_t lastChange, std::int64_t now,
                      std::int64_t settle) {
        return (timesQuiet(lastChange, now, settle) && now - entry.cameAfter >= settle) ||
               now - entry.seenSince >= settle;
    }

    static bool settledAt(const FileSignature& signature, std::int64_t now) {
        return signature.lastChange() < now - kUnsettledSeconds * Platform::ticksPerSecond;
    }

    void accept(Entry& entry, State state, std::int64_t real) {
        entry.settled = !state.exists || settledAt(state.signature, real);
        entry.complete = std::move(state);
        entry.haveComplete = true;
    }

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

    static thread_local Hold* t_top;

    std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_files;
    std::uint64_t m_uses = 0;
};

template <class Platform>
thread_local typename ProfileCache<Platform>::Hold* ProfileCache<Platform>::t_top = nullptr;

}  // namespace detail
}  // namespace kutility
