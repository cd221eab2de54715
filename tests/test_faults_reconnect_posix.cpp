// comid read when the device is unplugged and plugged in again. The configured port is a
// symbolic link in the test's folder; plugging in points it at a new pseudo-terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "card_formats.h"
#include "comid_process.h"
#include "loaded_reader.h"
#include "pty_pair.h"
#include "temp_folder.h"

namespace {

using testing_support::ComidProcess;
using testing_support::PtyPair;
using testing_support::TempFolder;

int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Tells when someone opens a path (inotify), without polling for it.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& path) : m_fd(::inotify_init1(IN_CLOEXEC)) {
        if (m_fd < 0 || ::inotify_add_watch(m_fd, path.c_str(), IN_OPEN) < 0) {
            throw std::runtime_error("cannot watch " + path);
        }
    }
    ~OpenWatch() { ::close(m_fd); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool opened(int timeoutMs) const {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) > 0;
    }

private:
    int m_fd;
};

class Replugging : public ::testing::Test {
protected:
    Replugging() { testing_support::writeExampleConfig(m_folder, "line", m_link, 500); }

    // A new device at the configured path; the one before stays as it is.
    std::unique_ptr<PtyPair> plugIn() {
        auto device = std::make_unique<PtyPair>();
        pointLinkAt(device->slavePath());
        return device;
    }
    void unplug(std::unique_ptr<PtyPair>& device) {
        device->closeMaster();
        pointLinkAt(m_folder.file("absent"));
    }
    void pointLinkAt(const std::string& target) const {
        const std::string next = m_folder.file("reader.next");
        std::filesystem::create_symlink(target, next);
        std::filesystem::rename(next, m_link);
    }
    std::vector<std::string> readArgs(bool reconnect) const {
        std::vector<std::string> args{"read", "--root", m_folder.path(), "--trace"};
        if (reconnect) {
            args.emplace_back("--reconnect");
        }
        return args;
    }

    TempFolder m_folder;
    const std::string m_link = m_folder.file("reader");
};

TEST_F(Replugging, WithReconnectTheCardAfterReplugArrives) {
    auto device = plugIn();
    ComidProcess read(readArgs(true));
    ASSERT_TRUE(read.waitForError("-> 0")) << read.errors();  // the port is open
    device->send(comid::encodeCard(comid::CardFormat::line, 11));
    EXPECT_EQ(read.line(), comid::expectedUid(11)) << read.errors();

    unplug(device);
    ASSERT_TRUE(read.waitForError("the device went away")) << read.errors();
    ASSERT_TRUE(read.waitForError("attempt 1: cannot initialise")) << read.errors();
    device = plugIn();
    ASSERT_TRUE(read.waitForError("reconnected at attempt ")) << read.errors();
    device->send(comid::encodeCard(comid::CardFormat::line, 22));
    EXPECT_EQ(read.line(), comid::expectedUid(22)) << read.errors();

    read.signal(SIGTERM);
    EXPECT_EQ(read.finish(), 0) << read.errors();
    // Each attempt is logged once.
    const std::string log = read.errors();
    for (int attempt = 1; log.find("attempt " + std::to_string(attempt) + ":") != std::string::npos;
         ++attempt) {
        EXPECT_EQ(occurrences(log, "attempt " + std::to_string(attempt) + ":"), 1) << log;
    }
}

TEST_F(Replugging, WithoutReconnectAnUnpluggedDeviceEndsTheProgram) {
    auto device = plugIn();
    ComidProcess read(readArgs(false));
    ASSERT_TRUE(read.waitForError("-> 0")) << read.errors();
    unplug(device);
    EXPECT_EQ(read.finish(), 1);
    EXPECT_NE(read.errors().find("comid: the device went away: Input/output error"),
              std::string::npos)
        << read.errors();
}

// A device that opens and fails at once, each time: reconnecting backs off instead of
// reopening it in a loop.
TEST_F(Replugging, ADeviceThatFailsRightAfterEachOpenIsRetriedWithBackOff) {
    std::vector<std::unique_ptr<PtyPair>> devices;
    devices.push_back(std::make_unique<PtyPair>());
    auto watch = std::make_unique<OpenWatch>(devices.back()->slavePath());
    pointLinkAt(devices.back()->slavePath());
    ComidProcess read(readArgs(true));

    constexpr int kReconnections = 2;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i <= kReconnections; ++i) {
        ASSERT_TRUE(watch->opened(5000)) << "open " << i << "\n" << read.errors();
        // The next device is in place before this one fails, so no attempt finds none.
        devices.push_back(std::make_unique<PtyPair>());
        watch = std::make_unique<OpenWatch>(devices.back()->slavePath());
        pointLinkAt(devices.back()->slavePath());
        devices[devices.size() - 2]->closeMaster();
    }
    // The first back-off alone is half a second; without it these take milliseconds.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << read.errors();
    read.signal(SIGTERM);
    EXPECT_EQ(read.finish(), 0) << read.errors();
}

}  // namespace
