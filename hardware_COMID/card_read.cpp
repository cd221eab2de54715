#include "card_read.h"

#include <cstring>

#include "read_limit.h"
#include "reader_settings.h"
#include "uibase.h"

namespace comid {

namespace {

// Appends one further read to the message; answers how many bytes it brought, or -1 when it
// brought nothing (answer below 1) or would carry the message past its data area: then the
// call fails rather than deliver a cut text.
int appendFurtherRead(MsgBuffer& message, ICommunicator& comm, int timeout,
                      const CardDeadline& deadline) {
    MsgBuffer further;
    if (deadline.read(comm, further, timeout) < 1) {
        return -1;
    }
    const int have = receivedLength(message);
    const int add = receivedLength(further);
    if (add > MsgBuffer::kCapacity - have) {
        return -1;
    }
    std::memcpy(message.data + have, further.data, static_cast<std::size_t>(add));
    message.length = have + add;
    return add;
}

}  // namespace

bool collectMessage(ICommunicator& comm, int timeout, const RecordRules& rules,
                    CardMessage& message, std::string* why) {
    // From here on the read, with all its further reads, keeps to one limit.
    const CardDeadline deadline(rules, comm, timeout);
    if (deadline.read(comm, message.bytes, timeout) < 1) {
        return false;
    }
    message.firstRead = receivedLength(message.bytes);
    const auto fail = [&](const char* reason) {
        if (why != nullptr) {
            *why = reason;
        }
        return false;
    };
    // A line-end read that answers but brings no byte counts as bringing nothing: otherwise a
    // transport that keeps doing so would hold the loop forever.
    const bool lineEnd = rules.mode() == ReaderMode::lineEnd;
    const int fewestBytes = lineEnd ? 1 : 0;
    for (int further = 0;; ++further) {
        switch (messageState(message, rules, further)) {
            case MessageState::whole:
                return true;
            case MessageState::cannotFinish:
                return fail("a zero byte in the text: no line end can follow it");
            case MessageState::incomplete:
                if (appendFurtherRead(message.bytes, comm, timeout, deadline) < fewestBytes) {
                    return fail(lineEnd ? "no line end (CR or LF) came to end the text"
                                        : "the text was not complete when no more came");
                }
                break;
        }
    }
}

std::string readCard(const CardRequest& request, const RecordRules& rules,
                     std::vector<std::string>& results) {
    // Only a serial device is asked; a UDP reader sends on its own.
    if (request.comm != nullptr && !request.readCmd.empty() && request.serial) {
        sendComCmd(request.readCmd, *request.comm, false);
    }
    if (request.comm == nullptr) {
        return std::string();
    }
    CardMessage message;
    kutility::TransportObserver* observer = kutility::transportObserver();
    std::string unfinished;
    if (!collectMessage(*request.comm, request.timeout, rules, message, &unfinished)) {
        // Bytes came but made no whole message: whoever watches hears why, and of which bytes.
        if (!unfinished.empty() && observer != nullptr) {
            observer->noCard(*request.comm, unfinished, message.bytes.data,
                             static_cast<std::size_t>(receivedLength(message.bytes)));
        }
        return std::string();
    }
    // Read at every binary card, so the file can be changed while the reader runs; from its
    // last complete state, or no card at all rather than one decoded as plain bytes.
    bool bcd = false;
    Decoded card;
    if (needsBcdFlag(message, rules) && !readIsBcd(rules.section, bcd)) {
        card.why = "is-bcd cannot be read: the settings file is being written";
    } else {
        card = decode(message, rules, bcd);
    }
    if (card.uid.empty()) {
        // A message that gives no card says why to whoever watches the transports.
        if (!card.why.empty() && observer != nullptr) {
            observer->noCard(*request.comm, card.why, message.bytes.data,
                             static_cast<std::size_t>(receivedLength(message.bytes)));
        }
        return std::string();
    }
    results.assign(10, std::string());
    results[4] = card.uid;
    return card.uid;
}

}  // namespace comid
