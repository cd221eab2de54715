#include "configuration_options.h"

namespace comid {

void addConfigurationOptions(CLI::App& command, ConfigurationOptions& options) {
    const char* group = "Configuration";
    command.add_option("--port", options.port, "the port to use instead of the file's \"port\"")
        ->type_name("PORT")
        ->group(group);
    command
        .add_option("--param", options.param,
                    "the parameter text to use instead of the file's \"param\"")
        ->type_name("TEXT")
        ->group(group);
    command
        .add_option("--section", options.section,
                    "read the reader's keys from this section of config/static.ini")
        ->type_name("NAME")
        ->group(group);
    command
        .add_flag("--defaults", options.defaults,
                  "run on the described defaults where the configuration cannot be used (its "
                  "file missing, empty or not text, its section missing) instead of refusing")
        ->group(group);
}

}  // namespace comid
