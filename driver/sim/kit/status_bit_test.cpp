// Timed and stuck status bits on the stand-in's clock.
#include "sim/kit/status_bit.h"

#include <gtest/gtest.h>

#include "kernel/stand_in.h"

namespace {

using vrx::sim::TimedBit;

class TimedBitTest : public ::testing::Test {
protected:
    void SetUp() override { clock().useTestTime(10); }
    void TearDown() override { vrx::kernel::StandIn::instance().reset(); }
    static vrx::kernel::Clock &clock() { return vrx::kernel::StandIn::instance().clock(); }
};

TEST_F(TimedBitTest, ActiveForItsDurationAfterATrigger) {
    TimedBit busy(false, 25);
    EXPECT_FALSE(busy.value());
    busy.trigger();
    EXPECT_TRUE(busy.value());
    EXPECT_EQ(busy.at(7), 0x80);
    // One microsecond short of the 25, so the bit is still active; the next step reaches the end,
    // where it is idle.
    clock().advanceMicroseconds(24);
    EXPECT_TRUE(busy.active());
    clock().advanceMicroseconds(1);
    EXPECT_FALSE(busy.value());
    EXPECT_EQ(busy.at(7), 0);
    EXPECT_EQ(busy.triggers(), 1u);
}

TEST_F(TimedBitTest, IdleHighBitDropsWhileActive) {
    TimedBit ready(true, 100);
    // Replaces the constructor's 100 microseconds for this trigger only.
    ready.trigger(5);
    EXPECT_FALSE(ready.value());
    clock().advanceMicroseconds(5);
    EXPECT_TRUE(ready.value());
}

TEST_F(TimedBitTest, ABitThatStopsAnsweringPartWay) {
    for (bool idle : {false, true}) {
        TimedBit bit(idle, 1);
        // The first trigger lowers the count from 2 to 1, and the second takes it to 0 and pins
        // the bit.
        bit.stickAfter(2);
        bit.trigger();
        clock().advanceMicroseconds(5);
        EXPECT_EQ(bit.value(), idle) << "the first trigger still ends";
        bit.trigger();
        clock().advanceMicroseconds(10'000);
        EXPECT_EQ(bit.value(), !idle) << "the second stays active";
        bit.unstick();
        // The count is now 0, so this trigger is an ordinary timed one.
        bit.trigger();
        clock().advanceMicroseconds(5);
        EXPECT_EQ(bit.value(), idle) << "once only";
    }
}

TEST_F(TimedBitTest, StuckBitIgnoresTimeAndTriggers) {
    TimedBit busy(false, 1);
    busy.stick(true);
    clock().advanceMicroseconds(10'000'000);
    busy.trigger();
    clock().advanceMicroseconds(10);
    EXPECT_TRUE(busy.value());
    // The trigger made while stuck lasted 1 microsecond and 10 have passed, so the freed bit shows
    // its idle value.
    busy.unstick();
    EXPECT_FALSE(busy.value());
}

}  // namespace
