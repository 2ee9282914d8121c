// The command-driven pacer pair, accessed through the register file as the bus would.
#include <gtest/gtest.h>

#include "kernel/stand_in.h"
#include "sim/kit/command_pacer.h"

namespace {

using namespace vrx::sim;

class CommandPacer : public ::testing::Test {
protected:
    void SetUp() override { vrx::kernel::StandIn::instance().reset(); }
    void TearDown() override { vrx::kernel::StandIn::instance().reset(); }

    // Arms loading, writes the bytes, then the rate-generator command.
    void load(uint8_t select, std::initializer_list<uint8_t> bytes) {
        // Arming clears the load value, so it has to come before the bytes.
        regs.write(3, select | 0x20);
        uint32_t offset = 0;
        for (uint8_t b : bytes) regs.write(offset++, b);
        regs.write(3, select | 0x02);
    }

    RegisterFile regs{"pacer", 4};
    CommandPacerPair pacer{regs, 0, 3, RegisterFile::kAnyPage};
};

TEST_F(CommandPacer, CounterZeroTakesThreeBytesAndCounterOneTwo) {
    load(0x00, {0x56, 0x34, 0x12});
    load(0x80, {0xEF, 0xBE, 0x77});
    EXPECT_EQ(pacer.divisor(0), 0x123456u);
    EXPECT_EQ(pacer.divisor(1), 0xBEEFu) << "a 16-bit counter ignores the third byte";
    EXPECT_EQ(pacer.mode(0), CommandPacerPair::kRateGenerator);
}

TEST_F(CommandPacer, BytesWithoutArmingLoadNothing) {
    regs.write(0, 0x10);
    // The unarmed 0x10 was dropped, so the mode command takes a load value that is still 0.
    regs.write(3, 0x02);
    EXPECT_EQ(pacer.divisor(0), 0u);
}

TEST_F(CommandPacer, LatchReadsTheSelectedCountLowByteFirst) {
    load(0x00, {0x00, 0x00, 0x20});
    pacer.setCount(0, 0xABCDEF);
    pacer.setCount(1, 0x1234);
    regs.write(3, 0x40);
    EXPECT_EQ(regs.read(0), 0xEF);
    EXPECT_EQ(regs.read(1), 0xCD);
    EXPECT_EQ(regs.read(2), 0xAB);
    // 0xC0 is select (0x80) plus latch (0x40). Counter 1 refreshes two registers, so 0xAB from
    // counter 0 stays in the third.
    regs.write(3, 0xC0);
    EXPECT_EQ(regs.read(0), 0x34);
    EXPECT_EQ(regs.read(1), 0x12);
    EXPECT_EQ(regs.read(2), 0xAB) << "the 16-bit counter leaves the third register as it was";
}

TEST_F(CommandPacer, PulsesOncePerDivisorOnlyWhileStarted) {
    // 0x2710 is 10,000. Loading sets mode and divisor but does not start the counter.
    load(0x80, {0x10, 0x27});  // 10,000
    EXPECT_EQ(pacer.clock(1, 30'000), 0u) << "not started";
    regs.write(3, 0x84);
    EXPECT_TRUE(pacer.running(1));
    EXPECT_EQ(pacer.clock(1, 30'000), 3u);
    // The count was reloaded to 10,000 by the third pulse, so 9,999 ticks leave 1 and the next
    // tick pulses.
    EXPECT_EQ(pacer.clock(1, 9'999), 0u);
    EXPECT_EQ(pacer.clock(1, 1), 1u);
    regs.write(3, 0x88);
    EXPECT_EQ(pacer.clock(1, 30'000), 0u) << "stopped";
    EXPECT_FALSE(pacer.running(0)) << "counter 0 was never started";
}

TEST_F(CommandPacer, CountsSoftwareTriggersPerCounter) {
    regs.write(3, 0x10);
    regs.write(3, 0x10);
    regs.write(3, 0x90);
    EXPECT_EQ(pacer.triggers(0), 2u);
    EXPECT_EQ(pacer.triggers(1), 1u);
}

}  // namespace
