#include <cerrno>

#include "reader_watch.h"

namespace kutility {

bool isStuckWrite(int error) {
    return error == ETIMEDOUT;
}

}  // namespace kutility
