// Port and parameter texts of the serial transport, understood and written back.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "com_communicator.h"
#include "serial_port.h"
#include "textutil.h"

namespace kutility {

namespace {

constexpr long long kMaxBaud = 100000000;
constexpr long long kMaxGapMillis = 60000;
constexpr long long kMaxPortNumber = 4096;

using textutil::lowerAscii;
using textutil::parseDecimal;
using textutil::quoted;
using textutil::trimmed;

bool parseHexByte(const std::string& text, int& value) {
    if (text.empty() || text.size() > 2) {
        return false;
    }
    int result = 0;
    for (char c : text) {
        const int digit = textutil::hexDigit(c);
        if (digit < 0) {
            return false;
        }
        result = result * 16 + digit;
    }
    value = result;
    return true;
}

bool fail(std::string* error, const std::string& reason) {
    if (error != nullptr) {
        *error = reason;
    }
    return false;
}

std::vector<std::string> fields(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        pieces.push_back(trimmed(text.substr(start, comma - start)));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return pieces;
}

bool parsePositional(std::size_t index, const std::string& field, SerialSettings& s,
                     std::string* error) {
    long long value = 0;
    switch (index) {
        case 0:
            // 0 would mean "hang up" to a POSIX serial port.
            if (!parseDecimal(field, kMaxBaud, value) || value < 1) {
                return fail(error, "baud rate " + quoted(field) + " is not a number from 1 to " +
                                       std::to_string(kMaxBaud));
            }
            // A speed the platform cannot set would be refused at every open: it is a
            // settings error, not a refusal worth retrying.
            if (!serial_port::speedSupported(static_cast<int>(value))) {
                return fail(error, "baud rate " + quoted(field) +
                                       " is not a speed this platform's serial ports support");
            }
            s.baud = static_cast<int>(value);
            return true;
        case 1: {
            const std::string p = lowerAscii(field);
            if (p == "n") {
                s.parity = Parity::none;
            } else if (p == "e") {
                s.parity = Parity::even;
            } else if (p == "o") {
                s.parity = Parity::odd;
            } else if (p == "m") {
                s.parity = Parity::mark;
            } else if (p == "s") {
                s.parity = Parity::space;
            } else {
                return fail(error, "parity " + quoted(field) + " is not one of N, E, O, M, S");
            }
            return true;
        }
        case 2:
            if (!parseDecimal(field, 8, value) || value < 5) {
                return fail(error, "data bits " + quoted(field) + " are not one of 5, 6, 7, 8");
            }
            s.dataBits = static_cast<int>(value);
            return true;
        default:
            if (field == "1") {
                s.stopBits = StopBits::one;
            } else if (field == "1.5") {
                s.stopBits = StopBits::onePointFive;
            } else if (field == "2") {
                s.stopBits = StopBits::two;
            } else {
                return fail(error, "stop bits " + quoted(field) + " are not one of 1, 1.5, 2");
            }
            return true;
    }
}

bool parseOption(const std::string& field, SerialSettings& s, unsigned& seen, std::string* error) {
    const std::size_t equals = field.find('=');
    const std::string name = lowerAscii(trimmed(field.substr(0, equals)));
    const std::string value = trimmed(field.substr(equals + 1));
    unsigned bit = 0;
    long long number = 0;
    if (name == "gap") {
        bit = 1;
        if (lowerAscii(value) == "auto") {
            s.gapAuto = true;
        } else if (parseDecimal(value, kMaxGapMillis, number) && number >= 1) {
            s.gapAuto = false;
            s.gapMicros = static_cast<int>(number * 1000);
        } else {
            return fail(error, "gap " + quoted(value) + " is neither auto nor a number of " +
                                   "milliseconds from 1 to " + std::to_string(kMaxGapMillis));
        }
    } else if (name == "start") {
        bit = 8;
        if (!parseHexByte(value, s.startByte)) {
            return fail(error, "start " + quoted(value) + " is not a hexadecimal byte such as 02");
        }
    } else if (name == "end") {
        bit = 2;
        if (!parseHexByte(value, s.endByte)) {
            return fail(error, "end " + quoted(value) + " is not a hexadecimal byte such as 0A");
        }
    } else if (name == "len") {
        bit = 4;
        if (!parseDecimal(value, MsgBuffer::kCapacity, number) || number < 1) {
            return fail(error, "len " + quoted(value) + " is not a number from 1 to " +
                                   std::to_string(MsgBuffer::kCapacity));
        }
        s.length = static_cast<int>(number);
    } else {
        return fail(error, "unknown option " + quoted(name) + " (known: gap, start, end, len)");
    }
    if ((seen & bit) != 0) {
        return fail(error, "option " + quoted(name) + " is given twice");
    }
    seen |= bit;
    return true;
}

// Two combinations no UART can send: the 16550's "2 stop bits" is 1.5 with 5 data bits, and
// neither it nor Windows offers 1.5 with more.
bool checkCombination(const SerialSettings& s, std::string* error) {
    if (s.stopBits == StopBits::onePointFive && s.dataBits != 5) {
        return fail(error, "1.5 stop bits need 5 data bits");
    }
    if (s.stopBits == StopBits::two && s.dataBits == 5) {
        return fail(error, "5 data bits go with 1 or 1.5 stop bits, not 2");
    }
    // One byte cannot both open a message and close it: each would end the last and begin
    // the next.
    if (s.startByte >= 0 && s.startByte == s.endByte) {
        return fail(error, "start and end are the same byte");
    }
    return true;
}

// Bits of one character counted in halves, so that 1.5 stop bits stay exact.
std::int64_t halfBitsPerCharacter(const SerialSettings& s) {
    const int stopHalves =
        s.stopBits == StopBits::one ? 2 : (s.stopBits == StopBits::onePointFive ? 3 : 4);
    const int parityBits = s.parity == Parity::none ? 0 : 1;
    return 2 * (1 + s.dataBits + parityBits) + stopHalves;
}

std::int64_t ceilDiv(std::int64_t a, std::int64_t b) {
    return (a + b - 1) / b;
}

// "0A": one byte as the options write it.
std::string hexByte(int value) {
    const char byte = static_cast<char>(value);
    return textutil::hexDump(&byte, 1);
}

}  // namespace

int SerialSettings::characterMicros() const {
    if (baud < 1) {
        return 0;
    }
    return static_cast<int>(ceilDiv(halfBitsPerCharacter(*this) * 1000000, 2LL * baud));
}

int SerialSettings::effectiveGapMicros() const {
    if (!gapAuto || baud < 1) {
        return gapMicros;
    }
    // 3.5 characters = 7/2 of (half bits / 2) bit times.
    return static_cast<int>(ceilDiv(7 * halfBitsPerCharacter(*this) * 1000000, 4LL * baud));
}

long long SerialSettings::messageMicros(int longest) const {
    const long long characters =
        std::min(std::max(longest, 1), static_cast<int>(MsgBuffer::kCapacity)) + 1LL;
    return characters * (static_cast<long long>(effectiveGapMicros()) + characterMicros());
}

long long SerialSettings::readLimitMicros(int timeoutMs, int longest) const {
    const long long timeout = timeoutMs > 0 ? timeoutMs * 1000LL : 0;
    return timeout + messageMicros(longest);
}

bool operator==(const SerialSettings& a, const SerialSettings& b) {
    return a.baud == b.baud && a.parity == b.parity && a.dataBits == b.dataBits &&
           a.stopBits == b.stopBits && a.gapMicros == b.gapMicros && a.gapAuto == b.gapAuto &&
           a.startByte == b.startByte && a.endByte == b.endByte && a.length == b.length;
}

bool parseSerialSettings(const std::string& text, SerialSettings& settings, std::string* error) {
    SerialSettings s;
    if (trimmed(text).empty()) {
        settings = s;
        return true;
    }
    const std::vector<std::string> pieces = fields(text);
    std::size_t positional = 0;
    bool inOptions = false;
    unsigned seenOptions = 0;
    for (const std::string& field : pieces) {
        if (field.empty()) {
            return fail(error, "a value between commas is empty");
        }
        if (field.find('=') != std::string::npos) {
            inOptions = true;
            if (!parseOption(field, s, seenOptions, error)) {
                return false;
            }
            continue;
        }
        if (inOptions) {
            return fail(error, quoted(field) + " follows the options; baud, parity, data bits " +
                                   "and stop bits come first");
        }
        if (positional == 4) {
            return fail(error, quoted(field) + " is one value too many after the stop bits");
        }
        if (!parsePositional(positional, field, s, error)) {
            return false;
        }
        ++positional;
    }
    if (!checkCombination(s, error)) {
        return false;
    }
    settings = s;
    return true;
}

std::string formatSerialSettings(const SerialSettings& s) {
    static const char kParity[] = {'N', 'O', 'E', 'M', 'S'};
    std::string text = std::to_string(s.baud);
    text += ',';
    text += kParity[static_cast<int>(s.parity)];
    text += ',' + std::to_string(s.dataBits) + ',';
    text += s.stopBits == StopBits::one ? "1" : (s.stopBits == StopBits::two ? "2" : "1.5");
    if (s.gapAuto) {
        text += ",gap=auto";
    } else if (s.gapMicros != SerialSettings::kDefaultGapMicros) {
        text += ",gap=" + std::to_string(ceilDiv(s.gapMicros, 1000));
    }
    if (s.startByte >= 0) {
        text += ",start=" + hexByte(s.startByte);
    }
    if (s.endByte >= 0) {
        text += ",end=" + hexByte(s.endByte);
    }
    if (s.length > 0) {
        text += ",len=" + std::to_string(s.length);
    }
    return text;
}

bool serialDevicePath(const std::string& portText, std::string& path, std::string* error) {
    if (portText.empty()) {
        return fail(error, "the port text is empty");
    }
    std::string digits;
    if (portText.size() > 3 && lowerAscii(portText.substr(0, 3)) == "com") {
        digits = portText.substr(3);
    } else {
        digits = portText;
    }
    const bool numbered = digits.find_first_not_of("0123456789") == std::string::npos;
    if (!numbered) {
        path = portText;
        return true;
    }
    long long number = 0;
    if (!parseDecimal(digits, kMaxPortNumber, number) || number < 1) {
        return fail(error, "port number " + quoted(digits) + " is not from 1 to " +
                               std::to_string(kMaxPortNumber));
    }
    path = serial_port::numberedPortPath(static_cast<unsigned>(number));
    return true;
}

}  // namespace kutility
