// The kit blocks of the paged boards: the write-only page register, a paged
// watchdog, ports with encoded bit writes, the FIFO count register, PWM
// circuits and the pacer pair with command bits of its own. Accessed through
// the register file as the bus would.
#include <gtest/gtest.h>

#include "sim/testing/kit_fixture.h"
#include "sim/kit/command_pacer.h"
#include "sim/kit/encoded_bit_ports.h"
#include "sim/kit/fifo_count_register.h"
#include "sim/kit/page_register.h"
#include "sim/kit/paged_watchdog.h"
#include "sim/kit/pwm_outputs.h"

namespace {

using namespace vrx::sim;

using BoardKit = vrx::testing::KitFixture;

TEST_F(BoardKit, ThePageRegisterSelectsWhichPagedRegisterAnswers) {
    PageRegister page(regs, 0, 0xFF);
    regs.define(8, "page 0 byte", 0).readsValue(0x10);
    regs.define(8, "page 1 byte", 1).readsValue(0x11);
    regs.write(0, 1);
    EXPECT_EQ(regs.read(8), 0x11);
    regs.write(0, 0);
    EXPECT_EQ(regs.read(8), 0x10);
    regs.write(0, 3);
    EXPECT_EQ(regs.read(8), RegisterFile::kFloatingBus) << "a page without the register";
    EXPECT_EQ(page.page(), 3);
}

TEST_F(BoardKit, TheWatchdogAnswersOnItsPageOnly) {
    PageRegister page(regs, 0, 0xFF);
    PagedWatchdog watchdog(regs, {4, 2, 0x20, 0x80});
    regs.write(0, 2);
    regs.write(4, 0x34);
    regs.write(5, 0x12);
    regs.write(6, 0x99);
    regs.write(7, 0x21);
    regs.write(7, 0x80);
    EXPECT_EQ(watchdog.timer(), 0x1234);
    EXPECT_EQ(watchdog.option(), 0x99);
    EXPECT_TRUE(watchdog.enabled());
    EXPECT_EQ(watchdog.retriggers(), 1u);
    EXPECT_EQ(regs.read(7), 0x21) << "the control reads back, the retrigger is not kept";
    regs.write(0, 1);
    regs.write(7, 0x00);
    EXPECT_TRUE(watchdog.enabled()) << "another page's offset is another register";
}

TEST_F(BoardKit, BitWritesChangeOneBitOfTheirPort) {
    EncodedBitPorts ports(regs, {1, 2}, 3);
    regs.write(2, 0x0F);
    regs.write(3, 0x80 | 1 << 4 | 6 << 1 | 1);  // port 1, bit 6, set
    regs.write(3, 0x80 | 1 << 4 | 0 << 1 | 0);  // port 1, bit 0, clear
    EXPECT_EQ(ports.output(1), 0x4E);
    regs.write(3, 0x80 | 5 << 4 | 1);  // no port 5
    EXPECT_EQ(ports.strayBitWrites(), 1u);
    EXPECT_EQ(ports.output(0), 0);
    regs.write(3, 0x12);
    EXPECT_EQ(ports.configuration(), 0x12);
    ports.setInput(0, 0xA5);
    EXPECT_EQ(regs.read(1), 0xA5);
}

TEST_F(BoardKit, TheFifoCountSetsTheThresholdAndTheLowNibbleReadsBack) {
    Fifo fifo(4096, 1);
    FifoCountRegister count(regs, 8, 9, 4, fifo);
    regs.write(8, 0x2C);
    regs.write(9, 0xF1);  // only bits 8-11 count
    EXPECT_EQ(count.count(), 0x12Cu);
    EXPECT_EQ(fifo.threshold(), 0x12Cu);
    EXPECT_EQ(regs.read(8), 0x0C);
}

TEST_F(BoardKit, PwmCircuitsRunAtTheirTimeBaseOverTheirPeriod) {
    PwmOutputs pwm(4, 10'000'000.0, 100'000.0);
    pwm.load(2, PwmOutputs::kPeriod, 1000);
    pwm.load(2, PwmOutputs::kDuty, 250);
    EXPECT_EQ(pwm.frequencyHz(2), 0.0) << "not started";
    pwm.start(2, true, 1);
    EXPECT_DOUBLE_EQ(pwm.frequencyHz(2), 100.0);
    EXPECT_DOUBLE_EQ(pwm.dutyPercent(2), 25.0);
    EXPECT_EQ(pwm.option(2), 1);
}

TEST_F(BoardKit, APacerWithoutAnArmBitLoadsTheStagedBytes) {
    CommandPacerPair pacer(CommandPacerBits{0x80, 0x40, 0, 0x10, 0x08, 0x04, 0x02});
    const uint8_t bytes[] = {0x56, 0x34, 0x12};
    for (unsigned i = 0; i < 3; ++i) pacer.writeData(i, bytes[i]);
    pacer.writeCommand(0x02);
    pacer.writeCommand(0x82);  // counter 1 takes the low 16 bits of the same bytes
    EXPECT_EQ(pacer.divisor(0), 0x123456u);
    EXPECT_EQ(pacer.divisor(1), 0x3456u);
    pacer.writeCommand(0x01);  // not a mode command with these bits
    EXPECT_EQ(pacer.mode(0), CommandPacerPair::kRateGenerator);
    pacer.writeCommand(0x04);
    EXPECT_TRUE(pacer.running(0));
    pacer.writeCommand(0x28);
    EXPECT_FALSE(pacer.running(0));
    pacer.setCount(1, 0xBEEF);
    pacer.writeCommand(0xC0);
    EXPECT_EQ(pacer.readData(0), 0xEF);
    EXPECT_EQ(pacer.readData(1), 0xBE);
    EXPECT_EQ(pacer.readData(2), 0x00);
}

}  // namespace
