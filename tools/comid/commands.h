// The subcommands of comid; each file adds one to the command line.
#pragma once

#include <CLI/CLI.hpp>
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

// Each adds its subcommand; running it stores the exit code in `exitCode`.
void addReadCommand(CLI::App& app, const CommonOptions& common, int& exitCode);
void addCheckCommand(CLI::App& app, const CommonOptions& common, int& exitCode);
void addSimCommand(CLI::App& app, const CommonOptions& common, int& exitCode);
void addDemoCommand(CLI::App& app, const CommonOptions& common, int& exitCode);
void addPortsCommand(CLI::App& app, const CommonOptions& common, int& exitCode);

}  // namespace comid
