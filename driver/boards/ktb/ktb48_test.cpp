// The KTB48 module through the exports, against the board's register model.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "sim/models/ktb48_models.h"
#include "sim/testing/ktb_fixture.h"
#include "sim/testing/nothing_written.h"

namespace {

using vrx::sim::Ktb48Model;
using vrx::testing::kKtbBase;
using vrx::testing::kKtbIrq;
using vrx::testing::expectNothingWritten;
using vrx::testing::lastErrorMessage;
using vrx::testing::openBoard;

// Calls the exported functions on a simulated KTB48 and checks both sides: what the caller gets
// back, and what the model's registers, converters, counters and write trace hold. Paced
// operations begin with a start call, advance as runFor moves simulated microseconds or pulses are
// given, and are followed through total(), status() and the buffer. A running operation keeps the
// board until its last conversion or vrxCancelOp, so tests that start several in a row cancel in
// between. Refusals are checked by result code and message text, and in places by the absence of
// register writes.
constexpr uint8_t kFpga = 0x31;
// Bits as the tests use them: bit 1 is set while an A/D operation runs, bit 0 selects the external
// clock for it, and bit 2 is the scan interval.
constexpr uint32_t kStatusControl = 9;
// Bits 0 and 1 stand for scan and FIFO, bit 2 is set for a depth of 256 and clear for 1024, and
// bit 3 selects the page: 0 for the counters, 1 for calibration.
constexpr uint32_t kFifoControl = 10;
constexpr uint32_t kInterrupts = 11;

class Ktb48 : public vrx::testing::KtbPacedFixture<Ktb48Model> {
protected:
    void SetUp() override {
        KtbPacedFixture::SetUp();
        open(VRX_KTB48, kFpga);
    }

    // Channel k at k × 0.5 V reads k × 1638.4 codes on ±10 V.
    void rampInputs() {
        for (size_t c = 0; c < 16; ++c) model->setInputVolts(c, 0.5 * static_cast<double>(c));
    }
    // Half a volt is 0.5 / 10 × 32768 = 1638.4 codes. Rounding matters: channel 3 gives 4915.2 and
    // is expected as 4915, while channel 15 at 7.5 V gives 24576 and stays within range.
    static int16_t rampCode(size_t c) { return static_cast<int16_t>(std::lround(1638.4 * static_cast<double>(c))); }

    uint8_t stored(uint32_t offset) { return model->registers().stored(offset); }
};

// --- Initialisation --------------------------------------------------------------------------

TEST_F(Ktb48, ReadsTheFpgaRevisionAndLeavesTheCounterPage) {
    uint16_t revision = 0;
    ASSERT_EQ(vrxGetFPGARev(h, &revision), VRX_ERR_NONE);
    EXPECT_EQ(revision, kFpga);
    EXPECT_EQ(stored(kFifoControl) & 0x08, 0);
    EXPECT_EQ(stored(2), 0) << "the probe pattern is taken away again";
}

TEST_F(Ktb48, RefusesAddressesAndLevelsOutsideItsRangeWithoutTakingASlot) {
    struct Case {
        uint16_t base;
        uint8_t irq;
        const char *message;
    };
    // The addresses lie one step outside either end of the range. Levels 2 and 16 are just past
    // the ends, while 8 and 13 are gaps inside it, so a plain comparison with the lowest and
    // highest level would let them through.
    const Case cases[] = {
        {0x1BF, 5, "INVALID BASE ADDRESS SPECIFIED (VALID 0x1C0-0x7FC)"},
        {0x7FD, 5, "INVALID BASE ADDRESS SPECIFIED (VALID 0x1C0-0x7FC)"},
        {0x300, 2, "INVALID IRQ LEVEL SPECIFIED"},
        {0x300, 8, "INVALID IRQ LEVEL SPECIFIED"},
        {0x300, 13, "INVALID IRQ LEVEL SPECIFIED"},
        {0x300, 16, "INVALID IRQ LEVEL SPECIFIED"},
    };
    for (const Case &c : cases) {
        uint16_t other = 0xFFFF;
        EXPECT_EQ(openBoard(VRX_KTB48, c.base, c.irq, &other), VRX_ERR_PARAM) << c.base << " " << int(c.irq);
        EXPECT_EQ(lastErrorMessage(), c.message);
    }
}

TEST_F(Ktb48, OpensAtTheEndsOfItsRanges) {
    // The fixture's own board is freed and its model destroyed first, so the models built in the
    // loop do not share the simulated bus with it.
    ASSERT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    model.reset();
    for (auto [base, irq] : {std::pair<uint16_t, uint8_t>{0x1C0, 3}, {0x7FC, 15}, {0x300, 7}, {0x300, 9}, {0x300, 12}, {0x300, 14}}) {
        Ktb48Model board(base, irq, kFpga);
        uint16_t other = 0xFFFF;
        EXPECT_EQ(openBoard(VRX_KTB48, base, irq, &other), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(vrxFreeBoard(other), VRX_ERR_NONE);
    }
}

TEST_F(Ktb48, ABoardThatDoesNotReadBackIsFreedAgain) {
    ASSERT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    // With register 2 fixed at 0xFF, the pattern that opening writes there does not read back, and
    // the open ends as a hardware failure.
    model->registers().define(2, "channel register").readsValue(0xFF);
    uint16_t other = 0xFFFF;
    EXPECT_EQ(openBoard(VRX_KTB48, kKtbBase, kKtbIrq, &other), VRX_ERR_HARDWARE);
    EXPECT_EQ(lastErrorMessage(), "HARDWARE FAILURE");
    int16_t sample = 0;
    // The handle from the failed open must not lead to a usable board: a call with it is refused
    // for its board type.
    EXPECT_EQ(vrxADSample(other, &sample), VRX_ERR_BOARD_TYPE);
}

// --- A/D -----------------------------------------------------------------------------------

TEST_F(Ktb48, SamplesTheChosenChannelInEachJumperedRange) {
    struct Case {
        uint8_t mode;
        double volts;
        int16_t code;
    };
    // Mode 8 spans ±10 V, mode 9 ±5 V and mode 13 0 to 5 V, so 2.5 V reads as 16384 in mode 9 but
    // 0, mid-scale, in mode 13. There 4.0 V gives 4 / 5 × 65536 − 32768 = 19660.8, rounded to
    // 19661. An input below the range, -5.5 V in mode 9, stops at -32768.
    const Case cases[] = {
        {8, 5.0, 16384}, {8, -2.5, -8192}, {9, 2.5, 16384}, {9, -5.5, -32768},
        {13, 2.5, 0},    {13, 1.25, -16384}, {13, 4.0, 19661},
    };
    for (const Case &c : cases) {
        model->setMode(c.mode);
        model->setInputVolts(9, c.volts);
        // The neighbouring channel carries another voltage, so sampling channel 8 instead of 9
        // gives a different code.
        model->setInputVolts(8, 0.1);
        ASSERT_EQ(settings(9, 0, 1, 0), VRX_ERR_NONE);
        EXPECT_EQ(stored(2), 0x99) << "low and high channel";
        int16_t sample = 0;
        ASSERT_EQ(vrxADSample(h, &sample), VRX_ERR_NONE);
        EXPECT_EQ(sample, c.code) << "mode " << int(c.mode) << " at " << c.volts << " V";
    }
}

TEST_F(Ktb48, RefusesChannelsAboveFifteen) {
    EXPECT_EQ(vrxADSetChannel(h, 3, 16), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID CHANNEL SPECIFIED");
    ASSERT_EQ(vrxADSetChannel(h, 3, 15), VRX_ERR_NONE);
    // The low channel goes into the low four bits and the high channel into the high four: 3 and
    // 15 give 0xF3.
    EXPECT_EQ(stored(2), 0xF3);
}

TEST_F(Ktb48, ScansTheRangeAndWrapsAfterChannelFifteen) {
    rampInputs();
    struct Case {
        uint8_t low;
        uint8_t high;
        std::vector<size_t> channels;
    };
    // A low channel above the high one is valid here and wraps, so 14 to 1 reads four channels.
    // The interrupt starts refuse the same order as an invalid channel.
    for (const Case &c : {Case{2, 5, {2, 3, 4, 5}}, Case{14, 1, {14, 15, 0, 1}}, Case{7, 7, {7}}}) {
        // One element more than the scan needs, filled with a marker that shows a write past the
        // end.
        std::vector<int16_t> samples(c.channels.size() + 1, 0x5555);
        VRXADSCANPARAMS scan{c.low, c.high, nullptr};
        ASSERT_EQ(vrxADScan(h, &scan, samples.data()), VRX_ERR_NONE) << lastErrorMessage();
        for (size_t i = 0; i < c.channels.size(); ++i) EXPECT_EQ(samples[i], rampCode(c.channels[i])) << i;
        EXPECT_EQ(samples.back(), 0x5555) << "no more than the range is read";
        // Samples left in the FIFO would be read first by the next case and shift its channels.
        EXPECT_EQ(model->fifo().size(), 0u);
    }
}

TEST_F(Ktb48, SettingsChooseTheScanIntervalBitAndLoadTheModesTrims) {
    ASSERT_EQ(settings(0, 0, 1, 0), VRX_ERR_NONE);
    VRXADSETTINGS s{0, 1, 1, 1, 0, 3, 0};
    ASSERT_EQ(vrxADSetSettings(h, &s), VRX_ERR_NONE);
    EXPECT_EQ(stored(kStatusControl) & 0x04, 0x04) << "code 3 sets it";
    // Bit 2 is still set from code 3 at this point, so this step shows that code 5 does not clear
    // it. The following step then shows that code 4 does.
    s.scan_interval = 5;
    ASSERT_EQ(vrxADSetSettings(h, &s), VRX_ERR_NONE);
    EXPECT_EQ(stored(kStatusControl) & 0x04, 0x04) << "other codes leave it";
    s.scan_interval = 4;
    ASSERT_EQ(vrxADSetSettings(h, &s), VRX_ERR_NONE);
    EXPECT_EQ(stored(kStatusControl) & 0x04, 0) << "code 4 clears it";

    // Mode 13 (range 1, unipolar, gain 1): its trims at 64 + 4 × 13.
    for (uint8_t i = 0; i < 4; ++i) model->eeprom().set(116 + i, static_cast<uint8_t>(10 + i));
    // Trims are loaded from the EEPROM when this flag is set. Doing so uses the calibration page,
    // which is why the page bit is checked afterwards.
    s.load_calibration = 1;
    ASSERT_EQ(vrxADSetSettings(h, &s), VRX_ERR_NONE);
    for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(model->trims().value(i), 10 + i);
    EXPECT_EQ(stored(kFifoControl) & 0x08, 0) << "back on the counter page";
    s.range = 5;  // the range is a jumper: nothing is tested
    EXPECT_EQ(vrxADSetSettings(h, &s), VRX_ERR_NONE);
}

// --- D/A -------------------------------------------------------------------------------------

TEST_F(Ktb48, ConvertsOnEachChannelThroughTheTransferRegister) {
    // Channel c gets 0x100 × c + c, for example 0x303 on channel 3, so no two outputs share a
    // code. The outputs are compared after the last conversion, which also shows that later
    // channels leave earlier ones alone.
    for (uint8_t c = 0; c < 8; ++c) ASSERT_EQ(vrxDAConvert(h, c, 0x100u * c + c), VRX_ERR_NONE);
    for (int c = 0; c < 8; ++c) EXPECT_EQ(model->daOutput(c), 0x100 * c + c);
    EXPECT_EQ(model->registers().trace().writesTo(7).back(), 8) << "the transfer is ended";
    EXPECT_NEAR(model->daVolts(0), 0.0, 1e-9);

    EXPECT_EQ(vrxDAConvert(h, 8, 1), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID CHANNEL SPECIFIED");
    EXPECT_EQ(vrxDAConvert(h, 1, 4096), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INALID OUTPUT CODE SPECIFIED");
    // Still the code from the loop above: the refused 4096 did not reach the converter, not even
    // cut down to twelve bits.
    EXPECT_EQ(model->daOutput(1), 0x101);
}

TEST_F(Ktb48, DACodesAreTakenUpTo4095) { expectDACodeEdges(8, "INALID OUTPUT CODE SPECIFIED"); }

TEST_F(Ktb48, AConverterThatStaysBusyTimesOut) {
    // The D/A and A/D converters have separate busy bits. The first is released before the second
    // is held, so the two timeouts come from different waits.
    model->daBusyBit().stick(true);
    EXPECT_EQ(vrxDAConvert(h, 2, 100), VRX_ERR_TIMEOUT);
    EXPECT_EQ(lastErrorMessage(), "OPERATION TIMED OUT");
    model->daBusyBit().unstick();
    model->busyBit().stick(true);
    int16_t sample = 0;
    EXPECT_EQ(vrxADSample(h, &sample), VRX_ERR_TIMEOUT);
}

TEST_F(Ktb48, AScanWritesTheGoodCodesAndReportsTheBadOne) {
    uint32_t codes[16] = {};
    VRXDASCAN scan{};
    scan.codes = codes;
    // The bad code is put on the middle one of three enabled channels. The scan must go on past
    // it: channel 6 is still written, channel 4 stays at 0, and the error is returned for the call
    // as a whole.
    for (uint8_t c : {1, 4, 6}) scan.enable[c] = 1;
    codes[1] = 0x123;
    codes[4] = 5000;
    codes[6] = 0xFFF;
    EXPECT_EQ(vrxDAConvertScan(h, &scan), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID DA CODE");
    EXPECT_EQ(model->daOutput(1), 0x123);
    EXPECT_EQ(model->daOutput(4), 0);
    EXPECT_EQ(model->daOutput(6), 0xFFF);
    // The enable flags are still set, so the refusal comes from the missing code array.
    scan.codes = nullptr;
    EXPECT_EQ(vrxDAConvertScan(h, &scan), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID OUTPUT CODE POINTER SPECIFIED");
}

// --- Digital I/O, relays, opto inputs -------------------------------------------------------

TEST_F(Ktb48, DigitalPortIsTheSameWhateverPortIsNamed) {
    uint8_t config = 0x82;
    ASSERT_EQ(vrxDIOSetConfig(h, &config), VRX_ERR_NONE);
    EXPECT_EQ(stored(4), 0x82);
    // The output call names port 1 and the input calls name port 0, yet both reach the one port of
    // the board.
    ASSERT_EQ(vrxDIOOutputByte(h, 1, 0xA0), VRX_ERR_NONE);
    EXPECT_EQ(model->digitalOutput(), 0xA0);
    model->setDigitalInput(0x24);
    uint8_t value = 0;
    ASSERT_EQ(vrxDIOInputByte(h, 0, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 0x24);
    ASSERT_EQ(vrxDIOInputBit(h, 0, 5, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(vrxDIOInputBit(h, 0, 4, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 0);
    // The port reads its inputs: a bit write sets the bit among what it reads.
    ASSERT_EQ(vrxDIOOutputBit(h, 0, 0, 1), VRX_ERR_NONE);
    // The starting value is the 0x24 on the inputs, and bit 0 makes it 0x25. The 0xA0 written
    // earlier is not carried over, so a bit write can change other output bits as well.
    EXPECT_EQ(model->digitalOutput(), 0x25);
}

TEST_F(Ktb48, RelaysChangeOneBitAndRelaysTheBoardLacksAreRefused) {
    ASSERT_EQ(vrxSetRelay(h, 0, 1), VRX_ERR_NONE);
    ASSERT_EQ(vrxSetRelay(h, 7, 1), VRX_ERR_NONE);
    ASSERT_EQ(vrxSetRelay(h, 3, 1), VRX_ERR_NONE);
    // Relays 0, 3 and 7 are bits 0x01, 0x08 and 0x80, together 0x89. Releasing relay 0 then leaves
    // 0x88.
    EXPECT_EQ(model->relays().relays(), 0x89);
    ASSERT_EQ(vrxSetRelay(h, 0, 0), VRX_ERR_NONE);
    EXPECT_EQ(model->relays().relays(), 0x88);
    uint8_t value = 0;
    ASSERT_EQ(vrxGetRelay(h, 3, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(vrxGetRelay(h, 2, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 0);

    const size_t mark = model->trace().mark();
    // 8 is the first number past the last relay and 255 the largest the argument can carry. The
    // trace is read from the mark on, so the earlier valid writes to register 3 do not count.
    for (uint8_t relay : {8, 31, 255}) {
        EXPECT_EQ(vrxSetRelay(h, relay, 1), VRX_ERR_PARAM) << int(relay);
        EXPECT_EQ(lastErrorMessage(), "INVALID RELAY PORT");
        EXPECT_EQ(vrxGetRelay(h, relay, &value), VRX_ERR_PARAM) << int(relay);
    }
    EXPECT_TRUE(model->trace().writesTo(3, mark).empty());
    EXPECT_EQ(model->relays().relays(), 0x88);
}

TEST_F(Ktb48, OptoEdgesFollowEachInputsPolarity) {
    struct Case {
        uint8_t falling;  // polarity jumpers
        std::vector<uint8_t> lines;
        uint8_t edges;
    };
    const Case cases[] = {
        {0x0, {0x0, 0x5, 0x0}, 0x5},  // rising edges of inputs 1 and 3
        {0xF, {0x0, 0x5}, 0x0},       // falling edges only: none yet
        {0xF, {0x0, 0x5, 0x1}, 0x4},  // input 3 fell
        {0x2, {0x0, 0x3, 0x0}, 0x3},  // input 1 rose, input 2 fell
    };
    for (const Case &c : cases) {
        model->optos().setInputs(0);
        model->optos().setPolarity(c.falling);
        // Writing zeros clears the latched edges. It comes after the inputs and polarity are put
        // in place, so edges left by that change or by the case before do not enter the result.
        uint8_t clear[8] = {};
        ASSERT_EQ(vrxOptoSetState(h, clear), VRX_ERR_NONE);
        // The levels are applied one after another, since an edge exists between two steps. With
        // falling polarity, 0x0, 0x5, 0x1 latches 0x4 because bit 2 is the one that goes back to
        // 0.
        for (uint8_t lines : c.lines) model->optos().setInputs(lines);
        uint8_t state[16] = {};
        ASSERT_EQ(vrxOptoGetState(h, state), VRX_ERR_NONE);
        // The first eight bytes of the state are the latched edges and the next eight the present
        // levels, one byte per input with the lowest bit first.
        for (int i = 0; i < 8; ++i) EXPECT_EQ(state[i], c.edges >> i & 1) << "edge " << i;
        for (int i = 0; i < 8; ++i) EXPECT_EQ(state[8 + i], c.lines.back() >> i & 1) << "input " << i;
        uint8_t polarity = 0xEE;
        ASSERT_EQ(vrxGetOptoPolarity(h, &polarity), VRX_ERR_NONE);
        EXPECT_EQ(polarity, c.falling);
        uint8_t value = 0;
        ASSERT_EQ(vrxOptoInputByte(h, 0, &value), VRX_ERR_NONE);
        EXPECT_EQ(value, c.lines.back());
        ASSERT_EQ(vrxOptoInputBit(h, 0, 0, &value), VRX_ERR_NONE);
        EXPECT_EQ(value, c.lines.back() & 1);
    }
    // Any nonzero byte sets its edge, not just 1: entries 1 and 4 give 0x02 + 0x10 = 0x12.
    uint8_t set[8] = {0, 1, 0, 0, 7, 0, 0, 0};
    ASSERT_EQ(vrxOptoSetState(h, set), VRX_ERR_NONE);
    EXPECT_EQ(model->optos().edges(), 0x12);
}

// --- Counters --------------------------------------------------------------------------------

TEST_F(Ktb48, CountersThroughTheExports) {
    ASSERT_EQ(vrxCounterDirectSet(h, 2, 0x8A0B0C, 0), VRX_ERR_NONE);
    EXPECT_EQ(model->pacer().divisor(0), 0x8A0B0Cu);
    // Taken after counter 0 is loaded, so that the check on register 14 covers counter 1's load
    // alone.
    const size_t mark = model->trace().mark();
    ASSERT_EQ(vrxCounterDirectSet(h, 2, 0x9234, 1), VRX_ERR_NONE);
    EXPECT_EQ(model->pacer().divisor(1), 0x9234u);
    EXPECT_TRUE(model->trace().writesTo(14, mark).empty()) << "counter 1 takes two load bytes";
    EXPECT_EQ(vrxCounterDirectSet(h, 2, 1, 2), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID COUNTER NUMBER SPECIFIED");
    VRXCOUNTERPARAMS read{};
    // Neither counter has been started, so the latched counts are still the loaded values. Both
    // values have their top bit set, which shows a width or sign mistake.
    ASSERT_EQ(vrxCounterRead(h, &read), VRX_ERR_NONE);
    const uint32_t counter0 = read.latched[0].value;
    const uint32_t counter1 = read.latched[1].value;
    EXPECT_EQ(counter0, 0x8A0B0Cu);
    EXPECT_EQ(counter1, 0x9234u);
    EXPECT_EQ(read.counter, 2);
    // From 10 MHz this needs a divisor of 20,000,000, more than the 24 bits of counter 0 or the 16
    // bits of counter 1 can hold.
    EXPECT_EQ(vrxCounterSetRate(h, 0.5f), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID CLOCK RATE SPECIFIED");
}

// --- Interrupt operations --------------------------------------------------------------------

TEST_F(Ktb48, APacedSampleOperationStartsCounterZeroAndFillsTheBuffer) {
    model->setInputVolts(2, 5.0);
    VRXINTOPPARAMS p = scanOf(20, false);
    p.low_channel = p.high_channel = 2;
    ASSERT_EQ(vrxADSampleInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    // The unary plus passes a copy of the value, so the check does not bind a reference to the
    // field of the structure.
    EXPECT_FLOAT_EQ(+p.achieved_rate_hz, 1000.0f);
    EXPECT_EQ(model->pacer().divisor(0), 10'000u);
    EXPECT_TRUE(model->pacer().running(0));
    EXPECT_EQ(model->interruptEnables(), 0x01);
    EXPECT_EQ(stored(kStatusControl) & 0x03, 0x02) << "A/D runs from the on-board pacer";
    // 10,000 microseconds at 1000 Hz are ten pulses, each giving one sample. The first half shows
    // that the count follows the clock, and the second half brings the operation to its twentieth
    // and last conversion.
    ASSERT_TRUE(model->runFor(10'000));
    EXPECT_EQ(total(), 10u);
    ASSERT_TRUE(model->runFor(10'000));
    const VRXOPSTATUS s = status(VRX_ERR_NONE);
    EXPECT_EQ(s.in_progress, 0);
    EXPECT_EQ(+s.total, 20u);
    for (uint16_t word : buffer) EXPECT_EQ(static_cast<int16_t>(word), 16384);
    // The operation ended by itself: the enable is off and the handler detached without a
    // vrxCancelOp.
    EXPECT_EQ(model->interruptEnables(), 0) << "stopped";
    EXPECT_FALSE(attached());
}

TEST_F(Ktb48, PacesAtTheRateAskedForFromEitherClock) {
    struct Case {
        float rate;
        bool slowClock;
        uint32_t divisor;
        uint64_t microseconds;
        uint32_t interrupts;
    };
    // The slow clock is 1 MHz, so the same 1000 Hz takes 1,000 instead of 10,000. At 150 kHz the
    // divisor 66.67 is cut to 66, which runs at about 151.5 kHz: one millisecond is 10,000 clocks,
    // or 151 whole periods.
    for (const Case &c : {Case{1000, false, 10'000, 10'000, 10}, Case{1000, true, 1'000, 10'000, 10},
                          Case{3, true, 333'333, 2'000'000, 6}, Case{150'000, false, 66, 1'000, 151}}) {
        model->setSlowClocks(c.slowClock, false);
        VRXINTOPPARAMS p = scanOf(4000, false);
        // More conversions than any case reaches in its time, so the operation is still running
        // when the interrupts are counted and has to be cancelled.
        p.high_channel = 0;
        p.rate_hz = c.rate;
        ASSERT_EQ(vrxADSampleInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(model->pacer().divisor(0), c.divisor) << c.rate;
        ASSERT_TRUE(model->runFor(c.microseconds));
        EXPECT_EQ(total(), c.interrupts) << c.rate << " Hz";
        EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    }
}

TEST_F(Ktb48, TheExternalClockPacesWhenTheOperationAsksForIt) {
    VRXINTOPPARAMS p = scanOf(100, false);
    p.high_channel = 0;
    p.clock_source = 1;
    ASSERT_EQ(vrxADSampleInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(stored(kStatusControl) & 0x03, 0x03);
    // Time alone must not produce samples here. Ten milliseconds pass with none, then five pulses
    // on the external input give five.
    ASSERT_TRUE(model->runFor(10'000));
    EXPECT_EQ(total(), 0u);
    ASSERT_TRUE(model->externalClock(5));
    EXPECT_EQ(total(), 5u);
}

TEST_F(Ktb48, AnExternalTriggerFiresTheSoftwareTriggerOfItsCounter) {
    VRXINTOPPARAMS p = scanOf(100, false);
    p.high_channel = 0;
    p.external_trigger = 1;
    ASSERT_EQ(vrxADSampleInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(model->pacer().triggers(0), 2u);
    // The board must be free before the D/A start, which would otherwise be refused as a second
    // operation.
    ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    std::vector<uint16_t> codes(4, 1);
    p.buffer = codes.data();
    p.conversions = 4;
    p.external_trigger = 0;
    // For the D/A start the trigger is requested through this field with external_trigger at 0,
    // and it fires on counter 1, the counter that paces D/A.
    p.trigger_option = 1;
    ASSERT_EQ(vrxDAConvertScanInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(model->pacer().triggers(1), 1u);
}

struct FifoCase {
    uint16_t depth;
    uint8_t depthBit;
};

class Ktb48Fifo : public Ktb48, public ::testing::WithParamInterface<FifoCase> {};

TEST_P(Ktb48Fifo, TransfersOneFifoBlockPerInterrupt) {
    const FifoCase c = GetParam();
    rampInputs();
    // Two full FIFO blocks, so the test sees a block boundary in the middle of the operation as
    // well as the end.
    VRXINTOPPARAMS p = scanOf(2u * c.depth, true);
    p.fifo_depth = c.depth;
    p.rate_hz = 10'000;
    ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(stored(kFifoControl) & 0x07, 0x03 | c.depthBit) << "scan, FIFO and depth";
    EXPECT_EQ(model->fifoDepth(), c.depth);
    const uint64_t pulsesPerBlock = c.depth / 4;  // four channels a scan
    // Stops one pulse short of a full FIFO. For a depth of 256 that is 63 scans of four channels,
    // 252 words, at 100 microseconds a pulse. The next pulse completes the block and the whole 256
    // words arrive at once.
    ASSERT_TRUE(model->runFor(100 * (pulsesPerBlock - 1)));
    EXPECT_EQ(total(), 0u) << "nothing before the FIFO is full";
    ASSERT_TRUE(model->runFor(100));
    EXPECT_EQ(total(), c.depth);
    ASSERT_TRUE(model->runFor(100 * pulsesPerBlock));
    EXPECT_EQ(status(VRX_ERR_NONE).in_progress, 0);
    for (size_t i = 0; i < buffer.size(); ++i)
        ASSERT_EQ(static_cast<int16_t>(buffer[i]), rampCode(i % 4)) << "word " << i;
}

INSTANTIATE_TEST_SUITE_P(Depths, Ktb48Fifo, ::testing::Values(FifoCase{256, 0x04}, FifoCase{1024, 0x00}));

// Calls of other kinds while a FIFO scan runs: the counters (page 0), the
// EEPROM (page 1 and back), digital I/O, relays, opto inputs, a D/A output and
// the status leave the scan, FIFO and depth bits, the running bit and the
// A/D interrupt enable as the start wrote them; the scan fills its buffer.
TEST_F(Ktb48, CallsDuringAnOperationLeaveItsControl) {
    rampInputs();
    VRXCOUNTERPARAMS counters{};
    uint8_t value = 0;
    uint8_t optos[16] = {};
    VRXOPSTATUS s{};
    // Each entry pairs a label for failure messages with a call to make while the scan runs. The
    // lambdas refer to the locals above, which outlive the loop.
    const std::pair<const char *, std::function<uint8_t()>> calls[] = {
        {"counter read", [&] { return vrxCounterRead(h, &counters); }},
        {"counter 1 load", [&] { return vrxCounterDirectSet(h, 2, 0x8001, 1); }},
        {"EEPROM read", [&] { return vrxGetEEPROM(h, 70, &value); }},
        {"digital output bit", [&] { return vrxDIOSetBit(h, 0, 7); }},
        {"relay", [&] { return vrxSetRelay(h, 3, 1); }},
        {"opto state", [&] { return vrxOptoGetState(h, optos); }},
        {"D/A output", [&] { return vrxDAConvert(h, 7, 0x800); }},
        {"status", [&] { return vrxGetStatus(h, &s); }},
    };
    VRXINTOPPARAMS p = scanOf(1024, true);
    p.fifo_depth = 256;
    p.rate_hz = 10'000;
    ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    for (const auto &[what, call] : calls) {
        SCOPED_TRACE(what);
        EXPECT_EQ(call(), VRX_ERR_NONE) << lastErrorMessage();
        // The whole register is compared, including bit 3, so a call that went to the calibration
        // page must have come back to page 0.
        EXPECT_EQ(stored(kFifoControl), 0x07) << "scan, FIFO, depth 256, page 0";
        EXPECT_EQ(stored(kStatusControl) & 0x03, 0x02) << "an A/D operation runs, from the board's clock";
        EXPECT_EQ(model->interruptEnables(), 0x01);
    }
    // The loop gives the pacer no time to run, so nothing has been transferred yet. The 1024 words
    // then need 256 scans at 100 microseconds each.
    EXPECT_EQ(total(), 0u);
    ASSERT_TRUE(model->runFor(100 * 1024 / 4));
    EXPECT_EQ(total(), 1024u);
    for (size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(static_cast<int16_t>(buffer[i]), rampCode(i % 4)) << "word " << i;
}

// The calibration interface (page 1) is left for page 0 after each access, but
// for an EEPROM access that fails; each call after any of them finds its own page.
TEST_F(Ktb48, EachCallFindsItsPageWhateverTheLastOneLeft) {
    uint8_t data = 0;
    VRXCOUNTERPARAMS counters{};
    // Holds the EEPROM busy for one access and releases it before returning, so the calls after it
    // work normally. A timeout is what is wanted here and is turned into success for the helper;
    // any other result, success included, becomes an error.
    auto failing = [&](auto access) {
        model->eeprom().busyBit().stick(true);
        const uint8_t result = access();
        model->eeprom().busyBit().unstick();
        return result == VRX_ERR_TIMEOUT ? VRX_ERR_NONE : VRX_ERR_SOFTWARE;
    };
    // The first list holds calls that may leave either page selected, the second calls whose own
    // page is given as 0 or 1. The counters are on page 0 and the calibration interface on page 1.
    expectPagedCallsFindTheirPage(
        {{"failing EEPROM read", [&] { return failing([&] { return vrxGetEEPROM(h, 70, &data); }); }},
         {"failing EEPROM write", [&] { return failing([&] { return vrxSetEEPROM(h, 70, 0x11); }); }},
         {"trim DAC", [&] { return vrxSetTrimDac(h, 6, 0x81); }},
         {"multiplexer", [&] { return vrxSetCalMux(h, 0); }},
         {"counter read", [&] { return vrxCounterRead(h, &counters); }}},
        {{"counter load", [&] { return vrxCounterDirectSet(h, 2, 0x8123, 1); }, 0},
         {"counter read", [&] { return vrxCounterRead(h, &counters); }, 0},
         {"rate", [&] { return vrxCounterSetRate(h, 1000); }, 0},
         {"EEPROM write", [&] { return vrxSetEEPROM(h, 70, 0x5C); }, 1},
         {"trim DAC", [&] { return vrxSetTrimDac(h, 7, 0x82); }, 1}},
        12, 15);
    // The value of the working EEPROM write, not the 0x11 of the write that was made to time out.
    EXPECT_EQ(model->eeprom().at(70), 0x5C);
}

TEST_F(Ktb48, DAChannelsHoldTheirOwnCodes) { expectDAChannelsToldApart(8); }

TEST_F(Ktb48, AFifoOverflowIsCountedAndTheFifoReset) {
    VRXINTOPPARAMS p = scanOf(1024, true);
    p.fifo_depth = 256;
    ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    model->overflowFifo();
    // The status query itself finds the overflow, counts it and empties the FIFO, so the checks
    // below depend on this call coming first.
    VRXOPSTATUS s = status(VRX_ERR_NONE);
    EXPECT_EQ(+s.overflows, 1u);
    EXPECT_EQ(model->fifo().size(), 0u);
    EXPECT_FALSE(model->fifo().overflowed());
    // The status query in the middle of the operation leaves it running as it was.
    EXPECT_EQ(model->interruptEnables(), 0x01);
    // At 1000 Hz, 256 milliseconds give 256 scans of four channels, which is the full 1024 words
    // counted from the emptied FIFO.
    ASSERT_TRUE(model->runFor(256'000));
    EXPECT_EQ(total(), 1024u);
}

// An interrupt the board did not request (a shared line, or a request seen
// late) moves nothing; the operation then stores each sample or writes each
// code once.
TEST_F(Ktb48, AnInterruptWithoutARequestMovesNothing) {
    rampInputs();
    struct Case {
        const char *what;
        bool scan, fifo;
        uint32_t conversions;
        uint64_t microseconds;
    };
    // The times follow from 1000 Hz: four samples take 4 pulses, eight conversions over four
    // channels take 2, and a FIFO block of 256 takes 64.
    for (const Case &c : {Case{"sample", false, false, 4, 4'000}, Case{"scan", true, false, 8, 2'000},
                          Case{"FIFO", true, true, 256, 64'000}}) {
        SCOPED_TRACE(c.what);
        VRXINTOPPARAMS p = scanOf(c.conversions, c.fifo);
        p.fifo_depth = 256;
        ASSERT_EQ(c.scan ? vrxADScanInt(h, &p) : vrxADSampleInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
        model->line().raise();
        // The untouched count and buffer mean something only once the handler has run, so the test
        // waits for it. The 0xEEEE words are the fill the buffer had before the start.
        ASSERT_TRUE(model->line().waitUntilHandled());
        EXPECT_EQ(total(), 0u);
        EXPECT_EQ(buffer, std::vector<uint16_t>(c.conversions, 0xEEEE));
        ASSERT_TRUE(model->runFor(c.microseconds));
        EXPECT_EQ(total(), c.conversions);
        for (size_t i = 0; i < c.conversions; ++i)
            ASSERT_EQ(static_cast<int16_t>(buffer[i]), rampCode(c.scan ? i % 4 : 0)) << i;
    }
    std::vector<uint16_t> codes = {0xFFF, 0x800};
    VRXINTOPPARAMS da{};
    da.conversions = 2;
    da.rate_hz = 1000;
    da.low_channel = da.high_channel = 7;
    da.buffer = codes.data();
    ASSERT_EQ(vrxDAConvertScanInt(h, &da), VRX_ERR_NONE) << lastErrorMessage();
    // The spurious interrupt comes before the first pacer pulse. If it moved the operation on,
    // 0xFFF would appear at the output at once, and the later codes would come one period early.
    model->line().raise();
    ASSERT_TRUE(model->line().waitUntilHandled());
    EXPECT_EQ(total(), 0u);
    EXPECT_EQ(model->daOutput(7), 0);
    ASSERT_TRUE(model->runFor(1'000));
    EXPECT_EQ(model->daOutput(7), 0xFFF);
    ASSERT_TRUE(model->runFor(1'000));
    EXPECT_EQ(model->daOutput(7), 0x800);
    EXPECT_EQ(total(), 2u);
}

TEST_F(Ktb48, InterruptStartsCheckTheirParametersInOrder) {
    struct Case {
        std::string what;
        // Makes one change to a request that is otherwise valid. The lambdas capture nothing and
        // so convert to plain function pointers.
        void (*change)(VRXINTOPPARAMS &);
        bool scan;
        const char *message;
    };
    // The numbers are picked to break the named rule: with four channels, 12 conversions are no
    // multiple of threshold 8, while threshold 6 divides 12 but is no multiple of 4. In the paired
    // rows both rules fail: 1026 leaves 2 over when divided by 1024 and by 4, and the expected
    // text fixes which check comes first. A new check in the driver has to keep this order.
    const Case cases[] = {
        {"null buffer", [](VRXINTOPPARAMS &p) { p.buffer = nullptr; }, true, "INVALID SAMPLE BUFFER POINTER"},
        {"no conversions", [](VRXINTOPPARAMS &p) { p.conversions = 0; }, true, "INVALID NUMBER OF CONVERSIONS SPECIFIED"},
        {"no conversions, sampling", [](VRXINTOPPARAMS &p) { p.conversions = 0, p.rate_hz = 200'001; }, false,
         "INVALID NUMBER OF CONVERSIONS SPECIFIED"},
        {"rate", [](VRXINTOPPARAMS &p) { p.rate_hz = 200'001; }, true, "INVALID CONVERSION RATE SPECIFIED"},
        {"rate, sampling", [](VRXINTOPPARAMS &p) { p.rate_hz = 200'001, p.high_channel = 0; }, false,
         "INVALID CONVERSION RATE SPECIFIED"},
        {"channel order", [](VRXINTOPPARAMS &p) { p.low_channel = 3, p.high_channel = 1; }, true,
         "INVALID CHANNEL SPECIFIED"},
        {"channel order, sampling", [](VRXINTOPPARAMS &p) { p.low_channel = 3, p.high_channel = 1; }, false,
         "INVALID CHANNEL SPECIFIED"},
        {"threshold", [](VRXINTOPPARAMS &p) { p.dump_threshold = 2048; }, true, "INVALID DUMP THRESHOLD SPECIFIED"},
        {"depth 512", [](VRXINTOPPARAMS &p) { p.fifo_depth = 512; }, true, "FIFO DEPTH HAS TO BE EITHER 256 or 1024"},
        {"512 of 1024", [](VRXINTOPPARAMS &p) { p.fifo_depth = 1024, p.conversions = 512; }, true,
         "NUMBER OF CONVERSIONS NOT A MULTIPLE OF FIFO DEPTH"},
        {"not whole scans", [](VRXINTOPPARAMS &p) { p.fifo = 0, p.conversions = 6; }, true,
         "NUM CONVERSIONS NOT A MULTIPLE OF NUMBER OF CHANNELS IN SCAN RANGE"},
        {"threshold of the FIFO", [](VRXINTOPPARAMS &p) { p.dump_threshold = 128; }, true,
         "DUMP THRESHOLD MUST BE A MULTIPLE OF FIFO DEPTH"},
        {"conversions of the threshold", [](VRXINTOPPARAMS &p) { p.fifo = 0, p.conversions = 12, p.dump_threshold = 8; },
         true, "NUM CONVERSIONS NOT A MULTIPLE OF DUMP THRESHOLD"},
        {"threshold of the scan", [](VRXINTOPPARAMS &p) { p.fifo = 0, p.conversions = 12, p.dump_threshold = 6; },
         true, "DUMP THRESHOLD MUST BE A MULTIPLE OF THE NUMBER OF CHANNELS"},
        // Two faults: the first in the order checked is reported.
        {"rate and channel order", [](VRXINTOPPARAMS &p) { p.rate_hz = 200'001, p.low_channel = 3, p.high_channel = 1; },
         true, "INVALID CONVERSION RATE SPECIFIED"},
        {"channel order and threshold", [](VRXINTOPPARAMS &p) { p.low_channel = 3, p.high_channel = 1, p.dump_threshold = 2048; },
         true, "INVALID CHANNEL SPECIFIED"},
        {"threshold and depth", [](VRXINTOPPARAMS &p) { p.dump_threshold = 2048, p.fifo_depth = 512; }, true,
         "INVALID DUMP THRESHOLD SPECIFIED"},
        {"depth and whole scans", [](VRXINTOPPARAMS &p) { p.fifo_depth = 512, p.conversions = 1026; }, true,
         "FIFO DEPTH HAS TO BE EITHER 256 or 1024"},
        {"FIFO and whole scans", [](VRXINTOPPARAMS &p) { p.fifo_depth = 1024, p.conversions = 1026; }, true,
         "NUMBER OF CONVERSIONS NOT A MULTIPLE OF FIFO DEPTH"},
        {"whole scans and threshold of the FIFO", [](VRXINTOPPARAMS &p) { p.high_channel = 2, p.dump_threshold = 128; },
         true, "NUM CONVERSIONS NOT A MULTIPLE OF NUMBER OF CHANNELS IN SCAN RANGE"},
        {"threshold of the FIFO and conversions of the threshold", [](VRXINTOPPARAMS &p) { p.dump_threshold = 384; },
         true, "DUMP THRESHOLD MUST BE A MULTIPLE OF FIFO DEPTH"},
        {"conversions of the threshold and threshold of the scan",
         [](VRXINTOPPARAMS &p) { p.fifo = 0, p.conversions = 12, p.dump_threshold = 8, p.high_channel = 2; }, true,
         "NUM CONVERSIONS NOT A MULTIPLE OF DUMP THRESHOLD"},
    };
    for (const Case &c : cases) {
        // Built anew for each case: 1024 conversions through a 256-deep FIFO, four blocks, so a
        // change from one row does not carry into the next.
        VRXINTOPPARAMS p = scanOf(1024, true);
        p.fifo_depth = 256;
        c.change(p);
        const size_t mark = model->trace().mark();
        EXPECT_EQ(c.scan ? vrxADScanInt(h, &p) : vrxADSampleInt(h, &p), VRX_ERR_PARAM) << c.what;
        EXPECT_EQ(lastErrorMessage(), c.message) << c.what;
        // A refused start must come before the first register write and before the handler is
        // attached.
        expectNothingWritten(model->trace(), mark);
        EXPECT_FALSE(attached());
    }
}

// Atomic, so the test can read the count even if the callback runs on another thread. It outlives
// a single test, so a test that uses the count sets it to zero first.
std::atomic<int> userCalls{0};
void countCall(void *) { userCalls.fetch_add(1); }

TEST_F(Ktb48, OneOperationAtATime) {
    VRXINTOPPARAMS p = scanOf(1024, true);
    p.fifo_depth = 256;
    ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE);
    // The same kind of operation is refused too, not just the D/A and user interrupt starts below.
    EXPECT_EQ(vrxADScanInt(h, &p), VRX_ERR_ALT_INT_OP);
    EXPECT_EQ(vrxDAConvertScanInt(h, &p), VRX_ERR_ALT_INT_OP);
    VRXUSERINTPARAMS user{0, 0, 0, 1000, 0};
    EXPECT_EQ(vrxUserInt(h, &user, countCall), VRX_ERR_ALT_INT_OP);
    EXPECT_EQ(lastErrorMessage(), "ALTERNATE INTERRUPT OPERATION IN PROGRESS");
    // The A/D operation goes on as it was and ends.
    ASSERT_TRUE(model->pace(1024 / 4));
    const VRXOPSTATUS s = status(VRX_ERR_NONE);
    EXPECT_EQ(+s.total, 1024u);
    EXPECT_EQ(s.in_progress, 0);
    EXPECT_EQ(model->interruptEnables(), 0);
}

TEST_F(Ktb48, StartsRefuseABoardThatShowsAnotherOperationsBits) {
    // Bit 1 of base + 11 (the source-2 enable) stops an A/D start, bit 4 (an
    // A/D request) a D/A start; each leaves the other start alone.
    struct Case {
        uint8_t bits;
        uint8_t adResult;
        uint8_t daResult;
    };
    for (const Case &c : {Case{0x02, VRX_ERR_ALT_INT_OP, VRX_ERR_NONE}, Case{0x10, VRX_ERR_NONE, VRX_ERR_ALT_INT_OP}}) {
        SCOPED_TRACE(testing::Message() << "base + 11 shows " << int(c.bits));
        VRXINTOPPARAMS ad = scanOf(1024, true);
        ad.fifo_depth = 256;
        // Puts the bits in the register without a running operation behind them, so the driver can
        // refuse only by reading the board, not from its own record.
        model->showInterruptBits(c.bits);
        EXPECT_EQ(vrxADScanInt(h, &ad), c.adResult);
        if (c.adResult) {
            EXPECT_EQ(lastErrorMessage(), "ALTERNATE INTERRUPT OPERATION IN PROGRESS");
        }
        if (!c.adResult) {
            // An accepted start really runs and would itself cause the next start to be refused.
            // After a refusal there is nothing to cancel.
            ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
        }
        std::vector<uint16_t> codes(4, 0x100);
        VRXINTOPPARAMS da{};
        da.conversions = 4;
        da.rate_hz = 500;
        da.buffer = codes.data();
        // Shown again so that the D/A start meets the same bits, whatever the A/D start and cancel
        // did to the register.
        model->showInterruptBits(c.bits);
        EXPECT_EQ(vrxDAConvertScanInt(h, &da), c.daResult);
        if (c.daResult) {
            EXPECT_EQ(lastErrorMessage(), "ALTERNATE INTERRUPT OPERATION IN PROGRESS");
        }
        if (!c.daResult) {
            ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
        }
    }
}

TEST_F(Ktb48, ADAScanOperationWritesEachPeriodsCodes) {
    std::vector<uint16_t> codes = {0x111, 0x222, 0x333, 0x444, 0x555, 0x666};
    VRXINTOPPARAMS p{};
    // Six codes over two channels make three periods of 2 milliseconds at 500 Hz. Codes are taken
    // in channel order, so the first period writes 0x111 to channel 5 and 0x222 to channel 6.
    p.conversions = 6;
    p.rate_hz = 500;
    p.low_channel = 5;
    p.high_channel = 6;
    p.buffer = codes.data();
    ASSERT_EQ(vrxDAConvertScanInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(model->pacer().divisor(1), 20'000u);
    EXPECT_TRUE(model->pacer().running(1));
    EXPECT_EQ(model->interruptEnables(), 0x08);
    ASSERT_TRUE(model->runFor(2'000));
    EXPECT_EQ(model->daOutput(5), 0x111);
    EXPECT_EQ(model->daOutput(6), 0x222);
    // Two more periods: the outputs hold the last pair, and the operation ends when the sixth code
    // is written.
    ASSERT_TRUE(model->runFor(4'000));
    EXPECT_EQ(model->daOutput(5), 0x555);
    EXPECT_EQ(model->daOutput(6), 0x666);
    EXPECT_EQ(status(VRX_ERR_NONE).in_progress, 0);

    p.high_channel = 8;
    EXPECT_EQ(vrxDAConvertScanInt(h, &p), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID CHANNELS SPECIFIED");
    p.high_channel = 4;
    EXPECT_EQ(vrxDAConvertScanInt(h, &p), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID CHANNELS SPECIFIED") << "high below low";
    // The valid channel is put back first, so that the next refusal comes from the rate: 100 Hz
    // needs a divisor of 100,000, more than 16 bits hold.
    p.high_channel = 6;
    p.rate_hz = 100;  // counter 1 would wrap
    EXPECT_EQ(vrxDAConvertScanInt(h, &p), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID CLOCK RATE SPECIFIED");
    EXPECT_FALSE(attached());
}

TEST_F(Ktb48, UserInterruptsRunFromCounterOne) {
    userCalls = 0;
    VRXUSERINTPARAMS user{0, 0, 0, 1000, 0};
    ASSERT_EQ(vrxUserInt(h, &user, countCall), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(model->interruptEnables(), 0x08);
    ASSERT_TRUE(model->runFor(10'000));
    EXPECT_EQ(userCalls.load(), 10);
    ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);

    // From the 100 kHz clock counter 1 holds the divisor of 100 Hz.
    model->setSlowClocks(false, true);
    userCalls = 0;
    user.rate_hz = 100;
    ASSERT_EQ(vrxUserInt(h, &user, countCall), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(model->pacer().divisor(1), 1'000u);
    ASSERT_TRUE(model->runFor(100'000));
    EXPECT_EQ(userCalls.load(), 10);
    ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);

    // Sources 1 and 2 come from outside: their own enable, no counter started.
    for (uint8_t source : {1, 2}) {
        user.source = source;
        // A rate of zero is accepted for the outside sources, which do not use the counter. An
        // unchanged number of pacer commands shows that it was neither loaded nor started.
        user.rate_hz = 0;
        const size_t commands = model->pacer().commands().size();
        ASSERT_EQ(vrxUserInt(h, &user, countCall), VRX_ERR_NONE) << lastErrorMessage();
        // Source 1 uses enable bit 2 and source 2 bit 1, so the bits do not follow the source
        // numbers.
        EXPECT_EQ(model->interruptEnables(), source == 1 ? 0x04 : 0x02);
        EXPECT_EQ(model->pacer().commands().size(), commands);
        ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    }
    // After an outside source, source 0 takes counter 1 again.
    user.source = 0;
    user.rate_hz = 1000;
    ASSERT_EQ(vrxUserInt(h, &user, countCall), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(model->interruptEnables(), 0x08);
    ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    user.rate_hz = 100'001;
    EXPECT_EQ(vrxUserInt(h, &user, countCall), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID HERTZ SPECIFIED");
}

TEST_F(Ktb48, RatesAreTakenUpToTheirEdges) {
    // 1 Hz passes the D/A start's check; counter 1 alone cannot divide down to it.
    const float belowOne = std::nextafter(1.0f, 0.0f);
    expectStartRateEdges({1.0f, belowOne, 200'000.0f, std::nextafter(200'000.0f, 1e9f)},
                         {1.0f, belowOne, 100'000.0f, std::nextafter(100'000.0f, 1e9f), "INVALID CLOCK RATE SPECIFIED"});
    VRXUSERINTPARAMS user{0, 0, 0, 100'000.0f, 0};
    EXPECT_EQ(vrxUserInt(h, &user, countCall), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    // 100 kHz itself was accepted just before, so this refusal pins the upper limit of the user
    // interrupt rate exactly.
    user.rate_hz = std::nextafter(100'000.0f, 1e9f);
    EXPECT_EQ(vrxUserInt(h, &user, countCall), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID HERTZ SPECIFIED");
}

TEST_F(Ktb48, OpsTheBoardDoesNotServeAreRefused) {
    VRXADSCANPARAMS scan{0, 1, nullptr};
    // Setting up a scan as a separate step is not served on this board, although vrxADScan with
    // the same parameter type is.
    EXPECT_EQ(vrxADSetScan(h, &scan), VRX_ERR_SW_UNSUPPORTED);
    EXPECT_EQ(vrxWatchdogTrigger(h), VRX_ERR_SW_UNSUPPORTED);
    EXPECT_EQ(lastErrorMessage(), "OPERATION NOT SUPPORTED BY SOFTWARE");
}

}  // namespace
