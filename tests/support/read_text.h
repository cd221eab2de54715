// One read of a transport as the tests compare it: its bytes as text.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "communicator.h"

namespace testing_support {

// What one read of `comm` within `timeoutMs` delivers: its bytes, "<none>" when nothing
// arrived (the read answered 0), "<error N>" when it failed. The buffer's length must be what
// the read answered.
inline std::string readText(ICommunicator& comm, int timeoutMs = 2000) {
    MsgBuffer buffer;
    const int n = comm.read(buffer, timeoutMs);
    EXPECT_EQ(n < 1 ? 0 : n, buffer.length);
    if (n < 1) {
        return n == 0 ? "<none>" : "<error " + std::to_string(n) + ">";
    }
    return std::string(buffer.data, static_cast<std::size_t>(buffer.length));
}

}  // namespace testing_support
