// Cost of the profile readers: a file that has not changed must cost a stat and a lookup,
// never a parse; a changed one costs a read and a parse.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "profile.h"
#include "settled_files.h"
#include "temp_folder.h"
#include "translate.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

const char* const kPath = ".\\config\\static.ini";

// A static.ini with the reader's section and `keys` settings in all, spread over sections of
// ten keys, the reader's section last, so a lookup has something to search.
std::string profileText(int keys, int timeout) {
    std::string text = "; settings of the card readers\n";
    for (int i = 0; i + 10 < keys; ++i) {
        if (i % 10 == 0) {
            text += "[device" + std::to_string(i / 10) + "]\n";
        }
        text += "key" + std::to_string(i) + " = value " + std::to_string(i) + "\n";
    }
    text += "[comid]\nport=COM3\nparam=9600,N,8,1\nmin-length=8\nmax-length=10\n";
    text += "eff-begin=0\neff-end=10\nread-cmd=\nfix-length=0\npos-values=0:2|11:3\n";
    text += "timeout=" + std::to_string(timeout) + "\n";
    return text;
}

class ProfileFolder {
public:
    explicit ProfileFolder(int keys) : m_keys(keys) {
        kutility::setBaseFolder(m_folder.path());
        write(200);
    }
    ~ProfileFolder() { kutility::setBaseFolder(""); }
    const std::string& path() const { return m_folder.path(); }

    void write(int timeout) const {
        m_folder.write("config/static.ini", profileText(m_keys, timeout));
    }
    // Moves the file's modification time, as an old (settled) or a just-edited file.
    void age(std::chrono::hours by) const {
        const std::string path = m_folder.file("config/static.ini");
        fs::last_write_time(path, fs::last_write_time(path) - by);
    }

private:
    TempFolder m_folder;
    int m_keys;
};

// A folder of each size whose file was written once and has settled: what a site has.
class SettledFolder {
public:
    explicit SettledFolder(int keys) {
        static const Settled settled;
        kutility::setBaseFolder(keys == 20 ? settled.small.path() : settled.large.path());
    }
    ~SettledFolder() { kutility::setBaseFolder(""); }
    SettledFolder(const SettledFolder&) = delete;
    SettledFolder& operator=(const SettledFolder&) = delete;

private:
    struct Settled {
        ProfileFolder small{20};
        ProfileFolder large{1000};
        Settled() {
            bench_support::waitUntilSettled(
                {small.path() + "/config/static.ini", large.path() + "/config/static.ini"});
        }
    };
};

void BM_IntUnchangedFile(benchmark::State& state) {
    const SettledFolder folder(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(kelGetPrivateProfileInt("comid", "timeout", 0, kPath));
    }
}
BENCHMARK(BM_IntUnchangedFile)->Arg(20)->Arg(1000);

void BM_StringUnchangedFile(benchmark::State& state) {
    const SettledFolder folder(static_cast<int>(state.range(0)));
    char buffer[1024] = {};
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            kelGetPrivateProfileString("comid", "param", "", buffer, sizeof buffer, kPath));
    }
}
BENCHMARK(BM_StringUnchangedFile)->Arg(20)->Arg(1000);

void BM_IntMapUnchangedFile(benchmark::State& state) {
    const SettledFolder folder(20);
    std::map<int, int> map;
    for (auto _ : state) {
        benchmark::DoNotOptimize(getIntMap(kPath, "comid", "pos-values", map));
    }
}
BENCHMARK(BM_IntMapUnchangedFile);

// A file modified moments ago (here: its time lies in the future, so it stays so): its bytes
// are read and compared at each call, but it is not parsed again.
void BM_IntRecentlyModifiedFile(benchmark::State& state) {
    ProfileFolder folder(static_cast<int>(state.range(0)));
    folder.age(-std::chrono::hours(1));
    for (auto _ : state) {
        benchmark::DoNotOptimize(kelGetPrivateProfileInt("comid", "timeout", 0, kPath));
    }
}
BENCHMARK(BM_IntRecentlyModifiedFile)->Arg(20)->Arg(1000);

// The first call after an edit: read and parse. The edit itself is not timed.
void BM_IntAfterChange(benchmark::State& state) {
    ProfileFolder folder(static_cast<int>(state.range(0)));
    int timeout = 200;
    for (auto _ : state) {
        state.PauseTiming();
        timeout = timeout == 200 ? 300 : 200;
        folder.write(timeout);
        state.ResumeTiming();
        if (kelGetPrivateProfileInt("comid", "timeout", 0, kPath) !=
            static_cast<std::uint32_t>(timeout)) {
            state.SkipWithError("edit not seen");
            break;
        }
    }
}
BENCHMARK(BM_IntAfterChange)->Arg(20)->Arg(1000);

// A module's text for a UTF-8 host: from the catalogue, or the GBK literal converted.
void BM_TranslateCode(benchmark::State& state) {
    TempFolder folder;
    folder.write("config/lang/en.ini", "[.\\hardware_COMID.cpp]\n362=Success!\n");
    fs::last_write_time(
        folder.file("config/lang/en.ini"),
        fs::last_write_time(folder.file("config/lang/en.ini")) - std::chrono::hours(1));
    kutility::setBaseFolder(folder.path());
    g_enableTranslate = static_cast<int>(state.range(0));
    const std::string literal = "\xb2\xd9\xd7\xf7\xb3\xc9\xb9\xa6\xa3\xa1";
    for (auto _ : state) {
        benchmark::DoNotOptimize(translateCode(".\\hardware_COMID.cpp", 362, literal));
    }
    g_enableTranslate = 0;
    kutility::setBaseFolder("");
}
BENCHMARK(BM_TranslateCode)->ArgName("translate")->Arg(0)->Arg(1);

}  // namespace
