// The loop of `comid read`, shared with `comid serve`: initialise the module's card readers,
// read until stopped, reconnect, and hand each card and change of state to a sink.
#pragma once

#include <chrono>
#include <string>

#include "common_options.h"
#include "configuration_options.h"

namespace comid {

struct ReadOptions {
    int reads = 0;  // 0: until stopped
    int cards = 0;  // 0: until stopped
    bool json = false;
    bool everyRead = false;
    bool trace = false;
    bool reconnect = false;
    bool strict = false;
    std::string statusNote;              // added to the status a service manager shows
    ConfigurationOptions configuration;  // overrides, and leave to run on the defaults
};

// Where the loop's events go: standard output for `read`, the clients of `serve`.
class ReadEventSink {
public:
    enum class Kind { initialized, read, deviceLost, reconnect, deviceBack, summary };
    struct Event {
        Kind kind = Kind::read;
        std::chrono::system_clock::time_point time;
        std::string json;    // the line of `read --json`; empty unless the loop writes JSON
        std::string uid;     // read: the card, empty for a read without one
        bool ok = true;      // initialized: whether the reader initialised
        std::string device;  // initialized: the device key
        std::string detail;  // initialized: what the reader uses; otherwise the reason
    };

    virtual ~ReadEventSink() = default;
    // False when the event could not be delivered (and said so): the loop ends with exit 1.
    virtual bool deliver(const Event& event) = 0;
};

// Runs the loop; answers the exit code of `comid read`.
int runReadLoop(const CommonOptions& common, const ReadOptions& options, ReadEventSink& sink);

}  // namespace comid
