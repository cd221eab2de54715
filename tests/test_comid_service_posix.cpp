// comid run unattended: the readiness and status a service manager is told, the levels of its
// lines when stderr is the journal, and a failure that repeats kept short.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "comid_process.h"
#include "loaded_reader.h"
#include "temp_folder.h"

namespace {

using testing_support::ComidProcess;
using testing_support::TempFolder;

bool holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++found;
    }
    return found;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A base folder whose reader is on a serial port that is not there: unplugged at boot.
class Unplugged {
public:
    Unplugged() {
        testing_support::writeExampleConfig(m_folder, "line", m_folder.file("absent"), 200);
    }
    const std::string& root() const { return m_folder.path(); }

private:
    TempFolder m_folder;
};

// The service manager's end of $NOTIFY_SOCKET: a datagram socket at a path, or at an abstract
// name ("@...").
class NotifySocket {
public:
    explicit NotifySocket(const std::string& name) : m_name(name) {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        if (name[0] == '@') {
            address.sun_path[0] = '\0';
        }
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) == 0;
    }
    ~NotifySocket() { ::close(m_fd); }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool bound() const { return m_bound; }
    // The next datagram, or "" when none came in time.
    std::string next(int timeoutMs = 5000) const {
        pollfd wait{m_fd, POLLIN, 0};
        if (::poll(&wait, 1, timeoutMs) != 1) {
            return "";
        }
        char text[4096];
        const ssize_t got = ::recv(m_fd, text, sizeof text, 0);
        return got > 0 ? std::string(text, static_cast<std::size_t>(got)) : "";
    }

private:
    std::string m_name;
    int m_fd = -1;
    bool m_bound = false;
};

class Readiness : public ::testing::TestWithParam<bool> {};

// An unplugged reader must not hold up the boot: ready after the first attempt, with a status
// that says what it waits for; ready again (a status) once the reader is there.
TEST_P(Readiness, ComesAfterTheFirstAttemptEvenWithoutTheReader) {
    TempFolder folder;
    const std::string name =
        GetParam() ? "@comid-test-notify-" + std::to_string(::getpid()) : folder.file("notify");
    NotifySocket manager(name);
    ASSERT_TRUE(manager.bound()) << name;
    const Unplugged reader;
    ComidProcess read = ComidProcess::shell(
        R"(NOTIFY_SOCKET="$2" exec "$0" read --root "$1" --reconnect)", {reader.root(), name});
    const std::string first = manager.next();
    EXPECT_EQ(
        first.rfind(
            "READY=1\nSTATUS=waiting for the reader: hardware_COMID: cannot open serial port ", 0),
        0U)
        << first << read.errors();
    EXPECT_TRUE(holds(first, "No such file or directory")) << first;
    read.signal(SIGTERM);
    EXPECT_EQ(read.finish(), 0) << read.errors();
}

INSTANTIATE_TEST_SUITE_P(PathAndAbstractName, Readiness, ::testing::Bool());

TEST(Readiness, SaysTheReaderIsThereWhenItIs) {
    TempFolder folder;
    NotifySocket manager(folder.file("notify"));
    ASSERT_TRUE(manager.bound());
    TempFolder root;
    // A UDP reader needs no device to initialise.
    root.write("config/static.ini", "[udp]\ntype=udp\nport=127.0.0.1:0\nparam=127.0.0.1\n");
    root.write("config/devices/hardware_COMID.ini", "[common]\nsection=udp\n");
    ComidProcess read =
        ComidProcess::shell(R"(NOTIFY_SOCKET="$2" exec "$0" read --root "$1" --reads 1)",
                            {root.path(), folder.file("notify")});
    EXPECT_EQ(manager.next(), "READY=1\nSTATUS=reading cards") << read.errors();
    EXPECT_EQ(read.finish(), 0) << read.errors();
}

// The reason in full once, then "still failing" with the count and the module's own words,
// without the advice and the files; a service log stays readable through a night unplugged.
TEST(RepeatedFailure, IsSaidInFullOnceThenBriefly) {
    const Unplugged reader;
    ComidProcess read({"read", "--root", reader.root(), "--reconnect"});
    ASSERT_TRUE(read.waitForError("still failing (3 attempts, last: ", 10000)) << read.errors();
    read.signal(SIGTERM);
    EXPECT_EQ(read.finish(), 0);
    const std::string errors = read.errors();
    EXPECT_EQ(count(errors, "cannot initialise"), 1U) << errors;
    EXPECT_EQ(count(errors, "comid ports lists the serial ports present"), 1U) << errors;
    EXPECT_TRUE(holds(errors,
                      "still failing (2 attempts, last: hardware_COMID: cannot open serial "
                      "port "))
        << errors;
    for (const std::string& line : linesOf(errors)) {
        if (holds(line, "still failing")) {
            EXPECT_TRUE(holds(line, "No such file or directory)")) << line;
            EXPECT_FALSE(holds(line, "static.ini")) << line;
        }
    }
}

// Every line on stderr starts the same way, whichever part of comid wrote it.
TEST(StandardError, EveryLineStartsWithTheProgramsName) {
    const Unplugged reader;
    const std::vector<std::vector<std::string>> commands{
        {"read", "--root", reader.root(), "--trace"},        {"read", "--no-such-option"}, {"reed"},
        {"sim", "--udp", "127.0.0.1:1", "--format", "nope"}, {"read", "--reads", "x"},
    };
    for (const std::vector<std::string>& command : commands) {
        ComidProcess run(command);
        EXPECT_NE(run.finish(), 0);
        const std::vector<std::string> lines = linesOf(run.errors());
        EXPECT_FALSE(lines.empty());
        for (const std::string& line : lines) {
            EXPECT_EQ(line.rfind("comid: ", 0), 0U) << line;
        }
    }
}

// Where stderr is the journal ($JOURNAL_STREAM names it), each line carries its level; where
// the variable was only inherited and stderr goes elsewhere, none does.
TEST(StandardError, CarriesJournalLevelsOnlyWhenItIsTheJournal) {
    const Unplugged reader;
    ComidProcess journal = ComidProcess::shell(
        R"(JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec "$0" read --root "$1" --trace)",
        {reader.root()});
    EXPECT_EQ(journal.finish(), 1);
    const std::string errors = journal.errors();
    EXPECT_TRUE(holds(errors, "<6>comid: hardware_COMID: section [line]")) << errors;
    EXPECT_TRUE(holds(errors, "<7>comid: [")) << errors;  // the trace
    EXPECT_TRUE(holds(errors, "<3>comid: cannot initialise hardware_COMID: ")) << errors;
    for (const std::string& line : linesOf(errors)) {
        EXPECT_TRUE(line.size() > 3 && line[0] == '<' && line[2] == '>') << line;
    }

    ComidProcess inherited =
        ComidProcess::shell(R"(JOURNAL_STREAM=1:2 exec "$0" read --root "$1")", {reader.root()});
    EXPECT_EQ(inherited.finish(), 1);
    for (const std::string& line : linesOf(inherited.errors())) {
        EXPECT_EQ(line.rfind("comid: ", 0), 0U) << line;
    }
}

}  // namespace
