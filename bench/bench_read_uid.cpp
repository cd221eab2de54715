// Cost of readUID itself, per mode and path, on a transport that answers at once: what the
// module adds to the time the device takes (its readUID is the reader core's card read).
// Binary mode includes its read of "is-bcd" from the profile (a settled file: a stat and a
// lookup). The loaded module's benchmarks are in bench_module.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "card_read.h"
#include "cyclic_communicator.h"
#include "profile.h"
#include "reader_settings.h"
#include "settled_files.h"
#include "temp_folder.h"

namespace {

using bench_support::Cyclic;
using comid::ReaderSettings;
using testing_support::TempFolder;

struct Scenario {
    ReaderSettings settings;
    bool bcd;
    std::vector<std::string> chunks;  // the reads of one call
    std::string uid;                  // what the call must answer
};

// A static.ini as a site would have it: the reader's section with all its keys.
std::string staticIni(bool bcd) {
    return std::string("; card reader settings\n[comid]\ntype=com\nport=1\nparam=9600,N,8,1\n") +
           "readcmd=\neffstr-begin=0\neffstr-end=0\nfix-length=0\nend-by-enter=0\n" +
           "pos-values=\ntimeouts=200\nmax-length=8\nmin-length=8\nnumber-serials=3|4|5|6\n" +
           "is-bcd=" + (bcd ? "1" : "0") + "\n";
}

// Two base folders, one for each is-bcd, with a static.ini written once and left to settle, so
// that the profile cache trusts its signature and a lookup costs no read of the file.
struct SettledRoots {
    TempFolder plain;
    TempFolder bcd;
    SettledRoots() {
        bench_support::waitUntilSettled({plain.write("config/static.ini", staticIni(false)),
                                         bcd.write("config/static.ini", staticIni(true))});
    }
};

// The base folder set to the settled one for `bcd` while it lives.
class SettledProfile {
public:
    explicit SettledProfile(bool bcd) {
        static const SettledRoots roots;
        kutility::setBaseFolder(bcd ? roots.bcd.path() : roots.plain.path());
    }
    ~SettledProfile() { kutility::setBaseFolder(""); }
    SettledProfile(const SettledProfile&) = delete;
    SettledProfile& operator=(const SettledProfile&) = delete;
};

void BM_ReadUid(benchmark::State& state, const Scenario& scenario) {
    SettledProfile profile(scenario.bcd);
    Cyclic comm(scenario.chunks);
    const ReaderSettings& s = scenario.settings;
    // What the module's readUID does: the reader core's card read, with the rules its
    // initialisation built.
    const comid::RecordRules rules = s.rules();
    const auto readUID = [&](std::vector<std::string>& list) {
        return comid::readCard({&comm, s.serial(), s.readCmd, s.timeout}, rules, list);
    };
    std::vector<std::string> list;

    // Twice untimed: the answer is right, each call takes the whole script, and the first
    // lookup (which reads and parses the file) is behind us.
    for (int i = 0; i < 2; ++i) {
        if (readUID(list) != scenario.uid || !comm.atStart()) {
            state.SkipWithError("readUID did not decode the scripted message");
            return;
        }
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(readUID(list));
    }
}

ReaderSettings binarySettings() {
    ReaderSettings s;
    s.maxLength = 8;
    s.minLength = 8;
    s.positions.accepted = {3, 4, 5, 6};
    return s;
}

const std::string kBinaryRecord("\x02\x00\x08\x12\x34\x56\x78\x03", 8);

Scenario binaryPlain() {
    return {binarySettings(), false, {kBinaryRecord}, "0305419896"};
}

Scenario binaryBcd() {
    return {binarySettings(), true, {kBinaryRecord}, "0012345678"};
}

Scenario textFirstReadOnly() {
    return {ReaderSettings(), false, {"0012345678\r\n"}, "0012345678"};
}

// STX, ten digits, ETX, arriving in three pieces: two further reads complete it.
Scenario effectiveRange() {
    ReaderSettings s;
    s.fixLength = 12;
    s.effBegin = 1;
    s.effEnd = 11;
    s.posValues = {{0, 2}, {11, 3}};
    const std::string stx("\x02"), etx("\x03");
    return {s, false, {stx + "001", "2345", "678" + etx}, "0012345678"};
}

// A line in three pieces: two further reads up to its line end.
Scenario lineEnd() {
    ReaderSettings s;
    s.endByEnter = 1;
    return {s, false, {" 98", "7654", "32\r\n"}, "0098765432"};
}

// The floor under the binary mode: every "is-bcd" read checks the file with one stat().
void BM_ProfileFileStat(benchmark::State& state) {
    SettledProfile profile(false);
    const std::string path = kutility::resolvePath(".\\config\\static.ini");
    struct stat st;
    for (auto _ : state) {
        benchmark::DoNotOptimize(::stat(path.c_str(), &st));
    }
}

}  // namespace

BENCHMARK_CAPTURE(BM_ReadUid, binary_plain, binaryPlain());
BENCHMARK_CAPTURE(BM_ReadUid, binary_bcd, binaryBcd());
BENCHMARK_CAPTURE(BM_ReadUid, text_first_read_only, textFirstReadOnly());
BENCHMARK_CAPTURE(BM_ReadUid, text_effective_range_3_reads, effectiveRange());
BENCHMARK_CAPTURE(BM_ReadUid, text_line_end_3_reads, lineEnd());
BENCHMARK(BM_ProfileFileStat);
