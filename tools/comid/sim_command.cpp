// STUB: the sim subcommand arrives later.
#include "commands.h"

namespace comid {

void addSimCommand(CLI::App& app, const CommonOptions&, int& exitCode) {
    app.add_subcommand("sim", "(not yet available)")->callback([&exitCode] {
        exitCode = kExitUsage;
    });
}

}  // namespace comid
