// STUB: the check subcommand arrives later.
#include "commands.h"

namespace comid {

void addCheckCommand(CLI::App& app, const CommonOptions&, int& exitCode) {
    app.add_subcommand("check", "(not yet available)")->callback([&exitCode] {
        exitCode = kExitUsage;
    });
}

}  // namespace comid
