#include "noise_odds.h"

#include <algorithm>
#include <cmath>

namespace comid {

double noiseOdds(const ReaderSettings& settings) {
    const FrameRules& frame = settings.frame;
    const double oneByte = std::log10(256.0);
    double odds = 0;  // log10 of 1 in N
    if (frame.check != FrameCheck::none) {
        odds += oneByte;
    }
    if (settings.mode() == ReaderMode::binary) {
        odds += static_cast<double>(frame.byteValues.size()) * oneByte;
        if (frame.strictBcd && settings.isBcd != 0) {
            odds +=
                static_cast<double>(settings.positions.accepted.size()) * std::log10(256.0 / 100.0);
        }
        return odds;
    }
    if (settings.mode() == ReaderMode::effectiveRange) {
        odds += static_cast<double>(settings.posValues.size()) * oneByte;
    }
    // A character random bytes can give: a hex digit, a decimal one, or any printable one
    // (a single token is passed on as it is).
    const double choices = frame.hexNumber ? 22.0 : frame.decimalNumber ? 10.0 : 94.0;
    if (frame.numberLength > 0) {
        odds += frame.numberLength * std::log10(256.0 / choices);
    }
    return odds;
}

bool checkCoversNumber(const ReaderSettings& settings) {
    const FrameRules& frame = settings.frame;
    if (frame.check == FrameCheck::none) {
        return false;
    }
    const auto covered = [&frame](long long position) {
        return position >= frame.checkFrom && position < frame.checkAt;
    };
    switch (settings.mode()) {
        case ReaderMode::binary:
            return std::all_of(settings.positions.accepted.begin(),
                               settings.positions.accepted.end(), covered);
        case ReaderMode::effectiveRange:
            return settings.effEnd > settings.effBegin && covered(settings.effBegin) &&
                   covered(settings.effEnd - 1LL);
        default:
            return false;
    }
}

}  // namespace comid
