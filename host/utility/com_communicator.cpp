// The serial transport's open, read, write and close, on top of the platform's serial device.
#include "com_communicator.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "serial_port.h"

namespace {

using Clock = kutility::serial_port::Clock;
using kutility::SerialSettings;
using Device = kutility::serial_port::Device;

constexpr std::size_t kCapacity = MsgBuffer::kCapacity;

// A write may take twice its time on the wire plus this much before it counts as stuck.
constexpr std::chrono::milliseconds kWriteSlack{1000};
constexpr std::chrono::hours kLongestWrite{1};

kutility::TransportObserver* observer() {
    return kutility::transportObserver();
}

}  // namespace

struct COMCommunicator::Impl {
    COMCommunicator& self;
    std::string path;
    SerialSettings settings;
    std::unique_ptr<Device> device;
    // Set once the device failed; every later read and write answers its negation at once.
    int failure = 0;
    // Bytes that arrived behind the end of the last message, first in line for the next read.
    std::array<char, kCapacity> kept{};
    std::size_t keptCount = 0;

    explicit Impl(COMCommunicator& owner) : self(owner) {}

    int openDevice(const std::string& devicePath, const SerialSettings& s) {
        int error = 0;
        std::unique_ptr<Device> d = kutility::serial_port::open(devicePath, s, error);
        if (!d) {
            return error;
        }
        const std::size_t stale = d->discardInput();
        device = std::move(d);
        path = devicePath;
        settings = s;
        if (stale > 0 && observer() != nullptr) {
            observer()->dropped(self, "stale at open", stale);
        }
        return 0;
    }

    bool shut() {
        const bool wasOpen = device != nullptr;
        device.reset();
        failure = 0;
        keptCount = 0;
        return wasOpen;
    }

    // The device is gone or broken: remember it, report it, and drop an unfinished message.
    int fail(int error, std::size_t unfinished) {
        failure = error;
        if (observer() != nullptr) {
            if (unfinished > 0) {
                observer()->dropped(self, "device failed mid-message", unfinished);
            }
            observer()->failed(self, failure);
        }
        return -failure;
    }

    std::size_t takeKept(char* into) {
        const std::size_t n = keptCount;
        std::memcpy(into, kept.data(), n);
        keptCount = 0;
        return n;
    }

    // Where the message in data[0, have) ends: right after the end byte (looked for from
    // `from` on, the bytes before were looked at already) or at the set length; npos while it
    // goes on.
    std::size_t messageEnd(const char* data, std::size_t from, std::size_t have) const {
        const auto length = static_cast<std::size_t>(settings.length);
        const bool lengthReached = length > 0 && have >= length;
        const std::size_t limit = lengthReached ? length : have;
        if (settings.endByte >= 0 && from < limit) {
            const void* hit = std::memchr(data + from, settings.endByte, limit - from);
            if (hit != nullptr) {
                return static_cast<std::size_t>(static_cast<const char*>(hit) - data) + 1;
            }
        }
        return lengthReached ? limit : std::string::npos;
    }
};

COMCommunicator::COMCommunicator() : m_impl(new Impl(*this)) {}

COMCommunicator::~COMCommunicator() {
    if (m_impl->shut() && observer() != nullptr) {
        observer()->closed(*this, true);
    }
}

int COMCommunicator::open(const std::string& port, const std::string& param) {
    if (isOpen()) {
        close();
    }
    std::string path;
    kutility::SerialSettings settings;
    int result = 0;
    if (!kutility::serialDevicePath(port, path)) {
        result = kMalformedPort;
    } else if (!kutility::parseSerialSettings(param, settings)) {
        result = kMalformedParameters;
    } else {
        result = m_impl->openDevice(path, settings);
    }
    if (observer() != nullptr) {
        observer()->opened(*this, port, param, result);
    }
    return result;
}

int COMCommunicator::close() {
    const bool wasOpen = m_impl->shut();
    if (observer() != nullptr) {
        observer()->closed(*this, wasOpen);
    }
    return 0;
}

int COMCommunicator::write(const char* bytes, int count) {
    Impl& d = *m_impl;
    if (!d.device) {
        return 0;
    }
    if (d.failure != 0) {
        return -d.failure;
    }
    if (count <= 0 || bytes == nullptr) {
        return 0;
    }
    const auto onWire = std::min<std::chrono::microseconds>(
        std::chrono::microseconds(static_cast<std::int64_t>(count) * d.settings.characterMicros()),
        kLongestWrite);
    std::size_t sent = 0;
    int error = 0;
    const Device::WriteEnd end =
        d.device->writeAll(bytes, static_cast<std::size_t>(count),
                           Clock::now() + 2 * onWire + kWriteSlack, sent, error);
    if (sent > 0 && observer() != nullptr) {
        observer()->sent(*this, bytes, sent);
    }
    if (end == Device::WriteEnd::stuck) {
        // Stuck, not gone: the next write may go through.
        if (observer() != nullptr) {
            observer()->failed(*this, error);
        }
        return -error;
    }
    if (end == Device::WriteEnd::failed) {
        return d.fail(error, 0);
    }
    return static_cast<int>(sent);
}

int COMCommunicator::read(MsgBuffer& buffer, int timeoutMs) {
    Impl& d = *m_impl;
    buffer.length = 0;
    if (!d.device) {
        return 0;
    }
    if (d.failure != 0) {
        return -d.failure;
    }

    const auto firstDeadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    int error = 0;
    std::size_t have = d.takeKept(buffer.data);
    if (have == 0) {
        have = d.device->readSome(buffer.data, kCapacity, firstDeadline, error);
        if (error != 0) {
            return d.fail(error, 0);
        }
        if (have == 0) {
            return 0;
        }
    }

    // The first byte is in: from here on only silence, the buffer's end or the message's end
    // stops the read, so a message that began just before the time-out is never cut.
    const auto gap = std::chrono::microseconds(d.settings.effectiveGapMicros());
    std::size_t checked = 0;
    for (;;) {
        const std::size_t end = d.messageEnd(buffer.data, checked, have);
        if (end != std::string::npos) {
            d.keptCount = have - end;
            std::memcpy(d.kept.data(), buffer.data + end, d.keptCount);
            have = end;
            break;
        }
        checked = have;
        if (have == kCapacity) {
            break;
        }
        const std::size_t more =
            d.device->readSome(buffer.data + have, kCapacity - have, Clock::now() + gap, error);
        if (error != 0) {
            return d.fail(error, have);
        }
        if (more == 0) {
            break;
        }
        have += more;
    }

    buffer.length = static_cast<int>(have);
    if (observer() != nullptr) {
        observer()->received(*this, buffer.data, have);
    }
    return buffer.length;
}

void COMCommunicator::discardInput() {
    Impl& d = *m_impl;
    if (!d.device) {
        return;
    }
    std::size_t dropped = d.keptCount;
    d.keptCount = 0;
    if (d.failure == 0) {
        dropped += d.device->discardInput();
    }
    if (dropped > 0 && observer() != nullptr) {
        observer()->dropped(*this, "discarded", dropped);
    }
}

bool COMCommunicator::isOpen() const {
    return m_impl->device != nullptr;
}

const std::string& COMCommunicator::devicePath() const {
    return m_impl->path;
}

const kutility::SerialSettings& COMCommunicator::settings() const {
    return m_impl->settings;
}
