// The module as a host meets it: loaded at run time with CHardwareMgr (the real dlopen'd
// library, as built beside this program), initialised, asked for result texts, unloaded.
// A UDP reader on a free loopback port initialises without any hardware.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "hardware_mgr.h"
#include "profile.h"
#include "program_folder.h"
#include "settled_files.h"
#include "temp_folder.h"
#include "udp_peer.h"

namespace {

using testing_support::TempFolder;

constexpr const char* kKey = "hardware_COMID";

std::string modulePath() {
    return kutility::programFolder() + "/" + CHardwareMgr::moduleFileName(kKey);
}

CHardwareMgr& manager() {
    return *CHardwareMgr::Instance();
}

// The host's base folder, holding a settled static.ini that makes the reader a UDP one:
// written once, and left until the profile cache trusts it.
class UdpReaderSite {
public:
    UdpReaderSite() {
        static const Site site;
        kutility::setBaseFolder(site.folder.path());
    }
    ~UdpReaderSite() { kutility::setBaseFolder(""); }
    UdpReaderSite(const UdpReaderSite&) = delete;
    UdpReaderSite& operator=(const UdpReaderSite&) = delete;

private:
    struct Site {
        TempFolder folder;
        Site() {
            bench_support::waitUntilSettled({folder.write(
                "config/static.ini", "[comid]\ntype=udp\nport=" +
                                         std::to_string(testing_support::freeUdpPort()) + "\n")});
        }
    };
};

// Loads the module; its one reader, or nullptr with `state` told why.
IHardware* load(benchmark::State& state) {
    std::string error;
    if (manager().loadModule(modulePath(), &error) != 0) {
        state.SkipWithError(("cannot load the module: " + error).c_str());
        return nullptr;
    }
    const std::vector<IHardware*> devices = manager().moduleHardware(kKey);
    if (devices.size() != 1) {
        state.SkipWithError("the module did not register one reader");
        manager().unloadModule(kKey);
        return nullptr;
    }
    return devices.front();
}

// False (and the module unloaded again) when the reader does not initialise.
bool initialise(benchmark::State& state, IHardware& reader) {
    if (!reader.initialize()) {
        state.SkipWithError("the UDP reader did not initialise");
        manager().unloadModule(kKey);
        return false;
    }
    return true;
}

void unload(IHardware& reader) {
    reader.terminate();
    manager().unloadModule(kKey);
}

// Every call after the first: a lookup in the two-entry table and a copy of the text.
// Code 1 has no entry and is answered with the text of 99.
void BM_GetErrorInfo(benchmark::State& state) {
    IHardware* reader = load(state);
    if (reader == nullptr) {
        return;
    }
    const int code = static_cast<int>(state.range(0));
    reader->getErrorInfo(code);  // builds and localises the table
    for (auto _ : state) {
        benchmark::DoNotOptimize(reader->getErrorInfo(code));
    }
    manager().unloadModule(kKey);
}
BENCHMARK(BM_GetErrorInfo)->ArgName("code")->Arg(0)->Arg(1);

// A host's whole session with the module, without reads: one cycle per iteration.
void BM_LoadInitialiseTerminateUnload(benchmark::State& state) {
    UdpReaderSite site;
    for (auto _ : state) {
        IHardware* reader = load(state);
        if (reader == nullptr || !initialise(state, *reader)) {
            break;
        }
        unload(*reader);
    }
}
BENCHMARK(BM_LoadInitialiseTerminateUnload)->Unit(benchmark::kMicrosecond);

// From loading the module to a reader ready to read; the teardown is not timed.
void BM_LoadToInitialised(benchmark::State& state) {
    UdpReaderSite site;
    for (auto _ : state) {
        IHardware* reader = load(state);
        if (reader == nullptr || !initialise(state, *reader)) {
            break;
        }
        state.PauseTiming();
        unload(*reader);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadToInitialised)->Unit(benchmark::kMicrosecond);

}  // namespace
