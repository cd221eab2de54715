// The subcommands of comid; each file adds one to the command line.
#pragma once

#include <CLI/CLI.hpp>

#include "common_options.h"

namespace comid {

// Each adds its subcommand; running it stores the exit code in `exitCode`.
void addReadCommand(CLI::App& app, const CommonOptions& common, int& exitCode);
void addCheckCommand(CLI::App& app, const CommonOptions& common, int& exitCode);
void addDetectCommand(CLI::App& app, const CommonOptions& common, int& exitCode);
void addSimCommand(CLI::App& app, const CommonOptions& common, int& exitCode);
void addDemoCommand(CLI::App& app, const CommonOptions& common, int& exitCode);
void addPortsCommand(CLI::App& app, const CommonOptions& common, int& exitCode);
void addServeCommand(CLI::App& app, const CommonOptions& common, int& exitCode);

}  // namespace comid
