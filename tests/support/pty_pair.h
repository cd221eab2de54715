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
    // Answers at once while nobody holds the slave side open.
    std::string receive(int timeoutMs);
    // True once no process holds the slave side open (the master sees a hang-up).
    bool slaveClosed(int timeoutMs);
    // The device goes away: the slave side sees a hang-up.
    void closeMaster();

    // Opens the slave side for the test itself and keeps it open (answers the descriptor), so
    // the test can look at the terminal's settings and see input arrive while the code under
    // test holds the port. Open it before the code under test takes the port exclusively.
    // While it is held, slaveClosed() cannot become true.
    int holdSlave();
    // True once input waits on the slave side (needs holdSlave); nothing is consumed. Bytes the
    // master sent reach the slave a little later, not within send().
    bool slaveHasInput(int timeoutMs);

private:
    int m_master = -1;
    int m_heldSlave = -1;
    std::string m_slavePath;
};

}  // namespace testing_support
