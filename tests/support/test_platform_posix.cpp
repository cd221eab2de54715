#include "test_platform.h"

namespace testing_support {

int defaultHostCodePage() {
    return 65001;
}

bool runningUnderWine() {
    return false;
}

}  // namespace testing_support
