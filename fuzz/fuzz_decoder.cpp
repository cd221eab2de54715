// readUID on a scripted transport: the input chooses the reader's settings and the chunks the
// device delivers; every answer is checked against a model of the decoding rules and against
// the invariants that hold whatever the settings.
//
// Input, front to back (fuzz_input.h: numbers are little-endian, missing bytes are 0):
//   byte    flags: 1 max-length, 2 fix-length, 4 effstr-begin, 8 effstr-end, 16 end-by-enter,
//           32 is-bcd, 64 a read command follows, 128 the transport may misreport lengths
//   5 x i32 max-length, min-length, fix-length, effstr-begin, effstr-end (0 where the flag is
//           clear; min-length always)
//   byte    number-serials: low 4 bits the count, bit 4 a UDP transport; then count x i32
//   byte    pos-values: low 3 bits the count; then count x (i32 position, i32 value)
//   [byte n, n bytes]  the read command, with flag 64
//   chunks to the end, one per read:
//     byte  bits 0-1 the answer of read: 0 the byte count, 1 nothing (0), 2 failure (-1),
//           3 one, whatever the count; bit 2 fill (one byte repeated count times);
//           bits 4-5 with flag 128, the length the buffer claims: as is, -1, 4096, INT_MAX
//     u16   count, then the bytes (or the one fill byte)
#include <climits>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "card_read.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "profile.h"
#include "reader_settings.h"
#include "scripted_transport.h"
#include "temp_folder.h"

namespace {

using comid::ReaderSettings;
using fuzzing::Input;
using fuzzing::printable;
using testing_support::Chunk;
using testing_support::ScriptedTransport;
using testing_support::TempFolder;

constexpr int kAsIs = INT_MIN;  // the buffer's length is the count of bytes delivered

struct Case {
    ReaderSettings settings;
    bool bcd = false;
    std::vector<Chunk> chunks;
    std::vector<int> claims;  // per chunk: kAsIs or the length the buffer claims
};

Case parse(Input& in) {
    Case c;
    const std::uint8_t flags = in.byte();
    ReaderSettings& s = c.settings;
    const std::int32_t maxLength = in.i32();
    s.minLength = in.i32();
    const std::int32_t fixLength = in.i32();
    const std::int32_t effBegin = in.i32();
    const std::int32_t effEnd = in.i32();
    s.maxLength = (flags & 1) != 0 ? maxLength : 0;
    s.fixLength = (flags & 2) != 0 ? fixLength : 0;
    s.effBegin = (flags & 4) != 0 ? effBegin : 0;
    s.effEnd = (flags & 8) != 0 ? effEnd : 0;
    s.endByEnter = (flags & 16) != 0 ? 1 : 0;
    c.bcd = (flags & 32) != 0;
    const bool misreport = (flags & 128) != 0;

    const std::uint8_t serials = in.byte();
    s.type = (serials & 0x10) != 0 ? "udp" : "com";
    for (int i = 0; i < (serials & 0x0F); ++i) {
        // Refused ones too: the decoder must cope with them.
        s.positions.accepted.push_back(in.i32());
    }
    const int pairs = in.byte() & 0x07;
    for (int i = 0; i < pairs; ++i) {
        const std::int32_t position = in.i32();
        s.posValues.emplace(position, in.i32());
    }
    if ((flags & 64) != 0) {
        s.readCmd = in.bytes(in.byte());
    }
    s.timeout = 200;

    while (!in.empty()) {
        const std::uint8_t kind = in.byte();
        const std::uint16_t count = in.u16();
        std::string bytes =
            (kind & 4) != 0 ? std::string(count, static_cast<char>(in.byte())) : in.bytes(count);
        static const int kAnswers[] = {0, 0, -1, 1};
        const int answer = (kind & 3) == 0 ? static_cast<int>(bytes.size()) : kAnswers[kind & 3];
        c.chunks.emplace_back(std::move(bytes), answer);
        static const int kClaims[] = {kAsIs, -1, 4096, INT_MAX};
        c.claims.push_back(misreport ? kClaims[(kind >> 4) & 3] : kAsIs);
    }
    return c;
}

// The scripted transport, with buffers that may claim another length than they hold.
class Misreporting : public ScriptedTransport {
public:
    explicit Misreporting(const Case& c) : ScriptedTransport(c.chunks), m_claims(c.claims) {}

    int read(MsgBuffer& buffer, int timeoutMs) override {
        const std::size_t index = timeouts.size();
        const int answer = ScriptedTransport::read(buffer, timeoutMs);
        if (index < m_claims.size() && m_claims[index] != kAsIs) {
            buffer.length = m_claims[index];
        }
        return answer;
    }

private:
    std::vector<int> m_claims;
};

// What a scripted read leaves in a fresh buffer: its bytes, zeros behind them, and the length.
struct Delivered {
    int answer = 0;
    std::string data;  // the whole data area
    int length = 0;    // the valid bytes, whatever the buffer claims
};

class Model {
public:
    explicit Model(const Case& c) : m_case(c) {}

    std::string uid() {
        const ReaderSettings& s = m_case.settings;
        Delivered first = next();
        if (first.answer < 1) {
            return std::string();
        }
        if (s.maxLength != 0 && first.length > s.maxLength) {
            return std::string();
        }
        m_data = first.data;
        m_length = first.length;
        if (s.maxLength != 0 && s.fixLength == 0) {
            return binary();
        }
        std::string text;
        if (s.effBegin != 0 || s.effEnd != 0) {
            text = effectiveRange();
        } else if (s.endByEnter != 0) {
            text = lineEnd();
        } else {
            text = this->text();
        }
        return normalised(text);
    }

    int reads() const { return static_cast<int>(m_next); }
    bool binaryMode() const {
        return m_case.settings.maxLength != 0 && m_case.settings.fixLength == 0;
    }
    bool effectiveRangePath() const {
        return !binaryMode() && (m_case.settings.effBegin != 0 || m_case.settings.effEnd != 0);
    }
    bool lineEndPath() const {
        return !binaryMode() && !effectiveRangePath() && m_case.settings.endByEnter != 0;
    }

private:
    Delivered next() {
        Delivered d;
        d.data.assign(MsgBuffer::kCapacity, '\0');
        if (m_next >= m_case.chunks.size()) {
            ++m_next;
            return d;  // the script is over: nothing arrives
        }
        const Chunk& chunk = m_case.chunks[m_next];
        const int claim = m_case.claims[m_next];
        ++m_next;
        const int held =
            static_cast<int>(std::min<std::size_t>(chunk.bytes.size(), MsgBuffer::kCapacity));
        d.data.replace(0, static_cast<std::size_t>(held), chunk.bytes, 0,
                       static_cast<std::size_t>(held));
        d.answer = chunk.answer;
        const int length = claim == kAsIs ? held : claim;
        d.length = length < 0 ? 0 : (length > MsgBuffer::kCapacity ? MsgBuffer::kCapacity : length);
        return d;
    }

    std::string binary() const {
        const ReaderSettings& s = m_case.settings;
        if (m_length < s.minLength) {
            return std::string();
        }
        std::uint32_t number = 0;
        for (const int position : s.positions.accepted) {
            if (position < 0 || position >= MsgBuffer::kCapacity) {
                return std::string();
            }
            const auto byte = static_cast<std::uint8_t>(m_data[static_cast<std::size_t>(position)]);
            if (m_case.bcd) {
                number = number * 100U + static_cast<std::uint32_t>(byte / 16) * 10U + byte % 16;
            } else {
                number = (number << 8) | byte;
            }
        }
        char digits[16];
        std::snprintf(digits, sizeof digits, "%010u", number);
        return digits;
    }

    std::string text() const {
        const std::string valid = m_data.substr(0, static_cast<std::size_t>(m_length));
        return valid.substr(0, valid.find('\0'));
    }

    // A further read appended: the bytes it brought, or -1 when it answered below 1 or would
    // overflow the message.
    int further() {
        const Delivered d = next();
        if (d.answer < 1 || d.length > MsgBuffer::kCapacity - m_length) {
            return -1;
        }
        m_data.replace(static_cast<std::size_t>(m_length), static_cast<std::size_t>(d.length),
                       d.data, 0, static_cast<std::size_t>(d.length));
        m_length += d.length;
        return d.length;
    }

    std::string effectiveRange() {
        const ReaderSettings& s = m_case.settings;
        std::string t = text();
        for (int counter = 0; counter < 3; ++counter) {
            const auto length = static_cast<std::uint32_t>(t.size());
            const auto fix = static_cast<std::uint32_t>(s.fixLength);
            if (length >= static_cast<std::uint32_t>(s.effBegin) &&
                (fix == 0 || length % fix == 0)) {
                break;
            }
            if (t.empty()) {
                break;
            }
            if (further() < 0) {
                return std::string();
            }
            t = text();
        }
        for (const auto& [position, value] : s.posValues) {
            const auto at = static_cast<std::uint32_t>(position);
            if (at >= t.size() || static_cast<signed char>(t[at]) != value) {
                return std::string();
            }
        }
        const auto begin = static_cast<std::uint32_t>(s.effBegin);
        if (begin >= t.size()) {
            return std::string();
        }
        return t.substr(begin, static_cast<std::uint32_t>(s.effEnd) - begin);
    }

    std::string lineEnd() {
        std::string t = text();
        while (!t.empty() && t.back() != '\r' && t.back() != '\n') {
            // Nothing behind a zero byte can end the line; a read bringing no byte ends it too.
            if (t.size() < static_cast<std::size_t>(m_length) || further() <= 0) {
                return std::string();
            }
            t = text();
        }
        return t;
    }

    static std::string normalised(const std::string& text) {
        const std::size_t first = text.find_first_not_of(" \r\n\t");
        if (first == std::string::npos) {
            return std::string();
        }
        const std::string t = text.substr(first, text.find_last_not_of(" \r\n\t") - first + 1);
        bool digits = true;
        std::uint64_t value = 0;
        for (const char c : t) {
            if (c < 0x21 || c > 0x7E) {
                return std::string();  // noise
            }
            if (c < '0' || c > '9') {
                digits = false;
            } else if (value <= 0xFFFFFFFFULL) {
                value = value * 10 + static_cast<std::uint64_t>(c - '0');
            }
        }
        if (!digits || value >= 0xFFFFFFFFULL) {
            return t;  // the reader's own token, passed on
        }
        if (value == 0) {
            return std::string();
        }
        char out[16];
        std::snprintf(out, sizeof out, "%010u", static_cast<unsigned>(value));
        return out;
    }

    const Case& m_case;
    std::size_t m_next = 0;
    std::string m_data;
    int m_length = 0;
};

bool allDigits(const std::string& text) {
    return text.find_first_not_of("0123456789") == std::string::npos;
}

bool oneToken(const std::string& text) {
    for (const char c : text) {
        if (c < 0x21 || c > 0x7E) {
            return false;
        }
    }
    return !text.empty();
}

// Bytes delivered by every read but the last: what the message had to hold.
int heldBeforeLast(const Case& c, int reads) {
    int total = 0;
    for (int i = 0; i + 1 < reads && i < static_cast<int>(c.chunks.size()); ++i) {
        const int held =
            static_cast<int>(std::min<std::size_t>(c.chunks[i].bytes.size(), MsgBuffer::kCapacity));
        const int claim = c.claims[i] == kAsIs ? held : c.claims[i];
        total += claim < 0 ? 0 : (claim > MsgBuffer::kCapacity ? MsgBuffer::kCapacity : claim);
    }
    return total;
}

// "is-bcd" comes from .\config\static.ini under the base folder: one folder for each answer.
struct BcdFolders {
    TempFolder plain;
    TempFolder bcd;
    BcdFolders() {
        plain.write("config/static.ini", "[comid]\nis-bcd=0\n");
        bcd.write("config/static.ini", "[comid]\nis-bcd=1\n");
    }
};

BcdFolders* g_folders = nullptr;

void run(const Case& c) {
    Misreporting comm(c);
    const ReaderSettings& s = c.settings;
    const ReaderSettings settingsBefore = s;

    const std::vector<std::string> before{"left", "by", "caller"};
    std::vector<std::string> list = before;
    const std::string uid =
        comid::readCard({&comm, s.serial(), s.readCmd, s.timeout}, s.rules(), list);

    Model model(c);
    const std::string expected = model.uid();
    FUZZ_CHECK(uid == expected,
               "uid \"" + printable(uid) + "\", the rules give \"" + printable(expected) + "\"");
    FUZZ_CHECK(comm.reads() == model.reads(), "reads " + std::to_string(comm.reads()) +
                                                  ", the rules make " +
                                                  std::to_string(model.reads()));

    if (uid.empty()) {
        FUZZ_CHECK(list == before, "an empty UID changed the caller's list");
    } else {
        FUZZ_CHECK(list.size() == 10, "list of " + std::to_string(list.size()) + " entries");
        for (std::size_t i = 0; i < list.size(); ++i) {
            FUZZ_CHECK(list[i] == (i == 4 ? uid : std::string()),
                       "entry " + std::to_string(i) + " is \"" + printable(list[i]) + "\"");
        }
        if (model.binaryMode()) {
            FUZZ_CHECK(uid.size() == 10 && allDigits(uid), "binary UID \"" + printable(uid) + "\"");
        } else {
            FUZZ_CHECK((uid.size() == 10 && allDigits(uid)) || oneToken(uid),
                       "text UID \"" + printable(uid) + "\"");
            FUZZ_CHECK(uid.size() <= static_cast<std::size_t>(MsgBuffer::kCapacity),
                       "UID longer than a message");
        }
    }

    if (model.effectiveRangePath()) {
        FUZZ_CHECK(comm.reads() >= 1 && comm.reads() <= 4, std::to_string(comm.reads()) + " reads");
    } else if (model.lineEndPath()) {
        FUZZ_CHECK(heldBeforeLast(c, comm.reads()) <= MsgBuffer::kCapacity,
                   "the line-end path went on past a full message");
    } else {
        FUZZ_CHECK(comm.reads() == 1, std::to_string(comm.reads()) + " reads");
    }
    for (const int timeout : comm.timeouts) {
        FUZZ_CHECK(timeout == c.settings.timeout, "a read with another time-out");
    }

    // A card read changes no setting of the reader.
    const ReaderSettings& was = settingsBefore;
    FUZZ_CHECK(was.maxLength == s.maxLength && was.minLength == s.minLength &&
                   was.fixLength == s.fixLength && was.effBegin == s.effBegin &&
                   was.effEnd == s.effEnd && was.endByEnter == s.endByEnter &&
                   was.positions.accepted == s.positions.accepted && was.posValues == s.posValues &&
                   was.readCmd == s.readCmd && was.timeout == s.timeout,
               "a card read changed a setting");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_folders = new BcdFolders();  // removed again at exit
    std::atexit([] { delete g_folders; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const Case c = parse(in);
    static int s_bcd = -1;
    if (s_bcd != static_cast<int>(c.bcd)) {
        kutility::setBaseFolder(c.bcd ? g_folders->bcd.path() : g_folders->plain.path());
        s_bcd = static_cast<int>(c.bcd);
    }
    run(c);
    return 0;
}
