// The serial transport's open, read, write and close, on top of the platform's serial device.
#include "com_communicator.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "gather_plan.h"
#include "message_cutter.h"
#include "serial_port.h"

namespace {

using Clock = kutility::serial_port::Clock;
using kutility::SerialSettings;
using Device = kutility::serial_port::Device;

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
    // Cuts messages out of what arrives, and keeps what came behind one for the next read.
    kutility::MessageCutter cutter;
    kutility::serial_port::AtClose atClose = kutility::serial_port::AtClose::keepSettings;
    // How long each wait may let the driver gather what comes.
    kutility::GatherPlan plan;

    explicit Impl(COMCommunicator& owner)
        : self(owner), cutter([this](const char* why, const char* bytes, std::size_t count) {
              if (observer() != nullptr) {
                  observer()->droppedBytes(self, why, bytes, count);
              }
          }) {}

    void dropped(const char* why, std::size_t count) const {
        if (observer() != nullptr) {
            observer()->dropped(self, why, count);
        }
    }

    int openDevice(const std::string& devicePath, const SerialSettings& s) {
        int error = 0;
        std::unique_ptr<Device> d = kutility::serial_port::open(devicePath, s, atClose, error);
        if (!d) {
            return error;
        }
        const std::size_t stale = d->discardInput();
        device = std::move(d);
        path = devicePath;
        settings = s;
        cutter.reset(s);
        plan.reset(s);
        if (stale > 0) {
            dropped("stale at open", stale);
        }
        return 0;
    }

    bool shut() {
        const bool wasOpen = device != nullptr;
        device.reset();
        failure = 0;
        cutter.reset(settings);
        plan.reset(settings);
        return wasOpen;
    }

    // The device is gone or broken: remember it, report it, and drop an unfinished message.
    int fail(int error, std::size_t unfinished) {
        failure = error;
        if (unfinished > 0) {
            dropped("device failed mid-message", unfinished);
        }
        if (observer() != nullptr) {
            observer()->failed(self, failure);
        }
        return -failure;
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
    return readBy(buffer, timeoutMs, Clock::time_point::max());
}

void COMCommunicator::setRestoreAtClose(bool restore) {
    m_impl->atClose = restore ? kutility::serial_port::AtClose::restoreSettings
                              : kutility::serial_port::AtClose::keepSettings;
}

void COMCommunicator::setLongestMessage(int bytes) {
    m_impl->cutter.setLongestMessage(bytes);
}

int COMCommunicator::longestMessage() const {
    return m_impl->cutter.longestMessage();
}

int COMCommunicator::readBy(MsgBuffer& buffer, int timeoutMs, Clock::time_point endBy) {
    Impl& d = *m_impl;
    buffer.length = 0;
    if (!d.device) {
        return 0;
    }
    if (d.failure != 0) {
        return -d.failure;
    }

    // Each pass waits once in the OS and takes all that is there; the cutter bounds the
    // passes by the time-out, the gap and the read's limit.
    using Step = kutility::MessageCutter::Step;
    using End = Device::Arrival::End;
    kutility::MessageCutter& cutter = d.cutter;
    Step step = cutter.begin(Clock::now(), timeoutMs, endBy);
    while (step == Step::wait) {
        const Device::Arrival got =
            d.device->readSome(cutter.space(), cutter.room(), cutter.deadline(), cutter.wakeAfter(),
                               d.plan.next(cutter, Clock::now()));
        switch (got.end) {
            case End::bytes:
                step = cutter.arrived(got.count, Clock::now());
                break;
            case End::deadline:
                step = cutter.silence(Clock::now());
                break;
            case End::interrupted:
                step = cutter.interrupted();
                break;
            case End::failed:
                return d.fail(got.error, cutter.abandon());
        }
    }
    if (step != Step::message) {
        return 0;
    }

    // Only the message: the data area behind it stays as the caller's buffer had it.
    const std::size_t length = cutter.messageLength();
    d.plan.delivered(length, cutter.lastByte());
    std::memcpy(buffer.data, cutter.message(), length);
    buffer.length = static_cast<int>(length);
    if (observer() != nullptr) {
        observer()->received(*this, buffer.data, length);
    }
    return buffer.length;
}

void COMCommunicator::discardInput() {
    Impl& d = *m_impl;
    if (!d.device) {
        return;
    }
    std::size_t dropped = d.cutter.discardKept();
    if (d.failure == 0) {
        dropped += d.device->discardInput();
    }
    if (dropped > 0) {
        d.dropped("discarded", dropped);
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
