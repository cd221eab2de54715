// When the profile cache takes a state of a file as complete, on a file and a clock of the
// test's own: a file rewritten in place, caught truncated or half written, renamed into place,
// removed, with times that lag, lie in the future or keep whole seconds.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "profile_cache.h"

namespace {

using kutility::detail::FileSignature;

constexpr std::int64_t kMs = 1'000'000;  // nanoseconds
constexpr std::int64_t kHour = kMs * 1000 * 3600;
constexpr std::int64_t kSettle = kutility::kProfileSettleTime.count() * kMs;
constexpr std::int64_t kWait = kutility::kProfileSettleWait.count() * kMs;
constexpr std::int64_t kShorterSettle = kutility::kProfileShorterSettleTime.count() * kMs;

// One file and its folder, and a clock; changes can be set to happen at given times, as a
// writer that goes on while the code under test waits.
class Disk {
public:
    std::int64_t now() const { return m_now; }
    // Time passes, and what was set to happen meanwhile happens.
    void pass(std::int64_t ticks) { runUntil(m_now + ticks); }
    void at(std::int64_t when, std::function<void()> change) {
        m_changes.emplace(when, std::move(change));
    }

    // An editor or cp rewriting the file in place: its times are now.
    void writeInPlace(const std::string& bytes) {
        m_exists = true;
        m_bytes = bytes;
        m_modified = m_changed = m_now;
    }
    // The file removed and a new one created in its place, being written: its times are now.
    void createAnew(const std::string& bytes) {
        ++m_inode;
        writeInPlace(bytes);
        m_folderChanged = m_now;
    }
    // A file written at `writtenAt` and renamed into place now.
    void renameIn(const std::string& bytes, std::int64_t writtenAt) {
        m_exists = true;
        m_bytes = bytes;
        ++m_inode;
        m_modified = writtenAt;
        m_changed = m_folderChanged = m_now;
    }
    // Content and times set as given (times that lag, lie ahead or keep whole seconds).
    void setWithTimes(const std::string& bytes, std::int64_t modified, std::int64_t changed) {
        m_exists = true;
        m_bytes = bytes;
        m_modified = modified;
        m_changed = changed;
    }
    void remove() {
        m_exists = false;
        m_folderChanged = m_now;
    }
    // The next read finds the file changing under it.
    void changeDuringTheNextRead() { m_changeDuringRead = true; }

    bool signature(FileSignature& s) const {
        s.identity = 1;
        s.instance = m_inode;
        s.size = m_bytes.size();
        s.modified = m_modified;
        s.changed = m_changed;
        return m_exists;
    }
    bool read(std::string& bytes, FileSignature& s) {
        if (m_changeDuringRead) {
            m_changeDuringRead = false;
            return false;
        }
        bytes = m_bytes;
        return signature(s);
    }
    std::int64_t folderChanged() const { return m_folderChanged; }

private:
    void runUntil(std::int64_t until) {
        while (!m_changes.empty() && m_changes.begin()->first <= until) {
            const auto next = m_changes.begin();
            m_now = std::max(m_now, next->first);
            const std::function<void()> change = next->second;
            m_changes.erase(next);
            change();
        }
        m_now = std::max(m_now, until);
    }

    std::int64_t m_now = 1'000'000 * 1'000'000'000LL + 123;  // not a whole second
    std::multimap<std::int64_t, std::function<void()>> m_changes;
    bool m_exists = false;
    std::string m_bytes;
    std::uint64_t m_inode = 1;
    std::int64_t m_modified = 0;
    std::int64_t m_changed = 0;
    std::int64_t m_folderChanged = 0;
    bool m_changeDuringRead = false;
};

struct Kept {
    std::string bytes;
};

struct FakeFiles {
    using Content = Kept;
    static constexpr std::int64_t ticksPerSecond = 1'000'000'000;
    static constexpr bool identityTellsFiles = true;

    Disk* disk;
    std::int64_t now() const { return disk->now(); }
    std::int64_t ahead() const { return 0; }
    void sleepFor(std::int64_t ticks) const { disk->pass(ticks); }
    bool signature(const std::string&, FileSignature& s) const { return disk->signature(s); }
    std::int64_t absentSince(const std::string&) const { return disk->folderChanged(); }
    bool read(const std::string&, std::string& bytes, FileSignature& s) const {
        return disk->read(bytes, s);
    }
    std::shared_ptr<const Kept> make(const std::string&, std::string bytes) const {
        return std::make_shared<Kept>(Kept{std::move(bytes)});
    }
};

using Cache = kutility::detail::ProfileCache<FakeFiles>;
const std::string kMissing = "(missing)";

class ProfileCacheTest : public ::testing::Test {
protected:
    // What a lookup answers from.
    std::string lookup() {
        std::string seen;
        m_cache.with(m_files, "f", [&](const Cache::State& state) {
            seen = state.exists ? state.content->bytes : kMissing;
            return true;
        });
        return seen;
    }
    // A hold of the latest state, as an initialisation makes; its content, or "" when it failed.
    std::string holdLatest(Cache::Hold& hold, Cache::Unsettled* why = nullptr) {
        std::string failed;
        Cache::Unsettled unsettled;
        if (!m_cache.hold(m_files, {"f"}, Cache::Want::latest, hold, failed, unsettled)) {
            if (why != nullptr) {
                *why = unsettled;
            }
            return "";
        }
        return lookup();
    }
    // The file written long ago, and seen.
    void settledAs(const std::string& bytes) {
        m_disk.setWithTimes(bytes, m_disk.now() - kHour, m_disk.now() - kHour);
        ASSERT_EQ(lookup(), bytes);
    }

    Disk m_disk;
    FakeFiles m_files{&m_disk};
    Cache m_cache;
};

// Truncated, half written, whole but fresh: each lookup answers the state before the write
// until the new one has not changed for the settle time.
TEST_F(ProfileCacheTest, ARewriteInPlaceIsSeenOnceItSettles) {
    settledAs("[s]\nk=old\n");
    for (const std::string& step :
         {std::string(), std::string("[s]\nk="), std::string("[s]\nk=new\n")}) {
        m_disk.pass(kMs);
        m_disk.writeInPlace(step);
        EXPECT_EQ(lookup(), "[s]\nk=old\n") << "written so far: " << step;
    }
    m_disk.pass(kSettle - kMs);
    EXPECT_EQ(lookup(), "[s]\nk=old\n");
    m_disk.pass(2 * kMs);
    EXPECT_EQ(lookup(), "[s]\nk=new\n");
}

// Emptied or shorter than before, as a truncation leaves it on the way to a rewrite, a file
// must stay unchanged for longer.
TEST_F(ProfileCacheTest, AFileThatShrankCountsOnlyOnceItStaysSoForLonger) {
    settledAs("[s]\nk=1\nj=2\n");
    m_disk.pass(kMs);
    m_disk.writeInPlace("[s]\nk=1\n");
    m_disk.pass(kSettle + kMs);
    EXPECT_EQ(lookup(), "[s]\nk=1\nj=2\n");
    m_disk.pass(kShorterSettle - kSettle);
    EXPECT_EQ(lookup(), "[s]\nk=1\n");
    m_disk.pass(kMs);
    m_disk.writeInPlace("");
    m_disk.pass(kSettle + kMs);
    EXPECT_EQ(lookup(), "[s]\nk=1\n");
    m_disk.pass(kShorterSettle);
    EXPECT_EQ(lookup(), "");
}

// An initialisation that meets a file being written waits for it, and then holds the new state
// for all its lookups, whatever happens to the file meanwhile.
TEST_F(ProfileCacheTest, AHoldWaitsForAWriteInProgressAndKeepsWhatItTook) {
    settledAs("A");
    const std::int64_t start = m_disk.now();
    m_disk.writeInPlace("");
    m_disk.at(start + 30 * kMs, [this] { m_disk.writeInPlace("B"); });
    {
        Cache::Hold hold;
        EXPECT_EQ(holdLatest(hold), "B");
        EXPECT_GE(m_disk.now(), start + 30 * kMs + kSettle);
        EXPECT_LT(m_disk.now(), start + 30 * kMs + kSettle + 10 * kMs);
        m_disk.pass(kMs);
        m_disk.writeInPlace("C");
        m_disk.pass(10 * kSettle);
        EXPECT_EQ(lookup(), "B");
    }
    EXPECT_EQ(lookup(), "C");
}

// A file that keeps being rewritten never settles: a hold gives up after the wait, while a
// lookup answers the state before the writes at once throughout.
TEST_F(ProfileCacheTest, AFileThatNeverSettlesFailsAHoldButNotALookup) {
    settledAs("A");
    const std::int64_t start = m_disk.now();
    for (std::int64_t t = 0; t < 10 * kWait; t += 2 * kMs) {
        m_disk.at(start + t, [this, t] { m_disk.writeInPlace(t % 4 == 0 ? "" : "B"); });
    }
    m_disk.pass(0);
    Cache::Hold hold;
    Cache::Unsettled why;
    EXPECT_EQ(holdLatest(hold, &why), "");
    EXPECT_GE(why.waitedTicks, kWait);
    EXPECT_LT(m_disk.now(), start + kWait + kSettle);
    for (int i = 0; i < 20; ++i) {
        const std::int64_t before = m_disk.now();
        EXPECT_EQ(lookup(), "A");
        EXPECT_EQ(m_disk.now(), before) << "a lookup waited";
        m_disk.pass(7 * kMs);
    }
}

// Seen first while it is being written, a file has no state before: a lookup waits until it
// settles; one that does not settle in time counts as missing, and a hold fails.
TEST_F(ProfileCacheTest, AFileFirstSeenWhileWrittenIsWaitedFor) {
    const std::int64_t start = m_disk.now();
    m_disk.writeInPlace("[s]\nk=");
    m_disk.at(start + 5 * kMs, [this] { m_disk.writeInPlace("[s]\nk=1\n"); });
    EXPECT_EQ(lookup(), "[s]\nk=1\n");
    EXPECT_GE(m_disk.now(), start + 5 * kMs + kSettle);
}

TEST_F(ProfileCacheTest, AFileFirstSeenThatNeverSettlesCountsAsMissing) {
    const std::int64_t start = m_disk.now();
    for (std::int64_t t = 0; t < 10 * kWait; t += 3 * kMs) {
        m_disk.at(start + t, [this, t] {
            m_disk.writeInPlace(std::string(static_cast<std::size_t>(t % 7), 'x'));
        });
    }
    m_disk.pass(0);
    EXPECT_EQ(lookup(), kMissing);
    EXPECT_GE(m_disk.now(), start + kWait);
    // The lookups right after do not wait for it again.
    const std::int64_t waited = m_disk.now();
    EXPECT_EQ(lookup(), kMissing);
    EXPECT_EQ(m_disk.now(), waited);
    Cache::Hold hold;
    std::string failed;
    Cache::Unsettled why;
    EXPECT_FALSE(m_cache.hold(m_files, {"f"}, Cache::Want::lastComplete, hold, failed, why));
    EXPECT_EQ(failed, "f");
}

// Another file put in the place of the complete one (a save that renames a finished file into
// place) counts once seen unchanged for a moment, which a lookup or a hold waits for; a file
// created anew in its place and still being written changes within that, and is not taken
// half written.
TEST_F(ProfileCacheTest, AFileRenamedIntoPlaceIsSeenAtOnce) {
    settledAs("A");
    m_disk.pass(kMs);
    m_disk.renameIn("B", m_disk.now() - kMs);
    const std::int64_t before = m_disk.now();
    EXPECT_EQ(lookup(), "B");
    EXPECT_LE(m_disk.now(), before + 30 * kMs);
    m_disk.pass(kMs);
    m_disk.renameIn("C", m_disk.now() - kMs);
    Cache::Hold hold;
    EXPECT_EQ(holdLatest(hold), "C");
}

TEST_F(ProfileCacheTest, AFileCreatedAnewIsNotTakenHalfWritten) {
    settledAs("[s]\nk=old\n");
    m_disk.pass(kMs);
    m_disk.createAnew("[s]\nk=");
    m_disk.at(m_disk.now() + 5 * kMs, [this] { m_disk.writeInPlace("[s]\nk=new\n"); });
    const std::string seen = lookup();
    EXPECT_TRUE(seen == "[s]\nk=old\n" || seen == "[s]\nk=new\n") << seen;
    Cache::Hold hold;
    EXPECT_EQ(holdLatest(hold), "[s]\nk=new\n");
}

// Removed (or renamed away while an editor writes the new file), a file counts as missing once
// its folder has not changed for the settle time; until then the state before answers.
TEST_F(ProfileCacheTest, ARemovedFileCountsAsMissingOnceItsFolderSettles) {
    settledAs("A");
    m_disk.pass(kMs);
    m_disk.remove();
    EXPECT_EQ(lookup(), "A");
    m_disk.pass(kMs);
    m_disk.writeInPlace("B");  // the editor's new file, while it writes
    EXPECT_EQ(lookup(), "A");
    m_disk.remove();
    m_disk.pass(kSettle);
    EXPECT_EQ(lookup(), kMissing);
    // Never there before: missing at once.
    Cache fresh;
    std::string seen;
    fresh.with(m_files, "g", [&](const Cache::State& state) {
        seen = state.exists ? state.content->bytes : kMissing;
        return true;
    });
    EXPECT_EQ(seen, kMissing);
}

// File times can lag (set only when the writer closes the file): a change seen while the times
// still look old counts only from when it was seen.
TEST_F(ProfileCacheTest, AChangeSeenUnderOldTimesCountsFromWhenItWasSeen) {
    settledAs("A");
    const std::int64_t old = m_disk.now() - kHour;
    m_disk.pass(kMs);
    m_disk.setWithTimes("AB", old, old);
    EXPECT_EQ(lookup(), "A");
    m_disk.pass(kSettle - 2 * kMs);
    EXPECT_EQ(lookup(), "A");
    m_disk.pass(2 * kMs);
    EXPECT_EQ(lookup(), "AB");
}

// Times in the future say nothing: such a file counts as complete once seen unchanged for the
// settle time. Whole-second times (FAT keeps even seconds) may say a change is older than it
// is: they count two seconds more, so a file seen first is taken once seen unchanged.
TEST_F(ProfileCacheTest, TimesAheadOrInWholeSecondsAreNotTrusted) {
    m_disk.setWithTimes("ahead", m_disk.now() + kHour, m_disk.now() + kHour);
    const std::int64_t start = m_disk.now();
    EXPECT_EQ(lookup(), "ahead");
    EXPECT_GE(m_disk.now(), start + kSettle);

    Cache other;
    const std::int64_t wholeSecond = (m_disk.now() / 1'000'000'000 - 1) * 1'000'000'000;
    m_disk.setWithTimes("whole", wholeSecond, wholeSecond);  // looks a second old
    const std::int64_t seen = m_disk.now();
    std::string answer;
    other.with(m_files, "f", [&](const Cache::State& state) {
        answer = state.exists ? state.content->bytes : kMissing;
        return true;
    });
    EXPECT_EQ(answer, "whole");
    EXPECT_GE(m_disk.now(), seen + kSettle) << "taken at once, by its times alone";
}

// A read during which the file changes is no state at all.
TEST_F(ProfileCacheTest, AReadThatSeesTheFileChangeIsNotTaken) {
    settledAs("A");
    m_disk.pass(kMs);
    m_disk.writeInPlace("B");
    m_disk.pass(kSettle + kMs);
    m_disk.changeDuringTheNextRead();
    EXPECT_EQ(lookup(), "A");
    EXPECT_EQ(lookup(), "B");
}

// A change within one tick of the file clock keeps the signature: while the state is young the
// bytes are compared at each lookup, and the new ones count once the times are old enough.
TEST_F(ProfileCacheTest, AChangeThatKeepsTheSignatureIsSeenOnceItSettles) {
    const std::int64_t written = m_disk.now();
    m_disk.writeInPlace("k=1");
    EXPECT_EQ(lookup(), "k=1");                    // waited for it
    m_disk.setWithTimes("k=2", written, written);  // the same size and times
    m_disk.pass(kMs);
    EXPECT_EQ(lookup(), "k=2");
}

}  // namespace
