// A pseudo-terminal: the test drives the master side, the code under test opens the slave path.
#pragma once

#include <string>

namespace testing_support {

class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // The device path to open, e.g. /dev/pts/7.
    const std::string& slavePath() const { return m_slavePath; }
    int masterFd() const { return m_master; }

    // Writes all bytes to the master side (the device "sends").
    void send(const std::string& bytes);
    // What the code under test wrote, gathered until `timeoutMs` pass without more bytes.
    std::string receive(int timeoutMs);
    // True once no process holds the slave side open (the master sees a hang-up).
    bool slaveClosed(int timeoutMs);
    // The device goes away: the slave side sees a hang-up.
    void closeMaster();

private:
    int m_master = -1;
    std::string m_slavePath;
};

}  // namespace testing_support
