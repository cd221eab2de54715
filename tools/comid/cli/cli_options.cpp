#include "cli_options.h"

#include <filesystem>
#include <fstream>

#include "file_path.h"
#include "textutil.h"
#include "translate.h"
#include "utf8_text.h"

namespace comid {

namespace {

std::string rangeInWords(long long min, long long max) {
    if (max == INT_MAX || max == LLONG_MAX) {
        return std::to_string(min) + " or more";
    }
    return std::to_string(min) + " to " + std::to_string(max);
}

// Letters, digits, '-' and '_': the names the module's catalogues may have.
bool isLanguageName(const std::string& name) {
    if (name.empty() || name.size() > 64) {
        return false;
    }
    for (const char c : name) {
        if (!textutil::isDigit(c) &&
            !(textutil::lowerAscii(c) >= 'a' && textutil::lowerAscii(c) <= 'z') && c != '-' &&
            c != '_') {
            return false;
        }
    }
    return true;
}

}  // namespace

CLI::Validator wholeNumber(long long min, long long max) {
    const std::string range = rangeInWords(min, max);
    return CLI::Validator(
        [min, max, range](std::string& text) -> std::string {
            std::string digits = text;
            const bool negative = !digits.empty() && digits[0] == '-';
            if (negative || (!digits.empty() && digits[0] == '+')) {
                digits.erase(0, 1);
            }
            long long value = 0;
            if (!textutil::parseDecimal(digits, LLONG_MAX, value)) {
                return "\"" + text + "\" is not a whole number (" + range + ")";
            }
            value = negative ? -value : value;
            if (value < min || value > max) {
                return text + " is out of range: " + range;
            }
            return std::string();
        },
        "", "WHOLE_NUMBER");
}

void addCommonOptions(CLI::App& app, CommonOptions& common) {
    const char* group = "Common options";
    app.add_option("--root", common.root, "the host's base folder (holds config/)")
        ->type_name("DIR")
        ->default_str(".")
        ->group(group);
    app.add_option("--plugin", common.plugin, "the module to load (default: the one beside comid)")
        ->type_name("FILE")
        ->group(group);
    app.add_option("--device-key", common.deviceKey, "the module's device key")
        ->type_name("KEY")
        ->default_str("hardware_COMID")
        ->group(group);
    app.add_option("--lang-code", common.langCode,
                   "the host's code page, e.g. 936 or 65001 (default: 65001, UTF-8)")
        ->type_name("N")
        ->check(wholeNumber(1, 65535))
        ->group(group);
    app.add_option("--translate", common.translate,
                   "show the module's texts in this language (config/lang/LANG.ini)")
        ->type_name("LANG")
        ->group(group);
}

void checkCommonOptions(const CommonOptions& common) {
    namespace fs = std::filesystem;
    // A misspelled root, or one that cannot be read, would leave every key at its default and
    // the reader on port 1.
    const std::string rootProblem = kutility::folderProblem(common.root);
    if (!rootProblem.empty()) {
        throw CLI::ValidationError("--root", "\"" + textutil::escapedUtf8(common.root) + "\" " +
                                                 rootProblem +
                                                 " (it should be a folder that "
                                                 "holds config/)");
    }
    if (common.langCode != 0 && !kutility::codePageSupported(common.langCode)) {
        throw CLI::ValidationError("--lang-code", std::to_string(common.langCode) +
                                                      " is not a code page this system converts "
                                                      "(e.g. 936 GBK, 65001 UTF-8, 1252 Western)");
    }
    if (common.translate.empty()) {
        return;
    }
    if (!isLanguageName(common.translate)) {
        throw CLI::ValidationError(
            "--translate",
            "\"" + common.translate + "\" is not a language name (letters, digits, - and _)");
    }
    fs::path catalogue =
        kutility::fsPath(common.root) / "config" / "lang" / (common.translate + ".ini");
    const std::string shown = kutility::utf8Path(catalogue.make_preferred());
    std::error_code error;
    if (!fs::is_regular_file(catalogue, error)) {
        throw CLI::ValidationError(
            "--translate", "there is no catalogue " + shown + " for \"" + common.translate + "\"");
    }
    if (!std::ifstream(catalogue).is_open()) {
        throw CLI::ValidationError("--translate", "the catalogue " + shown + " cannot be read");
    }
}

}  // namespace comid
