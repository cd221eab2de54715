// A serial device that misbehaves under the loaded module: it goes away in the middle of a
// message or of a wait, comes back at the same configured path, or streams without end.
// The configured port is a symbolic link in the test's folder, so a new pseudo-terminal can
// take the place of one that went away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "card_formats.h"
#include "communicator.h"
#include "loaded_reader.h"
#include "pty_pair.h"
#include "temp_folder.h"
#include "timeline.h"
#include "transport_recorder.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing_support::LoadedReader;
using testing_support::PtyPair;
using testing_support::TempFolder;
using testing_support::Timeline;
using testing_support::TransportRecorder;

// Under AddressSanitizer freed memory waits in quarantine, so the resident size grows anyway;
// there LeakSanitizer looks for what is lost.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSizeTellsLeaks = false;
#else
constexpr bool kResidentSizeTellsLeaks = true;
#endif

// Liveness bounds, far above what the calls take.
constexpr milliseconds kPrompt{2000};
constexpr int kTimeoutMs = 3000;

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// A device that sends digits without pause and never a line end, until it is destroyed.
class Streamer {
public:
    explicit Streamer(int masterFd) : m_fd(masterFd), m_thread([this] { run(); }) {}
    ~Streamer() {
        m_stop = true;
        m_thread.join();
    }
    Streamer(const Streamer&) = delete;
    Streamer& operator=(const Streamer&) = delete;

private:
    void run() {
        const int flags = ::fcntl(m_fd, F_GETFL);
        ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
        std::string digits;
        for (int i = 0; i < 512; ++i) {
            digits.push_back(static_cast<char>('0' + i % 10));
        }
        while (!m_stop) {
            pollfd p{m_fd, POLLOUT, 0};
            if (::poll(&p, 1, 20) <= 0) {
                continue;  // the reader is not taking bytes just now
            }
            if ((p.revents & (POLLHUP | POLLERR)) != 0) {
                break;
            }
            if (::write(m_fd, digits.data(), digits.size()) < 0 && errno != EAGAIN) {
                break;
            }
        }
        ::fcntl(m_fd, F_SETFL, flags);
    }

    int m_fd;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class FaultyDevice : public ::testing::Test {
protected:
    // The device at the configured path: a new pseudo-terminal that the link now names.
    void plugIn() {
        m_device = std::make_unique<PtyPair>();
        pointLinkAt(m_device->slavePath());
    }
    // The configured path names nothing now (the device's own number may soon belong to
    // another pseudo-terminal).
    void unplugged() { pointLinkAt(m_folder.file("absent")); }
    void pointLinkAt(const std::string& target) {
        const std::string next = m_folder.file("reader.next");
        std::filesystem::create_symlink(target, next);
        std::filesystem::rename(next, m_link);  // atomic: the link is never missing
    }
    // One read and how long it took.
    std::string timedRead(milliseconds& took) {
        const auto start = steady_clock::now();
        std::string uid = m_reader.read();
        took = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
        return uid;
    }

    TempFolder m_folder;
    const std::string m_link = m_folder.file("reader");
    LoadedReader m_reader{m_folder.path()};
    std::unique_ptr<PtyPair> m_device;
};

struct VanishCase {
    const char* name;
    const char* section;
    comid::CardFormat format;
    std::string param;      // empty: the example's
    std::string sentFirst;  // the part of a message the device sends before it goes away
};

class DeviceVanishes : public FaultyDevice, public ::testing::WithParamInterface<VanishCase> {};

TEST_P(DeviceVanishes, ReadsGiveNothingPromptlyUntilTheDeviceIsBack) {
    const VanishCase& c = GetParam();
    plugIn();
    // The first occurrence of a key wins: a param given here replaces the example's.
    testing_support::writeExampleConfig(m_folder, c.section, m_link, kTimeoutMs,
                                        c.param.empty() ? "" : "param=" + c.param + "\n");
    ASSERT_TRUE(m_reader.initialize());
    m_device->send(c.sentFirst);
    milliseconds took{};
    {
        // Gone while the reader waits for the rest (or for anything at all).
        Timeline unplug(milliseconds(200), [this] {
            m_device->closeMaster();
            unplugged();
        });
        EXPECT_EQ(timedRead(took), "");
        EXPECT_LT(took, kPrompt) << "the reader waited for its time-out, not for the hang-up";
    }

    // Every later call answers at once and without spinning: were each to wait for its
    // time-out, or spin through it, these calls would take minutes of real or processor time.
    constexpr int kCalls = 200;
    const double cpuBefore = cpuSeconds();
    const auto start = steady_clock::now();
    for (int i = 0; i < kCalls; ++i) {
        ASSERT_EQ(m_reader.read(), "") << "call " << i;
        ASSERT_LT(steady_clock::now() - start, kPrompt) << "call " << i;
    }
    EXPECT_LT(cpuSeconds() - cpuBefore, 1.0);

    // Initialising while the device is away fails; once it is back, cards come again.
    m_reader.terminate();
    EXPECT_FALSE(m_reader.initialize());
    plugIn();
    ASSERT_TRUE(m_reader.initialize());
    m_device->send(comid::encodeCard(c.format, 4711));
    EXPECT_EQ(m_reader.read(), comid::expectedUid(4711));
}

// Where the reader is when the device goes: in the transport's read of a message (a long
// gap), in a further read of the line-end or effective-range path, in binary mode's one read,
// or waiting for a first byte.
INSTANTIATE_TEST_SUITE_P(
    Paths, DeviceVanishes,
    ::testing::Values(VanishCase{"LineFurtherRead", "line", comid::CardFormat::line, "", "001234"},
                      VanishCase{"LineInsideARead", "line", comid::CardFormat::line,
                                 "9600,N,8,1,end=0A,gap=1000", "001234"},
                      VanishCase{"StxFurtherRead", "stx", comid::CardFormat::stx, "",
                                 "\x02"
                                 "00123"},
                      VanishCase{"BinaryInsideARead", "binary", comid::CardFormat::binary,
                                 "9600,N,8,1,len=8,gap=1000", std::string("\x02\x00\x08\x12", 4)},
                      VanishCase{"WaitingForAFirstByte", "line", comid::CardFormat::line, "", ""}),
    [](const ::testing::TestParamInfo<VanishCase>& tested) { return tested.param.name; });

TEST_F(FaultyDevice, AStreamWithoutLineEndEndsEachReadAtTheBufferAndLeaksNothing) {
    plugIn();
    testing_support::writeExampleConfig(m_folder, "line", m_link, kTimeoutMs);
    ASSERT_TRUE(m_reader.initialize());
    TransportRecorder recorder;
    const Streamer device(m_device->masterFd());

    // Each call ends when the message would grow past the 2048-byte buffer: it takes at most
    // that much and the one further read that would not fit.
    const auto readMany = [&](int calls) {
        std::size_t most = 0;
        for (int i = 0; i < calls; ++i) {
            ASSERT_EQ(m_reader.read(), "") << "call " << i;
            most = std::max(
                most, static_cast<std::size_t>(recorder.total(TransportRecorder::Kind::received)));
            recorder.clear();
        }
        EXPECT_GT(most, static_cast<std::size_t>(MsgBuffer::kCapacity)) << "the device stalled";
        EXPECT_LE(most, 2U * MsgBuffer::kCapacity);
    };
    readMany(100);  // the heap settles first
    const long before = residentKiB();
    const auto start = steady_clock::now();
    readMany(4000);
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(60));
    if (kResidentSizeTellsLeaks) {
        EXPECT_LT(residentKiB() - before, 2048) << "KiB more resident after 4000 calls";
    }
}

// Noise slower than the gap (a byte every 40 ms, never a line end) makes every transport read
// one byte long, and the line-end path asks for one more each time: the card read as a whole
// keeps to its limit (here 200 ms, then 13 x 26 ms for the longest line the section takes),
// gives no card, and the card after the noise is read by the next call.
TEST_F(FaultyDevice, SlowNoiseOnTheLineEndPathEndsTheCardReadAtItsLimit) {
    plugIn();
    testing_support::writeExampleConfig(m_folder, "line", m_link, 200,
                                        "param=9600,N,8,1\n");  // the gap ends each read
    ASSERT_TRUE(m_reader.initialize());
    std::atomic<bool> noisy{true};
    Timeline noise(milliseconds(0), [&] {
        for (int i = 0; noisy && i < 500; ++i) {  // 20 s at most
            m_device->send("7");
            std::this_thread::sleep_for(milliseconds(40));
        }
    });
    milliseconds took{0};
    EXPECT_EQ(timedRead(took), "");
    noisy = false;
    noise.finish();
    EXPECT_LT(took, milliseconds(5000)) << "the read went on while the noise came";
    m_device->send(comid::encodeCard(comid::CardFormat::line, 42));
    std::string uid;
    for (int call = 0; call < 5 && uid.empty(); ++call) {
        uid = m_reader.read();
    }
    EXPECT_EQ(uid, "0000000042");
}

}  // namespace
