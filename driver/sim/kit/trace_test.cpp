// The access trace and its matchers.
#include "sim/kit/trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace vrx::sim;
using ::testing::ElementsAre;
using ::testing::Not;

TEST(AccessTrace, RecordsInOrderAndMatches) {
    AccessTrace trace;
    trace.record({AccessKind::WriteByte, 9, 0x82, -1});
    trace.record({AccessKind::ReadByte, 8, 0x10, -1});
    trace.record({AccessKind::ReadWord, 0, 0x1234, -1});
    trace.record({AccessKind::WriteWord, 0, 0x0FFF, 1});
    EXPECT_THAT(trace.all(), ElementsAre(IsWrite(9, 0x82), IsRead(8), IsWordRead(0),
                                         ::testing::AllOf(IsWordWrite(0, 0x0FFF), OnPage(1))));
    // The matcher compares the value as well as the offset: offset 9 agrees, but 0x82 is not 0x80.
    EXPECT_THAT(trace.all()[0], Not(IsWrite(9, 0x80)));
    EXPECT_THAT(trace.all()[0], IsWriteTo(9));
    EXPECT_THAT(writesOf(trace.all()), ElementsAre(IsWrite(9, 0x82), IsWordWrite(0, 0x0FFF)));
}

TEST(AccessTrace, MarksAndQueries) {
    AccessTrace trace;
    trace.record({AccessKind::WriteByte, 8, 1, -1});
    // One access is stored so far, so the mark is 1 and queries from it skip the write of 1.
    const size_t mark = trace.mark();
    trace.record({AccessKind::WriteByte, 8, 2, -1});
    trace.record({AccessKind::ReadByte, 8, 0, -1});
    trace.record({AccessKind::ReadByte, 8, 0, -1});
    EXPECT_THAT(trace.since(mark), ElementsAre(IsWrite(8, 2), IsRead(8), IsRead(8)));
    EXPECT_EQ(trace.writesTo(8), (std::vector<uint16_t>{1, 2}));
    EXPECT_EQ(trace.writesTo(8, mark), (std::vector<uint16_t>{2}));
    EXPECT_EQ(trace.readsOf(8), 2u);
    // 99 lies far beyond the four stored accesses, which gives an empty result and not an error.
    EXPECT_TRUE(trace.since(99).empty());
    trace.clear();
    EXPECT_TRUE(trace.all().empty());
}

TEST(AccessTrace, KeepsItsCapacityAndCountsTheRest) {
    AccessTrace trace(3);
    // Ten reads against a capacity of 3: the first three are kept, the other seven only counted,
    // and total() adds both to 10.
    for (int i = 0; i < 10; ++i) trace.record({AccessKind::ReadByte, 1, 0, -1});
    EXPECT_EQ(trace.all().size(), 3u);
    EXPECT_EQ(trace.dropped(), 7u);
    EXPECT_EQ(trace.total(), 10u);
}

TEST(AccessTrace, PrintsReadably) {
    // The offset prints in decimal and the value in hex, so 14 stays 14 while 0xC0 appears as
    // 0xc0.
    EXPECT_EQ(::testing::PrintToString(Access{AccessKind::WriteByte, 14, 0xC0, 1}), "write +14 = 0xc0 (page 1)");
}

}  // namespace
