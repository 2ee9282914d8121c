// The VANT module through the exports, against the model of the board's
// register table: initialisation, A/D, D/A, digital I/O, counters, watchdog.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "sim/testing/nothing_written.h"
#include "sim/testing/vant_fixture.h"

namespace {

using vrx::sim::IndexedRegisters;
using vrx::sim::IsWrite;
using vrx::sim::VantModel;
using vrx::sim::VantWatchdog;
using vrx::testing::kVantBase;
using vrx::testing::lastErrorMessage;
using vrx::testing::boardConfig;
using vrx::testing::expectNothingWritten;
using vrx::testing::setConfigField;
using ::testing::ElementsAre;

using namespace vrx::testing::vant_registers;

class Vant : public vrx::testing::VantFixture {};

// --- Initialisation -----------------------------------------------------------------

TEST_F(Vant, InitRefusesAddressesAndLevelsTheBoardCannotTake) {
    // The bases 15 and 1025 lie one step outside the accepted range of 16 to 1024. Levels 3, 7 and
    // 11 are paired with a good base, so the interrupt level alone causes the refusal.
    struct Case {
        uint16_t base;
        uint8_t irq;
        const char *message;
    };
    for (const Case &c : {Case{15, 5, "INVALID BASE ADDRESS"}, Case{1025, 5, "INVALID BASE ADDRESS"},
                          Case{kVantBase, 3, "INVALID INTERRUPT LEVEL"}, Case{kVantBase, 7, "INVALID INTERRUPT LEVEL"},
                          Case{kVantBase, 11, "INVALID INTERRUPT LEVEL"}}) {
        EXPECT_EQ(open(boardConfig(c.base, c.irq)), VRX_ERR_PARAM) << c.base << " " << int(c.irq);
        EXPECT_EQ(lastErrorMessage(), c.message);
    }
    // Parameters are checked before the hardware is touched: after five refusals the model has
    // seen neither a read nor a write.
    EXPECT_TRUE(model->trace().all().empty());
    // The lowest and highest addresses the board takes, each with a board there.
    for (uint16_t base : {16, 1024}) {
        VantModel edge(base, 5, 1);
        uint16_t handle = 0xFFFF;
        VRXBOARDCONFIG config = boardConfig(base);
        EXPECT_EQ(vrxInitBoard(VRX_VANT, &config, &handle), VRX_ERR_NONE) << base << ": " << lastErrorMessage();
        // A non-empty trace proves that initialisation really reached the model at this edge
        // address and did not merely return success.
        EXPECT_FALSE(edge.trace().all().empty()) << base;
        EXPECT_EQ(vrxFreeBoard(handle), VRX_ERR_NONE);
    }
    // The refused attempts must not stop the fixture's own board from opening afterwards.
    openBoard();
}

TEST_F(Vant, InitResetsTheBoardAndSetsTheTimeBasesFromTheOptionBytes) {
    struct Case {
        uint8_t option66, option67, option68;
        uint8_t control;
    };
    // Each option byte adds one bit to the control value: option66 gives 0x20, option67 gives 0x40
    // and option68 gives 0x80. Options 66 and 68 together therefore give 0xA0.
    for (const Case &c : {Case{0, 0, 0, 0x00}, Case{1, 0, 0, 0x20}, Case{0, 1, 0, 0x40}, Case{1, 0, 1, 0xA0}}) {
        VRXBOARDCONFIG config = boardConfig(kVantBase);
        setConfigField<uint8_t>(config, vrx::testing::kVantOption66, c.option66);
        setConfigField<uint8_t>(config, vrx::testing::kVantOption67, c.option67);
        setConfigField<uint8_t>(config, vrx::testing::kVantOption68, c.option68);
        // The model lives through all four rounds, so its reset count and trace keep growing. Both
        // are sampled here so that the checks below see this round only.
        const unsigned resets = model->boardResets();
        const size_t mark = model->trace().mark();
        openBoard(config);
        // One initialisation resets the board exactly twice.
        EXPECT_EQ(model->boardResets(), resets + 2);
        // ElementsAre also fixes the number of writes: the control value is written once, with no
        // intermediate value before it.
        EXPECT_THAT(model->trace().writesTo(kIntClock, mark), ElementsAre(c.control));
        // The probe leaves the channel register as it found it; the FIFO is emptied last.
        EXPECT_EQ(model->registers().stored(kChannels), 0);
        EXPECT_EQ(model->trace().writesTo(kCommand, mark).back(), 0x10);
        // The same base address is opened again in the next round, so this round's handle has to
        // be released first.
        EXPECT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    }
}

// Initialisation writes to the channel and threshold registers and expects the values back. Each
// round breaks one of them, and a failed open must leave neither a registered card nor an occupied
// slot.
TEST_F(Vant, InitFailsOnABoardThatDoesNotAnswerTheProbeAndFreesTheSlot) {
    struct Case {
        const char *what;
        uint32_t offset;
        uint8_t reads;
    };
    for (const Case &c : {Case{"channel register stuck", kChannels, 0x55}, Case{"threshold register stuck", 5, 0x1F},
                          Case{"threshold register floating", 5, 0xFF},
                          Case{"threshold register reads 0", 5, 0x00}}) {
        // Replaces the register's behaviour with a constant read, so whatever the probe writes, it
        // gets the same byte back.
        model->registers().define(c.offset, c.what).readsValue(c.reads);
        EXPECT_EQ(open(), VRX_ERR_HARDWARE) << c.what;
        EXPECT_EQ(lastErrorMessage(), "HARDWARE FAILURE");
        EXPECT_TRUE(standIn().cards().empty()) << c.what;
        // A fresh model drops the override, so the next case fails for its own reason and not for
        // a register broken earlier.
        model = std::make_unique<VantModel>(kVantBase, 5, 1);
    }
    // A threshold register one bit short of its five.
    model->registers().define(5, "four-bit threshold").reads([this] {
        return static_cast<uint8_t>(model->registers().stored(5) & 0x0F);
    });
    EXPECT_EQ(open(), VRX_ERR_HARDWARE) << "four-bit threshold";
    model = std::make_unique<VantModel>(kVantBase, 5, 1);
    // With the model gone nothing answers at the address at all, and this must be reported as the
    // same hardware failure.
    model.reset();
    EXPECT_EQ(open(), VRX_ERR_HARDWARE);
    model = std::make_unique<VantModel>(kVantBase, 5, 1);
    openBoard();
    EXPECT_EQ(h, 0) << "the failed attempts left the first slot free";
}

TEST_F(Vant, RegistersTheBoardAndTheSharedWatchdogPorts) {
    openBoard();
    const auto cards = standIn().cards();
    ASSERT_EQ(cards.size(), 1u);
    // The card claims two port ranges: the second is the two-port watchdog pair at 0x218, an index
    // port and a value port, separate from the board's own base.
    ASSERT_EQ(cards[0].io.size(), 2u);
    EXPECT_EQ(cards[0].io[1].base, 0x218u);
    EXPECT_EQ(cards[0].io[1].length, 2u);
    EXPECT_EQ(cards[0].irq, 5);
}

// --- A/D ------------------------------------------------------------------------------------

class VantOpen : public vrx::testing::VantFixture {
protected:
    // The base SetUp has to run first, since it provides the model that openBoard and the voltages
    // rely on. Inputs get 0.25 V steps from -1.0 V, so channel 4 sits at 0 V and channel 6 at 0.5
    // V, and a reading from the wrong channel shows up as a different value.
    void SetUp() override {
        VantFixture::SetUp();
        openBoard();
        for (size_t channel = 0; channel < VantModel::kInputs; ++channel)
            model->setInputVolts(channel, 0.25 * static_cast<double>(channel) - 1.0);
    }
};

TEST_F(VantOpen, SettingsSelectGainAndChannelAndSampleReadsTheConversion) {
    struct Case {
        uint8_t channel;
        uint8_t gain;
        int16_t sample;  // ±10 V over 16 bits
    };
    model->setInputVolts(9, 1.25);
    model->setInputVolts(2, -0.5);
    model->setInputVolts(15, 0.5);
    // The sample is volts times 2 to the power of gain, divided by 10 and multiplied by 32768,
    // then rounded. Channel 9 at 1.25 V gives 4096 at gain 0 and 8192 at gain 1. At gain 3 it
    // reaches the full 10 V, where 32768 does not fit and is held at 32767. Channel 2 at -0.5 V
    // and gain 2 gives -6553.6, rounded to -6554.
    for (const Case &c : {Case{9, 0, 4096}, Case{9, 1, 8192}, Case{9, 3, 32767}, Case{2, 2, -6554}, Case{2, 0, -1638},
                          Case{15, 3, 13107}, Case{0, 0, -3277}}) {
        ASSERT_EQ(settings(c.channel, c.gain), VRX_ERR_NONE) << lastErrorMessage();
        // Multiplying by 0x11 puts the channel in both nibbles, so 9 becomes 0x99: the first and
        // last channel of the range are the same.
        EXPECT_EQ(model->registers().stored(kChannels), c.channel * 0x11);
        int16_t sample = 0;
        ASSERT_EQ(vrxADSample(h, &sample), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(sample, c.sample) << "channel " << int(c.channel) << " gain " << int(c.gain);
    }
    // A leftover entry would mean that some sample converted more than it read, and the next read
    // would then return a stale value.
    EXPECT_EQ(model->fifoCount(), 0u);
}

TEST_F(VantOpen, SettingsRefuseGainsAndChannelsTheBoardLacks) {
    // Only writes are ruled out here; the refused calls may still read registers. The values 4 and
    // 16 are the first beyond the valid gains 0 to 3 and channels 0 to 15.
    const size_t mark = model->trace().mark();
    EXPECT_EQ(settings(0, 4), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID GAIN SPECIFIED");
    EXPECT_EQ(settings(16, 0), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID NUM OF CHANNELS SPECIFIED");
    EXPECT_TRUE(writesOf(model->trace().since(mark)).empty());
}

TEST_F(VantOpen, SettingsReportAChannelSelectionThatTimesOut) {
    model->channelBusyBit().stick(true);
    EXPECT_EQ(settings(3, 0), VRX_ERR_TIMEOUT);
    EXPECT_EQ(lastErrorMessage(), "OPERATION TIMED OUT");
    // Once the busy bit moves again the same call succeeds, so a timeout leaves nothing behind
    // that blocks later selections.
    model->channelBusyBit().unstick();
    EXPECT_EQ(settings(3, 0), VRX_ERR_NONE);
}

TEST_F(VantOpen, SampleTimesOutOnAConverterThatStaysBusy) {
    model->conversionBusyBit().stick(true);
    int16_t sample = 0;
    EXPECT_EQ(vrxADSample(h, &sample), VRX_ERR_TIMEOUT);
    EXPECT_EQ(lastErrorMessage(), "OPERATION TIMED OUT");
}

// The scan leaves the board set up for several conversions per trigger. The sample that follows
// has to undo that, or extra values would remain in the FIFO and be taken for later samples.
TEST_F(VantOpen, SampleConvertsOneChannelEvenAfterAScan) {
    ASSERT_EQ(vrxADSetChannel(h, 4, 4), VRX_ERR_NONE);
    VRXADSCANPARAMS scan{0, 3, nullptr};
    std::array<int16_t, 4> samples{};
    ASSERT_EQ(vrxADScan(h, &scan, samples.data()), VRX_ERR_NONE);
    ASSERT_EQ(vrxADSetChannel(h, 6, 6), VRX_ERR_NONE);
    int16_t sample = 0;
    ASSERT_EQ(vrxADSample(h, &sample), VRX_ERR_NONE);
    EXPECT_EQ(sample, model->expectedSample(6));
    EXPECT_EQ(model->fifoCount(), 0u) << "a sample in scan mode would have converted more";
}

TEST_F(VantOpen, ScanSwapsAReversedRangeInTheCallersBlock) {
    VRXADSCANPARAMS scan{5, 2, nullptr};
    std::array<int16_t, 6> samples{};
    // The fill value marks untouched elements, so a scan that writes past its four results is
    // caught at index 4.
    samples.fill(0x7777);
    ASSERT_EQ(vrxADScan(h, &scan, samples.data()), VRX_ERR_NONE) << lastErrorMessage();
    // The driver swaps the ends in the caller's own structure, so the caller sees 2 and 5
    // afterwards and can index the results from the low channel.
    EXPECT_EQ(scan.low_channel, 2);
    EXPECT_EQ(scan.high_channel, 5);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(samples[i], model->expectedSample(2 + i)) << i;
    EXPECT_EQ(samples[4], 0x7777) << "four samples, no more";
    // The high nibble holds the last channel and the low nibble the first, so a scan of 2 to 5
    // gives 0x52.
    EXPECT_EQ(model->registers().stored(kChannels), 0x52);
    EXPECT_EQ(model->registers().stored(kADControl) & 0x04, 0x04);
    // The same range again: the channel register is left alone.
    const size_t mark = model->trace().mark();
    ASSERT_EQ(vrxADScan(h, &scan, samples.data()), VRX_ERR_NONE);
    EXPECT_TRUE(model->trace().writesTo(kChannels, mark).empty());
}

TEST_F(VantOpen, ScanAndChannelSelectionRefuseWhatTheBoardLacks) {
    std::array<int16_t, 16> samples{};
    struct Case {
        uint8_t low, high;
        int16_t *buffer;
        const char *message;
    };
    // The case 16, 1 is also a reversed range. Its message names the low channel, so the limits
    // are checked on the caller's values before any swap. Messages are compared whole, including
    // the leading space in the high channel text of vrxADScan, which vrxADSetScan does not have.
    for (const Case &c : {Case{0, 1, nullptr, "INVALID SAMPLE VALUES ARRAY"},
                          Case{16, 1, samples.data(), "INVALID LOW CHANNEL SPECIFIED"},
                          Case{0, 16, samples.data(), " INVALID HIGH CHANNEL SPECIFIED"}}) {
        VRXADSCANPARAMS scan{c.low, c.high, nullptr};
        const size_t mark = model->trace().mark();
        EXPECT_EQ(vrxADScan(h, &scan, c.buffer), VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), c.message);
        expectNothingWritten(model->trace(), mark);
    }
    EXPECT_EQ(vrxADSetChannel(h, 16, 0), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID LOW CHANNEL SPECIFIED");
    VRXADSCANPARAMS range{0, 16, nullptr};
    EXPECT_EQ(vrxADSetScan(h, &range), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID HIGH CHANNEL SPECIFIED");
    // Channel 15 is the highest valid one; with 0 as the low end the register becomes 0xF0.
    range.high_channel = 15;
    EXPECT_EQ(vrxADSetScan(h, &range), VRX_ERR_NONE);
    EXPECT_EQ(model->registers().stored(kChannels), 0xF0);
    // The highest channel as both ends of a scan and of a selection.
    VRXADSCANPARAMS last{15, 15, nullptr};
    // The second element is a guard: a range of 15 to 15 must deliver exactly one sample.
    std::array<int16_t, 2> words{0x7777, 0x7777};
    ASSERT_EQ(vrxADScan(h, &last, words.data()), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(words[0], model->expectedSample(15));
    EXPECT_EQ(words[1], 0x7777);
    EXPECT_EQ(vrxADSetChannel(h, 15, 15), VRX_ERR_NONE);
    EXPECT_EQ(model->registers().stored(kChannels), 0xFF);
}

// --- D/A --------------------------------------------------------------------------------------

TEST_F(VantOpen, ConvertWritesEachChannelAndRefusesOthers) {
    // Output codes have 12 bits, so 0xFFF is the largest one accepted and 4096, used below, is the
    // first refused.
    const std::array<uint16_t, 4> codes{0x123, 0xFFF, 0x800, 0x0A5};
    for (uint8_t channel = 0; channel < 4; ++channel)
        ASSERT_EQ(vrxDAConvert(h, channel, codes[channel]), VRX_ERR_NONE) << lastErrorMessage();
    // Read back only after all four writes, so a write that disturbed another channel's output
    // would show.
    for (int channel = 0; channel < 4; ++channel) EXPECT_EQ(model->daOutput(channel), codes[channel]) << channel;
    const size_t mark = model->trace().mark();
    EXPECT_EQ(vrxDAConvert(h, 4, 1), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID NUM CHANNELS SPECIFIED");
    EXPECT_EQ(vrxDAConvert(h, 0, 4096), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID OUTPUT CODE SPECIFIED");
    EXPECT_TRUE(writesOf(model->trace().since(mark)).empty());
}

TEST_F(VantOpen, ConvertScanWritesTheEnabledChannelsAndSkipsCodesTooLarge) {
    VRXDASCAN scan{};
    std::array<uint32_t, 16> codes{0x111, 0x222, 4096, 0xFFF};
    // Channel 1 has a valid code but is not enabled, channel 2 is enabled with a code one too
    // large, and channels 0 and 3 are good. Only the last two may be updated.
    scan.enable[0] = scan.enable[2] = scan.enable[3] = 1;
    scan.enable[5] = 1;  // the board has four channels
    scan.codes = codes.data();
    uint32_t started = 0;
    vrxGetTime(&started);
    // The bad code on channel 2 does not end the scan: channel 3 is still written, and the error
    // is returned all the same. A caller that gets this error must expect some outputs to have
    // changed.
    EXPECT_EQ(vrxDAConvertScan(h, &scan), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID DA CODE");
    uint32_t ended = 0;
    vrxGetTime(&ended);
    EXPECT_EQ(ended - started, 2u) << "1 ms to settle after each channel written";
    using Update = std::pair<int, uint16_t>;
    EXPECT_THAT(model->daUpdates(), ElementsAre(Update{0, 0x111}, Update{3, 0xFFF}));
    scan.codes = nullptr;
    EXPECT_EQ(vrxDAConvertScan(h, &scan), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID OUTPUT CODE SPECIFIED");
}

// --- Digital I/O --------------------------------------------------------------------------------

TEST_F(VantOpen, DigitalPortsReadAndWriteTheirOwnRegisters) {
    for (uint8_t port = 0; port < 3; ++port) {
        // The shifted pattern is cut to eight bits, giving 0x81, 0x02 and 0x04 for ports 0, 1 and
        // 2. Distinct values reveal a port that reads another port's register.
        model->ports().setInput(port, static_cast<uint8_t>(0x81 << port));
        uint8_t value = 0;
        ASSERT_EQ(vrxDIOInputByte(h, port, &value), VRX_ERR_NONE);
        EXPECT_EQ(value, static_cast<uint8_t>(0x81 << port));
        ASSERT_EQ(vrxDIOOutputByte(h, port, static_cast<uint8_t>(0x10 + port)), VRX_ERR_NONE);
        EXPECT_EQ(model->ports().output(port), 0x10 + port);
    }
    // Starts at 9, which is neither 0 nor 1, so a call that stores nothing is noticed.
    uint8_t bit = 9;
    ASSERT_EQ(vrxDIOInputBit(h, 2, 2, &bit), VRX_ERR_NONE);
    EXPECT_EQ(bit, 1);  // port 2 reads 0x04
    ASSERT_EQ(vrxDIOInputBit(h, 2, 3, &bit), VRX_ERR_NONE);
    EXPECT_EQ(bit, 0);
}

TEST_F(VantOpen, BitWritesChangeTheShadowOfTheirPortOnly) {
    ASSERT_EQ(vrxDIOOutputByte(h, 1, 0xF0), VRX_ERR_NONE);
    ASSERT_EQ(vrxDIOOutputByte(h, 2, 0x0F), VRX_ERR_NONE);
    model->ports().setInput(1, 0x00);  // the port is not read back for a bit write
    // The new byte is built from the last value written: 0xF0 with bit 0 set gives 0xF1. Had the
    // driver read the port, which now returns 0x00, the other bits would be lost and the result
    // would be 0x01.
    ASSERT_EQ(vrxDIOOutputBit(h, 1, 0, 1), VRX_ERR_NONE);
    EXPECT_EQ(model->ports().output(1), 0xF1);
    ASSERT_EQ(vrxDIOClearBit(h, 1, 7), VRX_ERR_NONE);
    EXPECT_EQ(model->ports().output(1), 0x71);
    // Nothing has been written to port 0 yet in this test, so its shadow is still 0 and setting
    // bit 3 gives 0x08.
    ASSERT_EQ(vrxDIOSetBit(h, 0, 3), VRX_ERR_NONE);
    EXPECT_EQ(model->ports().output(0), 0x08);
    EXPECT_EQ(model->ports().output(2), 0x0F);
}

TEST_F(VantOpen, SetConfigWritesTheConfigurationRegisterOnly) {
    const size_t mark = model->trace().mark();
    uint8_t config = 0x9B;
    ASSERT_EQ(vrxDIOSetConfig(h, &config), VRX_ERR_NONE);
    // Exactly one write is allowed, so setting the configuration must not also rewrite the port
    // outputs.
    EXPECT_THAT(writesOf(model->trace().since(mark)), ElementsAre(IsWrite(kDIOConfig, 0x9B)));
}

TEST_F(VantOpen, PortsBeyondTheThirdAreRefused) {
    // Gives port 0 a known shadow that the refused calls must not alter; it is checked at the end,
    // where setting bit 0 turns 0x5A into 0x5B.
    ASSERT_EQ(vrxDIOOutputByte(h, 0, 0x5A), VRX_ERR_NONE);
    const size_t mark = model->trace().mark();
    for (uint8_t port : {3, 5, 6, 255}) {
        uint8_t value = 0;
        EXPECT_EQ(vrxDIOOutputByte(h, port, 0xFF), VRX_ERR_PARAM) << int(port);
        EXPECT_EQ(lastErrorMessage(), "INVALID PORT NUMBER");
        EXPECT_EQ(vrxDIOOutputBit(h, port, 0, 1), VRX_ERR_PARAM) << int(port);
        EXPECT_EQ(vrxDIOInputByte(h, port, &value), VRX_ERR_PARAM) << int(port);
        EXPECT_EQ(vrxDIOInputBit(h, port, 0, &value), VRX_ERR_PARAM) << int(port);
    }
    EXPECT_TRUE(model->trace().since(mark).empty()) << "neither the configuration register nor any other";
    // The record past the shadows is intact: the board still works as before.
    ASSERT_EQ(vrxDIOOutputBit(h, 0, 0, 1), VRX_ERR_NONE);
    EXPECT_EQ(model->ports().output(0), 0x5B);
    int16_t sample = 0;
    EXPECT_EQ(vrxADSample(h, &sample), VRX_ERR_NONE);
}

// --- Counters ------------------------------------------------------------------------------------

TEST_F(VantOpen, SetRateLoadsBothCountersFromTheTimeBasesTheControlRegisterSelects) {
    struct Case {
        uint8_t timeBases;
        float rate;
        uint32_t divisor0, divisor1;
    };
    // Each divisor is the time base divided by the rate, with the fraction dropped. Both counters
    // run from 10 MHz by default; 0x20 moves counter 0 to 1 MHz and 0x40 moves counter 1 to 100
    // kHz. With 0x60 and a rate of 3 the divisors are 333,333 and 33,333.
    for (const Case &c : {Case{0x00, 1000, 10'000, 10'000}, Case{0x20, 1000, 1'000, 10'000},
                          Case{0x40, 1000, 10'000, 100}, Case{0x60, 3, 333'333, 33'333}}) {
        // The value goes straight into the model, bypassing the driver, so the driver has to
        // consult the register to find the time bases and cannot rely on what it set at
        // initialisation.
        model->registers().store(kIntClock, c.timeBases);
        ASSERT_EQ(vrxCounterSetRate(h, c.rate), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(model->pacer().divisor(0), c.divisor0) << int(c.timeBases);
        EXPECT_EQ(model->pacer().divisor(1), c.divisor1) << int(c.timeBases);
    }
    EXPECT_EQ(vrxCounterSetRate(h, 0.5f), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID CLOCK RATE SPECIFIED");
}

TEST_F(VantOpen, DirectSetLoadsOneCounterWithTheCallersCommand) {
    ASSERT_EQ(vrxCounterDirectSet(h, 2, 0x8A0B0C, 0), VRX_ERR_NONE);
    ASSERT_EQ(vrxCounterDirectSet(h, 2, 0x8D0E, 1), VRX_ERR_NONE);
    EXPECT_EQ(model->pacer().divisor(0), 0x8A0B0Cu);
    EXPECT_EQ(model->pacer().divisor(1), 0x8D0Eu);
    // Both calls send the same four commands, and for counter 1 each has 0x80 added: 0x08 becomes
    // 0x88 and 0x02 becomes 0x82. The order matters to the check as well as the values.
    EXPECT_THAT(model->pacer().commands(), ElementsAre(0x08, 0x20, 0x01, 0x02, 0x88, 0xA0, 0x81, 0x82));
    const size_t mark = model->trace().mark();
    EXPECT_EQ(vrxCounterDirectSet(h, 2, 1, 2), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID COUNTER NUMBER SPECIFIED");
    expectNothingWritten(model->trace(), mark);
}

TEST_F(VantOpen, ReadLatchesBothCountersWithoutOtherCommands) {
    model->pacer().setCount(0, 0x923456);
    model->pacer().setCount(1, 0xBEEF);
    VRXCOUNTERPARAMS block{};
    // The counter number passed in does not limit the read: both counters are latched, and the
    // field comes back as 2.
    block.counter = 1;
    ASSERT_EQ(vrxCounterRead(h, &block), VRX_ERR_NONE);
    const uint32_t counter0 = block.latched[0].value;
    const uint32_t counter1 = block.latched[1].value;
    EXPECT_EQ(counter0, 0x923456u);
    EXPECT_EQ(counter1, 0xBEEFu);
    EXPECT_EQ(block.counter, 2);
    // A bare select would clear the second trigger option of a running acquisition.
    EXPECT_THAT(model->pacer().commands(), ElementsAre(0x40, 0xC0));
}

TEST_F(VantOpen, OpsTheModuleDoesNotServeAreRefused) {
    EXPECT_EQ(vrxDASetPolarity(h, 1), VRX_ERR_SW_UNSUPPORTED);
    EXPECT_EQ(lastErrorMessage(), "OPERATION NOT SUPPORTED BY SOFTWARE");
    // The null pointer does no harm because the operation is refused as unsupported before the
    // argument matters.
    EXPECT_EQ(vrxDIOInputInt(h, nullptr), VRX_ERR_SW_UNSUPPORTED);
    uint16_t revision = 0;
    EXPECT_EQ(vrxGetFPGARev(h, &revision), VRX_ERR_SW_UNSUPPORTED);
}

// --- Watchdog -------------------------------------------------------------------------------------

using Write = IndexedRegisters::Write;

TEST_F(VantOpen, WatchdogEnableProgramsTimerOptionsAndRuns) {
    struct Case {
        uint16_t timer;
        uint8_t option1, option2;
        std::vector<Write> tail;
    };
    // A zero option1 changes two things: 0x08 is added to option2 in register 17, so 0x05 becomes
    // 0x0D, and register 16 receives 0x10 and 1. With a nonzero option1, option2 is written
    // unchanged and register 16 receives 0x30 and 3.
    const Case cases[] = {
        {0x1234, 0, 0x05, {{17, 0x0D}, {16, 0}, {16, 0x10}, {16, 1}}},
        {0x8001, 0x40, 0x05, {{17, 0x05}, {16, 0}, {16, 0x30}, {16, 3}}},
    };
    for (const Case &c : cases) {
        // A new watchdog model starts with an empty write log, so the full sequence of each case
        // can be compared from its beginning.
        watchdog = std::make_unique<VantWatchdog>();
        ASSERT_EQ(vrxWatchdogEnable(h, c.timer, c.option1, c.option2), VRX_ERR_NONE);
        // The timer is split into two bytes, low byte first: 0x1234 puts 0x34 in register 12 and
        // 0x12 in register 13.
        std::vector<Write> expected{{12, uint8_t(c.timer)}, {13, uint8_t(c.timer >> 8)}, {14, c.option1}, {15, 0xFF}};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(watchdog->bank().writes(), expected) << int(c.option1);
        EXPECT_TRUE(watchdog->running());
        EXPECT_EQ(watchdog->timer(), c.timer);
    }
}

TEST_F(VantOpen, WatchdogTriggerRetriggersAndDisableStops) {
    ASSERT_EQ(vrxWatchdogEnable(h, 100, 1, 0), VRX_ERR_NONE);
    ASSERT_EQ(vrxWatchdogTrigger(h), VRX_ERR_NONE);
    ASSERT_EQ(vrxWatchdogTrigger(h), VRX_ERR_NONE);
    // Enabling ends with the trigger sequence itself, so one enable and two triggers count as
    // three.
    EXPECT_EQ(watchdog->retriggers(), 3u);
    const std::vector<Write> trigger{{16, 0}, {16, 0x30}, {16, 3}};
    // Kept in one local vector because the range below needs both of its iterators from the same
    // container.
    const auto writes = watchdog->bank().writes();
    EXPECT_EQ(std::vector<Write>(writes.end() - 3, writes.end()), trigger);
    ASSERT_EQ(vrxWatchdogDisable(h), VRX_ERR_NONE);
    EXPECT_FALSE(watchdog->running());
    EXPECT_EQ(watchdog->bank().writes().back(), (Write{16, 0}));
}

TEST_F(Vant, TwoBoardsShareTheWatchdogWithoutSplittingItsWrites) {
    // Both models use interrupt level 5, so sharing has to be allowed before the second board is
    // opened.
    standIn().shareInterruptLevels(true);
    openBoard();
    // Opening the second board overwrites h, so the first handle is saved here.
    const uint16_t first = h;
    VantModel second(0x340, 5, 1);
    openBoard(boardConfig(0x340));
    const uint16_t other = h;
    // The first board's enable is held right after its first index write; the
    // other board's trigger must wait until the enable is done, or its writes
    // land between the index and its value.
    watchdog->holdAfterNextIndexWrite(std::chrono::milliseconds(300));
    std::thread enabler([first] { EXPECT_EQ(vrxWatchdogEnable(first, 0x1111, 0x22, 0x33), VRX_ERR_NONE); });
    // The trigger may start only once the enable is known to be stopped halfway. Otherwise it
    // could run first, and the test would say nothing about interleaving.
    ASSERT_TRUE(watchdog->waitUntilHeld(std::chrono::seconds(10)));
    std::thread trigger([other] { EXPECT_EQ(vrxWatchdogTrigger(other), VRX_ERR_NONE); });
    enabler.join();
    trigger.join();
    // The first eight writes are the complete enable and the last three the trigger. Any other
    // order means that the two boards did not exclude each other on the shared ports.
    const std::vector<Write> expected{{12, 0x11}, {13, 0x11}, {14, 0x22}, {15, 0xFF}, {17, 0x33}, {16, 0},
                                      {16, 0x30}, {16, 3},    {16, 0},    {16, 0x30}, {16, 3}};
    EXPECT_EQ(watchdog->bank().writes(), expected);
}

}  // namespace
