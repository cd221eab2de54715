// comid: reads ID cards through the hardware_COMID module, explains its configuration, and
// simulates readers.
#include <cstdio>
#include <exception>

#include "commands.h"

int main(int argc, char** argv) {
    CLI::App app{"comid: ID-card reader host (read cards, check settings, simulate readers)"};
    app.require_subcommand(1);
    app.fallthrough();  // common options may follow the subcommand too

    comid::CommonOptions common;
    app.add_option("--root", common.root, "the host's base folder (holds config/)")
        ->capture_default_str();
    app.add_option("--plugin", common.plugin, "the module to load (default: the one beside comid)");
    app.add_option("--device-key", common.deviceKey, "the module's device key")
        ->capture_default_str();
    app.add_option("--lang-code", common.langCode,
                   "the host's code page, e.g. 936 or 65001 (default: the platform's)");
    app.add_option("--translate", common.translate,
                   "show the module's texts in this language (config/lang/LANG.ini)");

    int exitCode = comid::kExitOk;
    comid::addReadCommand(app, common, exitCode);
    comid::addCheckCommand(app, common, exitCode);
    comid::addSimCommand(app, common, exitCode);
    comid::addDemoCommand(app, common, exitCode);
    comid::addPortsCommand(app, common, exitCode);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == 0 ? comid::kExitOk : comid::kExitUsage;
    } catch (const std::exception& error) {
        // Out of memory, a file system refusing a temporary folder: said, not a crash.
        std::fprintf(stderr, "comid: %s\n", error.what());
        return comid::kExitFailed;
    }
    return exitCode;
}
