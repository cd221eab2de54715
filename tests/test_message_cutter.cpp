// Where serial messages begin and end, in-process: the rule both platforms' transports use,
// fed by a scripted line on a clock of the test's own, read by the same loop as the transport.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "com_communicator.h"
#include "message_cutter.h"

namespace {

using kutility::MessageCutter;
using Clock = MessageCutter::Clock;
using std::chrono::milliseconds;
using Step = MessageCutter::Step;

// Bytes that arrive at given times (milliseconds from the start).
struct Piece {
    int atMs;
    std::string bytes;
};

// What the reads gave: each message, and the bytes dropped for each reason.
struct Outcome {
    std::vector<std::string> messages;
    std::map<std::string, std::size_t> dropped;
    int reads = 0;
    milliseconds lastReadTook{0};
    milliseconds longestRead{0};
};

// The device side: a read takes everything that has arrived, or waits (on the test's clock)
// for the next piece, the deadline or the interrupt, whichever is first.
class ScriptedLine {
public:
    ScriptedLine(std::vector<Piece> pieces, int interruptAtMs)
        : m_pieces(std::move(pieces)), m_interruptAt(at(interruptAtMs)) {}

    Clock::time_point now() const { return m_now; }
    bool drained() const { return m_next == m_pieces.size() && m_partial.empty(); }

    enum class End { bytes, deadline, interrupted };
    End wait(char* into, std::size_t room, Clock::time_point deadline, std::size_t& count) {
        count = 0;
        absorb();
        if (m_partial.empty()) {
            if (m_now >= m_interruptAt) {
                return End::interrupted;
            }
            const Clock::time_point stop = std::min(deadline, m_interruptAt);
            if (m_next == m_pieces.size() || at(m_pieces[m_next].atMs) > stop) {
                m_now = std::max(m_now, stop);
                return m_now >= m_interruptAt ? End::interrupted : End::deadline;
            }
            m_now = std::max(m_now, at(m_pieces[m_next].atMs));
            absorb();
        }
        count = std::min(room, m_partial.size());
        m_partial.copy(into, count);
        m_partial.erase(0, count);
        return End::bytes;
    }

private:
    Clock::time_point at(int ms) const { return m_start + milliseconds(ms); }
    // Everything that has arrived by now, as one read of the OS takes it.
    void absorb() {
        while (m_next < m_pieces.size() && at(m_pieces[m_next].atMs) <= m_now) {
            m_partial += m_pieces[m_next++].bytes;
        }
    }

    std::vector<Piece> m_pieces;
    std::size_t m_next = 0;
    std::string m_partial;  // arrived, not taken yet
    Clock::time_point m_start{};
    Clock::time_point m_now{};
    Clock::time_point m_interruptAt;
};

constexpr int kNever = 1 << 30;

// Reads as COMCommunicator::read does, until the line has nothing more to give; `longest` is
// the longest message the reader expects.
Outcome readAll(const std::string& param, std::vector<Piece> pieces, int timeoutMs = 200,
                int interruptAtMs = kNever, int longest = MsgBuffer::kCapacity) {
    kutility::SerialSettings settings;
    std::string error;
    EXPECT_TRUE(kutility::parseSerialSettings(param, settings, &error)) << error;
    Outcome out;
    MessageCutter cutter(
        [&out](const char* why, const char*, std::size_t count) { out.dropped[why] += count; });
    cutter.reset(settings);
    cutter.setLongestMessage(longest);
    ScriptedLine line(std::move(pieces), interruptAtMs);
    for (int empty = 0; empty < 2 && out.reads < 1000; ++out.reads) {
        const Clock::time_point began = line.now();
        Step step = cutter.begin(began, timeoutMs);
        while (step == Step::wait) {
            EXPECT_GE(cutter.room(), 1U);
            std::size_t count = 0;
            switch (line.wait(cutter.space(), cutter.room(), cutter.deadline(), count)) {
                case ScriptedLine::End::bytes:
                    step = cutter.arrived(count, line.now());
                    break;
                case ScriptedLine::End::deadline:
                    step = cutter.silence(line.now());
                    break;
                case ScriptedLine::End::interrupted:
                    step = cutter.interrupted();
                    break;
            }
        }
        out.lastReadTook = std::chrono::duration_cast<milliseconds>(line.now() - began);
        out.longestRead = std::max(out.longestRead, out.lastReadTook);
        if (step == Step::message) {
            out.messages.emplace_back(cutter.message(), cutter.messageLength());
            empty = 0;
        } else if (line.drained()) {
            ++empty;  // and once more, for what may still be kept
        }
    }
    return out;
}

std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) {
        s.push_back(static_cast<char>(v));
    }
    return s;
}

struct SplitCase {
    const char* what;
    std::string param;
    std::string stream;
    std::vector<std::string> messages;
    std::map<std::string, std::size_t> dropped;
};

void PrintTo(const SplitCase& c, std::ostream* out) {
    *out << c.what;
}

class CutAtEverySplit : public ::testing::TestWithParam<SplitCase> {};

// However the stream is cut into pieces (each a millisecond after the last, well within the
// gap), the same messages come out and the same bytes are dropped.
TEST_P(CutAtEverySplit, GivesTheSameMessages) {
    const SplitCase& c = GetParam();
    const std::size_t n = c.stream.size();
    auto check = [&](const std::vector<std::size_t>& cuts) {
        std::vector<Piece> pieces;
        std::size_t from = 0;
        for (std::size_t i = 0; i <= cuts.size(); ++i) {
            const std::size_t to = i < cuts.size() ? cuts[i] : n;
            pieces.push_back({static_cast<int>(i), c.stream.substr(from, to - from)});
            from = to;
        }
        std::string where;
        for (std::size_t cut : cuts) {
            where += " " + std::to_string(cut);
        }
        SCOPED_TRACE("cut at" + where);
        const Outcome out = readAll(c.param, pieces);
        EXPECT_EQ(out.messages, c.messages);
        EXPECT_EQ(out.dropped, c.dropped);
    };
    check({});
    for (std::size_t i = 1; i < n; ++i) {
        for (std::size_t j = i; j < n; ++j) {
            check(i == j ? std::vector<std::size_t>{i} : std::vector<std::size_t>{i, j});
        }
    }
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < n; ++i) {
        everyByte.push_back(i);
    }
    check(everyByte);
}

const std::string kBeforeStart = kutility::drop_reason::kBeforeStart;
const std::string kRestarted = kutility::drop_reason::kRestarted;

INSTANTIATE_TEST_SUITE_P(
    Table, CutAtEverySplit,
    ::testing::Values(
        SplitCase{"gap alone: one message", "", "0012345678\r\n", {"0012345678\r\n"}, {}},
        SplitCase{"end byte", "end=0A", "AB\nCD\nEF\n", {"AB\n", "CD\n", "EF\n"}, {}},
        SplitCase{"end byte, a tail ended by the gap", "end=0A", "AB\nCD", {"AB\n", "CD"}, {}},
        SplitCase{"length", "len=4", "ABCDEFGH", {"ABCD", "EFGH"}, {}},
        SplitCase{"end byte or length, whichever first",
                  "end=03,len=5",
                  "\x02"
                  "1\x03\x02"
                  "3456",
                  {"\x02"
                   "1\x03",
                   "\x02"
                   "3456"},
                  {}},
        SplitCase{"the bytes kept for the next message stay out of this one",
                  "end=03",
                  bytes({0x02, 0x00, 0x03, 0xAA, 0xBB, 0xCC, 0xDD, 0x03}),
                  {bytes({0x02, 0x00, 0x03}), bytes({0xAA, 0xBB, 0xCC, 0xDD, 0x03})},
                  {}},
        SplitCase{"start and end: noise before the start is dropped",
                  "start=02,end=03",
                  "xy\x02"
                  "AB\x03z\x02"
                  "CD\x03",
                  {"\x02"
                   "AB\x03",
                   "\x02"
                   "CD\x03"},
                  {{kBeforeStart, 3}}},
        SplitCase{"start and end: a frame cut short costs only itself",
                  "start=02,end=03",
                  "\x02"
                  "12\x02"
                  "34\x03\x02"
                  "56\x03",
                  {"\x02"
                   "34\x03",
                   "\x02"
                   "56\x03"},
                  {{kRestarted, 3}}},
        SplitCase{"start and end: the end byte right behind a restart",
                  "start=02,end=03",
                  "\x02"
                  "1\x02\x03",
                  {"\x02\x03"},
                  {{kRestarted, 2}}},
        SplitCase{"start alone: from the start byte to the gap",
                  "start=02",
                  "zz\x02"
                  "hel\x02lo",
                  {"\x02"
                   "hel\x02lo"},
                  {{kBeforeStart, 2}}},
        // A stray byte before a record: today it would shift every later record by one.
        SplitCase{"start and length: a stray byte costs nothing after it",
                  "start=AA,len=4",
                  bytes({0x55, 0xAA, 0x01, 0x02, 0x03, 0xAA, 0x04, 0x05, 0x06}),
                  {bytes({0xAA, 0x01, 0x02, 0x03}), bytes({0xAA, 0x04, 0x05, 0x06})},
                  {{kBeforeStart, 1}}},
        SplitCase{"start and length: a start byte inside a record is data",
                  "start=AA,len=4",
                  bytes({0xAA, 0xAA, 0x01, 0xAA, 0xAA, 0x02, 0xAA, 0x03}),
                  {bytes({0xAA, 0xAA, 0x01, 0xAA}), bytes({0xAA, 0x02, 0xAA, 0x03})},
                  {}}));

// Timing: the time-out, the gap, the bound and the interrupt, each on a line whose times the
// test sets.
TEST(MessageCutter, WaitsForTheFirstByteUntilTheTimeOutOnly) {
    const Outcome silent = readAll("", {}, 200);
    EXPECT_TRUE(silent.messages.empty());
    EXPECT_EQ(silent.lastReadTook, milliseconds(200));

    // A message that starts just before the time-out is not cut by it.
    const Outcome late = readAll("", {{190, "12"}, {210, "34"}, {230, "56"}}, 200);
    EXPECT_EQ(late.messages, std::vector<std::string>{"123456"});

    // Noise before a start byte never begins a message: the read ends at its time-out.
    const Outcome noise = readAll("start=02,end=03", {{0, "ab"}, {100, "cd"}, {250, "ef"}}, 200);
    EXPECT_TRUE(noise.messages.empty());
    EXPECT_EQ(noise.dropped.at(kBeforeStart), 6U);
}

TEST(MessageCutter, SilenceLongerThanTheGapEndsAMessage) {
    const Outcome out = readAll("gap=30", {{0, "AB"}, {20, "CD"}, {80, "EF"}}, 200);
    EXPECT_EQ(out.messages, (std::vector<std::string>{"ABCD", "EF"}));
}

// One character every `everyMs`, from `fromMs` on, `count` of them (the text repeated).
std::vector<Piece> paced(const std::string& text, int everyMs, int count, int fromMs = 0) {
    std::vector<Piece> pieces;
    pieces.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        pieces.push_back({fromMs + i * everyMs, std::string(1, text[i % text.size()])});
    }
    return pieces;
}

// How long a read may last is one rule: the time-out for the first byte, then the time the
// longest expected message takes with its characters a gap apart, one more allowed for. Over
// line speeds, time-outs and pacings: a message that long, its characters within the gap of
// each other, always comes whole; a line that goes on chattering ends every read within the
// limit, with nothing; a message twice that long, paced just under the gap, is cut off there.
struct LimitCase {
    int baud;
    int timeoutMs;
};

void PrintTo(const LimitCase& c, std::ostream* out) {
    *out << c.baud << " baud, time-out " << c.timeoutMs << " ms";
}

class ReadLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ReadLimit, DeliversEveryHealthyMessageAndStopsChatterWithinIt) {
    const LimitCase& c = GetParam();
    const std::string card = "0012345678\r\n";
    const int longest = static_cast<int>(card.size());
    for (const int gapMs : {25, 60}) {
        const std::string param = std::to_string(c.baud) + ",gap=" + std::to_string(gapMs);
        kutility::SerialSettings settings;
        ASSERT_TRUE(kutility::parseSerialSettings(param, settings));
        const long long limitMs = settings.readLimitMicros(c.timeoutMs, longest) / 1000 + 1;
        const int characterMs = (settings.characterMicros() + 999) / 1000;
        for (const int everyMs : {std::max(characterMs, 1), gapMs / 2, gapMs - 1}) {
            SCOPED_TRACE(param + ", a character every " + std::to_string(everyMs) + " ms");
            for (const std::string& framing : {std::string(), std::string(",end=0A")}) {
                const Outcome healthy = readAll(param + framing, paced(card, everyMs, longest),
                                                c.timeoutMs, kNever, longest);
                EXPECT_EQ(healthy.messages, std::vector<std::string>{card}) << framing;
                EXPECT_LE(healthy.longestRead.count(), limitMs) << framing;
            }
            const int chatterFor = static_cast<int>(3 * limitMs / everyMs) + 1;  // 3 limits
            const Outcome chatter =
                readAll(param, paced("x", everyMs, chatterFor), c.timeoutMs, kNever, longest);
            EXPECT_TRUE(chatter.messages.empty());
            EXPECT_LE(chatter.longestRead.count(), limitMs);
            EXPECT_GT(chatter.dropped.at(kutility::drop_reason::kBounded), 0U);
            if (everyMs == gapMs - 1) {
                const Outcome tooLong =
                    readAll(param, paced(card, everyMs, 2 * longest), c.timeoutMs, kNever, longest);
                EXPECT_TRUE(tooLong.messages.empty());
                EXPECT_LE(tooLong.longestRead.count(), limitMs);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SpeedsAndTimeOuts, ReadLimit,
                         ::testing::Values(LimitCase{1200, 200}, LimitCase{9600, 0},
                                           LimitCase{9600, 200}, LimitCase{115200, 30},
                                           LimitCase{115200, 2000}, LimitCase{1000000, 200}));

// Until the reader says how long its messages are, the limit is a full buffer's: a slow
// message of any length that fits is delivered.
TEST(MessageCutter, WithoutALongestMessageAFullBufferIsAllowedFor) {
    const std::string text(300, '7');
    const Outcome out = readAll("115200", paced(text, 20, 300), 30);
    EXPECT_EQ(out.messages, std::vector<std::string>{text});
}

// With a start and an end byte, the frame's own bytes end it, never a pause: a pause inside a
// frame keeps it whole, and a frame cut short ends at the next start byte or, with none
// coming, at the read's limit.
TEST(MessageCutter, WithStartAndEndTheGapEndsNoFrame) {
    const std::string param = "9600,start=02,end=03";  // the gap stays the default 25 ms
    const std::string frame =
        "\x02"
        "0A0096D3E1AE\x03";
    const std::string front = frame.substr(0, 5);
    const std::string back = frame.substr(5);

    const Outcome paused = readAll(param, {{0, front}, {40, back}, {100, front}, {300, back}});
    EXPECT_EQ(paused.messages, (std::vector<std::string>{frame, frame}));

    const Outcome cut = readAll(param, {{0, front}, {60, frame}}, 200, kNever, 16);
    EXPECT_EQ(cut.messages, std::vector<std::string>{frame});
    EXPECT_EQ(cut.dropped.at(kRestarted), front.size());

    kutility::SerialSettings settings;
    ASSERT_TRUE(kutility::parseSerialSettings(param, settings));
    const Outcome alone = readAll(param, {{0, front}}, 200, kNever, 16);
    EXPECT_TRUE(alone.messages.empty());
    EXPECT_EQ(alone.dropped.at(kutility::drop_reason::kBounded), front.size());
    EXPECT_LE(alone.longestRead.count(), settings.messageMicros(16) / 1000 + 1);
}

// A caller's end cuts a read short: nothing is waited for past it, and a message still going
// then is dropped.
TEST(MessageCutter, EndsAReadByTheEndItsCallerSets) {
    kutility::SerialSettings settings;
    ASSERT_TRUE(kutility::parseSerialSettings("end=0A", settings));
    MessageCutter cutter;
    cutter.reset(settings);
    const Clock::time_point t0{};
    const Clock::time_point end = t0 + milliseconds(50);
    ASSERT_EQ(cutter.begin(t0, 200, end), Step::wait);
    EXPECT_EQ(cutter.deadline(), end);
    cutter.space()[0] = '1';
    ASSERT_EQ(cutter.arrived(1, t0 + milliseconds(40)), Step::wait);
    EXPECT_EQ(cutter.deadline(), end);
    EXPECT_EQ(cutter.silence(end), Step::nothing);
}

TEST(MessageCutter, AnInterruptedMessageIsDroppedAWholeOneIsNot) {
    // Interrupted in the gap after "00123": no card.
    const Outcome cut = readAll("gap=50", {{0, "00123"}}, 1000, 20);
    EXPECT_TRUE(cut.messages.empty());
    EXPECT_EQ(cut.dropped.at(kutility::drop_reason::kInterrupted), 5U);

    // A message that ended before the interrupt is delivered, even when it is taken after.
    const Outcome whole = readAll("end=0A", {{0, "AB\nCD\n"}}, 1000, 0);
    EXPECT_EQ(whole.messages, (std::vector<std::string>{"AB\n", "CD\n"}));
}

TEST(MessageCutter, AsksForWholeRecordsOnlyWithALengthAlone) {
    const struct {
        const char* param;
        std::size_t idle;  // while no message is in progress
    } cases[] = {{"len=8", 8}, {"start=AA,len=8", 8}, {"len=8,end=55", 1}, {"end=0A", 1}, {"", 1}};
    for (const auto& c : cases) {
        kutility::SerialSettings settings;
        ASSERT_TRUE(kutility::parseSerialSettings(c.param, settings)) << c.param;
        MessageCutter cutter;
        cutter.reset(settings);
        const Clock::time_point t0{};
        ASSERT_EQ(cutter.begin(t0, 200), Step::wait);
        EXPECT_EQ(cutter.wakeAfter(), c.idle) << c.param;
        cutter.space()[0] = static_cast<char>(0xAA);
        ASSERT_EQ(cutter.arrived(1, t0), Step::wait);
        EXPECT_EQ(cutter.wakeAfter(), 1U) << c.param << ": a message in progress";
    }
}

TEST(MessageCutter, DiscardingDropsWhatWasKept) {
    kutility::SerialSettings settings;
    ASSERT_TRUE(kutility::parseSerialSettings("end=0A", settings));
    MessageCutter cutter;
    cutter.reset(settings);
    const Clock::time_point t0{};
    ASSERT_EQ(cutter.begin(t0, 200), Step::wait);
    const std::string in = "A\nBC";
    in.copy(cutter.space(), in.size());
    ASSERT_EQ(cutter.arrived(in.size(), t0), Step::message);
    EXPECT_EQ(cutter.discardKept(), 2U);
    EXPECT_EQ(cutter.begin(t0, 200), Step::wait);
    EXPECT_EQ(cutter.room(), static_cast<std::size_t>(MsgBuffer::kCapacity));
}

}  // namespace
