// The reader object itself: its state after construction and its destruction through either side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_recorder.h"
#include "test_reader.h"

namespace {

using testing_support::HostRecorder;
using testing_support::TestReader;

// Before any initialisation the reader has settings of nothing and no transport: a read gets
// nothing and leaves the caller's list alone, a termination closes nothing, and nothing was
// opened on its construction.
TEST(ReaderObject, BeforeAnyInitialisationItHasNoTransportAndReadsNothing) {
    HostRecorder recorder;
    TestReader reader;
    EXPECT_EQ(reader.active(), nullptr);
    EXPECT_FALSE(reader.isInitialized());
    EXPECT_EQ(reader.getInterface(ItfCardReaderUID::kName),
              static_cast<IFunction*>(static_cast<ItfCardReaderUID*>(&reader)));
    EXPECT_EQ(reader.maxLength(), 0);
    EXPECT_EQ(reader.effBegin(), 0);
    EXPECT_EQ(reader.effEnd(), 0);
    EXPECT_EQ(reader.fixLength(), 0);
    EXPECT_EQ(reader.endByEnter(), 0);
    EXPECT_TRUE(reader.type().empty());
    EXPECT_TRUE(reader.section().empty());
    EXPECT_TRUE(reader.readCmd().empty());
    EXPECT_TRUE(reader.posValues().empty());
    EXPECT_TRUE(reader.serialIndexes().empty());
    EXPECT_FALSE(reader.serialTransport()->isOpen());
    EXPECT_FALSE(reader.udpTransport()->isOpen());

    std::vector<std::string> list{"left", "by", "caller"};
    EXPECT_EQ(reader.readUID(list, nullptr), "");
    EXPECT_EQ(list, (std::vector<std::string>{"left", "by", "caller"}));
    reader.terminate_impl();
    EXPECT_TRUE(recorder.lines().empty()) << "nothing opened, sent, read or closed";
}

TEST(ReaderObject, DeletingThroughEitherSideDestroysTheWholeReader) {
    HostRecorder recorder;
    IFunction* function = static_cast<ItfCardReaderUID*>(new TestReader);
    delete function;  // NOLINT: the point is deleting through the virtual base
    EXPECT_EQ(recorder.count("destroyed"), 1);

    IHardware* hardware = new TestReader;
    delete hardware;
    EXPECT_EQ(recorder.count("destroyed"), 2);
}

}  // namespace
