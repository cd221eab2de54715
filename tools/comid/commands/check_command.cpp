// comid check: the configuration as the reader will see it, explained, with a sample message.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "com_communicator.h"
#include "commands.h"
#include "configuration_options.h"
#include "frame_rules.h"
#include "host_session.h"
#include "initialisation_failure.h"
#include "json.h"
#include "noise_odds.h"
#include "output.h"
#include "port_advice.h"
#include "profile.h"
#include "profile_lint.h"
#include "read_limit_explain.h"
#include "reader_mode.h"
#include "sample_message.h"
#include "serial_ports.h"
#include "settings_description.h"
#include "settings_warnings.h"
#include "textutil.h"
#include "tzstring.h"
#include "udp_communicator.h"
#include "uibase.h"
#include "uid_decoding.h"

namespace comid {

namespace {

using textutil::quoted;

constexpr std::uint32_t kSampleCard = 12345678;

struct CheckOptions {
    bool noOpen = false;
    bool strict = false;
    bool json = false;
    ConfigurationOptions configuration;
};

// What check found, said as it goes (the text report) or gathered into one JSON object at the
// end (--json).
class Report {
public:
    explicit Report(bool json) : m_json(json) {}

    void heading(const std::string& title) {
        if (!m_json) {
            writeLine(stdout, "\n" + title);
        }
        m_parts.push_back({title, {}});
    }
    void line(const std::string& text) {
        if (!m_json) {
            writeLine(stdout, "  " + text);
        }
        m_parts.back().lines.push_back(text);
    }
    void warn(const std::string& text) { m_warnings.push_back(text); }
    void error(const std::string& text) { m_errors.push_back(text); }
    bool hasErrors() const { return !m_errors.empty(); }
    // A field of the JSON object, its value already JSON ("files":[...]).
    void field(const std::string& name, const std::string& json) {
        m_fields += "," + jsonString(name) + ":" + json;
    }

    // Exit 0 without errors (and, when `strict`, without warnings).
    int finish(bool strict) {
        const bool fails = !m_errors.empty() || (strict && !m_warnings.empty());
        std::string result;
        if (!m_errors.empty()) {
            result = "initialisation would fail with these settings";
        } else if (fails) {
            result = "comid read --strict would refuse these settings for the warnings above";
        } else {
            result = m_warnings.empty() ? "OK: the reader will initialise with these settings"
                                        : "OK, with the warnings above";
        }
        if (m_json) {
            std::string parts;
            for (const Part& part : m_parts) {
                parts += std::string(parts.empty() ? "" : ",") +
                         "{\"heading\":" + jsonString(part.heading) +
                         ",\"lines\":" + jsonStringArray(part.lines) + "}";
            }
            writeLine(stdout, "{\"ok\":" + std::string(fails ? "false" : "true") + m_fields +
                                  ",\"errors\":" + jsonStringArray(m_errors) +
                                  ",\"warnings\":" + jsonStringArray(m_warnings) + ",\"result\":" +
                                  jsonString(result) + ",\"explanation\":[" + parts + "]}");
        } else {
            heading("Result");
            for (const std::string& text : m_errors) {
                line("error: " + text);
            }
            for (const std::string& text : m_warnings) {
                line("warning: " + text);
            }
            line(result);
        }
        return fails ? kExitFailed : kExitOk;
    }

private:
    struct Part {
        std::string heading;
        std::vector<std::string> lines;
    };
    bool m_json;
    std::vector<Part> m_parts;
    std::string m_fields;
    std::vector<std::string> m_warnings;
    std::vector<std::string> m_errors;
};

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

void explainFiles(const ReaderSettings& config, Report& report) {
    report.heading("Files");
    report.line("base folder    " + kutility::baseFolder());
    std::string files;
    const auto state = [&files](const char* role, const std::string& file) {
        const std::string problem = profileFileProblem(file);
        files += std::string(files.empty() ? "" : ",") + "{\"role\":" + jsonString(role) +
                 ",\"path\":" + jsonString(kutility::displayPath(file)) +
                 ",\"problem\":" + jsonString(problem) + "}";
        return kutility::displayPath(file) + (problem.empty() ? "" : "  (" + problem + ")");
    };
    report.line("device file    " + state("device", config.deviceFile));
    report.line("settings file  " + state("settings", kStaticIni));
    report.field("base_folder", jsonString(kutility::baseFolder()));
    report.field("files", "[" + files + "]");
}

// A configuration a host does not run on: an error, or with --defaults a warning that says
// the defaults are taken on purpose.
void explainRefusals(const std::string& deviceKey, bool defaults, Report& report) {
    for (const std::string& refused : configurationRefusals(deviceKey)) {
        if (defaults) {
            report.warn(refused + ": --defaults, so every key takes its default");
        } else {
            report.error(refused + " (or --defaults, to run on the defaults on purpose)");
        }
    }
}

void explainSection(const ReaderSettings& config, Report& report) {
    report.heading("Section [" + config.section + "]");
    report.line(sectionReasonText(config));
    report.field("section", jsonString(config.section));
    report.field("section_reason", jsonString(sectionReasonText(config)));
    // The same warnings the reader gives its host at each initialisation.
    for (const std::string& warning : settingsWarnings(config)) {
        report.warn(warning);
    }
}

// Damage and repetition in the files, which the reader passes over without a word. Only
// readable regular files are looked at: opening a FIFO would wait for a writer.
void lintFiles(const ReaderSettings& config, Report& report) {
    for (const auto& [file, section] :
         {std::make_pair(config.deviceFile, std::string(kCommonSection)),
          std::make_pair(std::string(kStaticIni), config.section)}) {
        if (profileFileProblem(file).empty()) {
            for (const std::string& text : lintProfileFile(file, section)) {
                report.warn(text);
            }
        }
    }
    if (config.sectionFileLength > kLongestTextValue) {
        report.warn("the section's name is " + std::to_string(config.sectionFileLength) +
                    " characters long: the reader reads only its first " +
                    std::to_string(kLongestTextValue));
    }
}

std::string shortened(const std::string& text) {
    return text.size() > 40 ? text.substr(0, 40) + "..." : text;
}

void explainKeys(const ReaderSettings& config, Report& report) {
    report.heading("Keys, in the order the reader reads them");
    int nameWidth = 0;
    for (const KeySource& setting : config.sources) {
        nameWidth = std::max(nameWidth, static_cast<int>(std::strlen(setting.key->name)));
    }
    std::string keysJson;
    for (const KeySource& setting : config.sources) {
        const std::string value = setting.value.empty() ? "(empty)" : shortened(setting.value);
        std::string given;
        const char* source =
            kutility::profileOverride(kStaticIni, config.section, setting.key->name, given)
                ? "override"
            : setting.present ? "file"
                              : "default";
        const std::string row =
            TZString::Format("%-*s %-30s %s", nameWidth, setting.key->name, value.c_str(),
                             std::string(source) == "file" ? "" : source);
        report.line(TZString::Trim(row, " "));
        keysJson +=
            std::string(keysJson.empty() ? "" : ",") + "{\"key\":" + jsonString(setting.key->name) +
            ",\"value\":" + jsonString(setting.value) + ",\"source\":" + jsonString(source) + "}";
        if (setting.key->kind == KeyKind::text && setting.fileLength > kLongestTextValue) {
            report.warn("the value of " + quoted(setting.key->name) + " is " +
                        std::to_string(setting.fileLength) +
                        " characters long: the reader reads only its first " +
                        std::to_string(kLongestTextValue));
        }
        if (setting.key->kind == KeyKind::integer && setting.present && !setting.value.empty() &&
            !integerReadAsWritten(setting.value, setting.number)) {
            report.warn(quoted(setting.key->name) + " is " + quoted(shortened(setting.value)) +
                        ", which the reader reads as " + std::to_string(setting.number) +
                        " (it takes the leading decimal digits, modulo 2^32)");
        }
    }
    report.field("keys", "[" + keysJson + "]");
}

void explainSerial(const ReaderSettings& config, Report& report) {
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
    const bool framed = settings.startByte >= 0 && settings.endByte >= 0;
    std::string end = framed ? TZString::Format(
                                   "a read ends at once after the byte %02X (a pause "
                                   "ends no frame)",
                                   settings.endByte)
                             : "a read ends after " + milliseconds(settings.effectiveGapMicros()) +
                                   " of silence" + (settings.gapAuto ? " (3.5 characters)" : "");
    if (settings.endByte >= 0 && !framed) {
        end += TZString::Format(", or at once after the byte %02X", settings.endByte);
    }
    if (settings.length > 0) {
        end += TZString::Format(", or at once after %d bytes", settings.length);
    }
    report.line(end);
    if (settings.startByte >= 0) {
        report.line(TZString::Format(
            "a message begins at the byte %02X; bytes before it are dropped%s", settings.startByte,
            settings.length > 0     ? " (inside a record it is data like any other byte)"
            : settings.endByte >= 0 ? "; one arriving before the end byte starts the message again"
                                    : ""));
    } else if (settings.length > 0) {
        report.line(
            "hint: start=HH in param (the first byte of each record) keeps one stray byte "
            "from shifting every later record");
    }
    if (settings.endByte < 0 && settings.length == 0) {
        report.line(
            "hint: end=HH or len=N in param delivers each card at its last byte, "
            "without waiting for the silence");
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

void explainUdp(const ReaderSettings& config, Report& report) {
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
    if (!config.readCmd.empty()) {
        report.warn("readcmd is set but a UDP reader is never sent a command");
    }
}

// Opens the port or socket as the reader would, and closes it again at once: only the OS can
// say whether it may be opened (absent, busy, no permission, not a terminal, address in use).
void tryOpen(const ReaderSettings& config, Report& report) {
    COMCommunicator serial;
    UDPCommunicator udp(true);
    ICommunicator& comm = config.serial() ? static_cast<ICommunicator&>(serial) : udp;
    const int result = comm.open(config.port, config.param);
    comm.close();
    if (result == 0) {
        report.line("opened and closed again: the OS lets the reader have it");
    } else if (result > 0) {
        std::string error = openFailure(config, result);
        std::string device = config.port;
        if (config.serial() && kutility::serialDevicePath(config.port, device)) {
            const std::string advice = openFailureAdvice(config.port, device, result);
            error += advice.empty() ? "" : "; " + advice;
        }
        report.error(error);
    }
    // A malformed text is explained above already.
}

void explainTransport(const ReaderSettings& config, bool open, Report& report) {
    report.heading("Transport");
    if (config.serial()) {
        explainSerial(config, report);
    } else {
        explainUdp(config, report);
    }
    if (open) {
        tryOpen(config, report);
    } else {
        report.line("not opened (--no-open): whether the OS lets the reader have it is not known");
    }
    for (const std::string& line : readLimitLines(config)) {
        report.line(line);
    }
    if (config.timeout <= 0) {
        report.warn("timeouts is " + std::to_string(config.timeout) +
                    ": reads do not wait for the reader");
    }
}

// The settings that the chosen mode does not use but the file sets to something other than
// their default (the frame rules are spoken of with the checks).
void warnIgnored(const ReaderSettings& config, Report& report) {
    for (const KeySource& setting : config.sources) {
        const bool set = setting.present && !setting.value.empty() &&
                         !(setting.key->kind != KeyKind::text && setting.number == 0);
        if (set && !isFrameRuleKey(*setting.key) &&
            !usesKey(config.mode(), config.isBcd != 0, *setting.key)) {
            report.warn(quoted(setting.key->name) + " is set but not used in this mode (" +
                        modeText(config) + ")");
        }
    }
}

void explainBinary(const ReaderSettings& config, Report& report) {
    const RecordPositions& read = config.positions;
    std::string positions;
    for (const PositionPiece& piece : read.pieces) {
        positions += (positions.empty() ? "" : ", ") + std::to_string(piece.position);
        if (!integerReadAsWritten(piece.text, piece.position)) {
            report.warn("number-serials holds " + quoted(shortened(piece.text)) +
                        ", which the reader reads as position " + std::to_string(piece.position) +
                        " (it takes the leading decimal digits, modulo 2^32)");
        }
    }
    if (read.refused) {
        report.error(refusedPositionFailure(config) + ": initialisation fails");
    }
    report.line(TZString::Format("a record of %d to %d bytes; the card number is in bytes ",
                                 config.minLength, config.maxLength) +
                (positions.empty() ? "(none)" : positions) + ", most significant first, " +
                (config.isBcd != 0 ? "as BCD digits" : "as plain bytes"));
    const std::vector<int>& accepted = read.accepted;
    if (read.pieces.empty()) {
        report.warn("number-serials is empty: every card reads as 0000000000");
    }
    if (config.isBcd == 0 && accepted.size() > kPlainBytesInNumber) {
        report.warn("plain bytes: only the last four positions count");
    }
    if (config.isBcd != 0 && accepted.size() > kBcdBytesInNumber) {
        report.warn("more than 5 BCD bytes exceed 32 bits: the number wraps");
    }
    const auto farthest = std::max_element(accepted.begin(), accepted.end());
    if (farthest != accepted.end() && *farthest >= config.minLength) {
        report.warn("position " + std::to_string(*farthest) + " is not below min-length " +
                    std::to_string(config.minLength) + ": a shorter record gives zero bytes there");
    }
    if (config.minLength > config.maxLength) {
        report.warn("min-length is above max-length: no record can pass");
    }
    warnIgnored(config, report);
}

// How the effective-range path completes the text, in the reader's own terms.
std::string completionText(const ReaderSettings& config, Report& report) {
    const std::string further = std::to_string(kMaxFurtherReads);
    const Completion completion = completionOf(config.effBegin, config.fixLength);
    if (!completion.reachable()) {
        report.warn(
            "effstr-begin is negative: the text never counts as complete, so each card "
            "takes " +
            further + " further reads (each waiting up to the time-out)");
        return "the text is completed by " + further +
               " further reads (never complete: effstr-"
               "begin is negative)";
    }
    std::vector<std::string> until;
    if (completion.leastLength > 0) {
        until.push_back("at least " + std::to_string(completion.leastLength) + " characters long");
    }
    if (completion.lengthUnit != 0) {
        until.push_back("a multiple of " + std::to_string(completion.lengthUnit) +
                        " characters long" +
                        (config.fixLength < 0 ? " (fix-length is negative, read unsigned)" : ""));
    }
    if (until.empty()) {
        return "the first read is taken as the whole message";
    }
    return "the text is completed by up to " + further + " further reads until it is " +
           until.front() + (until.size() > 1 ? " and " + until.back() : "");
}

void explainText(const ReaderSettings& config, Report& report) {
    if (config.maxLength != 0) {
        report.line("a first read longer than " + std::to_string(config.maxLength) +
                    " bytes (max-length) is refused");
    }
    const ReaderMode mode = config.mode();
    if (mode == ReaderMode::effectiveRange) {
        report.line(completionText(config, report));
        for (const auto& entry : config.posValues) {
            report.line(TZString::Format("position %d must hold the byte %02X", entry.first,
                                         static_cast<unsigned>(entry.second) & 0xFFU));
            if (!posValueCanMatch(entry.second)) {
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
    } else {
        report.line(mode == ReaderMode::lineEnd
                        ? "the text is completed by further reads until it ends with CR or LF"
                        : "the first read is the whole message");
    }
    warnIgnored(config, report);
    report.line(
        "the text is trimmed; a number becomes ten digits, another single token is "
        "passed on as it is, and zero or noise gives no card");
}

void explainMode(const ReaderSettings& config, Report& report) {
    report.heading("Mode: " + modeText(config));
    if (config.mode() == ReaderMode::binary) {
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

std::string checkedRange(const FrameRules& frame) {
    const char* unit = frame.checkHex ? "hex pairs" : "bytes";
    return TZString::Format(
        "the %s of the %s from position %d up to %d (excluded) must equal the "
        "check value at %d%s",
        frameCheckName(frame.check), unit, frame.checkFrom, frame.checkAt, frame.checkAt,
        frame.checkHex ? " (a hex pair)" : "");
}

// The frame checks and number rules: what each does here, and what this mode ignores.
void explainChecks(const ReaderSettings& config, Report& report) {
    const FrameRules& frame = config.frame;
    const std::string problem = frameRulesProblem(frame, config.checkName);
    if (!frame.any() && problem.empty()) {
        return;
    }
    report.heading("Checks");
    if (!problem.empty()) {
        report.error(problem + ": initialisation fails");
        return;
    }
    const ReaderMode mode = config.mode();
    const bool bcd = config.isBcd != 0;
    if (frame.check != FrameCheck::none) {
        report.line(checkedRange(frame));
    } else if (frame.checkHex || frame.checkFrom != 0 || frame.checkAt != 0) {
        report.warn(
            "check-from, check-at or check-hex is set but check is not: nothing is checked");
    }
    for (const auto& [position, value] : frame.byteValues) {
        report.line(TZString::Format("byte %d must be %02X", position, value));
    }
    if (!frame.byteValues.empty() && !usesKey(mode, bcd, keys::byteValues)) {
        report.warn("byte-values is for binary records; in text mode pos-values checks characters");
    }
    if (frame.strictBcd) {
        report.line("a BCD byte must hold two decimal digits (a nibble above 9 is damage)");
        if (!usesKey(mode, bcd, keys::strictBcd)) {
            report.warn("strict-bcd is set but the record is not read as BCD");
        }
    }
    if (frame.hexNumber) {
        report.line(
            "the card number is hexadecimal (either case); the UID is its value, of its last "
            "eight digits, in ten decimal digits");
    }
    if (frame.decimalNumber) {
        report.line("the card number is decimal digits: another token is no card");
    }
    if (frame.numberLength != 0) {
        report.line("the card number has exactly " + std::to_string(frame.numberLength) +
                    " characters");
    }
    if (frame.numberMaxLength != 0) {
        report.line("the card number has at most " + std::to_string(frame.numberMaxLength) +
                    " characters");
    }
    if ((frame.hexNumber || frame.decimalNumber || frame.numberLength != 0 ||
         frame.numberMaxLength != 0) &&
        !usesKey(mode, bcd, keys::hexNumber)) {
        report.warn(
            "hex-number, decimal-number, number-length and number-max-length are for text mode");
    }
}

void explainNoise(const ReaderSettings& config, Report& report) {
    report.heading("Noise and damage");
    const double odds = noiseOdds(config);
    if (odds < 6) {
        report.line(config.mode() == ReaderMode::binary
                        ? "random bytes become cards: every record that fits the lengths gives a "
                          "number"
                        : "random bytes can become cards: a single token of printable characters "
                          "gives a UID");
    } else {
        report.line(TZString::Format(
            "a frame of random bytes passes every rule about once in 10^%.0f: noise gives no card",
            std::floor(odds)));
    }
    if (checkCoversNumber(config)) {
        report.line("one damaged byte in the card number gives no card: the check covers it");
    } else {
        report.line(
            "a damaged byte inside the card number can give a wrong number: only a frame "
            "check over it (check=...) catches that");
    }
}

int runCheck(const CommonOptions& common, const CheckOptions& options) {
    kutility::setBaseFolder(common.root);
    applyOverrides(options.configuration, common.deviceKey);
    const std::unique_ptr<kutility::ProfileHold> hold = holdSettingsFiles(common.deviceKey);
    Report report(options.json);
    if (!hold->ok()) {
        // As the reader's initialisation: nothing is read from a file being written.
        report.error(hold->failure());
        return report.finish(options.strict);
    }
    const ReaderSettings config = settingsForDevice(common.deviceKey);
    explainFiles(config, report);
    explainRefusals(common.deviceKey, options.configuration.defaults, report);
    report.field("overrides", jsonStringArray(overrideTexts(options.configuration)));
    explainSection(config, report);
    lintFiles(config, report);
    explainKeys(config, report);
    explainTransport(config, !options.noOpen, report);
    explainMode(config, report);
    explainChecks(config, report);
    explainNoise(config, report);
    return report.finish(options.strict);
}

}  // namespace

void addCheckCommand(CLI::App& app, const CommonOptions& common, int& exitCode) {
    CLI::App* check = app.add_subcommand(
        "check", "explain the reader's configuration and say whether it will initialise");
    auto options = std::make_shared<CheckOptions>();
    check->add_flag("--no-open", options->noOpen,
                    "do not open the port or socket (e.g. while a reader is using it)");
    check->add_flag("--strict", options->strict,
                    "exit 1 on warnings too, as comid read --strict would refuse to start");
    check->add_flag("--json", options->json,
                    "the report as one JSON object: files, section and why, each key with its "
                    "value and source, transport, mode, errors, warnings, result");
    addConfigurationOptions(*check, options->configuration);
    check->callback([&common, &exitCode, options] { exitCode = runCheck(common, *options); });
}

}  // namespace comid
