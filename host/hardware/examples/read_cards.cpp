// Reads three cards through the hardware manager and prints each UID on a line of its own. The
// configuration is the config/ folder beside this program (the host libraries' default base
// folder). Exit 0 after three cards; 1 when the module cannot be loaded, its reader cannot be
// initialised or the device fails.
#include <cstdio>
#include <string>
#include <vector>

#include "communicator.h"
#include "hardware_mgr.h"
#include "os_error_text.h"
#include "settings_report.h"

namespace {

// What the module made of its settings at its initialisation: the warnings, or why it failed.
class Settings : public kutility::SettingsObserver {
public:
    void settingsRead(const kutility::SettingsReport& report) override { m_report = report; }
    const kutility::SettingsReport& report() const { return m_report; }

private:
    kutility::SettingsReport m_report;
};

// A device that failed or went away: readUID then answers no card, for good.
class Transports : public kutility::TransportObserver {
public:
    void failed(const ICommunicator&, int error) override { m_failure = error != 0 ? error : -1; }
    int failure() const { return m_failure; }

private:
    int m_failure = 0;
};

}  // namespace

int main() {
    Settings settings;
    Transports transports;
    kutility::setSettingsObserver(&settings);
    kutility::setTransportObserver(&transports);

    CHardwareMgr& manager = *CHardwareMgr::Instance();
    std::string error;
    if (manager.loadModule(COMID_MODULE, &error) != 0) {  // the key: hardware_COMID
        std::fprintf(stderr, "cannot load the module: %s\n", error.c_str());
        return 1;
    }
    ItfCardReaderUID* reader = nullptr;
    IHardware* hardware = nullptr;
    for (IHardware* device : manager.moduleHardware("hardware_COMID")) {
        reader = findInterface<ItfCardReaderUID>(*device);
        if (reader != nullptr) {
            hardware = device;
            break;
        }
    }
    int cards = 0;
    if (hardware == nullptr || !hardware->initialize()) {
        std::fprintf(stderr, "cannot initialise the reader: %s\n",
                     settings.report().failure.c_str());
    } else {
        for (const std::string& warning : settings.report().warnings) {
            std::fprintf(stderr, "warning: %s\n", warning.c_str());  // a misspelled key, ...
        }
        while (cards < 3) {
            std::vector<std::string> list;
            const std::string uid = reader->readUID(list, nullptr);  // "": no card in time
            if (!uid.empty()) {
                std::printf("%s\n", uid.c_str());
                std::fflush(stdout);
                ++cards;
            } else if (transports.failure() != 0) {
                std::fprintf(stderr, "the device failed: %s\n",
                             kutility::osErrorText(transports.failure()).c_str());
                break;
            }
        }
        hardware->terminate();
    }
    manager.unloadModule("hardware_COMID", &error);
    kutility::setTransportObserver(nullptr);
    kutility::setSettingsObserver(nullptr);
    return cards == 3 ? 0 : 1;
}
