// STUB: the read subcommand arrives later.
#include "commands.h"

namespace comid {

void addReadCommand(CLI::App& app, const CommonOptions&, int& exitCode) {
    app.add_subcommand("read", "(not yet available)")->callback([&exitCode] {
        exitCode = kExitUsage;
    });
}

}  // namespace comid
