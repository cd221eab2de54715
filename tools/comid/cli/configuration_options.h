// What the commands that read a configuration (read, check, detect, serve) take besides the
// common options: values that stand in for the file's, and leave to run on the described
// defaults on purpose.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace comid {

struct ConfigurationOptions {
    std::string port;     // "port" of the reader's section
    std::string param;    // "param" of the reader's section
    std::string section;  // the section, as the device file would name it
    // Run on the described defaults where the configuration cannot be used (a settings file
    // missing, unreadable, empty or not text, a named section it does not hold).
    bool defaults = false;

    bool anyOverride() const { return !port.empty() || !param.empty() || !section.empty(); }
};

// Adds --port, --param, --section and --defaults to `command`.
void addConfigurationOptions(CLI::App& command, ConfigurationOptions& options);

}  // namespace comid
