// The reader's settings read the way the module reads them, with where each came from.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace comid {

// The module reads a text key through a buffer of this many characters and a zero.
constexpr std::size_t kTextValueLimit = 1023;

struct Setting {
    std::string key;
    std::string value;     // as the module sees it (the default when absent)
    std::string fallback;  // the default
    bool present;          // the file holds the key
    // A text key longer than kTextValueLimit: its length in the file (`value` holds the part
    // the module reads); 0 otherwise.
    std::size_t cutFrom = 0;
    // An integer key: the number the module takes from `value`.
    bool integer = false;
    int number = 0;
};

struct ReaderConfig {
    std::string deviceFile;  // as the module names them, e.g. .\config\static.ini
    std::string staticFile;
    std::string section;
    std::string sectionReason;       // why this section was chosen
    std::size_t sectionCutFrom = 0;  // as Setting::cutFrom, for the section's name

    std::string type;
    std::string port;
    std::string param;
    std::string readCmd;
    int effBegin = 0;
    int effEnd = 0;
    int fixLength = 0;
    int endByEnter = 0;
    std::map<int, int> posValues;
    int malformedPosValues = 0;
    int timeout = 200;
    int maxLength = 0;
    int minLength = 0;
    std::string numberSerials;
    int isBcd = 0;

    std::vector<Setting> settings;  // every key, in the order the module reads them

    bool serial() const { return type == "com"; }
    bool binaryMode() const { return maxLength != 0 && fixLength == 0; }
    bool effectiveRangePath() const { return effBegin != 0 || effEnd != 0; }
};

// Reads the configuration of the device `deviceKey` under the current base folder.
ReaderConfig loadReaderConfig(const std::string& deviceKey);

// "binary (BCD)", "text, effective range", "text, line end", "text, first read only".
std::string modeName(const ReaderConfig& config);

}  // namespace comid
