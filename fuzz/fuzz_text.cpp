// The text parsers on arbitrary bytes: TZString, the serial and UDP transports' port and
// parameter texts, and hex commands. Each answer is checked against what the headers promise.
//
// Input: byte 0, low 2 bits: the length (0 to 3) of a separator that follows; the rest is the
// text. The UDP transport takes the text up to its first zero byte as the port text and the
// remainder as the parameter text.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "com_communicator.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "scripted_transport.h"
#include "tzstring.h"
#include "udp_communicator.h"
#include "uibase.h"

namespace {

using fuzzing::Input;
using fuzzing::printable;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isVisibleAscii(char c) {
    return c >= 0x21 && c <= 0x7E;
}

bool allIn(const std::string& text, const std::string& characters) {
    return text.find_first_not_of(characters) == std::string::npos;
}

void checkTrim(const std::string& text, const std::string& characters) {
    const std::string trimmed = TZString::Trim(text, characters);
    // text = removed + trimmed + removed, every removed byte from the set, none kept at an end.
    const std::size_t at = trimmed.empty() ? 0 : text.find(trimmed);
    FUZZ_CHECK(at != std::string::npos, "not a part of the text");
    const std::string before = text.substr(0, at);
    const std::string after = text.substr(at + trimmed.size());
    FUZZ_CHECK(allIn(before, characters) && allIn(after, characters),
               "\"" + printable(trimmed) + "\" left of \"" + printable(text) + "\"");
    FUZZ_CHECK(trimmed.empty() || (characters.find(trimmed.front()) == std::string::npos &&
                                   characters.find(trimmed.back()) == std::string::npos),
               "\"" + printable(trimmed) + "\" still starts or ends with a trimmed character");
    FUZZ_CHECK(!trimmed.empty() || allIn(text, characters), "a text was trimmed away");
}

void checkSplit(const std::string& text, const std::string& separator) {
    std::vector<std::string> raw{"stale"};
    TZString::Split(raw, text, separator, true, false);
    if (separator.empty()) {
        FUZZ_CHECK(raw.size() == 1 && raw[0] == text, "no separator: the text is one piece");
    } else {
        // The pieces between the leftmost occurrences, which rejoined give the text.
        std::size_t begin = 0;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            const std::size_t found = text.find(separator, begin);
            if (i + 1 < raw.size()) {
                FUZZ_CHECK(found == begin + raw[i].size(),
                           "piece " + std::to_string(i) + " \"" + printable(raw[i]) + "\"");
                begin = found + separator.size();
            } else {
                FUZZ_CHECK(found == std::string::npos && text.substr(begin) == raw[i],
                           "last piece \"" + printable(raw[i]) + "\"");
            }
        }
    }
    for (const bool keepEmpty : {false, true}) {
        for (const bool trimPieces : {false, true}) {
            std::vector<std::string> pieces{"stale", ""};
            TZString::Split(pieces, text, separator, keepEmpty, trimPieces);
            std::vector<std::string> expected;
            for (const std::string& piece : raw) {
                const std::string p = trimPieces ? TZString::Trim(piece, " \t") : piece;
                if (keepEmpty || !p.empty()) {
                    expected.push_back(p);
                }
            }
            FUZZ_CHECK(pieces == expected, "Split(" + std::to_string(keepEmpty) + ", " +
                                               std::to_string(trimPieces) + ") of \"" +
                                               printable(text) + "\"");
        }
    }
}

void checkNumbers(const std::string& text) {
    // GetInt: blanks, a sign, decimal digits up to the first other character, modulo 2^32.
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        ++i;
    }
    std::uint64_t value = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        value = (value * 10 + static_cast<std::uint64_t>(text[i] - '0')) % (1ULL << 32);
    }
    const auto expectedInt = static_cast<std::uint32_t>(negative ? (1ULL << 32) - value : value);
    FUZZ_CHECK(static_cast<std::uint32_t>(TZString::GetInt(text)) == expectedInt,
               "GetInt(\"" + printable(text) + "\") = " + std::to_string(TZString::GetInt(text)));

    // GetUnsignedInt: the value of digits that fit; all ones for another clean token; else 0.
    unsigned int expected = 0;
    if (!text.empty() && std::all_of(text.begin(), text.end(), isVisibleAscii)) {
        expected = 0xFFFFFFFFU;
        if (std::all_of(text.begin(), text.end(), isDigit)) {
            const std::size_t first = text.find_first_not_of('0');
            const std::string digits = first == std::string::npos ? "0" : text.substr(first);
            if (digits.size() <= 10 && std::stoull(digits) <= 0xFFFFFFFFULL) {
                expected = static_cast<unsigned int>(std::stoull(digits));
            }
        }
    }
    const unsigned int got = TZString::GetUnsignedInt(text);
    FUZZ_CHECK(got == expected, "GetUnsignedInt(\"" + printable(text) + "\") = " +
                                    std::to_string(got) + ", not " + std::to_string(expected));

    const std::string digits = TZString::Format("%010u", got);
    FUZZ_CHECK(digits.size() >= 10 && std::stoull(digits) == got, "Format of " + digits);
    const std::string copy = TZString::Format("%s|%s", text.c_str(), text.c_str());
    const std::string head = text.substr(0, text.find('\0'));
    FUZZ_CHECK(copy == head + "|" + head,
               "Format(\"%s|%s\") of a text of " + std::to_string(text.size()) + " bytes");
}

void checkSerialTexts(const std::string& text) {
    kutility::SerialSettings before;
    before.baud = 1234;
    before.length = 7;
    kutility::SerialSettings settings = before;
    std::string error;
    if (!kutility::parseSerialSettings(text, settings, &error)) {
        FUZZ_CHECK(settings == before, "a refused text changed the settings");
        FUZZ_CHECK(!error.empty(), "refused without a reason");
    } else {
        const std::string canonical = kutility::formatSerialSettings(settings);
        kutility::SerialSettings again;
        FUZZ_CHECK(
            kutility::parseSerialSettings(canonical, again, &error),
            "\"" + printable(text) + "\" formats as \"" + canonical + "\", refused: " + error);
        FUZZ_CHECK(again == settings, "\"" + printable(text) + "\" formats as \"" + canonical +
                                          "\", which reads otherwise");
        FUZZ_CHECK(kutility::formatSerialSettings(again) == canonical, "not canonical");
        FUZZ_CHECK(settings.characterMicros() > 0 && settings.effectiveGapMicros() > 0,
                   "no time on the wire");
    }

    std::string path = "unset";
    error.clear();
    if (kutility::serialDevicePath(text, path, &error)) {
        FUZZ_CHECK(!path.empty(), "an empty device path");
        if (path != text) {
            const std::string digits = text.size() > 3 && (text[0] | 0x20) == 'c' &&
                                               (text[1] | 0x20) == 'o' && (text[2] | 0x20) == 'm'
                                           ? text.substr(3)
                                           : text;
            FUZZ_CHECK(!digits.empty() && std::all_of(digits.begin(), digits.end(), isDigit),
                       "\"" + printable(text) + "\" became \"" + printable(path) + "\"");
            // Port N is the platform's Nth port: /dev/ttyS0 for port 1.
            const unsigned long number = std::stoul(digits);
            FUZZ_CHECK(
                number >= 1 && number <= 4096 && path == "/dev/ttyS" + std::to_string(number - 1),
                "\"" + printable(text) + "\" became \"" + printable(path) + "\"");
        }
    } else {
        FUZZ_CHECK(path == "unset" && !error.empty(), "a refused port text gave a path");
    }
}

bool isIpv6Text(const std::string& host) {
    return host.find(':') != std::string::npos;
}

void checkUdpTexts(const std::string& port, const std::string& param) {
    kutility::UdpEndpoints before;
    before.bindAddress = "unset";
    kutility::UdpEndpoints endpoints = before;
    std::string error;
    if (!kutility::parseUdpEndpoints(port, param, endpoints, &error)) {
        FUZZ_CHECK(endpoints.bindAddress == "unset" && !error.empty(),
                   "a refused text changed the endpoints or gave no reason");
        return;
    }
    FUZZ_CHECK(
        !endpoints.bindAddress.empty() &&
            std::all_of(endpoints.bindAddress.begin(), endpoints.bindAddress.end(), isVisibleAscii),
        "bind address \"" + printable(endpoints.bindAddress) + "\"");
    if (!endpoints.bindAddressGiven) {
        // No device named: only this machine may send.
        const char* expected = endpoints.deviceHost.empty()
                                   ? "127.0.0.1"
                                   : (isIpv6Text(endpoints.deviceHost) ? "::" : "0.0.0.0");
        FUZZ_CHECK(endpoints.bindAddress == expected, "bound to " + endpoints.bindAddress +
                                                          " for device \"" +
                                                          printable(endpoints.deviceHost) + "\"");
    }
    FUZZ_CHECK(endpoints.deviceHost.empty() || endpoints.devicePort != 0 ||
                   param.find(':') == std::string::npos || isIpv6Text(endpoints.deviceHost),
               "a device port was given and lost");

    // What was understood, written out again, is understood alike.
    auto host = [](const std::string& h) { return isIpv6Text(h) ? "[" + h + "]" : h; };
    std::string portAgain = std::to_string(endpoints.bindPort);
    if (endpoints.bindAddressGiven) {
        portAgain = host(endpoints.bindAddress) + ":" + portAgain;
    }
    std::string paramAgain;
    if (!endpoints.deviceHost.empty()) {
        paramAgain = host(endpoints.deviceHost);
        if (endpoints.devicePort != 0) {
            paramAgain += ":" + std::to_string(endpoints.devicePort);
        }
    }
    kutility::UdpEndpoints again;
    FUZZ_CHECK(kutility::parseUdpEndpoints(portAgain, paramAgain, again, &error),
               "\"" + portAgain + "\", \"" + paramAgain + "\" refused: " + error);
    FUZZ_CHECK(again.bindAddress == endpoints.bindAddress && again.bindPort == endpoints.bindPort &&
                   again.bindAddressGiven == endpoints.bindAddressGiven &&
                   again.deviceHost == endpoints.deviceHost &&
                   again.devicePort == endpoints.devicePort,
               "\"" + portAgain + "\", \"" + paramAgain + "\" read otherwise");
}

int hexValue(char c) {
    if (isDigit(c)) {
        return c - '0';
    }
    const char lower = static_cast<char>(c | 0x20);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

void checkHexCommand(const std::string& text) {
    // Blank-separated runs of hex digits, each of an even length.
    bool wellFormed = true;
    std::string expected;
    std::size_t i = 0;
    while (i < text.size() && wellFormed) {
        const std::size_t end = std::min(text.find_first_of(" \t\r\n", i), text.size());
        const std::string run = text.substr(i, end - i);
        wellFormed = run.size() % 2 == 0;
        for (std::size_t k = 0; wellFormed && k < run.size(); k += 2) {
            const int high = hexValue(run[k]);
            const int low = hexValue(run[k + 1]);
            wellFormed = high >= 0 && low >= 0;
            expected.push_back(static_cast<char>(high * 16 + low));
        }
        i = end + 1;
    }

    std::string bytes;
    const bool parsed = uibase::parseHexCommand(text, bytes);
    FUZZ_CHECK(parsed == wellFormed,
               "\"" + printable(text) + "\" taken as " + (parsed ? "well formed" : "malformed"));

    // A malformed command sends nothing; a good one sends its bytes after dropping stale input.
    testing_support::ScriptedTransport device;
    const int sent = sendComCmd(text, device, false);
    if (!wellFormed) {
        FUZZ_CHECK(sent == -1 && device.written.empty(), "a malformed command was sent");
        return;
    }
    FUZZ_CHECK(bytes == expected, "\"" + printable(text) + "\" gave \"" + printable(bytes) + "\"");
    FUZZ_CHECK(sent == static_cast<int>(bytes.size()) && device.written == "<discard>" + bytes,
               "sent " + std::to_string(sent) + ": \"" + printable(device.written) + "\"");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const std::string separator = in.bytes(in.byte() & 3);
    const std::string text = in.rest();

    checkTrim(text, " \r\n\t");
    checkTrim(text, separator);
    checkSplit(text, "|");
    checkSplit(text, separator);
    checkNumbers(text);
    checkNumbers(TZString::Trim(text, " \r\n\t"));
    checkSerialTexts(text);
    const std::size_t zero = text.find('\0');
    checkUdpTexts(text.substr(0, zero), zero == std::string::npos ? "" : text.substr(zero + 1));
    checkHexCommand(text);
    return 0;
}
