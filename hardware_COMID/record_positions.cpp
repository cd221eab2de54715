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
        if (result.refused) {
            continue;
        }
        if (!acceptablePosition(position, maxLength)) {
            result.refused = true;
            result.refusedPiece = result.pieces.size() - 1;
        } else {
            result.accepted.push_back(position);
        }
    }
    return result;
}

}  // namespace comid
