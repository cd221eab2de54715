// comid: reads ID cards through the hardware_COMID module, explains its configuration, and
// simulates readers.
#include <cstdio>
#include <exception>
#include <sstream>

#include "arguments.h"
#include "cli_options.h"
#include "commands.h"
#include "log.h"
#include "output.h"
#include "usage_hints.h"
#include "version.h"

namespace {

int run(std::vector<std::string> arguments) {
    if (arguments.empty()) {
        arguments.emplace_back("comid");
    }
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
    comid::addDetectCommand(app, common, exitCode);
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

    std::vector<char*> argv;
    argv.reserve(arguments.size());
    for (std::string& argument : arguments) {
        argv.push_back(&argument[0]);
    }
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() != 0) {
            // CLI11 says what it did not expect; the nearest command or option says what
            // was probably meant ("comid reed": not "a command is required").
            const std::string hint = comid::usageHint(
                app, std::vector<std::string>(arguments.begin() + 1, arguments.end()));
            if (!hint.empty()) {
                comid::logLine(comid::LogLevel::error, hint);
                comid::logLine(comid::LogLevel::error, "Run with --help for more information.");
                return comid::kExitUsage;
            }
        }
        // Help and --version go to standard output, written as comid writes every text (they
        // may quote a folder's name); CLI11's own words for a mistake are each a line on stderr,
        // starting as every line there does.
        std::ostringstream out;
        std::ostringstream said;
        const int code = app.exit(error, out, said);
        comid::writeText(stdout, out.str());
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
        return run(comid::utf8Arguments(argc, argv));
    } catch (const std::exception& error) {
        // Out of memory, a file system refusing a temporary folder: said, not a crash.
        comid::logLine(comid::LogLevel::error, error.what());
        return comid::kExitFailed;
    } catch (...) {
        comid::logLine(comid::LogLevel::error, "an unexpected error");
        return comid::kExitFailed;
    }
}
