// The 8254 counter/timer: control words, byte order, latches, read-back, counting.
#include "sim/kit/counter8254.h"

#include <gtest/gtest.h>

namespace {

using vrx::sim::Counter8254;

// The control word must name the same counter and ask for low-then-high access, since two bytes
// are always written.
void load(Counter8254 &timer, int counter, uint8_t control, uint16_t value) {
    timer.writeControl(control);
    timer.writeCounter(counter, static_cast<uint8_t>(value));
    timer.writeCounter(counter, static_cast<uint8_t>(value >> 8));
}

// 0x34 splits into counter 0, access 3, mode 2 and binary. The counters are loaded in the order 0,
// 2, 1 to show that each keeps its own state.
TEST(Counter8254Test, ControlWordsOfAPacer) {
    Counter8254 timer;
    load(timer, 0, 0x34, 100);    // counter 0, low then high, mode 2
    load(timer, 2, 0xB4, 100);    // counter 2
    load(timer, 1, 0x74, 100);    // counter 1
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(timer.mode(i), 2) << i;
        EXPECT_EQ(timer.access(i), Counter8254::kLowThenHigh) << i;
        EXPECT_FALSE(timer.bcd(i)) << i;
        EXPECT_EQ(timer.divisor(i), 100u) << i;
    }
}

TEST(Counter8254Test, ByteOrderOfLoads) {
    Counter8254 timer;
    timer.writeControl(0x10);  // counter 0, low byte only, mode 0
    timer.writeCounter(0, 0x34);
    EXPECT_EQ(timer.countRegister(0), 0x0034);
    timer.writeControl(0x20);  // high byte only
    timer.writeCounter(0, 0x12);
    EXPECT_EQ(timer.countRegister(0), 0x1200);
    timer.writeControl(0x30);  // low then high: nothing loaded after the first byte
    timer.writeCounter(0, 0x78);
    // The control word cleared the loaded flag and one byte of a pair does not set it.
    EXPECT_FALSE(timer.loaded(0));
    timer.writeCounter(0, 0x56);
    EXPECT_EQ(timer.countRegister(0), 0x5678);
    // 0x3D holds access 3, mode bits 6 and the BCD bit; 6 - 4 gives mode 2.
    timer.writeControl(0x3D);  // modes 6 and 7 read as 2 and 3; BCD kept
    EXPECT_EQ(timer.mode(0), 2);
    EXPECT_TRUE(timer.bcd(0));
    EXPECT_EQ(Counter8254{}.divisor(1), 0x10000u) << "a count of 0 divides by 65536";
}

// 1000 less 10 clocks is 990 (0x3DE), held while the counter runs on to 890 (0x37A). Reading both
// latched bytes releases the latch, so the next pair shows the live count.
TEST(Counter8254Test, CounterLatchHoldsTheCountUntilRead) {
    Counter8254 timer;
    load(timer, 1, 0x74, 1000);
    timer.clock(1, 10);
    timer.writeControl(0x40);  // latch counter 1
    timer.clock(1, 100);
    EXPECT_EQ(timer.readCounter(1), 990 & 0xFF);
    EXPECT_EQ(timer.readCounter(1), 990 >> 8);
    EXPECT_EQ(timer.readCounter(1), 890 & 0xFF) << "latch released after both bytes";
    EXPECT_EQ(timer.readCounter(1), 890 >> 8);
}

TEST(Counter8254Test, ReadBackLatchesStatusThenCount) {
    Counter8254 timer;
    load(timer, 0, 0x34, 0x1234);
    load(timer, 1, 0x74, 0x0100);
    load(timer, 2, 0xB4, 0x0050);
    timer.clock(2, 0x10);
    // One command latches two things per counter, so three reads follow: status, low byte, high
    // byte. Counter 2 has already run 0x10 clocks, from 0x50 down to 0x40.
    timer.writeControl(0xCE);  // read-back: count and status of counters 0 to 2
    for (int i = 0; i < 3; ++i) {
        const uint16_t expected = i == 0 ? 0x1234 : i == 1 ? 0x0100 : 0x0040;
        const uint8_t status = timer.readCounter(i);
        EXPECT_EQ(status, 0x80 | Counter8254::kLowThenHigh << 4 | 2 << 1) << "output high, count loaded, mode 2";
        EXPECT_EQ(timer.readCounter(i), expected & 0xFF) << i;
        EXPECT_EQ(timer.readCounter(i), expected >> 8) << i;
    }
}

TEST(Counter8254Test, StatusShowsANullCountBeforeTheLoad) {
    Counter8254 timer;
    timer.writeControl(0x30);  // counter 0, mode 0
    // Bit 5 is set, so no count is latched. The result 0x70 is null count plus two-byte access,
    // with mode 0 and a low output adding nothing.
    timer.writeControl(0xE2);  // read-back of counter 0's status only
    EXPECT_EQ(timer.readCounter(0), 0x40 | 0x30) << "output low in mode 0, null count";
}

TEST(Counter8254Test, RateGeneratorCountsPeriods) {
    Counter8254 timer;
    load(timer, 2, 0xB4, 100);
    EXPECT_EQ(timer.clock(2, 250), 2u);
    EXPECT_EQ(timer.count(2), 50);
    // The 50 clocks left over from the first call count towards this period, so 50 more complete
    // it.
    EXPECT_EQ(timer.clock(2, 50), 1u);
    EXPECT_EQ(timer.count(2), 100);
}

TEST(Counter8254Test, OneShotEndsOnce) {
    Counter8254 timer;
    timer.writeControl(0x30);  // mode 0
    timer.writeCounter(0, 10);
    timer.writeCounter(0, 0);
    EXPECT_FALSE(timer.output(0));
    EXPECT_EQ(timer.clock(0, 9), 0u);
    // One clock was left, so the count runs out within these five and goes on to 65532.
    EXPECT_EQ(timer.clock(0, 5), 1u);
    EXPECT_TRUE(timer.output(0));
    // 100,000 clocks pass zero again, but a one-shot pulses once per load.
    EXPECT_EQ(timer.clock(0, 100000), 0u);
}

}  // namespace
