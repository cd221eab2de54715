// A transport that plays back the same chunks over and over, for benchmarks: a call of the
// code under test that consumes the whole script leaves it ready for the next call, so nothing
// has to be refilled (or timed) between iterations.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "communicator.h"

namespace bench_support {

class Cyclic : public ICommunicator {
public:
    explicit Cyclic(std::vector<std::string> chunks) : m_chunks(std::move(chunks)) {}

    int open(const std::string&, const std::string&) override { return 0; }
    int close() override { return 0; }
    int write(const char*, int count) override { return count; }
    int read(MsgBuffer& buffer, int) override {
        if (m_chunks.empty()) {
            return 0;
        }
        const std::string& chunk = m_chunks[m_next];
        m_next = (m_next + 1) % m_chunks.size();
        const std::size_t n =
            std::min(chunk.size(), static_cast<std::size_t>(MsgBuffer::kCapacity));
        std::memcpy(buffer.data, chunk.data(), n);
        buffer.length = static_cast<int>(n);
        return buffer.length;
    }
    void discardInput() override {}
    bool isOpen() const override { return true; }

    // True when the next read starts the script again: a call consumed whole scripts only.
    bool atStart() const { return m_next == 0; }

private:
    std::vector<std::string> m_chunks;
    std::size_t m_next = 0;
};

}  // namespace bench_support
