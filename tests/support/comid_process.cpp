#include "comid_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "program_folder.h"

extern char** environ;

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

ComidProcess::ComidProcess(const std::vector<std::string>& args)
    : ComidProcess(kutility::programFolder() + "/comid", [&args] {
          std::vector<std::string> words{kutility::programFolder() + "/comid"};
          words.insert(words.end(), args.begin(), args.end());
          return words;
      }()) {}

ComidProcess ComidProcess::shell(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> words{"/bin/sh", "-c", script, kutility::programFolder() + "/comid"};
    words.insert(words.end(), args.begin(), args.end());
    return ComidProcess("/bin/sh", std::move(words));
}

ComidProcess::ComidProcess(const std::string& program, std::vector<std::string> words) {
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("no pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    const int spawned =
        ::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    m_out.fd = out[0];
    m_err.fd = err[0];
    if (spawned != 0) {
        m_pid = -1;
        throw std::runtime_error("cannot start " + program);
    }
}

ComidProcess::~ComidProcess() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    ::close(m_out.fd);
    ::close(m_err.fd);
}

std::string ComidProcess::line(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_next == m_out.lines.size() && fill(deadline)) {
    }
    return m_next < m_out.lines.size() ? m_out.lines[m_next++] : std::string();
}

int ComidProcess::finish(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (fill(deadline)) {
    }
    if (!m_out.eof || !m_err.eof) {
        return -1;
    }
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

void ComidProcess::signal(int number) const {
    ::kill(m_pid, number);
}

std::string ComidProcess::errors() const {
    std::string all;
    for (const std::string& text : m_err.lines) {
        all += text + "\n";
    }
    return all + m_err.partial;
}

bool ComidProcess::waitForError(const std::string& text, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (errors().find(text) == std::string::npos) {
        if (!fill(deadline)) {
            return false;
        }
    }
    return true;
}

bool ComidProcess::fill(Clock::time_point deadline) {
    Stream* streams[] = {&m_out, &m_err};
    pollfd polls[2];
    nfds_t count = 0;
    Stream* polled[2];
    for (Stream* stream : streams) {
        if (!stream->eof) {
            polls[count] = {stream->fd, POLLIN, 0};
            polled[count++] = stream;
        }
    }
    if (count == 0 || ::poll(polls, count, msLeft(deadline)) <= 0) {
        return false;
    }
    for (nfds_t i = 0; i < count; ++i) {
        if (polls[i].revents == 0) {
            continue;
        }
        Stream& stream = *polled[i];
        char chunk[4096];
        const ssize_t n = ::read(stream.fd, chunk, sizeof chunk);
        if (n <= 0) {
            stream.eof = true;
            continue;
        }
        stream.partial.append(chunk, static_cast<std::size_t>(n));
        for (std::size_t end; (end = stream.partial.find('\n')) != std::string::npos;) {
            stream.lines.push_back(stream.partial.substr(0, end));
            stream.partial.erase(0, end + 1);
        }
    }
    return true;
}

}  // namespace testing_support
