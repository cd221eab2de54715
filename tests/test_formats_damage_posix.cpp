// Real reader formats through the module, with the example section as shipped (only the port
// changed): every clean frame gives the number printed on the card, and damage (a stray byte,
// a changed bit, a frame cut short, two frames glued) never gives a card that was not sent,
// nor costs a clean frame after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "card_format_print.h"
#include "card_formats.h"
#include "loaded_reader.h"
#include "program_folder.h"
#include "pty_pair.h"
#include "temp_folder.h"
#include "timeline.h"
#include "udp_peer.h"

namespace {

using comid::CardFormat;
using comid::encodeCard;
using comid::expectedUid;
using testing_support::LoadedReader;
using testing_support::PtyPair;
using testing_support::TempFolder;
using testing_support::Timeline;
using testing_support::UdpPeer;

struct Frame {
    std::string bytes;
    std::vector<std::string> cards;  // the UIDs of the cards it carries
    bool damaged;
};

enum class Damage { none, strayByte, flippedBit, cut, glued };

// One frame of each kind of damage, with clean frames between them, for random tags.
std::vector<Frame> script(CardFormat format, std::mt19937& random) {
    std::uniform_int_distribution<std::uint32_t> tag(1, 0xFFFFFFFEU);
    const auto card = [&] { return tag(random); };
    std::vector<Frame> frames;
    const auto add = [&](Damage damage) {
        const std::uint32_t a = card();
        std::string bytes = encodeCard(format, a);
        std::vector<std::string> cards{expectedUid(a)};
        switch (damage) {
            case Damage::none:
                break;
            case Damage::strayByte:
                bytes.insert(0, 1, '\x5A');
                break;
            case Damage::flippedBit:
                bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x04);
                break;
            case Damage::cut:
                bytes.resize(bytes.size() - 3);
                break;
            case Damage::glued: {
                const std::uint32_t b = card();
                bytes += encodeCard(format, b);
                cards.push_back(expectedUid(b));
                break;
            }
        }
        frames.push_back({bytes, cards, damage != Damage::none});
    };
    for (const Damage damage :
         {Damage::none, Damage::strayByte, Damage::none, Damage::flippedBit, Damage::none,
          Damage::cut, Damage::none, Damage::glued, Damage::none}) {
        add(damage);
    }
    return frames;
}

std::string exampleConfiguration() {
    std::ifstream in(kutility::programFolder() + "/config/static.ini", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The example's section `name` as another section, `renamed`, its transport lines replaced.
std::string sectionCopy(const std::string& example, const std::string& name,
                        const std::string& renamed, const std::string& transport) {
    const std::size_t begin = example.find("[" + name + "]\n");
    const std::size_t end = example.find("\n[", begin + 1);
    std::istringstream lines(example.substr(begin, end - begin));
    std::string copy = "[" + renamed + "]\n" + transport;
    for (std::string line; std::getline(lines, line);) {
        const bool transportLine = line.rfind("type=", 0) == 0 || line.rfind("port=", 0) == 0 ||
                                   line.rfind("param=", 0) == 0 || line[0] == '[';
        if (!transportLine) {
            copy += line + "\n";
        }
    }
    return copy;
}

// Every clean card read, in order, and nothing that was not sent.
void expectOnlySentCards(const std::vector<Frame>& frames, const std::vector<std::string>& read,
                         bool gluedSecondCardMayBeLost) {
    std::vector<std::string> sent;
    for (const Frame& frame : frames) {
        sent.insert(sent.end(), frame.cards.begin(), frame.cards.end());
    }
    for (const std::string& uid : read) {
        EXPECT_NE(std::find(sent.begin(), sent.end(), uid), sent.end())
            << uid << " was on no card sent";
    }
    auto next = read.begin();
    for (const Frame& frame : frames) {
        for (std::size_t i = 0; i < frame.cards.size(); ++i) {
            const bool required = !frame.damaged || (frame.cards.size() == 2 &&
                                                     !(gluedSecondCardMayBeLost && i == 1));
            const auto found = std::find(next, read.end(), frame.cards[i]);
            if (found != read.end()) {
                next = found + 1;
            } else {
                EXPECT_FALSE(required) << "the card " << frame.cards[i] << " was lost";
            }
        }
    }
}

// Reads until three calls in a row give nothing; answers the UIDs read.
std::vector<std::string> readUntilQuiet(LoadedReader& reader) {
    std::vector<std::string> read;
    for (int quiet = 0; quiet < 3;) {
        const std::string uid = reader.read();
        quiet = uid.empty() ? quiet + 1 : 0;
        if (!uid.empty()) {
            read.push_back(uid);
        }
    }
    return read;
}

class FormatDamage : public ::testing::TestWithParam<CardFormat> {
protected:
    std::mt19937 m_random{static_cast<std::mt19937::result_type>(GetParam()) + 1U};
    TempFolder m_folder;
};

// A reader that sends on its own, played from a pseudo-terminal back to back (no pause that
// would let the gap separate the frames): at once, and at 9600 baud, each byte when it would
// have arrived.
TEST_P(FormatDamage, SerialStream) {
    for (const int baud : {0, 9600}) {
        SCOPED_TRACE(baud == 0 ? "at once" : "at 9600 baud");
        const std::vector<Frame> frames = script(GetParam(), m_random);
        PtyPair device;
        testing_support::writeExampleConfig(m_folder, comid::formatName(GetParam()),
                                            device.slavePath(), 150);
        LoadedReader reader(m_folder.path());
        ASSERT_TRUE(reader.initialize());
        std::string all;
        for (const Frame& frame : frames) {
            all += frame.bytes;
        }
        std::vector<Timeline::Step> steps;
        if (baud == 0) {
            steps.push_back({Timeline::Clock::duration::zero(), [&] { device.send(all); }});
        } else {
            const auto byteTime = std::chrono::nanoseconds(10'000'000'000LL / baud);
            for (std::size_t i = 0; i < all.size(); ++i) {
                steps.push_back({byteTime * static_cast<long long>(i + 1),
                                 [&device, byte = all[i]] { device.send(std::string(1, byte)); }});
            }
        }
        Timeline sender(std::move(steps));
        const std::vector<std::string> read = readUntilQuiet(reader);
        sender.finish();
        reader.terminate();
        expectOnlySentCards(frames, read, false);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, FormatDamage,
                         ::testing::Values(CardFormat::emHex, CardFormat::emHexCrLf),
                         [](const ::testing::TestParamInfo<CardFormat>& tested) {
                             return tested.param == CardFormat::emHex ? "EmHex" : "EmHexCrLf";
                         });

class FramedSections : public ::testing::TestWithParam<CardFormat> {
protected:
    std::mt19937 m_random{static_cast<std::mt19937::result_type>(GetParam()) + 5U};
    TempFolder m_folder;
};

// Framed by a start and an end byte, a frame ends at its end byte, never at a pause: frames
// with a pause longer than the gap (25 ms) inside each, cut where it falls, still give every
// card.
TEST_P(FramedSections, APauseInsideAFrameCostsNothing) {
    PtyPair device;
    testing_support::writeExampleConfig(m_folder, comid::formatName(GetParam()), device.slavePath(),
                                        300);
    LoadedReader reader(m_folder.path());
    ASSERT_TRUE(reader.initialize());
    std::uniform_int_distribution<std::uint32_t> tag(1, 99999999);
    std::vector<Frame> frames;
    std::vector<Timeline::Step> steps;
    for (int i = 0; i < 6; ++i) {
        const std::uint32_t card = tag(m_random);
        const std::string bytes = encodeCard(GetParam(), card);
        frames.push_back({bytes, {expectedUid(card)}, false});
        const std::size_t cut = 1 + static_cast<std::size_t>(i) % (bytes.size() - 1);
        const std::chrono::milliseconds at(100 * i);
        steps.push_back({at, [&device, front = bytes.substr(0, cut)] { device.send(front); }});
        steps.push_back({at + std::chrono::milliseconds(40),
                         [&device, back = bytes.substr(cut)] { device.send(back); }});
    }
    Timeline sender(std::move(steps));
    const std::vector<std::string> read = readUntilQuiet(reader);
    sender.finish();
    reader.terminate();
    expectOnlySentCards(frames, read, false);
    EXPECT_EQ(read.size(), frames.size());
}

// A stray byte before a frame is dropped before its start byte, and a frame cut short ends at
// the next one's: neither costs a card beside it, whether the frames come back to back, at
// 9600 baud, or each after a pause longer than the gap.
TEST_P(FramedSections, AStrayByteOrACutFrameCostsNoOtherCard) {
    enum class Pace { atOnce, baud9600, pauses };
    for (const Pace pace : {Pace::atOnce, Pace::baud9600, Pace::pauses}) {
        SCOPED_TRACE(pace == Pace::atOnce     ? "at once"
                     : pace == Pace::baud9600 ? "at 9600 baud"
                                              : "60 ms apart");
        std::uniform_int_distribution<std::uint32_t> tag(1, 99999999);
        std::uniform_int_distribution<int> byte(0, 255);
        std::vector<Frame> frames;
        std::string all;
        for (int i = 0; i < 24; ++i) {
            const std::uint32_t card = tag(m_random);
            std::string bytes = encodeCard(GetParam(), card);
            const int damage = i % 4;  // clean, stray byte, clean, cut
            if (damage == 1) {
                bytes.insert(0, 1, static_cast<char>(byte(m_random)));
            } else if (damage == 3) {
                bytes.resize(1 + static_cast<std::size_t>(byte(m_random)) % (bytes.size() - 2));
            }
            frames.push_back({bytes, {expectedUid(card)}, damage != 0});
            all += bytes;
        }
        PtyPair device;
        testing_support::writeExampleConfig(m_folder, comid::formatName(GetParam()),
                                            device.slavePath(), 150);
        LoadedReader reader(m_folder.path());
        ASSERT_TRUE(reader.initialize());
        std::vector<Timeline::Step> steps;
        if (pace == Pace::atOnce) {
            steps.push_back({Timeline::Clock::duration::zero(), [&] { device.send(all); }});
        } else if (pace == Pace::baud9600) {
            for (std::size_t i = 0; i < all.size(); ++i) {
                steps.push_back({std::chrono::microseconds(1042) * static_cast<long long>(i + 1),
                                 [&device, b = all[i]] { device.send(std::string(1, b)); }});
            }
        } else {
            for (std::size_t i = 0; i < frames.size(); ++i) {
                steps.push_back({std::chrono::milliseconds(60) * static_cast<long long>(i),
                                 [&device, b = frames[i].bytes] { device.send(b); }});
            }
        }
        Timeline sender(std::move(steps));
        const std::vector<std::string> read = readUntilQuiet(reader);
        sender.finish();
        reader.terminate();
        expectOnlySentCards(frames, read, false);
    }
}

INSTANTIATE_TEST_SUITE_P(StartAndEnd, FramedSections,
                         ::testing::Values(CardFormat::stx, CardFormat::emHex,
                                           CardFormat::emHexCrLf),
                         [](const ::testing::TestParamInfo<CardFormat>& tested) {
                             return tested.param == CardFormat::stx     ? "Stx"
                                    : tested.param == CardFormat::emHex ? "EmHex"
                                                                        : "EmHexCrLf";
                         });

// The polled reader answers each read command with the next frame of the script.
TEST(PolledFormatDamage, BinaryPoll) {
    std::mt19937 random(7);
    const std::vector<Frame> frames = script(CardFormat::binaryPoll, random);
    PtyPair device;
    TempFolder folder;
    testing_support::writeExampleConfig(folder, "binary-poll", device.slavePath(), 300);
    LoadedReader reader(folder.path());
    ASSERT_TRUE(reader.initialize());
    std::atomic<bool> done{false};
    Timeline answering(std::chrono::milliseconds(0), [&] {
        std::string heard;
        for (const Frame& frame : frames) {
            while (heard.find("\x02\x52\x03") == std::string::npos && !done) {
                heard += device.receive(5);
            }
            heard.erase(0, heard.find("\x02\x52\x03") + 3);
            device.send(frame.bytes);
        }
    });
    std::vector<std::string> read;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::string uid = reader.read();
        if (!uid.empty()) {
            read.push_back(uid);
        }
    }
    done = true;
    answering.finish();
    reader.terminate();
    // Each command drops what is pending first: the second of two glued answers is a late
    // one, never taken for the next card.
    expectOnlySentCards(frames, read, true);
}

// Over UDP the section's checks and number rules hold just the same: only the transport
// lines change.
TEST(UdpFormatDamage, EmHexDatagrams) {
    std::mt19937 random(11);
    const std::vector<Frame> frames = script(CardFormat::emHex, random);
    const std::uint16_t port = testing_support::freeUdpPort();
    TempFolder folder;
    const std::string example = exampleConfiguration();
    folder.write("config/static.ini",
                 example + "\n" +
                     sectionCopy(example, "em-hex", "em-hex-udp",
                                 "type=udp\nport=127.0.0.1:" + std::to_string(port) +
                                     "\nparam=127.0.0.1\n"));
    folder.write("config/devices/hardware_COMID.ini", "[common]\nsection=em-hex-udp\n");
    LoadedReader reader(folder.path());
    ASSERT_TRUE(reader.initialize());
    UdpPeer device;
    std::vector<std::string> read;
    for (const Frame& frame : frames) {
        device.sendTo("127.0.0.1", port, frame.bytes);
        const std::string uid = reader.read();
        if (!uid.empty()) {
            read.push_back(uid);
        }
    }
    reader.terminate();
    // One datagram is one message: of two frames glued into one, the first is read.
    expectOnlySentCards(frames, read, true);
}

}  // namespace
