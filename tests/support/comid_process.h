// The comid program run as a user runs it, its output read line by line (POSIX).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testing_support {

class ComidProcess {
public:
    // Starts `comid ARGS...` from the test program's own folder.
    explicit ComidProcess(const std::vector<std::string>& args);
    // Runs `script` with /bin/sh, as a user's shell line (redirections, pipes): $0 is the path
    // of comid, $1... are `args`.
    static ComidProcess shell(const std::string& script, const std::vector<std::string>& args = {});
    ~ComidProcess();
    ComidProcess(const ComidProcess&) = delete;
    ComidProcess& operator=(const ComidProcess&) = delete;

    // The next line of standard output, or "" when none came in time.
    std::string line(int timeoutMs = 5000);
    // Reads the rest of the output and answers the exit code; -1 when the program does not
    // end in time, -2 when a signal ended it.
    int finish(int timeoutMs = 10000);
    void signal(int number) const;

    const std::vector<std::string>& lines() const { return m_out.lines; }
    // Standard error as far as it was read.
    std::string errors() const;
    // Waits until standard error holds `text`; false when it does not come in time.
    bool waitForError(const std::string& text, int timeoutMs = 5000);

private:
    ComidProcess(const std::string& program, std::vector<std::string> words);

    struct Stream {
        int fd = -1;
        bool eof = false;
        std::string partial;
        std::vector<std::string> lines;
    };

    // Reads what either stream has; false once both ended or the deadline passed.
    bool fill(std::chrono::steady_clock::time_point deadline);

    pid_t m_pid = -1;
    Stream m_out;
    Stream m_err;
    std::size_t m_next = 0;
};

}  // namespace testing_support
