// What a device made of its profile files at one initialisation, for the host to show, log or
// refuse: a kiosk's installer wants to hear of a missing file or a misspelled key at once,
// not find the reader silently waiting on the wrong port. Every text is UTF-8.
#pragma once

#include <string>
#include <vector>

#include "export.h"

namespace kutility {

struct SettingsReport {
    std::string device;      // the device's key
    std::string deviceFile;  // the files read, as the OS names them
    std::string settingsFile;
    // Why a file gave no keys ("does not exist", "cannot be read: ..."); empty when it did.
    std::string deviceFileProblem;
    std::string settingsFileProblem;
    std::string section;        // the section the keys came from
    std::string sectionReason;  // why that section
    std::string transport;      // "serial" or "udp"
    std::string port;           // the texts the transport was opened with
    std::string param;
    std::string mode;  // how messages are taken apart, e.g. "text, line end"
    // Legal but suspicious: a file missing or unreadable, an unknown key, a named section
    // that does not exist, every key at its default.
    std::vector<std::string> warnings;
    bool ok = false;      // the initialisation succeeded
    std::string failure;  // why it did not, in plain words
    std::string origin;   // "settings from section [x] of FILE (why that section)"
};

// Told of every initialisation of a device that reports its settings; calls come on the
// thread that initialises.
class KUTILITY_API SettingsObserver {
public:
    virtual ~SettingsObserver();
    virtual void settingsRead(const SettingsReport& report) = 0;
};

// Installs the observer (nullptr removes it); answers the previous one.
KUTILITY_API SettingsObserver* setSettingsObserver(SettingsObserver* observer);
KUTILITY_API SettingsObserver* settingsObserver();

}  // namespace kutility
