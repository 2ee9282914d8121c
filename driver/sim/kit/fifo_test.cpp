// The sample FIFO.
#include "sim/kit/fifo.h"

#include <gtest/gtest.h>

namespace {

using vrx::sim::Fifo;

TEST(FifoTest, FirstInFirstOutWithThreshold) {
    Fifo fifo(4, 2);
    EXPECT_TRUE(fifo.empty());
    EXPECT_TRUE(fifo.push(1));
    // One sample is below the threshold of 2; the second one reaches it.
    EXPECT_FALSE(fifo.atThreshold());
    EXPECT_TRUE(fifo.push(2));
    EXPECT_TRUE(fifo.atThreshold());
    EXPECT_EQ(fifo.pop(), 1);
    EXPECT_EQ(fifo.pop(), 2);
    EXPECT_TRUE(fifo.empty());
}

TEST(FifoTest, OverflowLosesTheSampleAndStaysUntilReset) {
    Fifo fifo(2, 1);
    fifo.push(1);
    fifo.push(2);
    EXPECT_TRUE(fifo.full());
    // The new sample is dropped, not the oldest, so 1 and 2 still come out.
    EXPECT_FALSE(fifo.push(3));
    EXPECT_TRUE(fifo.overflowed());
    EXPECT_EQ(fifo.pop(), 1);
    // The pop made room, but room does not clear the flag.
    EXPECT_TRUE(fifo.overflowed()) << "sticky";
    EXPECT_EQ(fifo.pop(), 2);
    fifo.reset();
    EXPECT_FALSE(fifo.overflowed());
    EXPECT_TRUE(fifo.empty());
}

TEST(FifoTest, EmptyReadRepeatsTheLastSample) {
    Fifo fifo(2, 1);
    fifo.push(7);
    EXPECT_EQ(fifo.pop(), 7);
    // The queue is empty by now: this 7 comes from the latch.
    EXPECT_EQ(fifo.pop(), 7);
    EXPECT_EQ(fifo.underflows(), 1u);
}

}  // namespace
