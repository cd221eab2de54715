// comid: reads ID cards through the hardware_COMID module, explains its configuration, and
// simulates readers.
#include <cstdio>
#include <exception>
#include <iostream>
#include <sstream>

#include "cli_options.h"
#include "commands.h"
#include "log.h"
#include "output.h"
#include "usage_hints.h"
#include "version.h"

namespace {

int run(int argc, char** argv) {
    CLI::App app{
        "comid: ID-card reader host (read cards, serve them, check settings, simulate readers)"};
    app.require_subcommand(0, 1);  // none only with --version
    app.fallthrough();             // the program's own options may follow the command too

    comid::CommonOptions common;
    comid::addCommonOptions(app, common);
    bool version = false;
    bool versionJson = false;
    app.add_flag("--version", version, "the version, build and platform, then exit");
    app.add_flag("--json", versionJson, "with --version: as one JSON object");

    int exitCode = comid::kExitOk;
    comid::addReadCommand(app, common, exitCode);
    comid::addServeCommand(app, common, exitCode);
    comid::addCheckCommand(app, common, exitCode);
    comid::addSimCommand(app, common, exitCode);
    comid::addDemoCommand(app, common, exitCode);
    comid::addPortsCommand(app, common, exitCode);
    // Each command takes the common options too, so that its help lists them.
    for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
        comid::addCommonOptions(*command, common);
    }

    // Runs once everything is parsed, before the command does.
    app.parse_complete_callback([&] {
        if (version) {
            std::puts((versionJson ? comid::versionJson() : comid::versionText()).c_str());
            throw CLI::Success();
        }
        if (versionJson) {
            throw CLI::ValidationError("--json",
                                       "before a command it goes with --version only; "
                                       "write it after the command (comid read --json)");
        }
        if (app.get_subcommands().empty()) {
            throw CLI::RequiredError("a command (read, serve, check, sim, demo or ports)");
        }
        comid::checkCommonOptions(common);
    });

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() != 0) {
            // CLI11 says what it did not expect; the nearest command or option says what
            // was probably meant ("comid reed": not "a command is required").
            const std::string hint =
                comid::usageHint(app, std::vector<std::string>(argv + 1, argv + argc));
            if (!hint.empty()) {
                comid::logLine(comid::LogLevel::error, hint);
                comid::logLine(comid::LogLevel::error, "Run with --help for more information.");
                return comid::kExitUsage;
            }
        }
        // CLI11's own words, each line starting as every line on stderr does; help and
        // --version go to standard output as they are.
        std::ostringstream said;
        const int code = app.exit(error, std::cout, said);
        std::istringstream lines(said.str());
        for (std::string line; std::getline(lines, line);) {
            comid::logLine(comid::LogLevel::error, line);
        }
        return code == 0 ? comid::kExitOk : comid::kExitUsage;
    }
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    comid::reserveStandardStreams();
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        // Out of memory, a file system refusing a temporary folder: said, not a crash.
        comid::logLine(comid::LogLevel::error, error.what());
        return comid::kExitFailed;
    } catch (...) {
        comid::logLine(comid::LogLevel::error, "an unexpected error");
        return comid::kExitFailed;
    }
}
