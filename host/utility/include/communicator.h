// The transport interface shared by the serial and UDP forms, and its receive buffer.
#pragma once

#include <cstddef>
#include <string>

#include "export.h"

// One received message: the bytes at the start of `data`, `length` of them.
struct MsgBuffer {
    static constexpr int kCapacity = 2048;

    char data[kCapacity];
    int length;

    MsgBuffer() : data{}, length(0) {}
};

// A byte transport to a card reader. Answers of `open`: 0 open; negative when the port or
// parameter text is malformed (retrying cannot help); positive, the OS error code, when the
// OS refused. `close`, `write` and `read` on a closed transport do nothing; `read` answers 0.
class KUTILITY_API ICommunicator {
public:
    // The negative answers of `open`, the same for every transport: a text that no retry can
    // fix. Enumerators, not static data members: those of an imported class would have to be
    // imported from the DLL when a caller binds them to a reference.
    enum : int {
        kMalformedPort = -1,        // the port text
        kMalformedParameters = -2,  // the parameter text
        kMismatchedTexts = -3,      // each is well formed, but they do not go together
    };

    ICommunicator() = default;
    ICommunicator(const ICommunicator&) = delete;
    ICommunicator& operator=(const ICommunicator&) = delete;

    // The order of these five entries is fixed: modules built against it call them by slot.
    virtual ~ICommunicator();
    virtual int open(const std::string& port, const std::string& param) = 0;
    virtual int close() = 0;
    // Sends `count` bytes; answers the count sent, or a negative number on failure.
    virtual int write(const char* bytes, int count) = 0;
    // Waits at most `timeoutMs` for a message; answers its length (also in `buffer.length`),
    // 0 when nothing arrived, a negative number when the device is gone.
    virtual int read(MsgBuffer& buffer, int timeoutMs) = 0;

    // Drops input that arrived and was not read yet, so a late answer is not taken for the next.
    virtual void discardInput() = 0;
    virtual bool isOpen() const = 0;
};

namespace kutility {

// What a host sees of every transport's traffic (tracing, diagnostics, counters).
// All calls come on the thread that uses the transport.
class KUTILITY_API TransportObserver {
public:
    virtual ~TransportObserver();
    virtual void opened(const ICommunicator& comm, const std::string& port,
                        const std::string& param, int result);
    virtual void closed(const ICommunicator& comm, bool wasOpen);
    virtual void sent(const ICommunicator& comm, const char* bytes, std::size_t count);
    virtual void received(const ICommunicator& comm, const char* bytes, std::size_t count);
    // The device went away or the OS reported an error; `error` is the OS error code.
    virtual void failed(const ICommunicator& comm, int error);
    // Input that was not delivered: a datagram too large, bytes before a start byte, ...
    virtual void dropped(const ICommunicator& comm, const char* why, std::size_t count);
    // A datagram from a sender other than the configured device, named by its address and
    // port. By default reported as dropped(comm, why, count).
    virtual void droppedFrom(const ICommunicator& comm, const char* why, std::size_t count,
                             const std::string& senderAddress, unsigned senderPort);
    // A message that a reader received whole and decoded into no card: its `count` bytes, and
    // why ("xor check failed: ..."). By default reported as dropped(comm, "no card: " + why,
    // count). Last in the table: observers built before it keep their entries.
    virtual void noCard(const ICommunicator& comm, const std::string& why, const char* bytes,
                        std::size_t count);
    // Bytes a transport dropped, given whole: before a start byte, a message cut short by the
    // next start byte, still going at the read's limit. By default reported as dropped(comm,
    // why, count).
    virtual void droppedBytes(const ICommunicator& comm, const char* why, const char* bytes,
                              std::size_t count);
};

// Installs the observer for all transports (nullptr removes it); answers the previous one.
KUTILITY_API TransportObserver* setTransportObserver(TransportObserver* observer);
KUTILITY_API TransportObserver* transportObserver();

}  // namespace kutility
