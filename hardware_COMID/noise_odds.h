// How well a configuration keeps noise and damage from becoming cards: the odds that random
// bytes pass every rule, and whether the frame check covers the card number.
#pragma once

#include "reader_settings.h"

namespace comid {

// How likely a frame of random bytes (a wrong line speed, a noisy line) is to pass every
// rule, as a power of ten (6: once in a million); only the rules that random bytes rarely
// meet are counted.
double noiseOdds(const ReaderSettings& settings);

// Whether the frame check covers every byte that makes up the card number, so that one
// damaged byte there gives no card.
bool checkCoversNumber(const ReaderSettings& settings);

}  // namespace comid
