#include "log.h"

namespace comid {

bool stderrIsJournal() {
    return false;  // no system journal reads a program's stderr there
}

}  // namespace comid
