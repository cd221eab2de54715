// Reads a fuzz input front to back; past its end every number is 0 and every text empty, so
// any input, however short, gives a complete case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzing {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_left(size) {}

    bool empty() const { return m_left == 0; }

    std::uint8_t byte() {
        if (m_left == 0) {
            return 0;
        }
        --m_left;
        return *m_data++;
    }

    std::uint16_t u16() {
        const std::uint16_t low = byte();
        return static_cast<std::uint16_t>(low | (byte() << 8));
    }

    // Little-endian, all 32 bits: negative numbers and extremes are as easy to reach as others.
    std::int32_t i32() {
        std::uint32_t value = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            value |= static_cast<std::uint32_t>(byte()) << shift;
        }
        return static_cast<std::int32_t>(value);
    }

    // Up to `count` bytes, fewer when the input ends first.
    std::string bytes(std::size_t count) {
        const std::size_t n = count < m_left ? count : m_left;
        std::string out(reinterpret_cast<const char*>(m_data), n);
        m_data += n;
        m_left -= n;
        return out;
    }

    std::string rest() { return bytes(m_left); }

private:
    const std::uint8_t* m_data;
    std::size_t m_left;
};

}  // namespace fuzzing
