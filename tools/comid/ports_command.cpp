// STUB: the ports subcommand arrives later.
#include "commands.h"

namespace comid {

void addPortsCommand(CLI::App& app, const CommonOptions&, int& exitCode) {
    app.add_subcommand("ports", "(not yet available)")->callback([&exitCode] {
        exitCode = kExitUsage;
    });
}

}  // namespace comid
