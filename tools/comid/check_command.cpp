// comid check: the configuration as the reader will see it, explained, with a sample message.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>
#include <vector>

#include "com_communicator.h"
#include "commands.h"
#include "host_session.h"
#include "profile.h"
#include "profile_lint.h"
#include "reader_config.h"
#include "sample_message.h"
#include "serial_ports.h"
#include "textutil.h"
#include "tzstring.h"
#include "udp_communicator.h"
#include "uibase.h"

namespace comid {

namespace {

constexpr std::uint32_t kSampleCard = 12345678;

class Report {
public:
    void heading(const std::string& title) { std::printf("\n%s\n", title.c_str()); }
    void line(const std::string& text) { std::printf("  %s\n", text.c_str()); }
    void warn(const std::string& text) { m_warnings.push_back(text); }
    void error(const std::string& text) { m_errors.push_back(text); }
    bool hasErrors() const { return !m_errors.empty(); }

    int finish() {
        heading("Result");
        for (const std::string& text : m_errors)
            line("error: " + text);
        for (const std::string& text : m_warnings)
            line("warning: " + text);
        if (m_errors.empty()) {
            line(m_warnings.empty() ? "OK: the reader will initialise with these settings"
                                    : "OK, with the warnings above");
        } else {
            line("initialisation would fail with these settings");
        }
        std::fflush(stdout);
        return m_errors.empty() ? kExitOk : kExitFailed;
    }

private:
    std::vector<std::string> m_warnings;
    std::vector<std::string> m_errors;
};

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string parityName(kutility::Parity parity) {
    switch (parity) {
        case kutility::Parity::none:
            return "no parity";
        case kutility::Parity::odd:
            return "odd parity";
        case kutility::Parity::even:
            return "even parity";
        case kutility::Parity::mark:
            return "mark parity";
        case kutility::Parity::space:
            return "space parity";
    }
    return "?";
}

std::string stopBitsName(kutility::StopBits bits) {
    switch (bits) {
        case kutility::StopBits::one:
            return "1 stop bit";
        case kutility::StopBits::onePointFive:
            return "1.5 stop bits";
        case kutility::StopBits::two:
            return "2 stop bits";
    }
    return "?";
}

std::string milliseconds(int micros) {
    return TZString::Format("%.2f ms", micros / 1000.0);
}

bool fileExists(const std::string& file) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(kutility::resolvePath(file), ignored);
}

void explainFiles(const ReaderConfig& config, Report& report) {
    report.heading("Files");
    report.line("base folder    " + kutility::baseFolder());
    const auto state = [](const std::string& file) {
        return kutility::resolvePath(file) + (fileExists(file) ? "" : "  (missing)");
    };
    report.line("device file    " + state(config.deviceFile));
    report.line("settings file  " + state(config.staticFile));
    if (!fileExists(config.staticFile)) {
        report.warn("the settings file " + kutility::resolvePath(config.staticFile) +
                    " does not exist: every key takes its default");
    }
}

void explainSection(const ReaderConfig& config, Report& report) {
    report.heading("Section [" + config.section + "]");
    report.line(config.sectionReason);
    std::vector<std::string> present;
    if (!kutility::readProfileKeys(config.staticFile, config.section, present)) {
        report.warn("section [" + config.section + "] is not in " + config.staticFile +
                    ": every key takes its default");
        return;
    }
    std::set<std::string> known{"select-section"};
    for (const Setting& setting : config.settings)
        known.insert(setting.key);
    for (const std::string& key : present) {
        std::string lower = key;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (known.count(lower) == 0) {
            report.warn("[" + config.section + "] holds the unknown key " + quoted(key) +
                        ": the reader does not read it (misspelled?)");
        }
    }
}

// Damage and repetition in the files, which the reader passes over without a word.
void lintFiles(const ReaderConfig& config, Report& report) {
    for (const std::string& text : lintProfileFile(config.deviceFile, "common")) {
        report.warn(text);
    }
    for (const std::string& text : lintProfileFile(config.staticFile, config.section)) {
        report.warn(text);
    }
    if (config.sectionCutFrom > 0) {
        report.warn("the section's name is " + std::to_string(config.sectionCutFrom) +
                    " characters long: the reader reads only its first " +
                    std::to_string(kTextValueLimit));
    }
}

// True when `text` is a whole decimal number that the reader reads as `number`.
bool readAsWritten(const std::string& text, int number) {
    std::string digits = TZString::Trim(text, " \t");
    const std::size_t first = !digits.empty() && (digits[0] == '-' || digits[0] == '+') ? 1 : 0;
    while (digits.size() > first + 1 && digits[first] == '0') {
        digits.erase(first, 1);
    }
    if (digits.size() == first || digits.size() - first > 11 ||
        digits.find_first_not_of("0123456789", first) != std::string::npos) {
        return false;
    }
    return std::stoll(digits) == number;
}

std::string shortened(const std::string& text) {
    return text.size() > 40 ? text.substr(0, 40) + "..." : text;
}

void explainKeys(const ReaderConfig& config, Report& report) {
    report.heading("Keys, in the order the reader reads them");
    for (const Setting& setting : config.settings) {
        const std::string value = setting.value.empty() ? "(empty)" : shortened(setting.value);
        const std::string row = TZString::Format("%-15s %-30s %s", setting.key.c_str(),
                                                 value.c_str(), setting.present ? "" : "default");
        report.line(TZString::Trim(row, " "));
        if (setting.cutFrom > 0) {
            report.warn("the value of " + quoted(setting.key) + " is " +
                        std::to_string(setting.cutFrom) +
                        " characters long: the reader reads only its first " +
                        std::to_string(kTextValueLimit));
        }
        if (setting.integer && setting.present && !setting.value.empty() &&
            !readAsWritten(setting.value, setting.number)) {
            report.warn(quoted(setting.key) + " is " + quoted(shortened(setting.value)) +
                        ", which the reader reads as " + std::to_string(setting.number) +
                        " (it takes the leading decimal digits, modulo 2^32)");
        }
    }
}

void explainSerial(const ReaderConfig& config, Report& report) {
    std::string device;
    std::string why;
    if (!kutility::serialDevicePath(config.port, device, &why)) {
        report.line("serial port " + quoted(config.port) + ": not understood");
        report.error("port " + quoted(config.port) + " is not a port number or device: " + why);
        return;
    }
    kutility::SerialSettings settings;
    if (!kutility::parseSerialSettings(config.param, settings, &why)) {
        report.line("serial port " + device + ", param " + quoted(config.param) +
                    ": not understood");
        report.error("param " + quoted(config.param) + " is malformed: " + why);
        return;
    }
    report.line("serial port " + device + " (port " + quoted(config.port) + ")");
    report.line(TZString::Format("%d baud, %d data bits, ", settings.baud, settings.dataBits) +
                parityName(settings.parity) + ", " + stopBitsName(settings.stopBits));
    std::string end = "a read ends after " + milliseconds(settings.effectiveGapMicros()) +
                      " of silence" + (settings.gapAuto ? " (3.5 characters)" : "");
    if (settings.endByte >= 0) {
        end += TZString::Format(", or at once after the byte %02X", settings.endByte);
    }
    if (settings.length > 0) {
        end += TZString::Format(", or at once after %d bytes", settings.length);
    }
    report.line(end);
    if (settings.endByte < 0 && settings.length == 0) {
        report.line(
            "hint: end=HH or len=N in param delivers each card at its last byte, "
            "without waiting for the silence");
    }
    if (!serialDevicePresent(device)) {
        report.error("the serial device " + device + " does not exist (see comid ports)");
    }
    if (!config.readCmd.empty()) {
        std::string bytes;
        if (uibase::parseHexCommand(config.readCmd, bytes)) {
            report.line("before each read it sends " + textutil::hexDump(bytes));
        } else {
            report.warn("readcmd " + quoted(config.readCmd) +
                        " is not hex bytes (like 02 52 03): nothing is sent");
        }
    }
}

void explainUdp(const ReaderConfig& config, Report& report) {
    kutility::UdpEndpoints endpoints;
    std::string why;
    if (!kutility::parseUdpEndpoints(config.port, config.param, endpoints, &why)) {
        report.line("UDP, port " + quoted(config.port) + ", param " + quoted(config.param) +
                    ": not understood");
        report.error("UDP port or param is malformed: " + why);
        return;
    }
    report.line(TZString::Format("UDP, listening on %s:%u", endpoints.bindAddress.c_str(),
                                 static_cast<unsigned>(endpoints.bindPort)));
    if (endpoints.deviceHost.empty()) {
        report.line("takes datagrams from any sender that can reach that address");
        if (endpoints.bindAddressGiven && endpoints.bindAddress != "127.0.0.1" &&
            endpoints.bindAddress != "::1") {
            report.warn(
                "no reader address in param: card reads from any host on the network "
                "are taken; name the reader as param=host[:port]");
        }
    } else {
        report.line("takes datagrams only from " + endpoints.deviceHost +
                    (endpoints.devicePort != 0
                         ? TZString::Format(":%u", static_cast<unsigned>(endpoints.devicePort))
                         : std::string(" (any port)")));
    }
    if (config.type != "udp") {
        std::string lower = config.type;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (TZString::Trim(lower, " \t") == "com") {
            report.warn("type is " + quoted(config.type) +
                        ": only \"com\" in lower case selects the serial port; this reader "
                        "uses UDP");
        }
    }
    if (!config.readCmd.empty()) {
        report.warn("readcmd is set but a UDP reader is never sent a command");
    }
}

void explainTransport(const ReaderConfig& config, Report& report) {
    report.heading("Transport");
    if (config.serial()) {
        explainSerial(config, report);
    } else {
        explainUdp(config, report);
    }
    report.line("each read waits up to " + std::to_string(config.timeout) + " ms");
    if (config.timeout <= 0) {
        report.warn("timeouts is " + std::to_string(config.timeout) +
                    ": reads do not wait for the reader");
    }
}

// The settings that the chosen mode does not read but the file holds.
void warnIgnored(const ReaderConfig& config, const std::vector<std::string>& ignored,
                 Report& report) {
    for (const Setting& setting : config.settings) {
        if (setting.present &&
            std::find(ignored.begin(), ignored.end(), setting.key) != ignored.end()) {
            report.warn(quoted(setting.key) + " is set but not used in this mode (" +
                        modeName(config) + ")");
        }
    }
}

void explainBinary(const ReaderConfig& config, Report& report) {
    std::vector<std::string> pieces;
    TZString::Split(pieces, config.numberSerials, "|", false, false);
    std::string positions;
    int farthest = -1;
    for (const std::string& piece : pieces) {
        const int position = TZString::GetInt(piece);
        positions += (positions.empty() ? "" : ", ") + std::to_string(position);
        if (position < 0 || position >= config.maxLength || position >= MsgBuffer::kCapacity) {
            report.error("number-serials holds the position " + std::to_string(position) +
                         ", which is negative or not below max-length " +
                         std::to_string(config.maxLength));
        }
        farthest = std::max(farthest, position);
    }
    report.line(TZString::Format("a record of %d to %d bytes; the card number is in bytes ",
                                 config.minLength, config.maxLength) +
                (positions.empty() ? "(none)" : positions) + ", most significant first, " +
                (config.isBcd != 0 ? "as BCD digits" : "as plain bytes"));
    if (pieces.empty()) {
        report.warn("number-serials is empty: every card reads as 0000000000");
    }
    if (config.isBcd == 0 && pieces.size() > 4) {
        report.warn("plain bytes: only the last four positions count");
    }
    if (config.isBcd != 0 && pieces.size() > 5) {
        report.warn("more than 5 BCD bytes exceed 32 bits: the number wraps");
    }
    if (farthest >= config.minLength) {
        report.warn("position " + std::to_string(farthest) + " is not below min-length " +
                    std::to_string(config.minLength) + ": a shorter record gives zero bytes there");
    }
    if (config.minLength > config.maxLength) {
        report.warn("min-length is above max-length: no record can pass");
    }
    warnIgnored(config, {"effstr-begin", "effstr-end", "end-by-enter", "pos-values"}, report);
}

void explainText(const ReaderConfig& config, Report& report) {
    if (config.maxLength != 0) {
        report.line("a first read longer than " + std::to_string(config.maxLength) +
                    " bytes (max-length) is refused");
    }
    if (config.effectiveRangePath()) {
        std::vector<std::string> until;
        if (config.effBegin > 0) {
            until.push_back("at least " + std::to_string(config.effBegin) + " characters long");
        }
        if (config.fixLength != 0) {
            until.push_back("a multiple of " + std::to_string(config.fixLength) +
                            " characters long");
        }
        const std::string completion =
            until.empty() ? std::string("the first read is taken as the whole message")
                          : "the text is completed by up to 3 further reads until it is " +
                                until.front() + (until.size() > 1 ? " and " + until.back() : "");
        report.line(completion);
        for (const auto& entry : config.posValues) {
            report.line(TZString::Format("position %d must hold the byte %02X", entry.first,
                                         static_cast<unsigned>(entry.second) & 0xFFU));
            if (entry.second < -128 || entry.second > 127) {
                report.warn(TZString::Format(
                    "pos-values %d:%d never matches: a byte is read as -128..127 (0xFF is -1)",
                    entry.first, entry.second));
            }
        }
        const std::string end =
            config.effEnd > config.effBegin
                ? "up to position " + std::to_string(config.effEnd) + " (excluded)"
                : "to the end of the text";
        report.line("the card number runs from position " + std::to_string(config.effBegin) + " " +
                    end);
        if (config.effEnd == config.effBegin) {
            report.warn("effstr-begin equals effstr-end: the card number is always empty");
        }
        if (config.malformedPosValues > 0) {
            report.warn(std::to_string(config.malformedPosValues) +
                        " pair(s) of pos-values are malformed and skipped (use pos:value|...)");
        }
        warnIgnored(config, {"end-by-enter", "min-length", "number-serials", "is-bcd"}, report);
    } else if (config.endByEnter != 0) {
        report.line("the text is completed by further reads until it ends with CR or LF");
        warnIgnored(config, {"pos-values", "min-length", "number-serials", "is-bcd"}, report);
    } else {
        report.line("the first read is the whole message");
        warnIgnored(config, {"pos-values", "min-length", "number-serials", "is-bcd"}, report);
    }
    report.line(
        "the text is trimmed; a number becomes ten digits, another single token is "
        "passed on as it is, and zero or noise gives no card");
}

void explainMode(const ReaderConfig& config, Report& report) {
    report.heading("Mode: " + modeName(config));
    if (config.binaryMode()) {
        explainBinary(config, report);
    } else {
        explainText(config, report);
    }
    const Sample sample = sampleFor(config, kSampleCard);
    report.heading("Sample");
    report.line("a reader sending " + textutil::hexDump(sample.message));
    report.line("gives the UID  " + (sample.uid.empty() ? "(none)" : sample.uid));
    if (sample.uid.empty() && !report.hasErrors()) {
        report.warn(
            "a message built to fit these settings gives no card: check pos-values, "
            "the effective range and the lengths against each other");
    }
}

int runCheck(const CommonOptions& common) {
    kutility::setBaseFolder(common.root);
    const ReaderConfig config = loadReaderConfig(common.deviceKey);
    Report report;
    explainFiles(config, report);
    explainSection(config, report);
    lintFiles(config, report);
    explainKeys(config, report);
    explainTransport(config, report);
    explainMode(config, report);
    return report.finish();
}

}  // namespace

void addCheckCommand(CLI::App& app, const CommonOptions& common, int& exitCode) {
    CLI::App* check = app.add_subcommand(
        "check", "explain the reader's configuration and say whether it will initialise");
    check->callback([&common, &exitCode] { exitCode = runCheck(common); });
}

}  // namespace comid
