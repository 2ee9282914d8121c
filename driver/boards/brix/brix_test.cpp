// The BRIX module through the library's exports, against the board's model.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "boards/modules.h"
#include "core/board.h"
#include "sim/testing/brix_fixture.h"
#include "sim/testing/nothing_written.h"

namespace {

using vrx::sim::AccessTrace;
using vrx::sim::IsWrite;
using vrx::testing::BrixFixture;
using vrx::testing::kBrixBase;
using vrx::testing::kBrixFpga;
using vrx::testing::kBrixIrq;
using vrx::testing::expectNothingWritten;
using vrx::testing::lastErrorMessage;

// Offsets of the board's registers, as its register table gives them.
constexpr uint32_t kInputConfig = 1;
// Single-channel settings put the same number here and in the register after it; channel 7 writes
// 7 to both.
constexpr uint32_t kLowChannel = 2;
constexpr uint32_t kHighChannel = 3;
constexpr uint32_t kGain = 4;
// In the cases below, bit 0 puts counter 0 on the 10 MHz base and bit 1 does so for counter 1; a
// clear bit means 100 kHz. Bit 2 is the option bit of clock source 2 for user interrupts, and bit
// 3 is set by scan interval 4 and cleared by 3.
constexpr uint32_t kClockControl = 12;
// Bits the tests rely on: 0x11 enable an A/D operation, 0x20 the external interrupt source and
// 0x40 the timer source that also drives D/A operations. An A/D start clears 0x0C and leaves 0x40
// alone, while a D/A start does the reverse.
constexpr uint32_t kIntControl = 13;
// The values seen here are 0x20, which resets the FIFO, and the acknowledges: 0x02 for A/D
// interrupts, 0x08 for timer ones and 0x04 for external ones.
constexpr uint32_t kCommand = 15;
constexpr uint32_t kDigitalControl = 22;
// Pacer latches, start trigger options, counter stops and PWM loads all go through this one
// offset, so a mark has to be taken right before the calls whose commands a test compares.
constexpr uint32_t kCounterCommand = 27;
constexpr uint32_t kWatchdogControl = 31;

// Gives the values written to one offset since the mark, oldest first. Tests compare the whole
// vector, so a repeated, extra or reordered write fails just as a wrong value does.
std::vector<uint16_t> writes(const AccessTrace &trace, uint32_t offset, size_t mark) {
    return trace.writesTo(offset, mark);
}

using Brix = BrixFixture;

// The fixture has already opened the board when the body runs, so these are the effects of its
// initialisation. Page 1, the calibration page, is still selected then, which means that a call
// needing page 0 has to select it itself.
TEST_F(Brix, InitialisationReadsTheRevisionAndLeavesTheCalibrationPage) {
    // The braces make a plain copy of the field, since the macro binds its arguments by reference.
    // The same is done with other fields of the interface blocks, through local constants.
    EXPECT_EQ(uint16_t{vrxGetOpenBoard(static_cast<int16_t>(h))->config.fpga_revision}, kBrixFpga);
    EXPECT_EQ(clockHz, 10'000'000u);
    EXPECT_EQ(model->page(), 1);
}

TEST_F(Brix, TheProbeLeavesTheFifoThresholdAsItFoundIt) {
    // The fixture's board must be closed first, so that the second vrxInitBoard runs the whole
    // probe again on a threshold that the test has chosen.
    ASSERT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    model->registers().write(8, 0x07);
    const size_t mark = model->trace().mark();
    VRXBOARDCONFIG config{};
    config.base_address = kBrixBase;
    ASSERT_EQ(vrxInitBoard(VRX_BRIX, &config, &h), VRX_ERR_NONE) << lastErrorMessage();
    // Two writes exactly: the probe's own pattern 0x0A, then the 7 it found. A probe that forgot
    // to put the value back would leave a threshold of 10.
    EXPECT_EQ(writes(model->trace(), 8, mark), (std::vector<uint16_t>{0x0A, 0x07}));
    EXPECT_EQ(model->fifoCount().count(), 7u);
}

TEST_F(Brix, ABoardThatFailsTheProbeFreesItsSlot) {
    VRXBOARDCONFIG config{};
    config.base_address = 0x380;  // nothing there: the bus floats
    uint16_t second = 0xFFFF;
    EXPECT_EQ(vrxInitBoard(VRX_BRIX, &config, &second), VRX_ERR_HARDWARE);
    EXPECT_EQ(lastErrorMessage(), "HARDWARE FAILURE");
    config.base_address = kBrixBase;
    ASSERT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    EXPECT_EQ(vrxInitBoard(VRX_BRIX, &config, &second), VRX_ERR_NONE);
    // The freed slot is handed out again, so h names an open board once more when the test ends.
    EXPECT_EQ(second, h);
}

// Bad settings must be caught as a whole before the first register write, or a refused call would
// leave the board with half of the new settings. The valid block at the end shows that the limits
// themselves are accepted.
TEST_F(Brix, SettingsAreRefusedBeforeAnyRegisterIsWritten) {
    struct Case {
        VRXADSETTINGS settings;
        const char *message;
    };
    // In these initialisers the first field is the channel, the second the gain code, the fourth
    // the polarity, the sixth the scan interval and the last the model byte. Intervals 0, 2 and 5
    // are refused here; 3 and 4 are the ones the next test programs.
    const Case cases[] = {
        {{0, 0, 1, 0, 0, 0, 0}, "INVALID SCAN SETTINGS SPECIFIED"},
        {{0, 0, 1, 0, 0, 5, 0}, "INVALID SCAN SETTINGS SPECIFIED"},
        {{0, 0, 1, 0, 0, 2, 0}, "INVALID SCAN SETTINGS SPECIFIED"},
        {{0, 0, 1, 2, 0, 4, 0}, "INVALID POLARITY SPECIFIED"},
        {{0, 4, 1, 0, 0, 4, 0}, "INVALID GAIN SPECIFIED"},
    };
    // Taken by value because the export wants a pointer to a block that is not const.
    for (Case c : cases) {
        const size_t mark = model->trace().mark();
        EXPECT_EQ(vrxADSetSettings(h, &c.settings), VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), c.message);
        // Reads are filtered out, so a refusal may still look at a register but may not change
        // one.
        EXPECT_TRUE(vrx::sim::writesOf(model->trace().since(mark)).empty()) << c.message;
    }
    // The highest gain code and polarity.
    VRXADSETTINGS highest{31, 3, 1, 1, 0, 4, 0};
    ASSERT_EQ(vrxADSetSettings(h, &highest), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(model->registers().stored(kGain), 3);
    EXPECT_EQ(model->registers().stored(kInputConfig), 0x01);
    EXPECT_EQ(model->registers().stored(kLowChannel), 31);
}

// Each expected vector holds a single value, so a register written twice fails too. The
// configuration byte is the polarity in bit 0 plus the model byte in bit 1: polarity 1 with model
// byte 1 gives 0x03, and model byte 1 alone gives 0x02.
TEST_F(Brix, SettingsProgramGainConfigurationChannelAndScanInterval) {
    struct Case {
        uint8_t scanInterval;
        uint8_t modelByte;
        uint8_t polarity;
        uint8_t intervalBit;
        uint8_t inputConfig;
    };
    // The interval goes 4, 3, 4, so bit 3 of the clock control is seen being cleared after it was
    // set, and then set again.
    for (const Case &c : {Case{4, 0, 0, 0x08, 0x00}, Case{3, 1, 1, 0x00, 0x03}, Case{4, 1, 0, 0x08, 0x02}}) {
        const size_t mark = model->trace().mark();
        VRXADSETTINGS s{7, 2, 1, c.polarity, 0, c.scanInterval, c.modelByte};
        ASSERT_EQ(vrxADSetSettings(h, &s), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(model->registers().stored(kClockControl) & 0x08, c.intervalBit);
        EXPECT_EQ(writes(model->trace(), kInputConfig, mark), std::vector<uint16_t>{c.inputConfig});
        EXPECT_EQ(writes(model->trace(), kGain, mark), std::vector<uint16_t>{2});
        EXPECT_EQ(writes(model->trace(), kLowChannel, mark), std::vector<uint16_t>{7});
        EXPECT_EQ(writes(model->trace(), kHighChannel, mark), std::vector<uint16_t>{7});
        EXPECT_EQ(writes(model->trace(), kIntControl, mark), std::vector<uint16_t>{0});
        EXPECT_EQ(writes(model->trace(), kCommand, mark), std::vector<uint16_t>{0x20});
    }
}

TEST_F(Brix, SamplesReadTheSignedWordOfEachMode) {
    struct Case {
        uint8_t gain;
        uint8_t polarity;
        double volts;
        int16_t code;
    };
    // Bipolar codes are volts times 2^gain / 10 x 32768: -1 V at gain code 3 is -0.8 x 32768 =
    // -26214. Unipolar codes span 65536 and are read as signed words, 32768 lower: 2 V at gain
    // code 2 is 0.8 x 65536 - 32768 = 19661. 12 V lies beyond the range and stops at 32767.
    const Case cases[] = {
        {0, 0, -7.5, -24576}, {0, 0, 2.5, 8192}, {1, 0, 2.5, 16384},
        {3, 0, -1.0, -26214}, {0, 1, 0.0, -32768}, {0, 1, 5.0, 0},
        {2, 1, 2.0, 19661},   {0, 0, 12.0, 32767},
    };
    for (const Case &c : cases) {
        model->setInputVolts(9, c.volts);
        ASSERT_EQ(settings(9, c.gain, c.polarity), VRX_ERR_NONE);
        EXPECT_EQ(sample(), c.code) << c.volts << " V at gain code " << int(c.gain);
    }
}

// Two separate waits are tested: the settings wait for the input to settle, the sample for the
// converter. The first bit is released before the second is stuck, so the second time-out can come
// from the converter alone.
TEST_F(Brix, AnInputThatNeverSettlesTimesOut) {
    model->inputBusyBit().stick(true);
    EXPECT_EQ(settings(0, 0, 0), VRX_ERR_TIMEOUT);
    EXPECT_EQ(lastErrorMessage(), "OPERATION TIMED OUT");
    model->inputBusyBit().unstick();
    model->adBusyBit().stick(true);
    int16_t value = 0;
    EXPECT_EQ(vrxADSample(h, &value), VRX_ERR_TIMEOUT);
}

TEST_F(Brix, ScansReadTheirRangeAndWrapPastTheLastChannel) {
    // Steps of 0.25 V put neighbouring channels about 819 codes apart, so a word from the wrong
    // channel cannot pass for the right one.
    for (int c = 0; c < 32; ++c) model->setInputVolts(c, c * 0.25);
    ASSERT_EQ(settings(0, 0, 0), VRX_ERR_NONE);
    struct Case {
        uint8_t low;
        uint8_t high;
        std::vector<int> channels;
    };
    // A low channel above the high one is a valid range that wraps after channel 31: 30 to 1 gives
    // the four words 30, 31, 0, 1. Equal limits give one word, not a full turn of 32.
    for (const Case &c : {Case{30, 1, {30, 31, 0, 1}}, Case{4, 6, {4, 5, 6}}, Case{12, 12, {12}}}) {
        // The buffer is longer than a scan of all 32 channels and filled with a pattern, so that a
        // word written past the range stays inside the vector and shows up in the last check.
        std::vector<int16_t> samples(40, 0x5555);
        VRXADSCANPARAMS scan{c.low, c.high, nullptr};
        ASSERT_EQ(vrxADScan(h, &scan, samples.data()), VRX_ERR_NONE) << lastErrorMessage();
        for (size_t i = 0; i < c.channels.size(); ++i)
            EXPECT_EQ(samples[i], static_cast<int16_t>(std::lround(c.channels[i] * 0.25 / 10 * 32768)))
                << "word " << i << " of " << int(c.low) << "-" << int(c.high);
        EXPECT_EQ(samples[c.channels.size()], 0x5555) << "nothing past the range";
    }
}

// A scan leaves the board set to convert several channels. Setting one channel must undo that, or
// later samples would bring in channel 1 and up, whose codes start at 6554 (2 V) instead of the
// 3277 expected for 1 V.
TEST_F(Brix, ASampleAfterAScanConvertsItsOneChannel) {
    for (int c = 0; c < 4; ++c) model->setInputVolts(c, c + 1.0);
    ASSERT_EQ(settings(0, 0, 0), VRX_ERR_NONE);
    std::vector<int16_t> samples(4);
    VRXADSCANPARAMS scan{0, 3, nullptr};
    ASSERT_EQ(vrxADScan(h, &scan, samples.data()), VRX_ERR_NONE) << lastErrorMessage();
    ASSERT_EQ(vrxADSetChannel(h, 0, 0), VRX_ERR_NONE);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sample(), 3277) << "sample " << i << ", 1 V";
    EXPECT_TRUE(model->fifo().empty()) << "no words of other channels left behind";
    EXPECT_EQ(model->registers().stored(kIntControl) & 0x04, 0);
}

TEST_F(Brix, AScanChecksItsOwnChannelsNotThoseOfTheLastInterruptOperation) {
    // An interrupt operation on channels 0-3 leaves its channels in the record.
    std::vector<uint16_t> buffer(4);
    VRXINTOPPARAMS p{};
    p.conversions = 4;
    p.rate_hz = 1000;
    p.high_channel = 3;
    p.buffer = buffer.data();
    ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    // The first two pairs put the high or the low channel well out of range; the last two use 32,
    // the first number past the last channel. With 33 to 2 and 32 to 0 the low channel is above
    // the high one, which alone would be an allowed wrap, so the limit has to be checked on both.
    for (auto [low, high] : {std::pair<uint8_t, uint8_t>{0, 40}, {33, 2}, {0, 32}, {32, 0}}) {
        // Room for what a scan that was let through would write, so that it shows here.
        std::vector<int16_t> samples(64, 0x5555);
        VRXADSCANPARAMS scan{low, high, nullptr};
        EXPECT_EQ(vrxADScan(h, &scan, samples.data()), VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), "CHANNEL OUT OF RANGE");
        EXPECT_EQ(samples, std::vector<int16_t>(64, 0x5555));
    }
    VRXADSCANPARAMS scan{0, 1, nullptr};
    EXPECT_EQ(vrxADScan(h, &scan, nullptr), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID SAMPLE BUFFER POINTER");
}

TEST_F(Brix, DAOutputsTakeTheirCodesAndRefuseOthers) {
    ASSERT_EQ(vrxDAConvert(h, 2, 0xABC), VRX_ERR_NONE);
    EXPECT_EQ(model->daCode(2), 0xABC);
    ASSERT_EQ(vrxDAConvert(h, 3, 4095), VRX_ERR_NONE) << "the last channel, the highest code";
    EXPECT_EQ(model->daCode(3), 4095);
    struct Case {
        uint8_t channel;
        uint32_t code;
        const char *message;
    };
    // The first case has two faults and expects the channel's message, which shows that the
    // channel is checked before the code. 4096 is the first code that does not fit in 12 bits.
    for (const Case &c : {Case{4, 5000, "INVALID CHANNEL SPECIFIED"}, Case{1, 5000, "INALID OUTPUT CODE SPECIFIED"},
                          Case{1, 4096, "INALID OUTPUT CODE SPECIFIED"}}) {
        EXPECT_EQ(vrxDAConvert(h, c.channel, c.code), VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), c.message);
    }
    // Still at its starting value, so the refused codes were not cut down to 12 bits and written:
    // 5000 would have become 904.
    EXPECT_EQ(model->daCode(1), 0);
}

TEST_F(Brix, ADAConverterThatNeverFinishesTimesOut) {
    model->hangDA();
    EXPECT_EQ(vrxDAConvert(h, 2, 0x123), VRX_ERR_TIMEOUT);
    EXPECT_EQ(lastErrorMessage(), "OPERATION TIMED OUT");
    EXPECT_EQ(model->daCode(2), 0x123) << "written, then waited for";
    uint32_t codes[4] = {1, 2, 3, 4};
    VRXDASCAN scan{};
    scan.enable[0] = scan.enable[1] = 1;
    scan.codes = codes;
    // The converter still hangs from the single conversion above. That call wrote its code and
    // then waited, whereas the scan gives up before its first write, so channel 0 keeps 0 and
    // never gets code 1.
    EXPECT_EQ(vrxDAConvertScan(h, &scan), VRX_ERR_TIMEOUT);
    EXPECT_EQ(model->daCode(0), 0) << "the scan ends at the first wait";
}

// A bad code does not stop the scan. Channel 1 with 4096 is skipped and keeps 0, channel 2 still
// gets 4095, and the error is returned although valid outputs have changed. A caller must
// therefore not read the error as meaning that nothing was written.
TEST_F(Brix, ADAScanWritesTheValidCodesAndReportsTheOthers) {
    uint32_t codes[4] = {100, 4096, 4095, 400};
    VRXDASCAN scan{};
    scan.enable[0] = scan.enable[1] = scan.enable[2] = 1;
    scan.codes = codes;
    EXPECT_EQ(vrxDAConvertScan(h, &scan), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID D/A CODE");
    EXPECT_EQ(model->daCode(0), 100);
    EXPECT_EQ(model->daCode(1), 0);
    EXPECT_EQ(model->daCode(2), 4095);
    EXPECT_EQ(model->daCode(3), 0) << "not enabled";
    scan.codes = nullptr;
    EXPECT_EQ(vrxDAConvertScan(h, &scan), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID OUTPUT CODE POINTER SPECIFIED");
}

// Both settings calls write the whole configuration register, so the later call wins and the bits
// of the other are lost. In the values below, bit 0 is the A/D polarity, bit 1 the model byte and
// bit 2 is set by D/A polarity code 0; code 1 leaves it clear.
TEST_F(Brix, ADAndDASettingsShareTheConfigurationRegister) {
    ASSERT_EQ(settings(0, 0, 1, 0, 1), VRX_ERR_NONE);
    EXPECT_EQ(model->registers().stored(kInputConfig), 0x03);
    uint8_t daSettings[2] = {0, 0};
    ASSERT_EQ(vrxDASetSettings(h, daSettings), VRX_ERR_NONE);
    EXPECT_EQ(model->registers().stored(kInputConfig), 0x04) << "A/D polarity and model byte cleared";
    ASSERT_EQ(settings(0, 0, 0), VRX_ERR_NONE);
    EXPECT_EQ(model->registers().stored(kInputConfig), 0x00) << "D/A range cleared";
    daSettings[0] = 1;
    ASSERT_EQ(vrxDASetSettings(h, daSettings), VRX_ERR_NONE);
    EXPECT_EQ(model->registers().stored(kInputConfig), 0x00);
}

// Codes above 1 would load the D/A trims from the reference voltages or
// another mode's A/D trims.
TEST_F(Brix, DASettingsRefuseUnknownPolarityCodesWritingNothing) {
    // The D/A trims of polarity code p are read from EEPROM address 16 + 4p. Code 4 would reach
    // 32, where the reference voltages begin, and code 12 would reach 64, the A/D trims of mode 0.
    for (uint8_t polarity : {2, 4, 12, 255}) {
        // The second settings byte asks for the stored trims. The code is refused with it at 0
        // too, when no trim would be read at all.
        for (uint8_t load : {0, 1}) {
            const size_t mark = model->trace().mark();
            uint8_t daSettings[2] = {polarity, load};
            EXPECT_EQ(vrxDASetSettings(h, daSettings), VRX_ERR_PARAM) << int(polarity);
            EXPECT_EQ(lastErrorMessage(), "INVALID POLARITY SPECIFIED");
            // The trace is empty of reads as well as writes: the check comes before any access to
            // the board.
            EXPECT_TRUE(model->trace().since(mark).empty()) << int(polarity);
        }
    }
}

// The EEPROM keeps four trims per mode: A/D mode 6 at 64 + 24 = 88 to 91 for trims 0-3, and D/A
// polarity code 1 at 20 to 23 for trims 4-7. Each group gets values of its own, so a wrong address
// or a swapped group is seen.
TEST_F(Brix, StoredTrimsAreLoadedWithTheSettings) {
    for (uint8_t i = 0; i < 4; ++i) {
        model->eeprom().set(64 + 4 * 6 + i, static_cast<uint8_t>(10 + i));  // mode 6: unipolar, gain code 2
        model->eeprom().set(16 + 4 * 1 + i, static_cast<uint8_t>(50 + i));  // D/A polarity code 1
    }
    ASSERT_EQ(settings(0, 2, 1, 1), VRX_ERR_NONE);
    uint8_t daSettings[2] = {1, 1};
    ASSERT_EQ(vrxDASetSettings(h, daSettings), VRX_ERR_NONE);
    for (uint8_t i = 0; i < 4; ++i) {
        EXPECT_EQ(model->trims().value(i), 10 + i);
        EXPECT_EQ(model->trims().value(4 + i), 50 + i);
    }
    // Loading trims needs the calibration page; page 0 has to be selected again afterwards.
    EXPECT_EQ(model->page(), 0);
}

// A read that timed out must not be followed by a trim write, which would put a meaningless byte
// into the DACs. The write count is tested rather than the value, because a write that happened to
// repeat the old value would go unnoticed.
TEST_F(Brix, AFailedEEPROMReadLoadsNoTrim) {
    model->eeprom().busyBit().stick(true);
    EXPECT_EQ(settings(0, 2, 1, 1), VRX_ERR_TIMEOUT);
    EXPECT_EQ(lastErrorMessage(), "OPERATION TIMED OUT");
    uint8_t daSettings[2] = {1, 1};
    EXPECT_EQ(vrxDASetSettings(h, daSettings), VRX_ERR_TIMEOUT);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(model->trims().writes(i), 0u) << "trim " << i;
}

TEST_F(Brix, DigitalPortsBytesAndBits) {
    // 0xA5 is 1010 0101 in binary, so bit 5 reads 1 and bit 6 reads 0; the two bits tell a correct
    // shift from one that is off by one.
    model->digital().setInput(3, 0xA5);
    uint8_t value = 0;
    ASSERT_EQ(vrxDIOInputByte(h, 3, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 0xA5);
    ASSERT_EQ(vrxDIOInputBit(h, 3, 5, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(vrxDIOInputBit(h, 3, 6, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 0);
    ASSERT_EQ(vrxDIOOutputByte(h, 4, 0x11), VRX_ERR_NONE);
    EXPECT_EQ(model->digital().output(4), 0x11);
    // The byte written is also kept in the open board's record, at the index of its port.
    EXPECT_EQ(vrxGetOpenBoard(static_cast<int16_t>(h))->dioShadow[4], 0x11);
    const size_t mark = model->trace().mark();
    ASSERT_EQ(vrxDIOOutputBit(h, 4, 2, 1), VRX_ERR_NONE);
    ASSERT_EQ(vrxDIOOutputBit(h, 4, 0, 0), VRX_ERR_NONE);
    // Starting from 0x11, setting bit 2 gives 0x15 and clearing bit 0 gives 0x14. Setting bit 7
    // further down then gives 0x94. Bits that were not addressed must keep their state.
    EXPECT_EQ(model->digital().output(4), 0x14);
    ASSERT_EQ(vrxDIOOutputBit(h, 4, 7, 1), VRX_ERR_NONE);
    ASSERT_EQ(vrxDIOOutputBit(h, 0, 0, 1), VRX_ERR_NONE);
    EXPECT_EQ(model->digital().output(4), 0x94);
    EXPECT_EQ(model->digital().output(0) & 0x01, 0x01);
    // A bit command is 0x80 plus the port shifted left by 4, the bit shifted left by 1, and the
    // value. Port 4, bit 2, value 1 is 0x80 + 0x40 + 0x04 + 1 = 0xC5, and port 0, bit 0, value 1
    // is 0x81.
    EXPECT_EQ(writes(model->trace(), kDigitalControl, mark), (std::vector<uint16_t>{0xC5, 0xC0, 0xCF, 0x81}));
    model->digital().setInput(4, 0x80);
    ASSERT_EQ(vrxDIOInputBit(h, 4, 7, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 1);
    uint8_t config = 0x1B;
    ASSERT_EQ(vrxDIOSetConfig(h, &config), VRX_ERR_NONE);
    EXPECT_EQ(model->digital().configuration(), 0x1B);
}

TEST_F(Brix, DigitalValuesThatWouldSpillIntoOtherFieldsAreRefused) {
    struct Case {
        uint8_t port;
        uint8_t bit;
        uint8_t value;
        const char *message;
    };
    const size_t mark = model->trace().mark();
    // The fields of the bit command lie side by side, so a number too large for its field changes
    // the next one. Bit 8 shifted left by 1 is 0x10, the lowest port bit, and would turn port 0
    // into port 1.
    for (const Case &c : {Case{5, 0, 1, "INVALID PORT SPECIFIED"}, Case{0, 8, 1, "INVALID BIT SPECIFIED"},
                          Case{1, 7, 2, "INVALID VALUE SPECIFIED"}}) {
        EXPECT_EQ(vrxDIOOutputBit(h, c.port, c.bit, c.value), VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), c.message);
    }
    EXPECT_TRUE(writes(model->trace(), kDigitalControl, mark).empty());
    uint8_t value = 0;
    EXPECT_EQ(vrxDIOInputByte(h, 5, &value), VRX_ERR_PARAM);
    EXPECT_EQ(vrxDIOOutputByte(h, 7, 1), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID PORT SPECIFIED");
}

// Counter 0 holds 24 bits and counter 1 holds 16, so loading 0xABCDEF into counter 1 keeps 0xCDEF.
// Reading must respect the same widths.
TEST_F(Brix, CountersLoadAndReadBack) {
    ASSERT_EQ(vrxCounterDirectSet(h, 0, 0x923456, 0), VRX_ERR_NONE);
    ASSERT_EQ(vrxCounterDirectSet(h, 0, 0xABCDEF, 1), VRX_ERR_NONE);
    EXPECT_EQ(model->pacer().divisor(0), 0x923456u);
    EXPECT_EQ(model->pacer().divisor(1), 0xCDEFu);
    size_t refused = model->trace().mark();
    EXPECT_EQ(vrxCounterDirectSet(h, 0, 1, 2), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID COUNTER NUMBER SPECIFIED");
    expectNothingWritten(model->trace(), refused);
    model->pacer().setCount(0, 0xE54321);
    model->pacer().setCount(1, 0xC321);
    VRXCOUNTERPARAMS read{};
    const size_t mark = model->trace().mark();
    ASSERT_EQ(vrxCounterRead(h, &read), VRX_ERR_NONE);
    const uint32_t counter0 = read.latched[0].value;
    EXPECT_EQ(counter0, 0xE54321u);
    // Counter 0's high byte still shows in the third data register.
    read.counter = 1;
    // Counter 1 must come back as 0xC321. A read that took in the third data register would give
    // 0xE5C321, with the top byte of the counter 0 value latched before.
    ASSERT_EQ(vrxCounterRead(h, &read), VRX_ERR_NONE);
    const uint32_t counter1 = read.latched[1].value;
    EXPECT_EQ(counter1, 0xC321u);
    model->pacer().setCount(1, 0x1234);
    read.counter = 2;  // any selector but 0 reads counter 1
    ASSERT_EQ(vrxCounterRead(h, &read), VRX_ERR_NONE);
    const uint32_t again = read.latched[1].value;
    EXPECT_EQ(again, 0x1234u);
    // 0x40 latches counter 0 and 0xC0 counter 1. The third command shows that selector 2 took the
    // path of counter 1.
    EXPECT_EQ(writes(model->trace(), kCounterCommand, mark), (std::vector<uint16_t>{0x40, 0xC0, 0xC0}));
}

// Each divisor is the counter's time base divided by the rate. Counter 0 keeps the base it has,
// but counter 1 drops from 10 MHz to 100 kHz when its divisor would exceed 32,000, and the call
// then clears bit 1 of the clock control.
TEST_F(Brix, SetRateDividesEachCounterByItsTimeBase) {
    struct Case {
        uint8_t clocks;
        float rate;
        uint32_t divisor0;
        uint32_t divisor1;
        uint8_t clocksAfter;
    };
    // Traced for 200 Hz with both counters fast: counter 0 gets 10 MHz / 200 = 50,000. The same
    // number is too large for counter 1, which moves to 100 kHz and gets 500, so the clock control
    // goes from 0x03 to 0x01.
    const Case cases[] = {
        {0x03, 1000, 10'000, 10'000, 0x03},    // both fast
        {0x02, 1000, 100, 10'000, 0x02},       // counter 0 on 100 kHz
        {0x03, 100, 100'000, 1'000, 0x01},     // 10 MHz / 100 exceeds 32,000: counter 1 slows down
        {0x03, 200, 50'000, 500, 0x01},
        {0x03, 312.5f, 32'000, 32'000, 0x03},  // 32,000 itself stays on 10 MHz
        {0x00, 4, 25'000, 25'000, 0x00},
        {0x00, 1, 100'000, 65'535, 0x00},  // the slowest rate; counter 1 does not pace here
    };
    for (const Case &c : cases) {
        model->registers().store(kClockControl, c.clocks);
        ASSERT_EQ(vrxCounterSetRate(h, c.rate), VRX_ERR_NONE);
        EXPECT_EQ(model->pacer().divisor(0), c.divisor0) << c.rate;
        EXPECT_EQ(model->pacer().divisor(1), c.divisor1) << c.rate;
        EXPECT_EQ(model->registers().stored(kClockControl), c.clocksAfter) << c.rate;
    }
    // The next float below 1 Hz, so the limit is tested from both sides together with the last
    // case of the table.
    EXPECT_EQ(vrxCounterSetRate(h, std::nextafter(1.0f, 0.0f)), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID CLOCK RATE SPECIFIED");
}

TEST_F(Brix, WatchdogOnPageZero) {
    // The enable adds bit 5 to the caller's control bits: 0x03 becomes 0x23. The timer value has
    // its top bit set and two different bytes, so a lost or swapped byte would show.
    ASSERT_EQ(vrxWatchdogEnable(h, 0x9234, 0x56, 0x03), VRX_ERR_NONE);
    EXPECT_EQ(model->watchdog().timer(), 0x9234);
    EXPECT_EQ(model->watchdog().option(), 0x56);
    EXPECT_EQ(model->watchdog().control(), 0x23);
    EXPECT_TRUE(model->watchdog().enabled());
    ASSERT_EQ(vrxWatchdogTrigger(h), VRX_ERR_NONE);
    ASSERT_EQ(vrxSetCalMux(h, 0), VRX_ERR_NONE);  // leaves the calibration page selected
    ASSERT_EQ(vrxWatchdogTrigger(h), VRX_ERR_NONE);
    EXPECT_EQ(model->watchdog().retriggers(), 2u);
    EXPECT_EQ(model->watchdog().control(), 0x23) << "a retrigger leaves the control as it was";
}

// Disabling reads the control register, clears the enable bit and writes the rest back. The page
// has to be changed before the read; otherwise bits belonging to page 1 would end up in the
// watchdog's control.
TEST_F(Brix, WatchdogDisableReadsTheControlOfTheWatchdogPage) {
    ASSERT_EQ(vrxWatchdogEnable(h, 500, 0, 0x03), VRX_ERR_NONE);
    ASSERT_EQ(vrxSetCalMux(h, 0), VRX_ERR_NONE);  // leaves the calibration page selected
    ASSERT_EQ(model->page(), 1);
    ASSERT_EQ(vrxWatchdogDisable(h), VRX_ERR_NONE);
    EXPECT_FALSE(model->watchdog().enabled());
    EXPECT_EQ(model->watchdog().control(), 0x03) << "the caller's bits kept, nothing of the calibration page";
    EXPECT_EQ(model->page(), 0);
}

TEST_F(Brix, PulseWidthModulationChoosesItsTimeBase) {
#pragma pack(push, 1)
    // The export takes this local type, so it gets an untyped pointer and reads the fields by
    // position: the frequency at byte 0, the duty at 8, the option at 12 and the circuit at 13.
    // Packing keeps these places and drops the padding after the last byte.
    struct Block {
        double frequency;
        float duty;
        uint8_t option;
        uint8_t circuit;
    };
#pragma pack(pop)
    struct Case {
        double frequency;
        float duty;
        uint8_t option;
        uint8_t circuit;
        uint32_t period;
        uint32_t dutyCount;
        double baseHz;
    };
    // The counters hold 24 bits, at most 16,777,215. 10 MHz is used while the period fits: 1 Hz
    // needs 10,000,000. At 0.006 Hz it would need about 1.67 billion, so 100 kHz takes over with
    // 100,000 / 0.006 = 16,666,666, fractions dropped. The duty count is the given percentage of
    // the period.
    const Case cases[] = {
        {0.006, 50, 0, 0, 16'666'666, 8'333'333, 1e5},
        {1.0, 50, 1, 1, 10'000'000, 5'000'000, 1e7},
        {1000.0, 25, 0, 3, 10'000, 2'500, 1e7},
        {1e7, 100, 0, 2, 1, 1, 1e7},  // the highest frequency, all high
        {500.0, 0, 1, 1, 20'000, 0, 1e7},
    };
    for (const Case &c : cases) {
        Block block{c.frequency, c.duty, c.option, c.circuit};
        ASSERT_EQ(vrxPulseWidthModulation(h, &block), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_TRUE(model->pwm().running(c.circuit));
        EXPECT_EQ(model->pwm().period(c.circuit), c.period) << c.frequency;
        EXPECT_EQ(model->pwm().duty(c.circuit), c.dutyCount) << c.frequency;
        EXPECT_EQ(model->pwm().timeBaseHz(c.circuit), c.baseHz) << c.frequency;
        EXPECT_EQ(model->pwm().option(c.circuit), c.option);
    }
    struct Refused {
        Block block;
        const char *message;
    };
    // The cases with two faults fix the order of the checks: circuit before frequency, frequency
    // before duty cycle, duty cycle before option. A new check has to be fitted in without
    // changing which message such a block gets.
    const Refused refused[] = {
        {{0.005, 50, 0, 0}, "INVALID OUTPUT FREQUENCY, MUST BE 0.006Hz - 10MHz"},
        {{1e7 + 0.001, 50, 0, 0}, "INVALID OUTPUT FREQUENCY, MUST BE 0.006Hz - 10MHz"},
        {{0.00599, 50, 0, 0}, "INVALID OUTPUT FREQUENCY, MUST BE 0.006Hz - 10MHz"},
        {{10, 100.01f, 0, 0}, "INVALID DUTY CYCLE PERCENTAGE, MUST BE 0.0-100.0"},
        {{10, -0.01f, 0, 0}, "INVALID DUTY CYCLE PERCENTAGE, MUST BE 0.0-100.0"},
        {{10, 50, 0, 4}, "INVALID CIRCUIT, MUST BE 0-3"},
        {{10, 50, 2, 0}, "INVALID OUTPUT OPTION, MUST BE 0-1"},  // would set a time-base bit
        {{10, 50, 8, 0}, "INVALID OUTPUT OPTION, MUST BE 0-1"},  // would start circuit 1 as well
        {{10, 50, 255, 3}, "INVALID OUTPUT OPTION, MUST BE 0-1"},
        // Two faults: the first in the order checked is reported.
        {{0.005, 50, 0, 4}, "INVALID CIRCUIT, MUST BE 0-3"},
        {{0.005, 100.01f, 0, 0}, "INVALID OUTPUT FREQUENCY, MUST BE 0.006Hz - 10MHz"},
        {{10, -0.01f, 2, 0}, "INVALID DUTY CYCLE PERCENTAGE, MUST BE 0.0-100.0"},
    };
    for (Refused r : refused) {
        const size_t mark = model->trace().mark();
        EXPECT_EQ(vrxPulseWidthModulation(h, &r.block), VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), r.message);
        expectNothingWritten(model->trace(), mark);
    }
}

// The third argument of vrxPWMLoad picks the counter: 0 is the period and 1 the duty.
TEST_F(Brix, PWMLoadAndClear) {
    ASSERT_EQ(vrxPWMLoad(h, 2, 1, 0xFFFFFF), VRX_ERR_NONE);
    EXPECT_EQ(model->pwm().duty(2), 0xFFFFFFu) << "the largest the counter holds";
    ASSERT_EQ(vrxPWMLoad(h, 2, 1, 0x345678), VRX_ERR_NONE);
    EXPECT_EQ(model->pwm().duty(2), 0x345678u);
    ASSERT_EQ(vrxPWMLoad(h, 2, 0, 0x10), VRX_ERR_NONE);
    EXPECT_EQ(model->pwm().period(2), 0x10u);
    uint8_t circuit = 2;
    const size_t mark = model->trace().mark();
    ASSERT_EQ(vrxPWMClear(h, &circuit), VRX_ERR_NONE);
    EXPECT_EQ(model->pwm().period(2), 0u);
    EXPECT_EQ(model->pwm().duty(2), 0u);
    // Clearing loads zero into both counters and then sends a third command. A load command is the
    // circuit shifted left by 5 plus the counter, so circuit 2 gives 0x40 and 0x41, and circuit 3
    // gives 0x60 and 0x61. The last command is 0x80 plus the circuit.
    EXPECT_EQ(writes(model->trace(), kCounterCommand, mark), (std::vector<uint16_t>{0x40, 0x41, 0x82}));
    circuit = 3;
    const size_t last = model->trace().mark();
    ASSERT_EQ(vrxPWMClear(h, &circuit), VRX_ERR_NONE);
    EXPECT_EQ(writes(model->trace(), kCounterCommand, last), (std::vector<uint16_t>{0x60, 0x61, 0x83}));
    // vrxPWMConfig passes the caller's byte on to the counter command register as it is.
    uint8_t command = 0x77;
    ASSERT_EQ(vrxPWMConfig(h, &command), VRX_ERR_NONE);
    EXPECT_EQ(model->trace().writesTo(kCounterCommand).back(), 0x77);
}

TEST_F(Brix, PWMLoadRefusesWhatWouldSpillIntoTheCommand) {
    struct Case {
        uint8_t circuit;
        uint8_t counter;
        uint32_t value;
        const char *message;
    };
    const size_t mark = model->trace().mark();
    // Circuit 4 shifted left by 5 would be 0x80, the bit that makes a command something other than
    // a load. The two-fault cases show the order of the checks: counter number, circuit, then
    // data.
    for (const Case &c : {Case{0, 2, 1, "INVALID COUNTER NUMBER"}, Case{4, 0, 1, "INVALID CIRCUIT, MUST BE 0-3"},
                          Case{0, 0, 1u << 24, "COUNTER DATA CAN'T EXCEED 24 BITS"},
                          // Two faults: the first in the order checked is reported.
                          Case{4, 2, 1, "INVALID COUNTER NUMBER"}, Case{4, 1, 1u << 24, "INVALID CIRCUIT, MUST BE 0-3"}}) {
        EXPECT_EQ(vrxPWMLoad(h, c.circuit, c.counter, c.value), VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), c.message);
    }
    uint8_t circuit = 4;
    EXPECT_EQ(vrxPWMClear(h, &circuit), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID COUNTER NUMBER");
    expectNothingWritten(model->trace(), mark);
}

// Every EEPROM or trim access that succeeds here goes back to page 0, whichever page was selected
// before. A time-out is the exception, so code that runs after one cannot count on page 0.
TEST_F(Brix, EEPROMAndTrimAccessEndOnPageZero) {
    ASSERT_EQ(vrxSetEEPROM(h, 77, 0x9C), VRX_ERR_NONE);
    EXPECT_EQ(model->eeprom().at(77), 0x9C);
    EXPECT_EQ(model->page(), 0);
    uint8_t value = 0;
    ASSERT_EQ(vrxSetCalMux(h, 0), VRX_ERR_NONE);  // leaves page 1 selected
    ASSERT_EQ(vrxGetEEPROM(h, 77, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 0x9C);
    EXPECT_EQ(model->page(), 0);
    ASSERT_EQ(vrxSetTrimDac(h, 6, 201), VRX_ERR_NONE);
    EXPECT_EQ(model->trims().value(6), 201);
    EXPECT_EQ(model->eeprom().refused(), 0u) << "each access presents the board's key";
    model->eeprom().busyBit().stick(true);
    EXPECT_EQ(vrxGetEEPROM(h, 77, &value), VRX_ERR_TIMEOUT);
    EXPECT_EQ(model->page(), 1) << "a time-out leaves the calibration page";
}

// --- Interrupt operations ---------------------------------------------------------------

class BrixInterrupts : public BrixFixture {
protected:
    // Builds the request for an A/D operation on the shared buffer and fills that with 0xEEEE, so
    // words never written can be told from samples. Fields not set are zero: no FIFO, no dump
    // threshold, no cycling. Do not call it while an operation still fills the buffer, because
    // assign() may move the memory the driver is writing to.
    VRXINTOPPARAMS operation(uint32_t conversions, uint8_t low, uint8_t high, float rate = 1000) {
        buffer.assign(conversions, 0xEEEE);
        VRXINTOPPARAMS p{};
        p.conversions = conversions;
        p.rate_hz = rate;
        p.low_channel = low;
        p.high_channel = high;
        p.buffer = buffer.data();
        return p;
    }

    // Conversions done so far, as the status reports them. Asking has a side effect: a status call
    // that finds the FIFO overflowed also resets it, as the overflow test shows.
    uint32_t total() {
        VRXOPSTATUS s{};
        vrxGetStatus(h, &s);
        return s.total;
    }

    void setChannelVolts() {
        for (int c = 0; c < 32; ++c) model->setInputVolts(c, c * 0.25);
    }
    // The code of the voltage that setChannelVolts() gives a channel, in the bipolar 10 V range at
    // gain code 0. Channel 5 has 1.25 V and reads 4096.
    static uint16_t codeOf(int channel) { return static_cast<uint16_t>(std::lround(channel * 0.25 / 10 * 32768)); }

    std::vector<uint16_t> buffer;
};

TEST_F(BrixInterrupts, SampleScanAndFifoOperationsFillTheBuffer) {
    setChannelVolts();
    struct Case {
        bool scan;
        uint32_t fifo;
        uint16_t depth;
        std::vector<int> channels;  // the channel of each buffer word
    };
    // In this order each operation starts where the last left the board's
    // scan and FIFO bits.
    const Case cases[] = {
        {true, 1, 6, {5, 6, 7, 5, 6, 7, 5, 6, 7, 5, 6, 7}},
        {true, 0, 0, {5, 6, 7, 5, 6, 7}},
        {false, 0, 0, {5, 5, 5, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "scan " << c.scan << ", FIFO " << c.fifo);
        // The range is 5 to 7 in all cases, but a sample operation converts its low channel alone,
        // hence the four words of channel 5. With a FIFO depth of 6, one interrupt brings two
        // scans of three channels, and twelve words take two interrupts.
        VRXINTOPPARAMS p = operation(static_cast<uint32_t>(c.channels.size()), 5, 7);
        p.fifo = c.fifo;
        p.fifo_depth = c.depth;
        ASSERT_EQ(c.scan ? vrxADScanInt(h, &p) : vrxADSampleInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
        ASSERT_TRUE(model->runFor(20'000));
        std::vector<uint16_t> expected;
        for (int channel : c.channels) expected.push_back(codeOf(channel));
        EXPECT_EQ(buffer, expected);
        EXPECT_EQ(total(), c.channels.size());
        // Both A/D enable bits are off and the last pacer command is the 0x28 that stops counter
        // 0, so the board does not go on converting into a buffer that is already full.
        EXPECT_EQ(model->registers().stored(kIntControl) & 0x11, 0) << "stopped at the end";
        EXPECT_EQ(model->pacer().commands().back(), 0x28);
    }
}

TEST_F(BrixInterrupts, AFifoThresholdTakesBothCountRegisters) {
    // 0x123 is 291, more than one 8-bit register holds. The number of conversions is twice the
    // depth because it has to be a multiple of it.
    VRXINTOPPARAMS p = operation(2 * 0x123, 0, 0);
    p.fifo = 1;
    p.fifo_depth = 0x123;
    ASSERT_EQ(vrxADSampleInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(model->fifoCount().count(), 0x123u);
    ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

// What a start writes before the board runs: offset 27's trigger option, and
// offset 13 with the bits of the last operation cleared.
TEST_F(BrixInterrupts, StartsWriteTheirTriggerAndClockSourceBits) {
    std::vector<uint16_t> codes(4);
    struct Case {
        bool da;
        uint32_t triggerOption;
        uint32_t clockSource;
        uint8_t firstCommand;     // to offset 27
        uint8_t firstControl;     // to offset 13, from 0x4C left behind
        uint8_t runningControl;
    };
    // 0x4C has the 0x40 of a D/A operation and the 0x0C of an A/D one. An A/D start clears 0x0C
    // and writes 0x40 first; a D/A start clears 0x40 and writes 0x0C. Once running, clock source 0
    // adds bit 1 to the A/D enables, 0x53 against 0x51. The trigger option goes into bit 4 of the
    // command, where a D/A start also has 0x80.
    const Case cases[] = {
        {false, 0, 0, 0x00, 0x40, 0x53}, {false, 1, 1, 0x10, 0x40, 0x51},
        {true, 0, 0, 0x80, 0x0C, 0x4C},  {true, 1, 0, 0x90, 0x0C, 0x4C},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.da ? "D/A" : "A/D") << ", trigger option " << c.triggerOption
                                          << ", clock source " << c.clockSource);
        model->registers().store(kIntControl, 0x4C);
        VRXINTOPPARAMS p = operation(4, 0, 0);
        p.trigger_option = c.triggerOption;
        p.clock_source = c.clockSource;
        if (c.da) p.buffer = codes.data();
        const size_t mark = model->trace().mark();
        ASSERT_EQ(c.da ? vrxDAConvertScanInt(h, &p) : vrxADSampleInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
        const std::vector<uint16_t> commands = writes(model->trace(), kCounterCommand, mark);
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands.front(), c.firstCommand);
        const std::vector<uint16_t> controls = writes(model->trace(), kIntControl, mark);
        ASSERT_FALSE(controls.empty());
        EXPECT_EQ(controls.front(), c.firstControl);
        EXPECT_EQ(model->registers().stored(kIntControl), c.runningControl);
        ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    }
}

TEST_F(BrixInterrupts, TheAcknowledgeFollowsTheOperation) {
    setChannelVolts();
    VRXINTOPPARAMS p = operation(10, 0, 0);
    ASSERT_EQ(vrxADSampleInt(h, &p), VRX_ERR_NONE);
    const size_t mark = model->trace().mark();
    ASSERT_TRUE(model->runFor(2'000));
    // Two ticks of 1 ms, two acknowledges. Ten conversions are asked for so that the operation is
    // still running here, since the interrupt that ends an operation is not acknowledged.
    EXPECT_EQ(writes(model->trace(), kCommand, mark), (std::vector<uint16_t>{0x02, 0x02}));
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

// Counter 0 paces the A/D (fast bit 0), counter 1 the D/A (fast bit 1).
TEST_F(BrixInterrupts, RatesAboveHalfTheSlowBaseRunFromTheFastOne) {
    std::vector<uint16_t> codes = {0x100, 0x200, 0x300, 0x400};
    struct Case {
        bool da;
        float rate;
        uint8_t fastBit;
        uint32_t divisor;
        uint32_t conversionsIn1Ms;
    };
    // The slow base is 100 kHz, so 50 kHz is the highest rate it can divide down to, with a
    // divisor of 2. Above that 10 MHz is chosen: 80 kHz gives a divisor of 125, and 200 kHz gives
    // 50.
    const Case cases[] = {
        {false, 1000, 0, 100, 1},      {false, 50'000, 0, 2, 50},      {false, 100'000, 1, 100, 100},
        {false, 200'000, 1, 50, 200},  {true, 1000, 0, 100, 1},        {true, 50'000, 0, 2, 50},
        {true, 80'000, 2, 125, 80},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.da ? "D/A" : "A/D") << " at " << c.rate << " Hz");
        model->registers().store(kClockControl, c.da ? 0x02 : 0x01);  // the other base than wanted at 1 kHz
        VRXINTOPPARAMS p = operation(c.da ? 4 : 1000, 0, 0, c.rate);
        // Cycling lets four D/A codes last for the 80 conversions of the fastest D/A case; without
        // it the operation would end after the fourth.
        p.cycle = 1;
        if (c.da) p.buffer = codes.data();
        ASSERT_EQ(c.da ? vrxDAConvertScanInt(h, &p) : vrxADSampleInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(model->registers().stored(kClockControl) & (c.da ? 2 : 1), c.fastBit);
        EXPECT_EQ(model->pacer().divisor(c.da ? 1 : 0), c.divisor);
        ASSERT_TRUE(model->runFor(1'000));
        EXPECT_EQ(total(), c.conversionsIn1Ms);
        ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    }
}

// An interrupt that comes before the converter has a sample (a shared line,
// or a request seen late) moves nothing; the operation then goes on with
// every sample stored once, none skipped.
TEST_F(BrixInterrupts, AnInterruptBeforeTheDataIsReadyMovesNothing) {
    setChannelVolts();
    struct Case {
        const char *what;
        bool scan;
        uint32_t fifo;
        uint16_t depth;
        std::vector<int> channels;
    };
    const Case cases[] = {
        {"sample", false, 0, 0, {5, 5, 5}},
        {"scan", true, 0, 0, {5, 6, 7, 5, 6, 7}},
        {"FIFO", true, 1, 6, {5, 6, 7, 5, 6, 7}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The last interrupt of the case before ended its operation without an
        // acknowledge; the request it left is cleared as on a fresh board.
        model->registers().write(kCommand, 0x02);
        VRXINTOPPARAMS p = operation(static_cast<uint32_t>(c.channels.size()), 5, 7);
        p.fifo = c.fifo;
        p.fifo_depth = c.depth;
        ASSERT_EQ(c.scan ? vrxADScanInt(h, &p) : vrxADSampleInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
        // The line is raised by hand before the pacer has ticked, so the handler runs with nothing
        // to fetch. It has to test for data and leave both the count and the buffer as they are.
        model->line().raise();
        ASSERT_TRUE(model->line().waitUntilHandled());
        EXPECT_EQ(total(), 0u);
        EXPECT_EQ(buffer, std::vector<uint16_t>(c.channels.size(), 0xEEEE));
        // The same operation now runs to its end. Comparing the whole buffer shows that the early
        // interrupt neither stored a stale word nor moved the position of the next one.
        ASSERT_TRUE(model->runFor(20'000));
        std::vector<uint16_t> expected;
        for (int channel : c.channels) expected.push_back(codeOf(channel));
        EXPECT_EQ(buffer, expected);
        EXPECT_EQ(total(), c.channels.size());
    }
    std::vector<uint16_t> codes = {0x111, 0xFFF};
    VRXINTOPPARAMS da{};
    da.conversions = 2;
    da.rate_hz = 1000;
    da.low_channel = da.high_channel = 3;
    da.buffer = codes.data();
    ASSERT_EQ(vrxDAConvertScanInt(h, &da), VRX_ERR_NONE) << lastErrorMessage();
    // The same for D/A: an early interrupt must not send the first code ahead of its tick. After
    // it, 0x111 still comes with the first tick and 0xFFF with the second.
    model->line().raise();
    ASSERT_TRUE(model->line().waitUntilHandled());
    EXPECT_EQ(total(), 0u);
    EXPECT_EQ(model->daCode(3), 0);
    ASSERT_TRUE(model->runFor(1'000));
    EXPECT_EQ(model->daCode(3), 0x111);
    ASSERT_TRUE(model->runFor(1'000));
    EXPECT_EQ(model->daCode(3), 0xFFF);
    EXPECT_EQ(total(), 2u);
}

TEST_F(BrixInterrupts, ADChecksInTheirOrder) {
    struct Case {
        uint32_t conversions;
        uint8_t low;
        uint8_t high;
        uint32_t fifo;
        uint16_t depth;
        uint32_t threshold;
        float rate;
        bool scan;
        const char *message;
    };
    // The two-fault cases pin the order. The rate comes before the size of the threshold, and that
    // before the channels. Conversions are held against the FIFO depth, then against the scan.
    // Both multiples of the threshold are checked before the conversions are held against it: 96
    // conversions, 3 channels and a threshold of 10 fail twice, and the message is about the
    // channels.
    const Case cases[] = {
        {100, 0, 3, 0, 0, 0, 200'001, true, "INVALID CONVERSION RATE SPECIFIED"},
        {100, 0, 3, 0, 0, 0, 200'001, false, "INVALID CONVERSION RATE SPECIFIED"},
        {4, 0, 3, 0, 0, 8, 1000, true, "INVALID DUMP THRESHOLD SPECIFIED"},
        {100, 3, 1, 0, 0, 0, 1000, true, "INVALID CHANNEL SPECIFIED"},
        {100, 3, 2, 0, 0, 0, 1000, false, "INVALID CHANNEL SPECIFIED"},
        {100, 0, 3, 1, 16, 0, 1000, true, "NUMBER OF CONVERSIONS NOT A MULTIPLE OF FIFO DEPTH"},
        {100, 0, 2, 0, 0, 0, 1000, true, "NUM CONVERSIONS NOT A MULTIPLE OF NUMBER OF CHANNELS IN SCAN RANGE"},
        {96, 0, 3, 1, 8, 12, 1000, true, "DUMP THRESHOLD MUST BE A MULTIPLE OF FIFO DEPTH"},
        {96, 0, 2, 0, 0, 8, 1000, true, "DUMP THRESHOLD MUST BE A MULTIPLE OF THE NUMBER OF CHANNELS"},
        {100, 0, 3, 0, 0, 12, 1000, true, "NUM CONVERSIONS NOT A MULTIPLE OF DUMP THRESHOLD"},
        // Two faults: the first in the order checked is reported.
        {4, 0, 3, 0, 0, 8, 200'001, true, "INVALID CONVERSION RATE SPECIFIED"},
        {4, 3, 1, 0, 0, 8, 1000, true, "INVALID DUMP THRESHOLD SPECIFIED"},
        {100, 0, 2, 1, 16, 0, 1000, true, "NUMBER OF CONVERSIONS NOT A MULTIPLE OF FIFO DEPTH"},
        {100, 0, 2, 1, 4, 6, 1000, true, "NUM CONVERSIONS NOT A MULTIPLE OF NUMBER OF CHANNELS IN SCAN RANGE"},
        {104, 0, 3, 1, 8, 12, 1000, true, "DUMP THRESHOLD MUST BE A MULTIPLE OF FIFO DEPTH"},
        {96, 0, 2, 0, 0, 9, 1000, true, "NUM CONVERSIONS NOT A MULTIPLE OF DUMP THRESHOLD"},
        {96, 0, 2, 0, 0, 10, 1000, true, "DUMP THRESHOLD MUST BE A MULTIPLE OF THE NUMBER OF CHANNELS"},
    };
    for (const Case &c : cases) {
        VRXINTOPPARAMS p = operation(c.conversions, c.low, c.high, c.rate);
        p.fifo = c.fifo;
        p.fifo_depth = c.depth;
        p.dump_threshold = c.threshold;
        const size_t mark = model->trace().mark();
        EXPECT_EQ(c.scan ? vrxADScanInt(h, &p) : vrxADSampleInt(h, &p), VRX_ERR_PARAM) << c.message;
        EXPECT_EQ(lastErrorMessage(), c.message);
        expectNothingWritten(model->trace(), mark);
    }
    // 200 kHz itself is accepted by both starts, one hertz more is refused by the first two cases
    // above.
    for (auto start : {vrxADSampleInt, vrxADScanInt}) {
        VRXINTOPPARAMS fastest = operation(100, 0, 3, 200'000);
        EXPECT_EQ(start(h, &fastest), VRX_ERR_NONE) << "the highest rate: " << lastErrorMessage();
        EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    }
    VRXINTOPPARAMS p = operation(100, 0, 3);
    p.buffer = nullptr;
    EXPECT_EQ(vrxADScanInt(h, &p), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID SAMPLE BUFFER POINTER");
    // With an operation running: a null buffer is reported before it, it before a rate.
    VRXINTOPPARAMS running = operation(100, 0, 0);
    std::vector<uint16_t> other(100);
    ASSERT_EQ(vrxADSampleInt(h, &running), VRX_ERR_NONE) << lastErrorMessage();
    // Copied from the running request instead of built with operation(), which would reassign the
    // buffer that the running operation is using.
    VRXINTOPPARAMS second = running;
    second.buffer = nullptr;
    second.rate_hz = 200'001;
    const size_t mark = model->trace().mark();
    EXPECT_EQ(vrxADScanInt(h, &second), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID SAMPLE BUFFER POINTER");
    second.buffer = other.data();
    EXPECT_EQ(vrxADScanInt(h, &second), VRX_ERR_ALT_INT_OP);
    EXPECT_EQ(lastErrorMessage(), "ALTERNATE INTERRUPT OPERATION IN PROGRESS");
    expectNothingWritten(model->trace(), mark);
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

// The driver writes the corrected depth back into the caller's block. A depth of 1 divides any
// number of conversions, so the checks for multiples of the depth pass when no FIFO is used.
TEST_F(BrixInterrupts, AFifoDepthOfZeroBecomesOne) {
    VRXINTOPPARAMS p = operation(100, 0, 3);
    ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(p.fifo_depth, 1);
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

TEST_F(BrixInterrupts, ASecondStartIsRefusedWhileOneRuns) {
    VRXINTOPPARAMS p = operation(100, 0, 0);
    ASSERT_EQ(vrxADSampleInt(h, &p), VRX_ERR_NONE);
    EXPECT_EQ(vrxADSampleInt(h, &p), VRX_ERR_ALT_INT_OP);
    EXPECT_EQ(lastErrorMessage(), "ALTERNATE INTERRUPT OPERATION IN PROGRESS");
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

TEST_F(BrixInterrupts, AFifoOverflowIsCountedInTheStatus) {
    VRXINTOPPARAMS p = operation(1000, 0, 0);
    p.fifo = 1;
    p.fifo_depth = 10;
    ASSERT_EQ(vrxADSampleInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    VRXOPSTATUS s{};
    EXPECT_EQ(vrxGetStatus(h, &s), VRX_ERR_NONE);
    EXPECT_EQ(uint32_t{s.overflows}, 0u) << "the FIFO mode bit is no overflow";
    model->overflowFifo();
    EXPECT_EQ(vrxGetStatus(h, &s), VRX_ERR_NONE);
    // The overflow does not fail the status call. It returns VRX_ERR_NONE, counts the overflow and
    // leaves its text as the last error, so a caller has to look at the count.
    EXPECT_EQ(uint32_t{s.overflows}, 1u);
    EXPECT_EQ(lastErrorMessage(), "FIFO OVERFLOW");
    EXPECT_FALSE(model->fifo().overflowed()) << "the FIFO is reset";
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

// Each timer tick writes one code to every channel of the range, taken from the buffer in turn.
// Channels 1 and 2 therefore use up four codes in two ticks, and the second tick ends the
// operation.
TEST_F(BrixInterrupts, DAScanWritesItsCodesOnTimerTicks) {
    std::vector<uint16_t> codes = {0x111, 0x222, 0x333, 0x444};
    VRXINTOPPARAMS p{};
    p.conversions = 4;
    p.rate_hz = 1000;
    p.low_channel = 1;
    p.high_channel = 2;
    p.buffer = codes.data();
    ASSERT_EQ(vrxDAConvertScanInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    const size_t mark = model->trace().mark();
    ASSERT_TRUE(model->runFor(1'000));
    EXPECT_EQ(model->daCode(1), 0x111);
    EXPECT_EQ(model->daCode(2), 0x222);
    ASSERT_TRUE(model->runFor(1'000));
    EXPECT_EQ(model->daCode(1), 0x333);
    EXPECT_EQ(model->daCode(2), 0x444);
    EXPECT_EQ(total(), 4u);
    // Each code waits for the conversion of the one before.
    EXPECT_EQ(model->daWritesWhileBusy(), 0u);
    // The last interrupt ends the operation instead of being acknowledged.
    EXPECT_EQ(writes(model->trace(), kCommand, mark), (std::vector<uint16_t>{0x08}));
    EXPECT_EQ(model->registers().stored(kIntControl) & 0x40, 0) << "stopped at the end";
}

TEST_F(BrixInterrupts, DAChecks) {
    std::vector<uint16_t> codes(8);
    struct Case {
        uint8_t low;
        uint8_t high;
        uint32_t conversions;
        float rate;
        const char *message;
    };
    // 10 MHz passes the rate check; counter 1 cannot divide it down, though.
    for (const Case &c : {Case{0, 1, 8, 10'000'001.0f, "INVALID CONVERSION RATE SPECIFIED"},
                          Case{0, 1, 8, 10'000'000.0f, "INVALID CLOCK RATE SPECIFIED"},
                          Case{0, 4, 8, 1000, "INVALID CHANNELS SPECIFIED"},
                          Case{2, 1, 8, 1000, "INVALID CHANNELS SPECIFIED"},
                          Case{0, 2, 8, 1000, "NUMBER OF CONVERSIONS NOT A MULTIPLE OF NUMBER OF CHANNELS IN SCAN RANGE"},
                          // Two faults: the first in the order checked is reported.
                          Case{0, 4, 8, 10'000'001.0f, "INVALID CONVERSION RATE SPECIFIED"},
                          Case{0, 4, 7, 1000, "INVALID CHANNELS SPECIFIED"}}) {
        VRXINTOPPARAMS p{};
        p.conversions = c.conversions;
        // A float holds whole numbers exactly up to 2^24 = 16,777,216, so 10,000,001 Hz really is
        // one hertz above the limit and not rounded back onto it.
        p.rate_hz = c.rate;
        p.low_channel = c.low;
        p.high_channel = c.high;
        p.buffer = codes.data();
        const size_t mark = model->trace().mark();
        EXPECT_EQ(vrxDAConvertScanInt(h, &p), VRX_ERR_PARAM) << c.message;
        EXPECT_EQ(lastErrorMessage(), c.message);
        // The pacer's own refusal comes after the start has set up the board.
        if (c.rate != 10'000'000.0f) expectNothingWritten(model->trace(), mark);
    }
    VRXINTOPPARAMS last{};
    last.conversions = 2;
    last.rate_hz = 1000;
    last.low_channel = last.high_channel = 3;
    last.buffer = codes.data();
    EXPECT_EQ(vrxDAConvertScanInt(h, &last), VRX_ERR_NONE) << "the last channel";
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

// Atomic, so the callback may run on another thread than the one that reads the count.
std::atomic<int> userCalls{0};
void countCall(void *) { ++userCalls; }

TEST_F(BrixInterrupts, UserInterruptsRunFromTheirSource) {
    struct Case {
        uint8_t source;
        int callsIn10Ms;
        int callsOn3ExternalPulses;
        uint8_t ack;
    };
    // Source 0 runs from the timer: ten calls in 10 ms at 1000 Hz and none for the external
    // pulses. Source 1 is the other way round, and each has its own acknowledge bit. A wrong
    // acknowledge would leave the request of the real source pending.
    for (const Case &c : {Case{0, 10, 0, 0x08}, Case{1, 0, 3, 0x04}}) {
        userCalls = 0;
        VRXUSERINTPARAMS user{c.source, 0, 0, 1000, 0};
        ASSERT_EQ(vrxUserInt(h, &user, countCall), VRX_ERR_NONE) << lastErrorMessage();
        const size_t mark = model->trace().mark();
        ASSERT_TRUE(model->runFor(10'000));
        EXPECT_EQ(userCalls.load(), c.callsIn10Ms) << int(c.source);
        ASSERT_TRUE(model->externalPulses(3));
        EXPECT_EQ(userCalls.load(), c.callsIn10Ms + c.callsOn3ExternalPulses) << int(c.source);
        const std::vector<uint16_t> acks = writes(model->trace(), kCommand, mark);
        ASSERT_FALSE(acks.empty());
        EXPECT_EQ(acks.front(), c.ack);
        ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    }
}

TEST_F(BrixInterrupts, ADAOperationAfterAnExternalUserInterruptStillRunsFromTheTimer) {
    VRXUSERINTPARAMS user{1, 0, 0, 1000, 0};
    ASSERT_EQ(vrxUserInt(h, &user, countCall), VRX_ERR_NONE);
    ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    // Cancelling does not take the user function away, so it is removed here to leave a plain D/A
    // operation with no callback.
    VRXUSERINTFUNC none{nullptr, VRX_USER_MODE_NONE};
    ASSERT_EQ(vrxSetUserInterruptFunction(h, &none), VRX_ERR_NONE);
    std::vector<uint16_t> codes = {0x123, 0x456, 0x789, 0xABC};
    VRXINTOPPARAMS p{};
    p.conversions = 4;
    p.rate_hz = 1000;
    p.buffer = codes.data();
    ASSERT_EQ(vrxDAConvertScanInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(model->registers().stored(kIntControl) & 0x60, 0x40) << "the timer source, not the external one";
    const size_t mark = model->trace().mark();
    ASSERT_TRUE(model->runFor(4'000));
    EXPECT_EQ(model->daCode(0), 0xABC);
    EXPECT_EQ(total(), 4u);
    // Four ticks but three acknowledges, because the last interrupt ends the operation. 0x04 here
    // would mean that the driver still remembered the external source.
    EXPECT_EQ(writes(model->trace(), kCommand, mark), (std::vector<uint16_t>{0x08, 0x08, 0x08})) << "timer acknowledges";
}

TEST_F(BrixInterrupts, UserInterruptsTakeTheirClockSource) {
    struct Case {
        uint8_t source;
        uint8_t clockSource;
        uint8_t clocksBefore;
        uint8_t clocksAfter;
        uint32_t divisor1;
    };
    // Clock source 0 sets the fast bit of counter 1 and source 1 clears it; both clear option bit
    // 0x04. Source 2 sets that bit and keeps the base, so from 0x01, where counter 1 is slow, it
    // gives 0x05 and a divisor of 100,000 / 1000 = 100. Bit 0 belongs to counter 0 and is not
    // touched.
    const Case cases[] = {
        {0, 0, 0x04, 0x02, 10'000},  // 10 MHz, option bit cleared
        {0, 1, 0x06, 0x00, 100},     // 100 kHz
        {0, 2, 0x02, 0x06, 10'000},  // option bit set, time base kept
        {0, 2, 0x01, 0x05, 100},
        {1, 1, 0x06, 0x06, 10'000},  // the external source leaves the clocks alone
        {2, 1, 0x06, 0x06, 10'000},  // and so does any other selector, which runs from the timer
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "source " << int(c.source) << ", clock " << int(c.clockSource));
        model->registers().store(kClockControl, c.clocksBefore);
        userCalls = 0;
        VRXUSERINTPARAMS user{c.source, 0, c.clockSource, 1000, 0};
        ASSERT_EQ(vrxUserInt(h, &user, countCall), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(model->registers().stored(kClockControl), c.clocksAfter);
        EXPECT_EQ(model->pacer().divisor(1), c.divisor1);
        ASSERT_TRUE(model->runFor(10'000));
        EXPECT_EQ(userCalls.load(), c.source == 1 ? 0 : 10) << "1000 Hz on either time base";
        ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    }
}

TEST_F(BrixInterrupts, UserInterruptRefusals) {
    // The external source is used because at 10 MHz the timer would need a divisor of 1, less than
    // counter 1 takes. With external interrupts counter 1 sets no pace, so the rate check can be
    // tested at its limit.
    VRXUSERINTPARAMS user{1, 0, 0, 10'000'000.0f, 0};
    ASSERT_EQ(vrxUserInt(h, &user, countCall), VRX_ERR_NONE) << "the highest rate, from the external source";
    ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    user.rate_hz = std::nextafter(10'000'000.0f, 2e7f);
    const size_t mark = model->trace().mark();
    EXPECT_EQ(vrxUserInt(h, &user, countCall), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID HERTZ SPECIFIED");
    EXPECT_TRUE(writes(model->trace(), kIntControl, mark).empty());

    VRXUSERINTFUNC none{nullptr, VRX_USER_MODE_NONE};
    ASSERT_EQ(vrxSetUserInterruptFunction(h, &none), VRX_ERR_NONE);
    // Goes to the module's dispatch directly, since vrxUserInt brings a function along with each
    // call. This way the operation finds the board without one.
    EXPECT_EQ(BRIX_Dispatch(h, VRX_OP_USER_INT, &user), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID HERTZ SPECIFIED") << "the rate is checked first";
    user.rate_hz = 1000;
    EXPECT_EQ(BRIX_Dispatch(h, VRX_OP_USER_INT, &user), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID USER FUNCTION SPECIFIED");
    VRXOPSTATUS status{};
    EXPECT_EQ(vrxGetStatus(h, &status), VRX_ERR_NO_INT_OP);
}

// Counter 1 holds 16 bits and paces D/A and timer interrupts: a divisor it
// cannot hold, or one below 2, is refused; when counter 0 paces, counter 1
// gets the nearest it holds.
TEST_F(BrixInterrupts, Counter1PacesOnlyRatesItCanHold) {
    enum Kind { DA, Timer, External, AD };
    struct Case {
        Kind kind;
        float rate;
        bool accepted;
        uint32_t divisor1;
    };
    // These run on 100 kHz, except where a D/A rate above 50 kHz selects 10 MHz. 1.52 Hz needs
    // 65,789, more than 16 bits hold, while 1.53 Hz needs 65,359 and fits. 5 MHz divides 10 MHz by
    // 2, the smallest allowed, and 6 MHz would leave 1. For the external source and A/D, 1 Hz is
    // accepted with 65,535 in place of 100,000.
    const Case cases[] = {
        {DA, 1.0f, false, 0},          {DA, 1.52f, false, 0},   {DA, 1.53f, true, 65'359},
        {DA, 80'000, true, 125},       {DA, 5e6f, true, 2},     {DA, 6e6f, false, 0},
        {Timer, 1.0f, false, 0},       {Timer, 2.0f, true, 50'000},
        {External, 1.0f, true, 65'535}, {AD, 1.0f, true, 65'535},
    };
    std::vector<uint16_t> codes(4, 0x800);
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " at " << c.rate << " Hz");
        model->registers().store(kClockControl, 0);
        uint8_t result = VRX_ERR_NONE;
        if (c.kind == DA || c.kind == AD) {
            VRXINTOPPARAMS p = operation(4, 0, 0, c.rate);
            p.cycle = 1;
            if (c.kind == DA) p.buffer = codes.data();
            result = c.kind == DA ? vrxDAConvertScanInt(h, &p) : vrxADSampleInt(h, &p);
        } else {
            // The comparison gives the source number, 1 for external and 0 for the timer. Clock
            // source 1 keeps counter 1 on 100 kHz.
            VRXUSERINTPARAMS user{static_cast<uint8_t>(c.kind == External), 0, 1, c.rate, 0};
            result = vrxUserInt(h, &user, countCall);
        }
        if (!c.accepted) {
            EXPECT_EQ(result, VRX_ERR_PARAM);
            EXPECT_EQ(lastErrorMessage(), "INVALID CLOCK RATE SPECIFIED");
            VRXOPSTATUS status{};
            // The refusal can come after the start has begun to set up the board, so it must also
            // take back the operation, or the next start would be turned away as a second one.
            EXPECT_EQ(vrxGetStatus(h, &status), VRX_ERR_NO_INT_OP) << "nothing left running";
            continue;
        }
        ASSERT_EQ(result, VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(model->pacer().divisor(1), c.divisor1);
        ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    }
    ASSERT_EQ(vrxCounterSetRate(h, 1.0f), VRX_ERR_NONE);
    EXPECT_EQ(model->pacer().divisor(1), 65'535u) << "no operation: the nearest divisor";
}

// Words converted before a pause are not taken for words of the resumed run.
TEST_F(BrixInterrupts, AResumedFifoOperationStartsFromAnEmptyFifo) {
    model->setInputVolts(0, 1.0);
    VRXINTOPPARAMS p = operation(8, 0, 0);
    p.fifo = 1;
    p.fifo_depth = 4;
    ASSERT_EQ(vrxADSampleInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    // Two words are waiting in the FIFO, too few for the depth of 4, so no interrupt has moved
    // them yet. They hold 1 V.
    ASSERT_TRUE(model->runFor(2'000));
    ASSERT_EQ(total(), 0u) << "below the threshold";
    ASSERT_EQ(vrxPauseOp(h), VRX_ERR_NONE);
    model->setInputVolts(0, 2.0);
    ASSERT_EQ(vrxResumeOp(h), VRX_ERR_NONE);
    ASSERT_TRUE(model->runFor(4'000));
    ASSERT_EQ(total(), 4u);
    // All four words are 2 V, code 6554. Had the two old words been kept, the buffer would begin
    // with 3277 twice and the threshold would have been reached two conversions early.
    EXPECT_EQ(std::vector<uint16_t>(buffer.begin(), buffer.begin() + 4), std::vector<uint16_t>(4, 6554));
    ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

TEST_F(BrixInterrupts, PauseStopsTheSourceAndResumeRestartsIt) {
    setChannelVolts();
    std::vector<uint16_t> codes = {0x100, 0x200, 0x300, 0x400};
    enum Kind { AD, DA, External };
    struct Case {
        Kind kind;
        uint8_t enableBits;     // of the interrupt control register
        uint8_t stopCommand;    // 0: the counter is not touched
        uint8_t startCommand;
    };
    // Pausing stops the counter that paces the operation and resuming starts it again. The D/A
    // commands are the A/D ones with 0x80 added, which selects counter 1: 0xA8 for 0x28 and 0x84
    // for 0x04. An external source has no counter to stop, so just its enable bit changes.
    for (const Case &c : {Case{AD, 0x11, 0x28, 0x04}, Case{DA, 0x40, 0xA8, 0x84}, Case{External, 0x20, 0, 0}}) {
        SCOPED_TRACE(::testing::Message() << "kind " << c.kind);
        userCalls = 0;
        if (c.kind == External) {
            VRXUSERINTPARAMS user{1, 0, 0, 1000, 0};
            ASSERT_EQ(vrxUserInt(h, &user, countCall), VRX_ERR_NONE) << lastErrorMessage();
        } else {
            VRXINTOPPARAMS p = operation(1000, 0, 0);
            p.cycle = 1;
            if (c.kind == DA) p.buffer = codes.data();
            ASSERT_EQ(c.kind == AD ? vrxADSampleInt(h, &p) : vrxDAConvertScanInt(h, &p), VRX_ERR_NONE)
                << lastErrorMessage();
        }
        // One event is whatever the operation runs on: an external pulse or 1 ms of model time,
        // which is one tick at 1000 Hz. The same steps can then be used for all three kinds.
        auto events = [&](unsigned n) {
            if (c.kind == External) return model->externalPulses(n);
            return model->runFor(n * 1'000);
        };
        auto done = [&]() -> uint32_t { return c.kind == External ? uint32_t(userCalls.load()) : total(); };
        ASSERT_TRUE(events(2));
        ASSERT_EQ(done(), 2u);
        const size_t mark = model->pacer().commands().size();
        ASSERT_EQ(vrxPauseOp(h), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(model->registers().stored(kIntControl) & c.enableBits, 0);
        // The source goes on producing events while the operation is paused. They must be neither
        // counted nor made up for after the resume, which is why the total below is 4 and not 7.
        ASSERT_TRUE(events(3));
        EXPECT_EQ(done(), 2u) << "nothing while paused";
        VRXOPSTATUS status{};
        ASSERT_EQ(vrxGetStatus(h, &status), VRX_ERR_NONE);
        EXPECT_EQ(status.paused, 1);
        ASSERT_EQ(vrxResumeOp(h), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(model->registers().stored(kIntControl) & c.enableBits, c.enableBits);
        ASSERT_TRUE(events(2));
        EXPECT_EQ(done(), 4u);
        // The commands from the pause to the resume, taken before the cancel below can add its
        // own.
        const std::vector<uint8_t> sent(model->pacer().commands().begin() + static_cast<long>(mark),
                                        model->pacer().commands().end());
        if (c.stopCommand)
            EXPECT_EQ(sent, (std::vector<uint8_t>{c.stopCommand, c.startCommand}));
        else
            EXPECT_TRUE(sent.empty());
        ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    }
    // The last operation has been cancelled, so there is nothing to pause or resume, and both
    // calls say so instead of succeeding silently.
    EXPECT_EQ(vrxPauseOp(h), VRX_ERR_NO_INT_OP);
    EXPECT_EQ(vrxResumeOp(h), VRX_ERR_NO_INT_OP);
}

}  // namespace
