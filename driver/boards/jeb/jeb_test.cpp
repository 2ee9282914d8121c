// The JEB module through the library's exports, against the board's
// register-level model.
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sim/models/jeb_model.h"
#include "sim/testing/library_fixture.h"
#include "sim/testing/nothing_written.h"
#include "vrx.h"

namespace {

using ::testing::ElementsAre;
using vrx::sim::Access;
using vrx::sim::AccessKind;
using vrx::sim::IsRead;
using vrx::sim::IsWrite;
using vrx::sim::JebModel;
using vrx::testing::expectNothingWritten;
using vrx::testing::lastErrorMessage;

// Drives the JEB module through the library's exports and checks it against a register-level
// model, comparing return codes and messages with the model's access trace, counters and outputs.
// The fixture switches to test time, plugs the model in and opens the board on it, because the
// hardware probe fails without one. Interrupt tests start an operation and then let the model
// advance its pacer, clock it externally or raise the bare line. Many tests take a trace mark
// before a call, so that just the accesses after it are judged.
constexpr uint16_t kBase = 0x300;
constexpr uint8_t kIrq = 5;
constexpr uint32_t kControl = 4;  // channel, clock source, trigger

// Hands the result back instead of asserting, so that refused configurations can be tested too.
// Fields other than address and level stay zero.
uint8_t openAt(uint16_t base, uint8_t irq, uint16_t *handle) {
    VRXBOARDCONFIG config{};
    config.base_address = base;
    config.irq = irq;
    return vrxInitBoard(VRX_JEB, &config, handle);
}

class Jeb : public vrx::testing::LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        // Set before the board is opened, so the driver's delays and timeouts run on the test
        // clock, which the stop-routine test later measures to the millisecond.
        standIn().clock().useTestTime();
        model = std::make_unique<JebModel>(kBase, kIrq);
        ASSERT_EQ(openAt(kBase, kIrq, &h), VRX_ERR_NONE) << lastErrorMessage();
    }

    // The library is shut down first, while the model is still plugged in, so whatever it does to
    // the board on the way out meets a live model.
    void TearDown() override {
        LibraryFixture::TearDown();
        model.reset();
    }

    // Builds a 1000 Hz sampling block over the fixture's own buffer. The fill value 0xEEEE shows
    // later which words were not written. Another call reuses that buffer: a larger count may move
    // it and leave an earlier block's pointer dangling, so it must not grow while an operation is
    // running.
    VRXINTOPPARAMS sampling(uint32_t conversions, uint8_t low, uint8_t high) {
        buffer.assign(conversions, 0xEEEE);
        VRXINTOPPARAMS p{};
        p.conversions = conversions;
        p.rate_hz = 1000;
        p.low_channel = low;
        p.high_channel = high;
        p.buffer = buffer.data();
        return p;
    }

    VRXOPSTATUS status() {
        VRXOPSTATUS s{};
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(vrxGetStatus(h, &s), VRX_ERR_NONE) << lastErrorMessage();
        return s;
    }

    // What the 8254's counter `i` was last loaded with.
    uint16_t loaded(int i) const { return model->counters().countRegister(i); }

    std::unique_ptr<JebModel> model;
    uint16_t h = 0xFFFF;
    std::vector<uint16_t> buffer;
};

TEST(JebInit, BaseLevelAndProbe) {
    struct Case {
        uint16_t base;
        uint8_t irq;
        bool plugged;
        uint8_t result;
        const char *message;
    };
    const Case cases[] = {
        {576, 2, true, VRX_ERR_NONE, ""},
        {960, 7, true, VRX_ERR_NONE, ""},
        {575, 5, true, VRX_ERR_PARAM, "INVALID BASE ADDRESS SPECIFIED"},
        {961, 5, true, VRX_ERR_PARAM, "INVALID BASE ADDRESS SPECIFIED"},
        {0x300, 1, true, VRX_ERR_PARAM, "INVALID IRQ LEVEL SPECIFIED"},
        {0x300, 8, true, VRX_ERR_PARAM, "INVALID IRQ LEVEL SPECIFIED"},
        {0x300, 5, false, VRX_ERR_HARDWARE, "HARDWARE FAILURE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "base " << c.base << " irq " << int(c.irq));
        vrx::kernel::StandIn::instance().reset();
        ASSERT_EQ(vrxInit(VRX_HEADER_VERSION), VRX_ERR_NONE);
        std::unique_ptr<JebModel> model;
        // With no model at the address the probe's patterns do not read back, which is how the
        // HARDWARE FAILURE row comes about.
        if (c.plugged) model = std::make_unique<JebModel>(c.base, c.irq);
        uint16_t h = 0xFFFF;
        EXPECT_EQ(openAt(c.base, c.irq, &h), c.result);
        if (c.result) {
            EXPECT_EQ(lastErrorMessage(), c.message);
        }
        // A refused board leaves its slot free.
        if (c.result && c.plugged) {
            // Opening a good board afterwards shows that the refusal did not spoil the library for
            // the next one.
            model = std::make_unique<JebModel>(kBase, kIrq);
            EXPECT_EQ(openAt(kBase, kIrq, &h), VRX_ERR_NONE);
        }
        // The library lets go of the board before its model is destroyed.
        vrxFree();
        model.reset();
    }
    vrx::kernel::StandIn::instance().reset();
}

// The probe puts back the channel the board had, and only the channel.
TEST_F(Jeb, ProbeRestoresTheChannelBitsAlone) {
    ASSERT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    // 0x1E is channel 6 with bits 3 and 4 set. The expected writes are the two probe patterns 7
    // and 0, then 6 without those bits.
    model->registers().store(kControl, 0x1E);
    const size_t mark = model->trace().mark();
    ASSERT_EQ(openAt(kBase, kIrq, &h), VRX_ERR_NONE);
    EXPECT_EQ(model->trace().writesTo(kControl, mark), (std::vector<uint16_t>{7, 0, 6}));
}

// Selecting a channel changes the channel bits alone: the clock-source and
// trigger bits stay as they are.
TEST_F(Jeb, ChannelSelectionKeepsTheFlagBits) {
    model->registers().store(kControl, 0x18);
    ASSERT_EQ(vrxADSetChannel(h, 5, 5), VRX_ERR_NONE);
    // The mask leaves out the status bits above bit 4: 0x18 with channel 5 is 0x1D.
    EXPECT_EQ(model->registers().stored(kControl) & 0x1F, 0x1D);
}

// The result is a two's-complement byte on the polled path and in interrupt
// buffers alike.
TEST_F(Jeb, SampleReadsTheSelectedChannelSignExtended) {
    struct Case {
        uint8_t channel;
        uint8_t raw;
        int16_t sample;
    };
    // The raw codes straddle the sign change: 0x7F is the largest positive value, 0x80 the most
    // negative, and 0xFF is -1 rather than 255.
    for (const Case &c : {Case{0, 0x00, 0}, Case{3, 0x7F, 127}, Case{5, 0x80, -128}, Case{7, 0xFF, -1}}) {
        model->setCode(c.channel, c.raw);
        ASSERT_EQ(vrxADSetChannel(h, c.channel, c.channel), VRX_ERR_NONE);
        const size_t before = model->converted().size();
        int16_t sample = 0;
        ASSERT_EQ(vrxADSample(h, &sample), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(sample, c.sample) << "channel " << int(c.channel);
        const std::vector<size_t> converted = model->converted();
        // The count catches a driver that converts twice, which the sample value alone would not
        // show.
        ASSERT_EQ(converted.size(), before + 1) << "one conversion per sample";
        EXPECT_EQ(converted.back(), c.channel);
    }
    EXPECT_EQ(vrxADSetChannel(h, 8, 8), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID CHANNEL SPECIFIED");
    // Settings are the second way to choose a channel. The 6 is the channel field, which the
    // module passes on as both ends of the range.
    VRXADSETTINGS settings{6, 0, 0, 0, 0, 0, 0};
    model->setCode(6, 0x21);
    ASSERT_EQ(vrxADSetSettings(h, &settings), VRX_ERR_NONE);
    int16_t sample = 0;
    ASSERT_EQ(vrxADSample(h, &sample), VRX_ERR_NONE);
    EXPECT_EQ(sample, 0x21);
}

// A sample drops whatever result the converter still holds before it starts
// one; an interrupt start does the same and clears the control register.
TEST_F(Jeb, SampleAndInterruptStartReadTheOldResultFirst) {
    size_t mark = model->trace().mark();
    int16_t sample = 0;
    ASSERT_EQ(vrxADSample(h, &sample), VRX_ERR_NONE);
    std::vector<Access> accesses = model->trace().since(mark);
    // Four is the least possible: the read of the old result, the start, one status poll and the
    // read of the new result.
    ASSERT_GE(accesses.size(), 4u);
    EXPECT_THAT(accesses[0], IsRead(0));
    EXPECT_THAT(accesses[1], IsWrite(2, 0xFF));
    EXPECT_THAT(accesses.back(), IsRead(0));
    // Looks at the accesses between the start and the final read. Their number depends on how long
    // the conversion takes, so they are checked by kind and not counted.
    for (size_t i = 2; i + 1 < accesses.size(); ++i) EXPECT_THAT(accesses[i], IsRead(kControl)) << i;

    mark = model->trace().mark();
    VRXINTOPPARAMS p = sampling(4, 2, 3);
    ASSERT_EQ(vrxADSampleInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    accesses = model->trace().since(mark);
    ASSERT_GE(accesses.size(), 2u);
    EXPECT_THAT(accesses[0], IsRead(0));
    // The control register must be cleared before the channel is selected, because the selection
    // carries the upper bits over.
    EXPECT_THAT(accesses[1], IsWrite(kControl, 0));
    ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

// An interrupt the board did not request (a shared line) moves no data.
TEST_F(Jeb, AnInterruptWithoutARequestMovesNothing) {
    VRXINTOPPARAMS p = sampling(4, 2, 3);
    // With the external clock selected the pacer cannot request anything, so the bare line and
    // externalClock remain the two sources of interrupts.
    p.clock_source = 1;
    ASSERT_EQ(vrxADSampleInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    // Raises the line without the board's request bit, as another device on the same line would.
    // The routine runs, finds nothing pending and returns 0, so the total stays at 0 and the
    // buffer keeps its fill value.
    model->line().raise();
    ASSERT_TRUE(model->line().waitUntilHandled());
    EXPECT_EQ(uint32_t{status().total}, 0u);
    EXPECT_EQ(buffer[0], 0xEEEE);
    // One real request then moves exactly one sample, which shows that the earlier interrupt was
    // ignored and the operation is still alive.
    ASSERT_TRUE(model->externalClock(1));
    EXPECT_EQ(uint32_t{status().total}, 1u);
    ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);

    std::vector<uint16_t> codes = {0x11, 0x22};
    VRXINTOPPARAMS da{};
    da.conversions = 2;
    da.rate_hz = 1000;
    da.clock_source = 1;
    da.buffer = codes.data();
    ASSERT_EQ(vrxDAConvertScanInt(h, &da), VRX_ERR_NONE) << lastErrorMessage();
    // The same check for the D/A routine. A stray interrupt that was taken would put out 0x11 too
    // early.
    model->line().raise();
    ASSERT_TRUE(model->line().waitUntilHandled());
    EXPECT_TRUE(model->daCodes().empty());
    ASSERT_TRUE(model->externalClock(1));
    EXPECT_EQ(model->daCodes(), std::vector<uint8_t>{0x11});
    ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

TEST_F(Jeb, SampleTimesOutWhenTheConversionNeverEnds) {
    // Keeps the conversion from ever being reported as done, so the wait in JEB_ADSample runs out
    // and its error must reach the caller unchanged.
    model->conversionBit().stick(true);
    int16_t sample = 0;
    EXPECT_EQ(vrxADSample(h, &sample), VRX_ERR_TIMEOUT);
    EXPECT_EQ(lastErrorMessage(), "OPERATION TIMED OUT");
}

TEST_F(Jeb, ScanVisitsEveryChannelOfTheRangeInOrder) {
    struct Case {
        uint8_t low;
        uint8_t high;
        std::vector<size_t> channels;
    };
    // Each channel gets its own code, 0x10 plus its number, so a sample tells which channel it
    // came from.
    for (uint8_t c = 0; c < 8; ++c) model->setCode(c, static_cast<uint8_t>(0x10 + c));
    // Covers a range that wraps, a plain one, a single channel and the longest wrap: for 1 to 0
    // the count is 0 - 1 + 1 + 8 = 8.
    for (const Case &c : {Case{6, 1, {6, 7, 0, 1}}, Case{2, 5, {2, 3, 4, 5}}, Case{4, 4, {4}},
                          Case{1, 0, {1, 2, 3, 4, 5, 6, 7, 0}}}) {
        std::vector<int16_t> samples(8, -1);
        const size_t before = model->converted().size();
        // The block's own sample pointer stays null and the scan still succeeds, because the
        // export takes the buffer as a separate argument.
        VRXADSCANPARAMS scan{c.low, c.high, nullptr};
        ASSERT_EQ(vrxADScan(h, &scan, samples.data()), VRX_ERR_NONE) << lastErrorMessage();
        const std::vector<size_t> all = model->converted();
        EXPECT_EQ(std::vector<size_t>(all.begin() + static_cast<long>(before), all.end()), c.channels);
        for (size_t i = 0; i < c.channels.size(); ++i) EXPECT_EQ(samples[i], 0x10 + static_cast<int>(c.channels[i]));
    }
    VRXADSCANPARAMS scan{0, 1, nullptr};
    EXPECT_EQ(vrxADScan(h, &scan, nullptr), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID SAMPLE BUFFER POINTER");
}

// A channel past 7 at either end is refused before the first conversion,
// not folded onto channels 0 to 7.
TEST_F(Jeb, ScanRefusesChannelsPastSeven) {
    struct Case {
        uint8_t low, high;
    };
    // Unchecked, 10 to 4 would count 4 - 10 + 1 + 8 = 3 and convert channels 2, 3 and 4, while 20
    // to 0 would come to -11 and convert nothing yet report success. The other rows go past 7 at
    // the upper end or at both.
    for (const Case &c : {Case{10, 4}, Case{20, 0}, Case{8, 8}, Case{0, 8}, Case{3, 9}}) {
        std::vector<int16_t> samples(32, -1);
        const size_t before = model->converted().size();
        VRXADSCANPARAMS scan{c.low, c.high, nullptr};
        EXPECT_EQ(vrxADScan(h, &scan, samples.data()), VRX_ERR_PARAM) << int(c.low) << "-" << int(c.high);
        EXPECT_EQ(lastErrorMessage(), "INVALID CHANNEL SPECIFIED");
        EXPECT_EQ(model->converted().size(), before) << int(c.low) << "-" << int(c.high);
        // The buffer keeps its -1, so the refusal came before any sample was stored.
        EXPECT_EQ(samples[0], -1);
    }
}

TEST_F(Jeb, DAConvertWritesTheCodeOrRefuses) {
    EXPECT_EQ(vrxDAConvert(h, 0, 255), VRX_ERR_NONE);
    EXPECT_EQ(vrxDAConvert(h, 0, 256), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID OUTPUT CODE SPECIFIED");
    EXPECT_EQ(vrxDAConvert(h, 1, 5), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID CHANNEL SPECIFIED");
    // A single code in the model's list shows that neither refused call reached the converter; 256
    // cut to a byte would have appeared as 0.
    EXPECT_EQ(model->daCodes(), std::vector<uint8_t>{0xFF});
}

TEST_F(Jeb, DigitalPortsBytesBitsAndShadows) {
    uint8_t config = 0x80;
    ASSERT_EQ(vrxDIOSetConfig(h, &config), VRX_ERR_NONE);
    EXPECT_EQ(model->registers().stored(11), 0x80);
    // Bit output builds on the last byte written: 0x0F becomes 0x8F with bit 7 set and 0x8E with
    // bit 0 cleared. Had it started from anything else, the low bits would not survive.
    ASSERT_EQ(vrxDIOOutputByte(h, 1, 0x0F), VRX_ERR_NONE);
    ASSERT_EQ(vrxDIOOutputBit(h, 1, 7, 1), VRX_ERR_NONE);
    ASSERT_EQ(vrxDIOOutputBit(h, 1, 0, 0), VRX_ERR_NONE);
    EXPECT_EQ(model->ports().output(1), 0x8E);
    ASSERT_EQ(vrxDIOOutputBit(h, 2, 3, 1), VRX_ERR_NONE);
    EXPECT_EQ(model->ports().output(2), 0x08) << "each port keeps its own shadow";
    // 0xA4 has bit 2 set and bit 3 clear, so the two bit reads below must give different answers.
    model->ports().setInput(0, 0xA4);
    uint8_t value = 0;
    ASSERT_EQ(vrxDIOInputByte(h, 0, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 0xA4);
    ASSERT_EQ(vrxDIOInputBit(h, 0, 2, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(vrxDIOInputBit(h, 0, 3, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 0);
    const size_t mark = model->trace().mark();
    // Three ports exist, 0 to 2, so 3 is the first one refused. Without the check, offset 8 + 3
    // would hit the configuration register at 11.
    EXPECT_EQ(vrxDIOOutputByte(h, 3, 1), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID PORT SPECIFIED");
    expectNothingWritten(model->trace(), mark);
    EXPECT_EQ(vrxDIOInputByte(h, 3, &value), VRX_ERR_PARAM);
}

// A bit number past 7 would shift onto another bit of the port.
TEST_F(Jeb, BitsPastSevenAreRefusedOnBothPaths) {
    ASSERT_EQ(vrxDIOOutputByte(h, 0, 0x00), VRX_ERR_NONE);
    model->ports().setInput(0, 0x02);
    const size_t mark = model->trace().mark();
    // 8 is the first value past the end. Taken modulo 8, both 9 and 33 would fall on bit 1, and
    // 255 on bit 7.
    for (uint8_t bit : {8, 9, 33, 255}) {
        EXPECT_EQ(vrxDIOOutputBit(h, 0, bit, 1), VRX_ERR_PARAM) << int(bit);
        EXPECT_EQ(lastErrorMessage(), "INVALID BIT SPECIFIED");
        uint8_t value = 0xEE;
        EXPECT_EQ(vrxDIOInputBit(h, 0, bit, &value), VRX_ERR_PARAM) << int(bit);
        EXPECT_EQ(lastErrorMessage(), "INVALID BIT SPECIFIED");
    }
    // Stricter than looking for writes: the refused calls must not even read a port.
    EXPECT_TRUE(model->trace().since(mark).empty());
    EXPECT_EQ(model->ports().output(0), 0x00);
    // Bit 7 is the last valid number and must work on both paths, so the limit is not one too low.
    ASSERT_EQ(vrxDIOOutputBit(h, 0, 7, 1), VRX_ERR_NONE);
    EXPECT_EQ(model->ports().output(0), 0x80);
    model->ports().setInput(0, 0x80);
    uint8_t value = 0;
    ASSERT_EQ(vrxDIOInputBit(h, 0, 7, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 1);
}

TEST_F(Jeb, CountersSplitTheDivisorAndReadBack) {
    // 4,000,000 / 1000 = 4000, split as 80 * 50 over counters 2 and 1.
    ASSERT_EQ(vrxCounterSetRate(h, 1000), VRX_ERR_NONE);
    EXPECT_EQ(loaded(2), 80);
    EXPECT_EQ(loaded(1), 50);
    EXPECT_EQ(model->counters().mode(1), 2);
    EXPECT_EQ(vrxCounterSetRate(h, 0.5f), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID CLOCK RATE SPECIFIED");
    // 0x9234 has different high and low bytes, so a load that swapped or dropped one would show.
    ASSERT_EQ(vrxCounterDirectSet(h, 0x34, 0x9234, 0), VRX_ERR_NONE);
    EXPECT_EQ(loaded(0), 0x9234);
    size_t mark = model->trace().mark();
    EXPECT_EQ(vrxCounterDirectSet(h, 0x34, 1, 3), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID COUNTER NUMBER SPECIFIED");
    expectNothingWritten(model->trace(), mark);
    VRXCOUNTERPARAMS read{};
    // One call returns all three counters: the value just loaded in 0 and the pacer halves in 1
    // and 2.
    ASSERT_EQ(vrxCounterRead(h, &read), VRX_ERR_NONE);
    EXPECT_EQ(uint32_t{read.latched[0].value}, 0x9234u);
    EXPECT_EQ(uint32_t{read.latched[2].value}, 80u);
    EXPECT_EQ(read.latched[1].status & 0x0E, 0x04) << "mode 2 in the latched status";
    EXPECT_EQ(vrxCounterSetRate(h, 1), VRX_ERR_NONE) << "the slowest rate: 4,000,000 = 2000 * 2000";
    EXPECT_EQ(loaded(2), 2000);
    EXPECT_EQ(loaded(1), 2000);
    EXPECT_EQ(vrxCounterSetRate(h, 1'000'000), VRX_ERR_NONE) << "the fastest rate: 4 = 2 * 2";
    EXPECT_EQ(loaded(2), 2);
    EXPECT_EQ(loaded(1), 2);
    mark = model->trace().mark();
    // These rates give divisors that truncate to 3, 2 and 1, all below the 4 that two counters
    // dividing by 2 need.
    for (float rate : {1'000'001.0f, 2'000'000.0f, 4'000'000.0f}) {
        EXPECT_EQ(vrxCounterSetRate(h, rate), VRX_ERR_PARAM) << rate << " Hz would load a counter with 1";
        EXPECT_EQ(lastErrorMessage(), "INVALID CLOCK RATE SPECIFIED");
    }
    // Offset 15 is the counter control register; without a write to it no counter was set up
    // again.
    EXPECT_TRUE(model->trace().writesTo(15, mark).empty());
}

// Each row is wrong in one respect for a range of four channels: 6 is no multiple of 4; 200 is one
// but exceeds the 100 conversions; 8 is one and fits, but does not divide 100.
TEST_F(Jeb, InterruptStartChecks) {
    struct Case {
        uint8_t low, high;
        uint32_t conversions, threshold;
        float rate;
        bool buffer;
        const char *message;
        // Last and with a default, so that just the one row about the FIFO flag has to name it.
        uint32_t fifo = 0;
    };
    const Case cases[] = {
        {0, 3, 100, 0, 1000, false, "NULL BUFFER SENT TO INTERRUPT"},
        {0, 3, 100, 0, 100'001, true, "INVALID CONVERSION RATE"},
        {0, 3, 100, 6, 1000, true, "DUMP THRESHOLD MUST BE A MULTIPLE OF THE NUMBER OF CHANNELS"},
        // The board has no FIFO: the caller's FIFO flag lifts no check.
        {0, 3, 100, 6, 1000, true, "DUMP THRESHOLD MUST BE A MULTIPLE OF THE NUMBER OF CHANNELS", 1},
        {0, 3, 100, 200, 1000, true, "DUMP THRESHOLD GREATER THAN NUMBER OF CONVERSIONS"},
        {0, 3, 100, 8, 1000, true, "NUM CONVERSIONS NOT A MULTIPLE OF DUMP THRESHOLD"},
        // A reversed range has no channel count: refused, whatever the threshold.
        {3, 1, 100, 0, 1000, true, "INVALID CHANNEL SPECIFIED"},
        {4, 3, 100, 0, 1000, true, "INVALID CHANNEL SPECIFIED"},
        {0, 8, 100, 0, 1000, true, "INVALID CHANNEL SPECIFIED"},
    };
    for (const Case &c : cases) {
        VRXINTOPPARAMS p = sampling(c.conversions, c.low, c.high);
        p.dump_threshold = c.threshold;
        p.rate_hz = c.rate;
        p.fifo = c.fifo;
        if (!c.buffer) p.buffer = nullptr;
        const size_t mark = model->trace().mark();
        EXPECT_EQ(vrxADSampleInt(h, &p), VRX_ERR_PARAM) << c.message;
        EXPECT_EQ(lastErrorMessage(), c.message);
        // A channel past 7 is refused by the channel selection, after the
        // start has cleared the control register; every check before writes nothing.
        if (c.high < 8) expectNothingWritten(model->trace(), mark);
        EXPECT_FALSE(standIn().interruptEnabled(kIrq)) << c.message;
    }
    // The last channel at either end of the range and the highest rate.
    for (auto [low, high] : {std::pair<uint8_t, uint8_t>{0, 7}, {7, 7}}) {
        VRXINTOPPARAMS p = sampling(8, low, high);
        p.rate_hz = 100'000;
        // Eight is a multiple of the channel count in both ranges, 8 for 0 to 7 and 1 for 7 to 7,
        // and equals the number of conversions, so the threshold checks pass at their limits.
        p.dump_threshold = 8;
        EXPECT_EQ(vrxADSampleInt(h, &p), VRX_ERR_NONE) << int(low) << "-" << int(high) << ": " << lastErrorMessage();
        EXPECT_EQ(model->registers().stored(kControl) & 7, low);
        EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    }
}

// A block that fails two checks at once is refused for the first of them in
// the order the starts check; a running operation is one of the checks.
TEST_F(Jeb, AStartFailingTwoChecksIsRefusedForTheFirst) {
    struct Case {
        const char *what;
        bool running;
        uint8_t low, high;
        uint32_t threshold;
        float rate;
        bool buffer;
        uint8_t result;
        const char *message;
    };
    const Case sampleCases[] = {
        {"no buffer, running", true, 0, 3, 0, 1000, false, VRX_ERR_PARAM, "NULL BUFFER SENT TO INTERRUPT"},
        {"running, rate", true, 0, 3, 0, 100'001, true, VRX_ERR_ALT_INT_OP, "ALTERNATE INTERRUPT OPERATION IN PROGRESS"},
        {"rate, threshold per channel", false, 0, 3, 6, 100'001, true, VRX_ERR_PARAM, "INVALID CONVERSION RATE"},
        {"threshold per channel, above conversions", false, 0, 3, 202, 1000, true, VRX_ERR_PARAM,
         "DUMP THRESHOLD MUST BE A MULTIPLE OF THE NUMBER OF CHANNELS"},
        {"above conversions, conversions per threshold", false, 0, 3, 200, 1000, true, VRX_ERR_PARAM,
         "DUMP THRESHOLD GREATER THAN NUMBER OF CONVERSIONS"},
    };
    const Case daCases[] = {
        {"no buffer, channel", false, 0, 1, 0, 500, false, VRX_ERR_PARAM, "INVALID SAMPLE BUFFER POINTER SPECIFIED"},
        {"channel, running", true, 0, 1, 0, 500, true, VRX_ERR_PARAM, "LOW CHANNEL AND HIGH CHANNEL MUST BE 0"},
        {"running, rate", true, 0, 0, 0, 100'001, true, VRX_ERR_ALT_INT_OP, "ALTERNATE INTERRUPT OPERATION IN PROGRESS"},
    };
    using Start = uint8_t (*)(uint16_t, VRXINTOPPARAMS *);
    // Runs both tables through one loop, pairing each with the export it belongs to, since A/D and
    // D/A check in different orders.
    for (auto [cases, start] : {std::pair<std::span<const Case>, Start>{sampleCases, vrxADSampleInt},
                                {daCases, vrxDAConvertScanInt}}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            VRXINTOPPARAMS running = sampling(100, 0, 0);
            // Cycling keeps the first operation from ending at its count, so it is still running
            // when the second start is tried.
            running.cycle = 1;
            if (c.running) {
                ASSERT_EQ(vrxADSampleInt(h, &running), VRX_ERR_NONE) << lastErrorMessage();
            }
            // A buffer of its own for the refused start, apart from the one the running operation
            // uses.
            std::vector<uint16_t> samples(100);
            // Copied from the valid block, so every row has 100 conversions and the fields below
            // are what makes it fail. A threshold of 202 is no multiple of 4 and also above 100;
            // 200 passes the first of these checks and fails the next two.
            VRXINTOPPARAMS p = running;
            p.cycle = 0;
            p.low_channel = c.low;
            p.high_channel = c.high;
            p.dump_threshold = c.threshold;
            p.rate_hz = c.rate;
            p.buffer = c.buffer ? samples.data() : nullptr;
            const size_t mark = model->trace().mark();
            EXPECT_EQ(start(h, &p), c.result);
            EXPECT_EQ(lastErrorMessage(), c.message);
            expectNothingWritten(model->trace(), mark);
            if (c.running) {
                ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
            }
        }
    }
}

TEST_F(Jeb, InterruptSamplingStepsThroughTheChannelsAndStops) {
    const uint8_t raw[] = {0x01, 0x02, 0x80, 0x7F, 0xFE};
    // Only entries 2 to 4 of raw are used, the channels being sampled. They hold a negative value,
    // the largest positive one and -2, so the buffer also proves the sign extension.
    for (uint8_t c = 2; c <= 4; ++c) model->setCode(c, raw[c]);
    VRXINTOPPARAMS p = sampling(7, 2, 4);
    ASSERT_EQ(vrxADSampleInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(loaded(2), 80);
    EXPECT_EQ(loaded(1), 50);
    // 10,000 microseconds are ten periods at 1000 Hz, three more than the seven conversions asked
    // for. The surplus interrupts must not be counted or stored, so the total stays at 7.
    ASSERT_TRUE(model->runFor(10'000));
    EXPECT_EQ(model->interrupts(), 10u);
    const std::vector<size_t> channels = model->converted();
    ASSERT_GE(channels.size(), 7u);
    // The model may have converted more often than the driver stored, hence the comparison of just
    // the first seven.
    EXPECT_EQ(std::vector<size_t>(channels.begin(), channels.begin() + 7),
              (std::vector<size_t>{2, 3, 4, 2, 3, 4, 2}));
    EXPECT_EQ(buffer, (std::vector<uint16_t>{0xFF80, 0x007F, 0xFFFE, 0xFF80, 0x007F, 0xFFFE, 0xFF80}));
    const VRXOPSTATUS s = status();
    EXPECT_EQ(s.in_progress, 0);
    EXPECT_EQ(uint32_t{s.total}, 7u);
    // The end of the count slows the pacer to a standstill.
    EXPECT_EQ(loaded(2), 0x7FFF);
    EXPECT_EQ(loaded(1), 0x7FFF);
}

TEST_F(Jeb, CyclingSamplingAndASecondStartRefused) {
    VRXINTOPPARAMS p = sampling(4, 0, 1);
    p.cycle = 1;
    p.dump_threshold = 2;
    ASSERT_EQ(vrxADSampleInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    // Same length as the first block, so refilling the shared buffer does not move it under the
    // running operation.
    VRXINTOPPARAMS second = sampling(4, 0, 1);
    EXPECT_EQ(vrxADSampleInt(h, &second), VRX_ERR_ALT_INT_OP);
    EXPECT_EQ(lastErrorMessage(), "ALTERNATE INTERRUPT OPERATION IN PROGRESS");
    // The D/A start checks its channels before it looks for a running operation; with high channel
    // 1 the wrong refusal would come back.
    second.high_channel = 0;
    EXPECT_EQ(vrxDAConvertScanInt(h, &second), VRX_ERR_ALT_INT_OP);
    EXPECT_EQ(vrxPauseOp(h), VRX_ERR_SW_UNSUPPORTED);
    EXPECT_EQ(lastErrorMessage(), "OPERATION NOT SUPPORTED BY SOFTWARE");
    ASSERT_TRUE(model->runFor(10'000));
    const VRXOPSTATUS s = status();
    EXPECT_EQ(s.in_progress, 1);
    // In a cycling operation the total runs on past the buffer's four samples, one for each of the
    // ten periods.
    EXPECT_EQ(uint32_t{s.total}, 10u);
    ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    EXPECT_EQ(loaded(1), 0x7FFF);
    // The fastest rate both operations take: 40 = 8 * 5.
    VRXINTOPPARAMS fastest = sampling(4, 0, 1);
    fastest.rate_hz = 100'000;
    ASSERT_EQ(vrxADSampleInt(h, &fastest), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(loaded(2), 8);
    EXPECT_EQ(loaded(1), 5);
    ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    // Channel 0 alone again, which the D/A start requires.
    fastest.high_channel = 0;
    ASSERT_EQ(vrxDAConvertScanInt(h, &fastest), VRX_ERR_NONE) << lastErrorMessage();
    ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

// Bit 3 moves the pacing to the external clock, bit 4 holds it until a
// trigger edge; the service routine and the acknowledge keep both.
TEST_F(Jeb, ClockSourceAndTriggerFlags) {
    struct Case {
        uint8_t clockSource, externalTrigger;
        uint32_t afterPacer, afterExternal, afterTriggerAndPacer;
        uint8_t controlBits;
    };
    // Each row gives the running total after five pacer periods, after three external clocks, and
    // after a trigger followed by five more periods. Without flags the pacer counts at once: 5, 5,
    // 10. On the external clock just its three pulses count: 0, 3, 3. With the trigger flag
    // nothing counts until the edge: 0, 0, 5.
    for (const Case &c : {Case{0, 0, 5, 5, 10, 0x00}, Case{1, 0, 0, 3, 3, 0x08}, Case{0, 1, 0, 0, 5, 0x10}}) {
        SCOPED_TRACE(::testing::Message() << "clock source " << int(c.clockSource) << " trigger "
                                          << int(c.externalTrigger));
        // A hundred conversions are far more than any row reaches, so the stop routine does not
        // run and clear the flags before they are checked.
        VRXINTOPPARAMS p = sampling(100, 1, 2);
        p.clock_source = c.clockSource;
        p.external_trigger = c.externalTrigger;
        ASSERT_EQ(vrxADSampleInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(model->registers().stored(kControl), c.controlBits | 1) << "as started: the flags and the low channel";
        ASSERT_TRUE(model->runFor(5'000));
        EXPECT_EQ(uint32_t{status().total}, c.afterPacer);
        ASSERT_TRUE(model->externalClock(3));
        EXPECT_EQ(uint32_t{status().total}, c.afterExternal);
        ASSERT_TRUE(model->externalTrigger());
        ASSERT_TRUE(model->runFor(5'000));
        EXPECT_EQ(uint32_t{status().total}, c.afterTriggerAndPacer);
        // Checked after the service routine has rewritten the register many times, which would
        // have lost the flags had it written the channel alone.
        EXPECT_EQ(model->registers().stored(kControl) & 0xF8, c.controlBits) << "the flag bits and no others";
        ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    }
}

// At the end of its count the stop routine clears the clock-source and trigger
// bits and keeps only the channel: written twice, 1 ms then 5 ms after reading it.
TEST_F(Jeb, StopRoutineWritesTheChannelAloneTwice) {
    VRXINTOPPARAMS p = sampling(3, 5, 6);
    // Using the external clock puts a flag in the register for the stop routine to clear, and lets
    // three pulses end the operation without the pacer moving the time.
    p.clock_source = 1;
    ASSERT_EQ(vrxADSampleInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    ASSERT_EQ(model->registers().stored(kControl) & 0x18, 0x08);
    uint32_t started = 0;
    vrxGetTime(&started);
    const size_t mark = model->trace().mark();
    ASSERT_TRUE(model->externalClock(3));
    uint32_t ended = 0;
    vrxGetTime(&ended);
    // Two counters loaded with 10 ms after each of their two writes, then 1 ms
    // and 5 ms before the two channel writes.
    EXPECT_EQ(ended - started, 46u);
    const std::vector<uint16_t> writes = model->trace().writesTo(kControl, mark);
    ASSERT_GE(writes.size(), 2u);
    const uint16_t channel = model->registers().stored(kControl);
    EXPECT_EQ(channel, 6) << "after converting 5, 6, 5 the service routine stepped to 6; no flag bits";
    // Earlier writes after the mark come from the service routine stepping the channel, so just
    // the last two belong to the stop routine.
    EXPECT_EQ(std::vector<uint16_t>(writes.end() - 2, writes.end()), (std::vector<uint16_t>{channel, channel}));
    EXPECT_EQ(status().in_progress, 0);
}

// The D/A operation paces from the external clock when its clock-source flag is set.
TEST_F(Jeb, DAClockSourceFlagSelectsTheExternalClock) {
    std::vector<uint16_t> codes = {0x01, 0x02, 0x03};
    for (uint32_t clockSource : {0u, 1u}) {
        SCOPED_TRACE(::testing::Message() << "clock source " << clockSource);
        VRXINTOPPARAMS p{};
        p.conversions = 3;
        p.rate_hz = 1000;
        // Cycling keeps the operation running after its three codes. Without it the unflagged run
        // would be over before the external clock is tried.
        p.cycle = 1;
        p.clock_source = clockSource;
        p.buffer = codes.data();
        const size_t before = model->daCodes().size();
        // Leaves channel 5 selected on purpose: were the register not cleared by the D/A start,
        // its channel bits would show up in the check below.
        ASSERT_EQ(vrxADSetChannel(h, 5, 5), VRX_ERR_NONE);
        ASSERT_EQ(vrxDAConvertScanInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(model->registers().stored(kControl), clockSource ? 0x08 : 0x00) << "the channel cleared first";
        ASSERT_TRUE(model->runFor(3'000));
        EXPECT_EQ(model->daCodes().size() - before, clockSource ? 0u : 3u);
        ASSERT_TRUE(model->externalClock(2));
        // With the flag, two external pulses give two codes; without it they add nothing to the
        // three that the pacer produced.
        EXPECT_EQ(model->daCodes().size() - before, clockSource ? 2u : 3u);
        ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    }
}

TEST_F(Jeb, InterruptDAWritesTheBufferLowBytes) {
    // The first word has a bit above the low byte. It must go out as 0x11, as the interrupt path
    // cuts the word down and does not refuse it as the polled call does.
    std::vector<uint16_t> codes = {0x0111, 0x0022, 0x00FF};
    VRXINTOPPARAMS p{};
    p.conversions = 3;
    p.rate_hz = 500;
    p.buffer = codes.data();
    ASSERT_EQ(vrxDAConvertScanInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    // Ten milliseconds at 500 Hz are five periods, two more than there are codes; the list must
    // still end after the third.
    ASSERT_TRUE(model->runFor(10'000));
    EXPECT_EQ(model->daCodes(), (std::vector<uint8_t>{0x11, 0x22, 0xFF}));
    EXPECT_EQ(status().in_progress, 0);

    struct Case {
        uint8_t low, high;
        bool buffer;
        float rate;
        const char *message;
    };
    for (const Case &c : {Case{0, 0, false, 500, "INVALID SAMPLE BUFFER POINTER SPECIFIED"},
                          Case{0, 1, true, 500, "LOW CHANNEL AND HIGH CHANNEL MUST BE 0"},
                          Case{1, 1, true, 500, "LOW CHANNEL AND HIGH CHANNEL MUST BE 0"},
                          Case{0, 0, true, 100'001, "INVALID CONVERSION RATE SPECIFIED"}}) {
        p.low_channel = c.low;
        p.high_channel = c.high;
        p.buffer = c.buffer ? codes.data() : nullptr;
        p.rate_hz = c.rate;
        const size_t mark = model->trace().mark();
        EXPECT_EQ(vrxDAConvertScanInt(h, &p), VRX_ERR_PARAM) << c.message;
        EXPECT_EQ(lastErrorMessage(), c.message);
        expectNothingWritten(model->trace(), mark);
    }
    // The refused rows changed the block in place, so its fields are put back before the accepted
    // start at the highest rate.
    p.low_channel = p.high_channel = 0;
    p.buffer = codes.data();
    p.rate_hz = 100'000;
    EXPECT_EQ(vrxDAConvertScanInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

}  // namespace
