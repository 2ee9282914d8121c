// The AM9513A model on its own: commands, registers and counting against time.
#include "sim/kit/am9513.h"

#include <gtest/gtest.h>

namespace {

using vrx::sim::Am9513;

constexpr double kOscillatorHz = 4'000'000;

void writeRegister(Am9513 &chip, uint8_t pointer, uint16_t value) {
    chip.writeCommand(pointer);
    chip.writeData(static_cast<uint8_t>(value));
    chip.writeData(static_cast<uint8_t>(value >> 8));
}

class Am9513Test : public ::testing::Test {
protected:
    void SetUp() override { writeRegister(chip, 0x17, 0x8000); }  // BCD scaling: F2 = 400 kHz
    Am9513 chip{kOscillatorHz};
};

TEST_F(Am9513Test, RegistersReadBackLowByteFirstAndResetRestoresTheDefaultMode) {
    writeRegister(chip, 0x0B, 0x1234);  // Load of counter 3
    chip.writeCommand(0x0B);
    EXPECT_EQ(chip.readData(), 0x34);
    EXPECT_EQ(chip.readData(), 0x12);
    EXPECT_EQ(chip.load(3), 0x1234);
    chip.writeCommand(0xFF);
    EXPECT_EQ(chip.mode(3), 0x0B00);
    EXPECT_EQ(chip.masterMode(), 0);
}

TEST_F(Am9513Test, RepetitiveToggledCounterAlternatingLoadAndHoldMakesASquareWaveOfTheirSum) {
    writeRegister(chip, 0x02, 0x0C62);  // F2, reload alternately, repetitive, count down, toggled
    writeRegister(chip, 0x0A, 100);     // Load
    writeRegister(chip, 0x12, 300);     // Hold
    chip.writeCommand(0x62);            // load and arm counter 2
    chip.advanceTo(1'000'000);
    EXPECT_NEAR(static_cast<double>(chip.risingEdges(2)), 400'000.0 / 400, 1);
    EXPECT_NEAR(chip.highMicroseconds(2), 750'000, 1'000);  // high during the Hold phase
}

TEST_F(Am9513Test, LevelGatedCounterCountsOnlyWhileTheGateOutputIsHigh) {
    chip.wireGate(5, 4);
    chip.setSourceHz(1, 50'000);
    writeRegister(chip, 0x04, 0x0C02);  // counter 4: F2, once, toggled
    writeRegister(chip, 0x05, 0x810A);  // counter 5: SRC1, gate 5 high, count up, toggled
    writeRegister(chip, 0x0C, 4000);    // 10 ms gate
    writeRegister(chip, 0x0D, 0);
    chip.writeCommand(0xEC);
    chip.writeCommand(0xE5);
    chip.writeCommand(0x78);
    chip.advanceTo(50'000);
    EXPECT_FALSE(chip.output(4));
    chip.writeCommand(0xA0 | 0x10);  // save counter 5
    EXPECT_NEAR(chip.hold(5), 500, 1);
    EXPECT_FALSE(chip.output(5));
}

TEST_F(Am9513Test, CountingUpPastFFFFReloadsTogglesAndStops) {
    chip.setSourceHz(1, 1'000'000);
    writeRegister(chip, 0x05, 0x010A);  // SRC1, count up, toggled, once
    writeRegister(chip, 0x0D, 0);
    chip.writeCommand(0xE5);
    chip.writeCommand(0x70);
    chip.advanceTo(100'000);  // 100,000 ticks
    EXPECT_TRUE(chip.output(5));
    EXPECT_FALSE(chip.armed(5));
    EXPECT_EQ(chip.count(5), 0);
}

TEST_F(Am9513Test, SpecialGateSavesTheTicksBetweenTwoRisingGateEdges) {
    chip.wireGate(5, 4);
    writeRegister(chip, 0x04, 0x0C22);  // counter 4: F2, repetitive, toggled: period 2 * 200 ticks = 1 ms
    writeRegister(chip, 0x0C, 200);
    writeRegister(chip, 0x05, 0xCB8A);  // counter 5: F1, rising gate edge, special gate, up
    writeRegister(chip, 0x0D, 1);
    writeRegister(chip, 0x15, 0);
    chip.writeCommand(0x30);
    chip.writeCommand(0x68);
    chip.advanceTo(800);
    EXPECT_EQ(chip.hold(5), 0);  // one edge so far: counting has only begun
    chip.advanceTo(3'000);
    EXPECT_EQ(chip.hold(5), 4000);
}

}  // namespace
