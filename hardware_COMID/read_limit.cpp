#include "read_limit.h"

#include <algorithm>

#include "com_communicator.h"
#include "reader_mode.h"

namespace comid {

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Room for a line end or blanks around a number whose length is set.
constexpr int kAroundNumber = 2;

// The number length the rules set, or 0.
int numberLengthOf(const FrameRules& frame) {
    const int exact = std::max(frame.numberLength, 0);
    const int longest = std::max(frame.numberMaxLength, 0);
    if (exact > 0 && longest > 0) {
        return std::min(exact, longest);
    }
    return std::max(exact, longest);
}

// The first position behind every byte the frame's checks look at.
long long checkedEnd(const RecordRules& rules) {
    long long end = 0;
    if (!rules.posValues.empty()) {
        end = std::max(end, rules.posValues.rbegin()->first + 1LL);
    }
    if (rules.frame.check != FrameCheck::none) {
        end = std::max(end, rules.frame.checkAt + (rules.frame.checkHex ? 2LL : 1LL));
    }
    return end;
}

LongestMessage numberRule(long long bytes, int number, const char* what) {
    return {static_cast<int>(std::min<long long>(bytes, MsgBuffer::kCapacity)),
            std::string(what) + " " + std::to_string(number) + " and two characters more"};
}

}  // namespace

namespace {

LongestMessage fromRules(const RecordRules& rules) {
    LongestMessage buffer{MsgBuffer::kCapacity,
                          "the " + std::to_string(MsgBuffer::kCapacity) + "-byte buffer"};
    const int number = numberLengthOf(rules.frame);
    const char* numberKey = rules.frame.numberLength > 0 ? "number-length" : "number-max-length";
    switch (readerMode(rules.maxLength, rules.fixLength, rules.effBegin, rules.effEnd,
                       rules.endByEnter)) {
        case ReaderMode::binary:
            if (rules.maxLength > 0 && rules.maxLength < MsgBuffer::kCapacity) {
                return {rules.maxLength, "max-length " + std::to_string(rules.maxLength)};
            }
            return buffer;
        case ReaderMode::effectiveRange: {
            // The text is complete at its first length that is a multiple of fix-length and not
            // below effstr-begin (a negative one is never reached).
            if (rules.fixLength > 0 && rules.effBegin >= 0) {
                const long long from = std::max(rules.effBegin, 1);
                const long long complete = (from + rules.fixLength - 1) / rules.fixLength *
                                           static_cast<long long>(rules.fixLength);
                if (complete <= MsgBuffer::kCapacity) {
                    return {static_cast<int>(complete),
                            "fix-length " + std::to_string(rules.fixLength)};
                }
                return buffer;
            }
            if (number == 0 || rules.effBegin < 0) {
                return buffer;
            }
            const long long numberEnd = rules.effEnd > rules.effBegin
                                            ? static_cast<long long>(rules.effEnd)
                                            : static_cast<long long>(rules.effBegin) + number;
            return numberRule(std::max(numberEnd, checkedEnd(rules)) + kAroundNumber, number,
                              numberKey);
        }
        case ReaderMode::lineEnd:
            return number > 0 ? numberRule(number + kAroundNumber, number, numberKey) : buffer;
        case ReaderMode::firstRead:
            // Text mode with max-length set (fix-length forces it): the first read is all.
            if (rules.maxLength > 0 && rules.maxLength < MsgBuffer::kCapacity &&
                (number == 0 || rules.maxLength < number + kAroundNumber)) {
                return {rules.maxLength, "max-length " + std::to_string(rules.maxLength)};
            }
            return number > 0 ? numberRule(number + kAroundNumber, number, numberKey) : buffer;
    }
    return buffer;
}

}  // namespace

LongestMessage longestMessage(const RecordRules& rules, const kutility::SerialSettings* line) {
    LongestMessage longest = fromRules(rules);
    const ReaderMode mode = readerMode(rules.maxLength, rules.fixLength, rules.effBegin,
                                       rules.effEnd, rules.endByEnter);
    const bool oneRead = mode == ReaderMode::binary || mode == ReaderMode::firstRead;
    if (line != nullptr && oneRead && line->length > 0 && line->length < longest.bytes) {
        longest = {line->length, "len=" + std::to_string(line->length)};
    }
    return longest;
}

ReadLimit readLimit(int timeoutMs, int longest, const kutility::SerialSettings* line) {
    ReadLimit limit;
    limit.firstByte = milliseconds(std::max(timeoutMs, 0));
    limit.message = line != nullptr ? microseconds(line->messageMicros(longest)) : limit.firstByte;
    return limit;
}

ReadLimit cardReadLimit(const RecordRules& rules, const ICommunicator& comm, int timeoutMs) {
    const auto* serial = dynamic_cast<const COMCommunicator*>(&comm);
    const kutility::SerialSettings* line = serial != nullptr ? &serial->settings() : nullptr;
    return readLimit(timeoutMs, longestMessage(rules, line).bytes, line);
}

CardDeadline::CardDeadline(const RecordRules& rules, const ICommunicator& comm, int timeoutMs)
    : m_end(std::chrono::steady_clock::now() + cardReadLimit(rules, comm, timeoutMs).total()) {}

int CardDeadline::read(ICommunicator& comm, MsgBuffer& into, int timeoutMs) const {
    const auto left = m_end - std::chrono::steady_clock::now();
    const long long leftMs = left > std::chrono::steady_clock::duration::zero()
                                 ? std::chrono::duration_cast<milliseconds>(left).count()
                                 : 0;
    const int wait = timeoutMs < leftMs ? timeoutMs : static_cast<int>(leftMs);
    if (auto* serial = dynamic_cast<COMCommunicator*>(&comm)) {
        return serial->readBy(into, wait, m_end);
    }
    return comm.read(into, wait);
}

}  // namespace comid
