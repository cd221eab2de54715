// What every subcommand of comid shares: its exit codes and the options common to all.
#pragma once

#include <string>

namespace comid {

// Exit codes that scripts rely on.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // initialisation failed, or a check found an error
constexpr int kExitUsage = 2;   // usage or loading errors

// Options common to all subcommands.
struct CommonOptions {
    std::string root = ".";  // the host's base folder
    std::string plugin;      // default: the module built beside the program
    std::string deviceKey = "hardware_COMID";
    int langCode = 0;       // 0: the platform's code page
    std::string translate;  // empty: no translation
};

}  // namespace comid
