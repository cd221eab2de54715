// Two damages in one frame: how often the example sections that carry a check still turn a
// frame into a wrong card. One damaged byte is always caught; this measures what is not.
//
//   two_damages CONFIG_FOLDER [FRAMES]   (CONFIG_FOLDER holds static.ini; default 100000)
//
// Prints a table and a CSV line per section and kind of damage: two bits flipped (in two
// bytes), two bytes replaced by random ones, two bytes swapped.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "card_formats.h"
#include "card_read.h"
#include "profile.h"
#include "reader_settings.h"
#include "scripted_transport.h"
#include "temp_folder.h"
#include "uid_decoding.h"

namespace {

enum class Damage { twoBits, twoBytes, swap };

const char* damageName(Damage damage) {
    return damage == Damage::twoBits    ? "two bits flipped"
           : damage == Damage::twoBytes ? "two bytes replaced"
                                        : "two bytes swapped";
}

std::string damaged(std::string frame, Damage damage, std::mt19937& random) {
    std::uniform_int_distribution<std::size_t> at(0, frame.size() - 1);
    std::uniform_int_distribution<int> bit(0, 7);
    std::uniform_int_distribution<int> byte(0, 255);
    const std::size_t a = at(random);
    std::size_t b = at(random);
    while (b == a || (damage == Damage::swap && frame[a] == frame[b])) {
        b = at(random);
    }
    switch (damage) {
        case Damage::twoBits:
            frame[a] = static_cast<char>(frame[a] ^ (1 << bit(random)));
            frame[b] = static_cast<char>(frame[b] ^ (1 << bit(random)));
            break;
        case Damage::twoBytes:
            frame[a] = static_cast<char>(byte(random));
            frame[b] = static_cast<char>(byte(random));
            break;
        case Damage::swap:
            std::swap(frame[a], frame[b]);
            break;
    }
    return frame;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: two_damages CONFIG_FOLDER [FRAMES]\n");
        return 2;
    }
    std::ifstream in(std::string(argv[1]) + "/static.ini", std::ios::binary);
    std::ostringstream example;
    example << in.rdbuf();
    if (example.str().empty()) {
        std::fprintf(stderr, "no static.ini in %s\n", argv[1]);
        return 2;
    }
    const long frames = argc > 2 ? std::atol(argv[2]) : 100000;
    testing_support::TempFolder root;
    root.write("config/static.ini", example.str());
    kutility::setBaseFolder(root.path());
    std::printf("%-12s %-20s %10s %12s %9s\n", "section", "damage", "frames", "wrong cards",
                "wrong");
    const comid::CardFormat formats[] = {comid::CardFormat::emHex, comid::CardFormat::emHexCrLf,
                                         comid::CardFormat::binaryPoll};
    for (const comid::CardFormat format : formats) {
        const std::string section = comid::formatName(format);
        root.write("config/devices/" + section + ".ini", "[common]\nsection=" + section + "\n");
        const comid::ReaderSettings settings =
            comid::loadReaderSettings(root.file("config/devices/" + section + ".ini"));
        for (const Damage damage : {Damage::twoBits, Damage::twoBytes, Damage::swap}) {
            std::mt19937 random(static_cast<unsigned>(format) * 10U +
                                static_cast<unsigned>(damage));
            std::uniform_int_distribution<std::uint32_t> card(comid::binaryFormat(format) ? 0 : 1,
                                                              comid::largestCard(format));
            long wrong = 0;
            for (long i = 0; i < frames; ++i) {
                const std::uint32_t number = card(random);
                testing_support::ScriptedTransport comm(
                    {damaged(comid::encodeCard(format, number), damage, random)});
                std::vector<std::string> list;
                const std::string uid =
                    comid::readCard({&comm, false, std::string(), 0}, settings.rules(), list);
                wrong += !uid.empty() && uid != comid::expectedUid(number) ? 1 : 0;
            }
            std::printf("%-12s %-20s %10ld %12ld %8.3f%%\n", section.c_str(), damageName(damage),
                        frames, wrong, 100.0 * static_cast<double>(wrong) / frames);
            std::printf("csv,%s,%s,%ld,%ld\n", section.c_str(), damageName(damage), frames, wrong);
        }
    }
    return 0;
}
