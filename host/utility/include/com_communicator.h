// Serial transport: a COM port, a USB-serial adapter or a pseudo-terminal.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "communicator.h"

namespace kutility {

enum class Parity { none, odd, even, mark, space };
enum class StopBits { one, onePointFive, two };

// The parameter text "baud[,parity[,databits[,stopbits]]][,name=value...]" understood.
struct KUTILITY_API SerialSettings {
    static constexpr int kDefaultGapMicros = 25000;

    int baud = 9600;
    Parity parity = Parity::none;
    int dataBits = 8;
    StopBits stopBits = StopBits::one;
    int gapMicros = kDefaultGapMicros;  // silence that ends a read
    bool gapAuto = false;               // gap of 3.5 character times at the line speed
    int startByte = -1;                 // a message begins at this byte; -1: not set
    int endByte = -1;                   // a read ends right after this byte; -1: not set
    int length = 0;                     // a read ends once this many bytes arrived; 0: not set

    // Time of one character on the wire (start, data, parity and stop bits) in microseconds,
    // rounded up.
    int characterMicros() const;
    // The silence that ends a read, with `gapAuto` resolved.
    int effectiveGapMicros() const;
    // How long a message may go on once its first byte is there, when the longest message the
    // reader expects has `longest` characters (1 to a MsgBuffer's size): each character may
    // come up to a gap after the last, and one more is allowed for, so
    // (longest + 1) x (gap + one character time). A message of at most `longest` characters
    // whose characters come within the gap of each other always ends within it, at any line
    // speed; a line that keeps chattering is stopped there.
    long long messageMicros(int longest) const;
    // The longest a read can last: the time-out for a message's first byte, then the message.
    long long readLimitMicros(int timeoutMs, int longest) const;
};

KUTILITY_API bool operator==(const SerialSettings& a, const SerialSettings& b);
inline bool operator!=(const SerialSettings& a, const SerialSettings& b) {
    return !(a == b);
}

// Parses a parameter text; an empty text gives 9600,N,8,1, a text of options only applies them
// to that. Answers false with a reason when the text is malformed or names an unknown option;
// `settings` is left unchanged then. Total on any input.
KUTILITY_API bool parseSerialSettings(const std::string& text, SerialSettings& settings,
                                      std::string* error = nullptr);

// The canonical parameter text of `settings`, e.g. "9600,N,8,1" or
// "19200,E,7,1,gap=auto,start=02,end=03"; parsing it gives the same settings.
KUTILITY_API std::string formatSerialSettings(const SerialSettings& settings);

// The device a port text names: "N" or "COMN" is the platform's port N, anything else a path.
// Answers false for an empty text or a port number out of range.
KUTILITY_API bool serialDevicePath(const std::string& portText, std::string& path,
                                   std::string* error = nullptr);

}  // namespace kutility

// `open` answers kMalformedPort or kMalformedParameters (ICommunicator) for texts that no retry
// can fix.
class KUTILITY_API COMCommunicator : public ICommunicator {
public:
    COMCommunicator();
    ~COMCommunicator() override;

    int open(const std::string& port, const std::string& param) override;
    int close() override;
    int write(const char* bytes, int count) override;
    int read(MsgBuffer& buffer, int timeoutMs) override;
    void discardInput() override;
    bool isOpen() const override;

    // The longest message the reader expects, in bytes (1 to a MsgBuffer's size; `len=`, when
    // set, is the longest of each read): with the line speed and the gap it sets how long a
    // read may go on after its message's first byte (SerialSettings::messageMicros). The
    // buffer's size until it is set; kept across opens.
    void setLongestMessage(int bytes);
    int longestMessage() const;
    // A read that ends by `endBy` at the latest, whatever its time-out and message: the limit
    // of a card read across all its reads. A message still going then is not delivered.
    int readBy(MsgBuffer& buffer, int timeoutMs, std::chrono::steady_clock::time_point endBy);

    // Whether closing gives the port back the settings it had before the open (by default they
    // stay as this transport set them); kept across opens.
    void setRestoreAtClose(bool restore);

    // The device path and settings of the last successful open.
    const std::string& devicePath() const;
    const kutility::SerialSettings& settings() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
