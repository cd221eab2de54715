// What a mistyped command line probably meant: the command or option nearest to the word that
// was not understood.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace comid {

// For the arguments (without the program's name) that `app` refused: a sentence naming the
// first word that is neither a command nor an option where it stands, with the nearest names
// ("\"reed\" is not a command; did you mean \"read\"?"). Empty when every word is known.
std::string usageHint(const CLI::App& app, const std::vector<std::string>& args);

}  // namespace comid
