#include "summary_signal.h"

namespace comid {

void installSummaryRequest() {}

bool summaryRequested() {
    return false;
}

}  // namespace comid
