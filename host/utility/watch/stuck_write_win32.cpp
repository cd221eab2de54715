#include <windows.h>

#include "reader_watch.h"

namespace kutility {

bool isStuckWrite(int error) {
    return error == ERROR_TIMEOUT;
}

}  // namespace kutility
