// A transport that plays back a script of reads and records what was sent to it.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "communicator.h"

namespace testing_support {

// One scripted read: the bytes it delivers and the answer `read` gives.
struct Chunk {
    std::string bytes;
    int answer;

    Chunk(std::string b) : bytes(std::move(b)), answer(static_cast<int>(bytes.size())) {}  // NOLINT
    Chunk(const char* b) : Chunk(std::string(b)) {}                                        // NOLINT
    Chunk(std::string b, int a) : bytes(std::move(b)), answer(a) {}
};

// Nothing arrived within the time-out.
inline Chunk silence() {
    return Chunk(std::string(), 0);
}

class ScriptedTransport : public ICommunicator {
public:
    explicit ScriptedTransport(std::vector<Chunk> script = {})
        : m_script(script.begin(), script.end()) {}

    int open(const std::string&, const std::string&) override { return 0; }
    int close() override {
        ++closes;
        return 0;
    }
    int write(const char* bytes, int count) override {
        written.append(bytes, static_cast<std::size_t>(count));
        return writeAnswer < 0 ? writeAnswer : count;
    }
    int read(MsgBuffer& buffer, int timeoutMs) override {
        timeouts.push_back(timeoutMs);
        if (m_script.empty()) {
            return 0;
        }
        const Chunk chunk = m_script.front();
        m_script.pop_front();
        const std::size_t n =
            std::min(chunk.bytes.size(), static_cast<std::size_t>(MsgBuffer::kCapacity));
        std::memcpy(buffer.data, chunk.bytes.data(), n);
        buffer.length = static_cast<int>(n);
        return chunk.answer;
    }
    void discardInput() override { written += "<discard>"; }
    bool isOpen() const override { return true; }

    int reads() const { return static_cast<int>(timeouts.size()); }
    std::size_t unread() const { return m_script.size(); }

    std::string written;
    std::vector<int> timeouts;
    int closes = 0;
    int writeAnswer = 0;  // negative: every write fails with it

private:
    std::deque<Chunk> m_script;
};

// Bytes from hex pairs: "02 00 08".
inline std::string hexBytes(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

}  // namespace testing_support
