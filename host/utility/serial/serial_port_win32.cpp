// The Windows serial device: overlapped I/O on the COM port, waited for in the OS together with
// the host's interrupt event. No asio here: its Windows timers run a thread of asio's, and a
// module's transports are opened and closed under the loader's lock, where no thread can start
// or end.
#include <windows.h>

#include <algorithm>
#include <chrono>

#include "deadline.h"
#include "interrupt.h"
#include "interrupt_platform.h"
#include "os_error.h"
#include "serial_port.h"
#include "wide_text.h"

namespace kutility {
namespace serial_port {

namespace {

using detail::lastOsError;

// Milliseconds left until `deadline` for a wait, short of INFINITE.
DWORD millisecondsUntil(Clock::time_point deadline) {
    const auto ms = detail::timeLeft<std::chrono::milliseconds>(deadline);
    return static_cast<DWORD>(std::min<decltype(ms)>(ms, INFINITE - 1));
}

// How an overlapped operation ended.
struct Completion {
    DWORD bytes = 0;
    DWORD error = 0;         // the operation's failure; 0 when it succeeded or we cancelled it
    bool cancelled = false;  // the deadline or the host's interrupt came first
};

class Win32Device final : public Device {
public:
    explicit Win32Device(HANDLE port) : m_port(port) {}

    // Every operation has ended before the call that started it returned: nothing is pending
    // here, so closing needs no waiting.
    ~Win32Device() override {
        if (m_restoreAtClose) {
            ::SetCommState(m_port, &m_before);
            ::SetCommTimeouts(m_port, &m_timeoutsBefore);
        }
        ::CloseHandle(m_port);
        for (HANDLE event : {m_readDone, m_writeDone, m_inputCame}) {
            if (event != nullptr) {
                ::CloseHandle(event);
            }
        }
    }

    int configure(const SerialSettings& settings, AtClose atClose) {
        for (HANDLE* event : {&m_readDone, &m_writeDone, &m_inputCame}) {
            *event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
            if (*event == nullptr) {
                return lastOsError();
            }
        }
        // Fails for a path that is no serial port.
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!::GetCommState(m_port, &dcb) || !::GetCommTimeouts(m_port, &m_timeoutsBefore)) {
            return lastOsError();
        }
        m_before = dcb;
        m_restoreAtClose = atClose == AtClose::restoreSettings;
        applyLineSettings(dcb, settings);
        if (!::SetCommState(m_port, &dcb)) {
            return lastOsError();
        }
        // A read answers at once with what has arrived, even nothing; the wait for the first
        // byte is the comm event's (readSome). Writes have no time-out of the driver's: the
        // caller's deadline ends them.
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        if (!::SetCommTimeouts(m_port, &timeouts) || !::SetCommMask(m_port, EV_RXCHAR)) {
            return lastOsError();
        }
        return 0;
    }

    // The driver cannot be told how many bytes to wait for: `wakeAfter` is not used.
    // Windows waits on the comm event byte by byte: no gathering.
    Arrival readSome(char* into, std::size_t room, Clock::time_point deadline,
                     std::size_t /*wakeAfter*/, const Gathering& /*gathering*/) override {
        const auto size = static_cast<DWORD>(std::min<std::size_t>(room, MAXDWORD));
        // Each pass ends with bytes, the deadline, an interrupt, a failure, or the driver
        // reporting input that came since the last pass: bounded by the deadline, and asleep
        // in the OS for all of it.
        for (;;) {
            OVERLAPPED read{};
            read.hEvent = m_readDone;
            const Completion got =
                finish(::ReadFile(m_port, into, size, nullptr, &read), read, deadline);
            if (got.error != 0) {
                return failed(static_cast<int>(got.error));
            }
            if (got.bytes > 0) {
                Arrival a;
                a.end = Arrival::End::bytes;
                a.count = got.bytes;
                return a;
            }
            // A driver that waits for the first byte itself (Wine's does) was cancelled at the
            // deadline or the interrupt.
            int error = 0;
            if (got.cancelled || !awaitInput(deadline, error)) {
                if (error != 0) {
                    return failed(error);
                }
                Arrival none;
                none.end = kutility::waitsInterrupted() ? Arrival::End::interrupted
                                                        : Arrival::End::deadline;
                return none;
            }
        }
    }

    WriteEnd writeAll(const char* bytes, std::size_t count, Clock::time_point deadline,
                      std::size_t& sent, int& error) override {
        OVERLAPPED write{};
        write.hEvent = m_writeDone;
        const auto size = static_cast<DWORD>(std::min<std::size_t>(count, MAXDWORD));
        const Completion done =
            finish(::WriteFile(m_port, bytes, size, nullptr, &write), write, deadline);
        sent = done.bytes;
        if (done.error != 0) {
            error = static_cast<int>(done.error);
            return WriteEnd::failed;
        }
        if (sent < count) {
            error = ERROR_TIMEOUT;
            return WriteEnd::stuck;
        }
        error = 0;
        return WriteEnd::sent;
    }

    std::size_t discardInput() override {
        COMSTAT status{};
        DWORD lineErrors = 0;
        const std::size_t waiting =
            ::ClearCommError(m_port, &lineErrors, &status) ? status.cbInQue : 0;
        ::PurgeComm(m_port, PURGE_RXCLEAR | PURGE_RXABORT);
        return waiting;
    }

private:
    static Arrival failed(int error) {
        Arrival a;
        a.end = Arrival::End::failed;
        a.error = error;
        return a;
    }

    static void applyLineSettings(DCB& dcb, const SerialSettings& settings) {
        dcb.BaudRate = static_cast<DWORD>(settings.baud);
        dcb.ByteSize = static_cast<BYTE>(settings.dataBits);
        switch (settings.parity) {
            case Parity::none:
                dcb.Parity = NOPARITY;
                break;
            case Parity::odd:
                dcb.Parity = ODDPARITY;
                break;
            case Parity::even:
                dcb.Parity = EVENPARITY;
                break;
            case Parity::mark:
                dcb.Parity = MARKPARITY;
                break;
            case Parity::space:
                dcb.Parity = SPACEPARITY;
                break;
        }
        dcb.StopBits = settings.stopBits == StopBits::one            ? ONESTOPBIT
                       : settings.stopBits == StopBits::onePointFive ? ONE5STOPBITS
                                                                     : TWOSTOPBITS;
        // Raw bytes: every value passes (NUL and the XON/XOFF characters too), parity is
        // checked and a byte that fails it arrives as 0, as on POSIX; a line error never
        // stops the port.
        dcb.fBinary = TRUE;
        dcb.fParity = settings.parity != Parity::none;
        dcb.fErrorChar = dcb.fParity;
        dcb.ErrorChar = 0;
        dcb.fNull = FALSE;
        dcb.fAbortOnError = FALSE;
        // No flow control; DTR and RTS held on, as a POSIX open leaves them (some readers
        // take their power from them).
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fTXContinueOnXoff = TRUE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
    }

    // Ends an overlapped operation; `started` is the answer of the call that began it, taken
    // right before, while the thread's last error is still that call's. Waits for it until
    // `deadline` or the host's interrupt and cancels it when either comes first; a cancelled
    // operation still delivers what it had done.
    Completion finish(BOOL started, OVERLAPPED& operation, Clock::time_point deadline) {
        Completion c;
        if (started) {
            if (!::GetOverlappedResult(m_port, &operation, &c.bytes, FALSE)) {
                c.error = static_cast<DWORD>(lastOsError());
            }
            return c;
        }
        if (::GetLastError() != ERROR_IO_PENDING) {
            c.error = static_cast<DWORD>(lastOsError());
            return c;
        }
        // Index 0 wins when both are signalled: what has arrived is taken even while waits
        // are interrupted.
        const HANDLE events[2] = {operation.hEvent, static_cast<HANDLE>(detail::interruptEvent())};
        const DWORD count = events[1] != nullptr ? 2 : 1;
        const DWORD woke =
            ::WaitForMultipleObjects(count, events, FALSE, millisecondsUntil(deadline));
        DWORD waitError = 0;
        if (woke != WAIT_OBJECT_0) {
            if (woke == WAIT_FAILED) {
                waitError = static_cast<DWORD>(lastOsError());
            }
            c.cancelled = true;
            ::CancelIoEx(m_port, &operation);
        }
        // Also waits for a cancelled operation to end (the driver ends it at once): its buffer
        // and OVERLAPPED must outlive it.
        if (!::GetOverlappedResult(m_port, &operation, &c.bytes, TRUE)) {
            const DWORD error = ::GetLastError();
            if (!(c.cancelled && error == ERROR_OPERATION_ABORTED)) {
                c.error = error;
            }
        }
        if (c.error == 0) {
            c.error = waitError;
        }
        return c;
    }

    // Waits until `deadline` for the driver to report input. False when the deadline or the
    // host's interrupt came first, or the port failed (`error` set).
    bool awaitInput(Clock::time_point deadline, int& error) {
        if (kutility::waitsInterrupted() || millisecondsUntil(deadline) == 0) {
            return false;
        }
        OVERLAPPED wait{};
        wait.hEvent = m_inputCame;
        ::ResetEvent(m_inputCame);
        DWORD events = 0;
        const Completion came = finish(::WaitCommEvent(m_port, &events, &wait), wait, deadline);
        if (came.error != 0) {
            error = static_cast<int>(came.error);
            return false;
        }
        // No event reported (the mask changed): ends the wait rather than looping on it.
        return !came.cancelled && (events & EV_RXCHAR) != 0;
    }

    HANDLE m_port;
    HANDLE m_readDone = nullptr;
    HANDLE m_writeDone = nullptr;
    HANDLE m_inputCame = nullptr;
    // What the port was set to before this open, given back at close when asked for.
    DCB m_before{};
    COMMTIMEOUTS m_timeoutsBefore{};
    bool m_restoreAtClose = false;
};

}  // namespace

std::string numberedPortPath(unsigned number) {
    // The device namespace reaches every port; a plain "COM10" and above would name a file.
    return "\\\\.\\COM" + std::to_string(number);
}

// A DCB takes any speed; whether the driver accepts it, SetCommState says at open.
bool speedSupported(int baud) {
    return baud > 0;
}

std::unique_ptr<Device> open(const std::string& path, const SerialSettings& settings,
                             AtClose atClose, int& error) {
    // No sharing: this process alone (a busy port answers ERROR_ACCESS_DENIED). Not inherited
    // by programs the host starts. The path is UTF-8, as every text of the settings.
    const HANDLE port = ::CreateFileW(wideText(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        error = lastOsError();
        return nullptr;
    }
    auto device = std::make_unique<Win32Device>(port);
    error = device->configure(settings, atClose);
    if (error != 0) {
        return nullptr;
    }
    return device;
}

}  // namespace serial_port
}  // namespace kutility
