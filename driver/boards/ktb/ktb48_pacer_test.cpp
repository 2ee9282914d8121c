// The command-driven pacer pair routines of the family, against the kit's
// pacer pair on a paged register file: counters on page 0 at 12-15, a clock
// status register at 9, the page bit in register 10.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "boards/ktb/ktb_family.h"
#include "core/board.h"
#include "kernel/stand_in.h"
#include "sim/kit/command_pacer.h"
#include "sim/testing/library_fixture.h"

namespace {

using vrx::sim::CommandPacerPair;
using vrx::sim::RegisterFile;
using vrx::testing::lastErrorMessage;

// Runs the counter routines against a simulated 16-register board, using a pacer table defined
// here. SetUp leaves the wrong page selected, so a routine has to call the table's page function
// before offsets 12-15 reach the counters. Results are read back from the simulated pair as
// divisors and received command bytes, and from the board record as the achieved rate.
constexpr uint32_t kBase = 0x300;
constexpr uint8_t kCounter0Slow = 0x08;  // clock status: counter 0 from 1 MHz
constexpr uint8_t kCounter1Slow = 0x10;  // counter 1 from 100 kHz

// The board's routine that makes its counters reachable: page 0.
void selectPageZero(const VRXBOARD *board) {
    KTB_Out(board, 10, static_cast<uint8_t>(KTB_In(board, 10) & ~0x08));
}

// Counter registers start at 12 and commands go to 15. Register 9 tells the clocks: bit 3 (0x08)
// puts counter 0 on 1 MHz and bit 4 (0x10) puts counter 1 on 100 kHz; with a bit clear that
// counter runs from 10 MHz.
constexpr KTBPACERPAIR kPacer{12, 15, selectPageZero, 9, 3, 1'000'000.0, 4, 100'000.0};

class PacerPair : public ::testing::Test {
protected:
    void SetUp() override {
        vrx::kernel::StandIn::instance().reset();
        vrx::kernel::StandIn::instance().clock().useTestTime();
        regs.define(9, "clock status").readsStored();
        regs.define(10, "control").readsStored();
        // The same offsets on page 1 read 0xEE, so a count read without changing the page comes
        // back as 0xEE bytes instead of passing by chance.
        for (uint32_t offset = 12; offset < 16; ++offset) regs.define(offset, "calibration", 1).readsValue(0xEE);
        regs.selectPageWith([this] { return regs.stored(10) & 0x08 ? 1 : 0; });
        regs.store(10, 0x08);  // left on the calibration page
        regs.plug(kBase);
        board.config.base_address = kBase;
    }
    void TearDown() override {
        regs.unplug();
        vrx::kernel::StandIn::instance().reset();
    }

    // Declared before the pacer, which is built on these registers: members are constructed in
    // this order and destroyed in reverse.
    RegisterFile regs{"pacer board", 16};
    CommandPacerPair pacer{regs, 12, 15, 0};
    VRXBOARD board{};
};

TEST_F(PacerPair, DirectSetLoadsTheChosenCounterOnly) {
    const VRXCOUNTERPARAMS counter0{2, 0, 0x123456, {}};
    ASSERT_EQ(KTB48_CounterDirectSet(&board, &counter0, kPacer), VRX_ERR_NONE);
    EXPECT_EQ(pacer.divisor(0), 0x123456u);
    EXPECT_EQ(pacer.divisor(1), 0u);
    const VRXCOUNTERPARAMS counter1{2, 1, 0xBEEF, {}};
    ASSERT_EQ(KTB48_CounterDirectSet(&board, &counter1, kPacer), VRX_ERR_NONE);
    EXPECT_EQ(pacer.divisor(1), 0xBEEFu);
    EXPECT_EQ(pacer.divisor(0), 0x123456u);
    EXPECT_EQ(regs.stored(10) & 0x08, 0) << "the counters' page is left selected";
    // Counter 1 gets the four commands of counter 0 with 0x80 added, for example 0x20 becomes
    // 0xA0. Comparing the whole list also fixes their order.
    const std::vector<uint8_t> commands{0x08, 0x20, 0x01, 0x02, 0x88, 0xA0, 0x81, 0x82};
    EXPECT_EQ(pacer.commands(), commands);
}

TEST_F(PacerPair, DirectSetRefusesACounterTheBoardLacks) {
    const VRXCOUNTERPARAMS counter2{2, 2, 100, {}};
    EXPECT_EQ(KTB48_CounterDirectSet(&board, &counter2, kPacer), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID COUNTER NUMBER SPECIFIED");
    EXPECT_TRUE(pacer.commands().empty());
}

TEST_F(PacerPair, ReadLatchesBothCountersAndEndsAtTwo) {
    pacer.setCount(0, 0xABCDEF);
    pacer.setCount(1, 0x1234);
    VRXCOUNTERPARAMS block{};
    ASSERT_EQ(KTB48_CounterRead(&board, &block, kPacer), VRX_ERR_NONE);
    // The block is packed: copy the readings out before comparing.
    const uint32_t counter0 = block.latched[0].value;
    const uint32_t counter1 = block.latched[1].value;
    EXPECT_EQ(counter0, 0xABCDEFu);
    EXPECT_EQ(counter1, 0x1234u);
    EXPECT_EQ(block.counter, 2);
}

struct RateCase {
    uint8_t kind;
    uint8_t clocks;
    float rate;
    uint32_t divisor0;
    uint32_t divisor1;
    double achievedHz;
};

TEST_F(PacerPair, SetRateLoadsBothCountersAndReportsThePacingOnesRate) {
    // Divisors are the clock over the rate, cut to a whole number: 10 MHz / 7000 Hz = 1428.57
    // gives 1,428, so the achieved rate is about 7002.8 Hz. The operation kind decides which
    // counter's rate is reported: counter 0 for A/D, counter 1 for D/A and user interrupts.
    const RateCase cases[] = {
        {kOpKindAD, 0, 1000.0f, 10'000, 10'000, 1000.0},
        {kOpKindAD, kCounter0Slow, 3.0f, 333'333, 65'535, 1e6 / 333'333},
        {kOpKindAD, 0, 1.0f, 10'000'000, 65'535, 1.0},  // counter 1 does not pace: the nearest it holds
        {kOpKindDA, 0, 7000.0f, 1'428, 1'428, 1e7 / 1'428},
        {kOpKindDA, kCounter1Slow, 7.0f, 1'428'571, 14'285, 1e5 / 14'285},
        {kOpKindUser, 0, 153.0f, 65'359, 65'359, 1e7 / 65'359},
    };
    for (const RateCase &c : cases) {
        board.opKind = c.kind;
        regs.store(9, c.clocks);
        ASSERT_EQ(KTB48_CounterSetRate(&board, c.rate, kPacer), VRX_ERR_NONE) << c.rate;
        EXPECT_EQ(pacer.divisor(0), c.divisor0) << c.rate;
        EXPECT_EQ(pacer.divisor(1), c.divisor1) << c.rate;
        EXPECT_NEAR(board.achievedRate, c.achievedHz, c.achievedHz * 1e-6) << c.rate;
    }
}

TEST_F(PacerPair, SetRateRefusesRatesThePacingCounterCannotHold) {
    // At 152 Hz counter 1 would need 65,789, and at 0.5 Hz counter 0 would need 20,000,000, more
    // than 24 bits hold. NaN is included because it compares false with any limit.
    struct Refused {
        uint8_t kind;
        float rate;
    };
    // Counter 1 holds 16 bits: below 10 MHz / 65,535 (about 152.6 Hz) it would wrap.
    for (const Refused &r : {Refused{kOpKindDA, 152.0f}, Refused{kOpKindUser, 100.0f}, Refused{kOpKindAD, 0.5f},
                             Refused{kOpKindAD, std::nanf("")}}) {
        board.opKind = r.kind;
        // A value no accepted rate can produce, so a refusal that still wrote the field would
        // show.
        board.achievedRate = -1.0f;
        EXPECT_EQ(KTB48_CounterSetRate(&board, r.rate, kPacer), VRX_ERR_PARAM) << r.rate;
        EXPECT_EQ(lastErrorMessage(), "INVALID CLOCK RATE SPECIFIED");
        EXPECT_TRUE(pacer.commands().empty()) << "nothing is loaded at " << r.rate;
        EXPECT_EQ(board.achievedRate, -1.0f);
    }
}

TEST_F(PacerPair, PacesAtTheRateItReports) {
    board.opKind = kOpKindDA;
    ASSERT_EQ(KTB48_CounterSetRate(&board, 2000.0f, kPacer), VRX_ERR_NONE);
    // Setting the rate is followed by a start command written by hand. At 2000 Hz the divisor is
    // 5,000, and 10,000,000 clocks give 2,000 pulses.
    KTB_Out(&board, 15, 0x84);  // start counter 1
    // One second of the 10 MHz clock.
    EXPECT_EQ(pacer.clock(1, 10'000'000), static_cast<uint64_t>(board.achievedRate));
}

}  // namespace
