#include "record_positions.h"

#include "communicator.h"
#include "tzstring.h"

namespace comid {

bool acceptablePosition(int position, int maxLength) {
    return position < maxLength && position >= 0 && position < MsgBuffer::kCapacity;
}

RecordPositions readPositions(const std::string& serials, int maxLength) {
    RecordPositions result;
    std::vector<std::string> pieces;
    TZString::Split(pieces, serials, "|", false, false);
    for (std::string& piece : pieces) {
        const int position = TZString::GetInt(piece);
        result.pieces.push_back({std::move(piece), position});
        // The first refused piece ends the walk: the ones after it are never looked at.
        if (!acceptablePosition(position, maxLength)) {
            result.refused = true;
            return result;
        }
        result.accepted.push_back(position);
    }
    return result;
}

}  // namespace comid
