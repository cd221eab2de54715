// STUB: the demo subcommand arrives later.
#include "commands.h"

namespace comid {

void addDemoCommand(CLI::App& app, const CommonOptions&, int& exitCode) {
    app.add_subcommand("demo", "(not yet available)")->callback([&exitCode] {
        exitCode = kExitUsage;
    });
}

}  // namespace comid
