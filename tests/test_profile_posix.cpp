// What the stat-based freshness check of POSIX must not miss.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>

#include "profile.h"
#include "temp_folder.h"

namespace {

using testing_support::TempFolder;

bool sameSignature(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// A recent file can change without any change of time, size or identity: two writes within
// one tick of the file system's clock do that, and so does a store through a shared mapping
// into a page that is already dirty, which is how this test makes it happen at will.
TEST(ProfilePosix, AnEditThatKeepsTimeSizeAndIdentityIsSeen) {
    TempFolder folder;
    const std::string path = folder.write("edited.ini", "[s]\nk=0\n");
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    char* const mapped =
        static_cast<char*>(::mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(mapped, MAP_FAILED);
    const std::size_t digit = std::strlen("[s]\nk=");
    mapped[digit] = '1';  // the page is now dirty and writable: later stores change no time

    for (const char value : {'2', '3', '4', '5'}) {
        ASSERT_EQ(kelGetPrivateProfileInt("s", "k", -1, path.c_str()),
                  static_cast<std::uint32_t>(mapped[digit] - '0'));
        struct stat before;
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        mapped[digit] = value;
        struct stat after;
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(kelGetPrivateProfileInt("s", "k", -1, path.c_str()),
                  static_cast<std::uint32_t>(value - '0'))
            << (sameSignature(before, after) ? "unchanged signature" : "changed signature");
    }
    ::munmap(mapped, 8);
    ::close(fd);
}

// A tool that writes a file and sets its modification time back (touch -d, cp -p, rsync -t)
// makes it look old; its change time says it is not. Until that has settled too, the content
// is compared at each lookup, so a change that moves no time at all (a store through a shared
// mapping into a dirty page, as above) is still seen.
TEST(ProfilePosix, AFileWhoseTimeWasSetBackIsComparedUntilItsChangeTimeSettles) {
    TempFolder folder;
    const std::string path = folder.write("restored.ini", "[s]\nk=0\n");
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    char* const mapped =
        static_cast<char*>(::mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(mapped, MAP_FAILED);
    const std::size_t digit = std::strlen("[s]\nk=");
    mapped[digit] = '1';
    timespec dayAgo[2];
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &dayAgo[0]), 0);
    dayAgo[0].tv_sec -= 86400;
    dayAgo[1] = dayAgo[0];
    ASSERT_EQ(::futimens(fd, dayAgo), 0);  // the change time is now, the modification old

    EXPECT_EQ(kelGetPrivateProfileInt("s", "k", -1, path.c_str()), 1U);
    mapped[digit] = '2';
    EXPECT_EQ(kelGetPrivateProfileInt("s", "k", -1, path.c_str()), 2U);
    ::munmap(mapped, 8);
    ::close(fd);
}

TEST(ProfilePosix, AFifoOrFolderIsNoProfileAndDoesNotBlock) {
    TempFolder folder;
    const std::string fifo = folder.file("fifo.ini");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    char buffer[8];
    EXPECT_EQ(kelGetPrivateProfileString("s", "k", "d", buffer, 8, fifo.c_str()), 1u);
    EXPECT_STREQ(buffer, "d");
    EXPECT_EQ(kelGetPrivateProfileString("s", "k", "d", buffer, 8, folder.path().c_str()), 1u);
    EXPECT_STREQ(buffer, "d");
    // Named as such, without opening it (an open would wait for a writer).
    EXPECT_EQ(kutility::profileFileState(fifo).kind, kutility::ProfileFileState::Kind::notRegular);
}

TEST(ProfilePosix, AFileThisProcessMayNotReadIsNamedWithTheOsError) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads every file";
    }
    TempFolder folder;
    const std::string path = folder.write("closed.ini", "[s]\nk=1\n");
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    const kutility::ProfileFileState state = kutility::profileFileState(path);
    EXPECT_EQ(state.kind, kutility::ProfileFileState::Kind::unreadable);
    EXPECT_EQ(state.error, EACCES);
    EXPECT_EQ(kelGetPrivateProfileInt("s", "k", -1, path.c_str()), 0xFFFFFFFFU);
}

}  // namespace

namespace {

// A damaged file of a few MiB (here: lines that open a section and never close it) is read in
// one pass, not in time growing with its size squared.
TEST(ProfilePosix, AFileOfUnclosedSectionLinesIsReadPromptly) {
    TempFolder folder;
    std::string text;
    for (int line = 0; line < 1 << 20; ++line) {
        text += "[\n";
    }
    text += "[s]\nk=7\n";
    const std::string path = folder.write("damaged.ini", text);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kelGetPrivateProfileInt("s", "k", -1, path.c_str()), 7U);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));  // not hung
}

}  // namespace
