// The module loaded as a host loads it, its one card reader at hand, its settings in a base
// folder of the test's own; and the example configuration written there, pointed at a device.
#pragma once

#include <string>
#include <vector>

#include "hardware.h"
#include "temp_folder.h"

namespace testing_support {

class LoadedReader {
public:
    // Loads the module built beside the test program; relative profile paths resolve in
    // `root` while it lives.
    explicit LoadedReader(const std::string& root);
    ~LoadedReader();
    LoadedReader(const LoadedReader&) = delete;
    LoadedReader& operator=(const LoadedReader&) = delete;

    bool initialize() { return m_hardware->initialize(); }
    void terminate() { m_hardware->terminate(); }
    // One readUID call with an empty list: the UID, or "" when none was read.
    std::string read();
    // One readUID call with the caller's `list`.
    std::string read(std::vector<std::string>& list);

private:
    IHardware* m_hardware = nullptr;
    ItfCardReaderUID* m_uid = nullptr;
};

// The example configuration (config/ beside the test program) written into `folder`: its
// serial ports set to `port` (followed by the lines `extra`), every time-out set to
// `timeoutMs`, and the section `section` named by the device file.
void writeExampleConfig(const TempFolder& folder, const std::string& section,
                        const std::string& port, int timeoutMs, const std::string& extra = "");

}  // namespace testing_support
