#include "settings_warnings.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "file_path.h"
#include "os_error_text.h"
#include "profile.h"
#include "settings_description.h"
#include "suggest.h"
#include "textutil.h"
#include "tzstring.h"

namespace comid {

namespace {

constexpr const char* kMissing = "does not exist";
// How much of a file is looked at to tell text from something else.
constexpr std::size_t kSniffBytes = std::size_t{64} * 1024;
// A read longer than this is surely a mistake: a minute per card.
constexpr int kLongestSensibleTimeout = 60 * 1000;

// Why a readable file is no profile text: empty, or binary or UTF-16 without a byte-order mark
// (zero bytes, which no text holds); empty when it is text.
std::string textProblem(const std::string& file) {
    std::ifstream in(kutility::fsPath(kutility::resolvePath(file)), std::ios::binary);
    std::string head(kSniffBytes, '\0');
    in.read(&head[0], static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    // UTF-16 with its byte-order mark is read as the Windows profile functions read it.
    if (head.compare(0, 2, "\xFF\xFE") == 0 || head.compare(0, 2, "\xFE\xFF") == 0) {
        return std::string();
    }
    if (head.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        head.erase(0, 3);
    }
    if (textutil::trimmed(head, textutil::kWhitespace).empty()) {
        return "is empty";
    }
    const std::size_t zero = head.find('\0');
    if (zero == std::string::npos) {
        return std::string();
    }
    const bool everyOther = head.size() >= 4 && (head[1] == '\0' || head[0] == '\0');
    return everyOther ? "is not text the reader understands: it looks like UTF-16 without a "
                        "byte-order mark (save it as UTF-8, or as Unicode with its mark)"
                      : "is not text: it holds zero bytes (binary, or damaged)";
}

// The sections of the settings file, in file order.
std::vector<std::string> sectionNames() {
    std::vector<std::string> names;
    std::ifstream in(kutility::fsPath(kutility::resolvePath(kStaticIni)), std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        const std::string text = textutil::trimmed(line, textutil::kWhitespace);
        const std::size_t close = text.find(']');
        if (text.size() > 2 && text[0] == '[' && close != std::string::npos) {
            names.push_back(textutil::trimmed(text.substr(1, close - 1)));
        }
    }
    return names;
}

std::string listOf(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names) {
        list += (list.empty() ? "[" : ", [") + name + "]";
    }
    return list;
}

// A base folder that is the configuration folder itself: its parent holds config/.
std::string baseIsConfigFolderHint() {
    const std::filesystem::path base = kutility::fsPath(kutility::baseFolder());
    std::error_code error;
    if (base.filename() == "config" &&
        std::filesystem::is_regular_file(base / "static.ini", error)) {
        return "the base folder is the one that holds config/: " +
               kutility::utf8Path(base.parent_path().make_preferred()) + ", not " +
               kutility::utf8Path(std::filesystem::path(base).make_preferred()) + " itself";
    }
    return std::string();
}

// Whether [comid] holds `key` at its default (as the documented example does for every key):
// then it is no edit that goes unread.
bool atDefault(const KeyInfo& key) {
    std::string value;
    kutility::readProfileValue(kStaticIni, kDefaultSection, key.name, value);
    value = textutil::trimmed(value);
    if (key.kind == KeyKind::integer) {
        return value.empty() || TZString::GetInt(value) == key.number;
    }
    return value == key.fallback;
}

std::vector<std::string> readerKeyNames() {
    std::vector<std::string> names;
    for (const KeyInfo* key : sectionKeys()) {
        names.emplace_back(key->name);
    }
    return names;
}

}  // namespace

std::string profileFileProblem(const std::string& file) {
    const kutility::ProfileFileState state = kutility::profileFileState(file);
    switch (state.kind) {
        case kutility::ProfileFileState::Kind::readable:
            return textProblem(file);
        case kutility::ProfileFileState::Kind::missing:
            return kMissing;
        case kutility::ProfileFileState::Kind::unreadable:
            return "cannot be read: " + kutility::osErrorText(state.error);
        case kutility::ProfileFileState::Kind::notRegular:
            return "is not a regular file";
        case kutility::ProfileFileState::Kind::tooLarge:
            return "is larger than 16 MiB, the most a profile file may hold";
    }
    return std::string();
}

std::vector<ConfigurationError> configurationErrors(const ReaderSettings& settings) {
    std::vector<ConfigurationError> errors;
    const std::string settingsFile = kutility::displayPath(kStaticIni);
    const std::string problem = profileFileProblem(kStaticIni);
    if (!problem.empty()) {
        std::string hint = problem == kMissing ? baseIsConfigFolderHint() : std::string();
        errors.push_back({"the settings file " + settingsFile + " " + problem, hint, kStaticIni,
                          problem == kMissing});
        return errors;
    }
    if (settings.sectionReason == SectionReason::fallback) {
        return errors;  // [comid] itself: no section was named, the described default
    }
    std::vector<std::string> present;
    if (kutility::readProfileKeys(kStaticIni, settings.section, present)) {
        return errors;
    }
    const std::vector<std::string> sections = sectionNames();
    const std::vector<std::string> near = textutil::nearestNames(settings.section, sections);
    std::string hint = near.empty() ? std::string() : "did you mean [" + near.front() + "]? ";
    hint += sections.empty() ? settingsFile + " has no sections"
                             : "the sections are " + listOf(sections);
    errors.push_back({"section [" + settings.section + "] (" + sectionReasonText(settings) +
                          ") is not in " + settingsFile,
                      hint, kStaticIni, false});
    return errors;
}

std::string typeWarning(const ReaderSettings& settings) {
    if (settings.serial()) {
        return std::string();
    }
    const std::string type = textutil::trimmed(settings.type);
    if (textutil::equalsIgnoreCase(type, "com")) {
        return "type is " + textutil::quoted(settings.type) +
               ": only \"com\" in lower case selects the serial port; this reader uses UDP";
    }
    if (textutil::equalsIgnoreCase(type, "udp")) {
        return std::string();
    }
    const std::vector<std::string> near = textutil::nearestNames(type, {"com", "udp"});
    return "type is " + textutil::quoted(settings.type) + ": anything but \"com\" selects UDP; " +
           (near.empty() ? std::string("write \"com\" for the serial port or \"udp\"")
                         : "did you mean " + textutil::quoted(near.front()) + "?");
}

std::vector<std::string> settingsWarnings(const ReaderSettings& settings) {
    std::vector<std::string> warnings;
    const std::string type = typeWarning(settings);
    if (!type.empty()) {
        warnings.push_back(type);
    }
    const std::string deviceProblem = profileFileProblem(settings.deviceFile);
    // The device file may well be absent: the section is then named elsewhere.
    if (!deviceProblem.empty() && deviceProblem != kMissing) {
        warnings.push_back("the device file " + kutility::displayPath(settings.deviceFile) + " " +
                           deviceProblem + ": the section it may name is not read");
    }
    const std::string settingsFile = kutility::displayPath(kStaticIni);
    std::vector<std::string> present;
    if (!profileFileProblem(kStaticIni).empty() ||
        !kutility::readProfileKeys(kStaticIni, settings.section, present)) {
        return warnings;  // errors a host refuses, not warnings
    }
    bool anyKnown = false;
    const std::vector<std::string> known = readerKeyNames();
    for (const std::string& key : present) {
        if (findSectionKey(key) != nullptr) {
            anyKnown = true;
        } else if (!textutil::equalsIgnoreCase(key, keys::selectSection.name)) {
            const std::vector<std::string> near = textutil::nearestNames(key, known);
            warnings.push_back("[" + settings.section + "] holds the unknown key " +
                               textutil::quoted(key) + ": the reader does not read it (" +
                               (near.empty()
                                    ? std::string("misspelled?")
                                    : "did you mean " + textutil::quoted(near.front()) + "?") +
                               ")");
        }
    }
    if (!anyKnown) {
        warnings.push_back("section [" + settings.section + "] of " + settingsFile +
                           " sets none of the reader's keys: every key takes its default");
    }
    // Keys an installer edits in [comid] while another section is the one read.
    std::vector<std::string> selector;
    if (!textutil::equalsIgnoreCase(settings.section, kDefaultSection) &&
        kutility::readProfileKeys(kStaticIni, kDefaultSection, selector)) {
        std::string shadowed;
        for (const std::string& key : selector) {
            const KeyInfo* info = findSectionKey(key);
            if (info != nullptr && !atDefault(*info)) {
                shadowed += (shadowed.empty() ? "" : ", ") + key;
            }
        }
        if (!shadowed.empty()) {
            warnings.push_back(
                "[comid] sets " + shadowed + ", which the reader does not read: it " + "reads [" +
                settings.section + "] (" + sectionReasonText(settings) + "); set them there");
        }
    }
    if (settings.timeout > kLongestSensibleTimeout) {
        warnings.push_back("timeouts is " + std::to_string(settings.timeout) +
                           ": a read waits up to " + std::to_string(settings.timeout / 1000) +
                           " s for a card (the unit is the millisecond)");
    }
    return warnings;
}

std::vector<std::string> reportedProblems(const ReaderSettings& settings) {
    std::vector<std::string> problems;
    for (const ConfigurationError& error : configurationErrors(settings)) {
        problems.push_back(error.what + (error.hint.empty() ? "" : " (" + error.hint + ")") +
                           ": every key takes its default");
    }
    const std::vector<std::string> warnings = settingsWarnings(settings);
    problems.insert(problems.end(), warnings.begin(), warnings.end());
    return problems;
}

}  // namespace comid
