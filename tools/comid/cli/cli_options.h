// The command line's shared pieces: the common options, number checks with ranges a person
// reads, and the checks of the common options once everything is parsed.
#pragma once

#include <CLI/CLI.hpp>
#include <climits>

#include "common_options.h"

namespace comid {

// A whole decimal number from `min` to `max`; the error names the range in words ("0 or
// more", "1 to 65535").
CLI::Validator wholeNumber(long long min, long long max = INT_MAX);

// Adds --root, --plugin, --device-key, --lang-code and --translate to `app`. Added to the
// program and to each command, so that they may stand on either side of the command and each
// command's help lists them.
void addCommonOptions(CLI::App& app, CommonOptions& common);

// Throws CLI::ValidationError for a --translate language without a catalogue under the base
// folder, and for a --lang-code this platform does not convert.
void checkCommonOptions(const CommonOptions& common);

}  // namespace comid
