// The byte positions of a binary record that make up the card number ("number-serials").
#pragma once

#include <string>
#include <vector>

namespace comid {

struct PositionPiece {
    std::string text;  // the piece between the separators, as written
    int position;      // what the reader takes from it (decimal, modulo 2^32)
};

struct RecordPositions {
    std::vector<PositionPiece> pieces;  // the pieces looked at, in order: up to a refused one
    std::vector<int> accepted;          // the positions before the first refused one
    bool refused = false;               // the last piece was refused; those after it are not read
};

// A position must lie below max-length and inside the message's 2048-byte data area.
bool acceptablePosition(int position, int maxLength);

// Splits the text at '|' (empty pieces dropped) and checks each position in order against
// `maxLength`, up to the first refused one: no piece after it is read.
RecordPositions readPositions(const std::string& serials, int maxLength);

}  // namespace comid
