// The VANT's interrupt-driven operations through the exports, paced by the
// model's counters: A/D through the FIFO, D/A scans and user interrupts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sim/testing/nothing_written.h"
#include "sim/testing/vant_fixture.h"

namespace {

using vrx::sim::VantModel;
using vrx::testing::lastErrorMessage;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

using namespace vrx::testing::vant_registers;

// Counts the calls made by the board's user interrupts. It is atomic because the service routine
// may run on another thread than the test body, and SetUp resets it so that no test inherits a
// count.
std::atomic<int> userCalls{0};

// A change to a good block, and what the start says to it.
struct Refusal {
    // Appears in failure output alone; the refusal is decided by change and message.
    std::string what;
    void (*change)(VRXINTOPPARAMS &);
    const char *message;
};
// The user function handed to vrxUserInt. The tests compare the number of calls with the number of
// ticks or pulses they caused.
void countCall(void *) { userCalls.fetch_add(1); }

// Opens a board on the simulated model and supplies blocks that are valid as they stand, so a test
// changes just the field it is about. The blocks point into the fixture's own vectors, which
// therefore live as long as the operation.
class VantInterrupts : public vrx::testing::VantFixture {
protected:
    // Opens the board and gives each input its own voltage, from -3.0 V on channel 0 in steps of
    // 0.5 V to 4.5 V on channel 15, so a sample stored under the wrong channel shows up.
    void SetUp() override {
        VantFixture::SetUp();
        openBoard();
        for (size_t channel = 0; channel < VantModel::kInputs; ++channel)
            model->setInputVolts(channel, 0.5 * static_cast<double>(channel) - 3.0);
        userCalls = 0;
    }

    // An A/D block over channels 0 to 3 at 1000 Hz from the 10 MHz time base.
    VRXINTOPPARAMS adBlock(uint32_t conversions, uint16_t depth) {
        // Eight extra words of 0x7777 follow the requested samples, to reveal a write past the
        // end. A later call refills the same vector and may move it, so an earlier block shouldn't
        // be used after a larger one is made.
        buffer.assign(conversions + 8, 0x7777);
        VRXINTOPPARAMS p{};
        p.conversions = conversions;
        p.rate_hz = 1000;
        p.low_channel = 0;
        p.high_channel = 3;
        p.buffer = buffer.data();
        p.fifo = 1;
        p.fifo_depth = depth;
        // Neither 0 nor 2, so the driver sets no slow or alternative bit and the counter runs from
        // the 10 MHz base.
        p.timer_source = 1;
        return p;
    }

    // Takes the conversion count from the number of codes and spreads them over channels 0 and 1:
    // {1, 2, 3, 4} makes two ticks. The codes move into a member, so the block is good until the
    // next call.
    VRXINTOPPARAMS daBlock(std::vector<uint16_t> daCodes) {
        codes = std::move(daCodes);
        VRXINTOPPARAMS p{};
        p.conversions = static_cast<uint32_t>(codes.size());
        p.rate_hz = 1000;
        p.low_channel = 0;
        p.high_channel = 1;
        p.buffer = codes.data();
        p.timer_source = 1;
        return p;
    }

    // Reads the operation's status and checks the return code as it does so. A mismatch is
    // recorded without stopping the test, and the status is returned either way.
    VRXOPSTATUS status(uint8_t expected) {
        VRXOPSTATUS s{};
        EXPECT_EQ(vrxGetStatus(h, &s), expected) << lastErrorMessage();
        return s;
    }

    // Each refusal is a parameter error, given before the board is touched.
    void expectRefused(std::span<const Refusal> refusals, const VRXINTOPPARAMS &good,
                       uint8_t (*start)(uint16_t, VRXINTOPPARAMS *)) {
        // Starts from a fresh copy of the good block each time, so the changes don't add up.
        for (const Refusal &r : refusals) {
            VRXINTOPPARAMS p = good;
            r.change(p);
            const size_t mark = model->trace().mark();
            EXPECT_EQ(start(h, &p), VRX_ERR_PARAM) << r.what;
            EXPECT_EQ(lastErrorMessage(), r.message) << r.what;
            // The trace has to be empty, so even a register read before the refusal would fail the
            // test.
            EXPECT_TRUE(model->trace().since(mark).empty()) << r.what;
            EXPECT_FALSE(attached()) << r.what;
        }
    }

    bool attached() const { return standIn().interruptEnabled(vrx::testing::kVantIrq); }
    uint8_t stored(uint32_t offset) const { return model->registers().stored(offset); }
    // The counter commands written since the mark, in order, so the tests can look for a start and
    // check that a stop came last.
    std::vector<uint16_t> commands(size_t mark) const { return model->trace().writesTo(kPacerCommand, mark); }

    std::vector<uint16_t> buffer;
    std::vector<uint16_t> codes;
};

// --- A/D through the FIFO ----------------------------------------------------------------------------

TEST_F(VantInterrupts, ScanMovesEachFifoBlockIntoTheBufferAndEndsAtItsCount) {
    // Thirty-two conversions in blocks of eight are four interrupts, and over four channels they
    // are eight scans.
    VRXINTOPPARAMS p = adBlock(32, 8);
    const size_t mark = model->trace().mark();
    ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    // The sum of the A/D source 0x01 and the pacer clock 0x10.
    EXPECT_EQ(stored(kIntClock), 0x11) << "FIFO interrupts, conversions from counter 0";
    EXPECT_EQ(stored(kADControl) & 0x04, 0x04);
    EXPECT_EQ(stored(kThreshold), 8);
    EXPECT_EQ(stored(kChannels), 0x30);
    // The 10 MHz time base divided by 1000 Hz.
    EXPECT_EQ(model->pacer().divisor(0), 10'000u);
    EXPECT_FLOAT_EQ(p.achieved_rate_hz, 1000.0f);
    // Each pacer tick scans four channels, so 7 ms bring 28 samples: 24 have been moved and 4 wait
    // in the FIFO.
    ASSERT_TRUE(model->runFor(7'000));
    EXPECT_EQ(uint32_t{status(VRX_ERR_NONE).total}, 28u - 4u) << "three blocks of eight moved, the fourth not full";
    // The eighth scan completes the fourth block, which is also the last.
    ASSERT_TRUE(model->runFor(1'000));
    for (size_t i = 0; i < 32; ++i) EXPECT_EQ(int16_t(buffer[i]), model->expectedSample(i % 4)) << i;
    // The first guard word, just behind the requested samples.
    EXPECT_EQ(buffer[32], 0x7777);
    const VRXOPSTATUS s = status(VRX_ERR_NONE);
    EXPECT_EQ(s.in_progress, 0);
    EXPECT_EQ(uint32_t{s.total}, 32u);
    EXPECT_FALSE(attached());
    EXPECT_EQ(model->interrupts(), 4u);
    // Started and stopped counter 0; each interrupt acknowledged with 1 but the last.
    EXPECT_THAT(commands(mark), Contains(0x04));
    EXPECT_EQ(commands(mark).back(), 0x08);
    // Four interrupts but three acknowledgements, as the one that ends the operation stops the
    // board instead.
    EXPECT_EQ(std::ranges::count(model->trace().writesTo(kCommand, mark), 1), 3);
    EXPECT_EQ(stored(kIntClock) & 0x1F, 0) << "sources and clock source off after the end";
}

TEST_F(VantInterrupts, SampleConvertsTheLowChannelOnly) {
    // Two blocks of 24 from one channel, at one sample for each tick.
    VRXINTOPPARAMS p = adBlock(48, 24);
    p.low_channel = p.high_channel = 5;
    ASSERT_EQ(vrxADSampleInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    // The scan bit must be clear for a sampling operation, even though the same setup code serves
    // both starts.
    EXPECT_EQ(stored(kADControl) & 0x04, 0);
    // One tick short of the first block, so the total must still be 0.
    ASSERT_TRUE(model->runFor(23'000));
    EXPECT_EQ(uint32_t{status(VRX_ERR_NONE).total}, 0u) << "the FIFO holds 23 of 24";
    ASSERT_TRUE(model->runFor(25'000));
    for (size_t i = 0; i < 48; ++i) EXPECT_EQ(int16_t(buffer[i]), model->expectedSample(5)) << i;
    EXPECT_EQ(uint32_t{status(VRX_ERR_NONE).total}, 48u);
}

TEST_F(VantInterrupts, ClockTimerAndTriggerFlagsSetTheirBits) {
    // One start with its flags, the register and divisor they must produce, and how many samples
    // the pacer and then the external clock bring in.
    struct Case {
        uint32_t clockSource;
        uint8_t timerSource;
        uint32_t triggerOption;
        uint8_t control;        // offset 4 while running
        uint32_t divisor0;      // for 1000 Hz
        uint32_t afterPacer;    // transfers after 2 ms of the pacer
        uint32_t afterExternal; // and after 2 external clock pulses
        unsigned triggers;
    };
    // Two ticks of four channels make one block of 8. The slow base adds 0x20 and cuts the divisor
    // from 10,000 to 1,000; the external clock drops 0x10, so in that row the samples come from
    // the pulses and not from the 2 ms.
    const Case cases[] = {
        {0, 1, 0, 0x11, 10'000, 8, 8, 0},
        {0, 0, 0, 0x31, 1'000, 8, 8, 0},
        {1, 1, 0, 0x01, 10'000, 0, 8, 0},
        {0, 1, 1, 0x11, 10'000, 8, 8, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "clock " << c.clockSource << " timer " << int(c.timerSource)
                                          << " trigger " << c.triggerOption);
        // A new model per row starts with clean registers and counters, while the board stays open
        // in the driver.
        model = std::make_unique<VantModel>(vrx::testing::kVantBase, vrx::testing::kVantIrq, 1);
        // Sixty-four conversions are far more than a row produces, so the operation is still
        // running when it is cancelled.
        VRXINTOPPARAMS p = adBlock(64, 8);
        p.clock_source = c.clockSource;
        p.timer_source = c.timerSource;
        p.trigger_option = c.triggerOption;
        ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(stored(kIntClock), c.control);
        EXPECT_EQ(model->pacer().divisor(0), c.divisor0);
        EXPECT_EQ(model->pacer().triggers(0), c.triggers);
        ASSERT_TRUE(model->runFor(2'000));
        EXPECT_EQ(uint32_t{status(VRX_ERR_NONE).total}, c.afterPacer);
        ASSERT_TRUE(model->externalClock(2));
        // In the pacer rows the external pulses must add nothing to the total.
        EXPECT_EQ(uint32_t{status(VRX_ERR_NONE).total}, c.afterExternal);
        EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    }
}

TEST_F(VantInterrupts, ACyclingOperationRunsOnUntilCancelled) {
    // Twenty samples arrive in 5 ms, two and a half times the 8 the buffer is meant for. The total
    // goes on counting across the cycles and the operation stays in progress.
    VRXINTOPPARAMS p = adBlock(8, 4);
    p.cycle = 1;
    ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE);
    ASSERT_TRUE(model->runFor(5'000));
    const VRXOPSTATUS s = status(VRX_ERR_NONE);
    EXPECT_EQ(s.in_progress, 1);
    EXPECT_EQ(uint32_t{s.total}, 20u);
    const size_t mark = model->trace().mark();
    ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    // Cancelling writes one counter command, the stop for counter 0.
    EXPECT_EQ(commands(mark), std::vector<uint16_t>{0x08});
    // The FIFO reset is the one command at offset 0, so no request is acknowledged by the cancel
    // itself.
    EXPECT_THAT(model->trace().writesTo(kCommand, mark), ElementsAre(0x10));
    EXPECT_FALSE(attached());
}

TEST_F(VantInterrupts, StopKeepsTheTimeBasesAndClearsTheRest) {
    // The option bytes are read when the board is initialised, so the board opened by SetUp is
    // freed and opened again with the new ones.
    VRXBOARDCONFIG config = vrx::testing::boardConfig(vrx::testing::kVantBase);
    vrx::testing::setConfigField<uint8_t>(config, vrx::testing::kVantOption67, 1);
    vrx::testing::setConfigField<uint8_t>(config, vrx::testing::kVantOption68, 1);
    ASSERT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    openBoard(config);
    // Options 67 and 68 land on bits 6 and 7.
    EXPECT_EQ(stored(kIntClock), 0xC0);
    VRXINTOPPARAMS p = adBlock(8, 4);
    // The external clock leaves bit 4 clear, so the running value is the kept 0xC0 plus the A/D
    // source.
    p.clock_source = 1;
    ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE);
    EXPECT_EQ(stored(kIntClock), 0xC1);
    ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    EXPECT_EQ(stored(kIntClock), 0x40) << "bit 7 goes with the first stop";
}

TEST_F(VantInterrupts, AnOverflowedFifoIsCountedAndEmptied) {
    // A depth of 48 fills the whole FIFO before a block is due, so nothing has been moved when the
    // overflow comes.
    VRXINTOPPARAMS p = adBlock(96, 48);
    ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE);
    // Saved to show that the recovery puts the register back exactly.
    const uint8_t control = stored(kIntClock);
    model->overflowFifo();
    const size_t mark = model->trace().mark();
    // Asking for the status is what triggers the FIFO check; the test makes no other call for it.
    EXPECT_EQ(uint32_t{status(VRX_ERR_NONE).overflows}, 1u);
    EXPECT_EQ(model->fifoCount(), 0u);
    EXPECT_EQ(stored(kIntClock), control);
    // The sources are off while the channels are selected again and the FIFO reset.
    const auto writes = model->trace().writesTo(kIntClock, mark);
    // One write to silence the board and one to restore it.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], control & 0x60);
    EXPECT_THAT(model->trace().writesTo(kChannels, mark), ElementsAre(0x30));
    EXPECT_EQ(uint32_t{status(VRX_ERR_NONE).overflows}, 1u) << "counted once";
    // The threshold request latched by the overflow outlives the FIFO reset; its
    // interrupt, arriving now, finds no block to read.
    ASSERT_EQ(model->registers().read(kRequests) & 0x10, 0x10);
    // Raises the line by hand. The service routine sees the latched request but a FIFO count of 0,
    // below the threshold of 48, and must store nothing.
    model->line().raise();
    ASSERT_TRUE(model->line().waitUntilHandled());
    EXPECT_EQ(uint32_t{status(VRX_ERR_NONE).total}, 0u);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0x7777), static_cast<long>(buffer.size())) << "nothing stored";
    ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

// A refused start must report the running operation rather than a parameter error, for another
// acquisition and for an output scan alike.
TEST_F(VantInterrupts, PauseIsRefusedAndAnotherStartTooWhileRunning) {
    VRXINTOPPARAMS p = adBlock(8, 4);
    ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE);
    EXPECT_EQ(vrxPauseOp(h), VRX_ERR_SW_UNSUPPORTED);
    EXPECT_EQ(lastErrorMessage(), "OPERATION NOT SUPPORTED BY SOFTWARE");
    EXPECT_EQ(vrxResumeOp(h), VRX_ERR_SW_UNSUPPORTED);
    // The same size as the first block, so refilling the vector doesn't move the buffer of the
    // running operation.
    VRXINTOPPARAMS again = adBlock(8, 4);
    EXPECT_EQ(vrxADSampleInt(h, &again), VRX_ERR_ALT_INT_OP);
    EXPECT_EQ(lastErrorMessage(), "ALTERNATE INTERRUPT OPERATION IN PROGRESS");
    VRXINTOPPARAMS da = daBlock({1, 2});
    EXPECT_EQ(vrxDAConvertScanInt(h, &da), VRX_ERR_ALT_INT_OP);
    ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

TEST_F(VantInterrupts, AcquisitionChecksRefuseBeforeTouchingTheBoard) {
    // Each row breaks the good block of 32 conversions, depth 8 and channels 0 to 3. For example,
    // 36 is a multiple of four channels but not of 8, and a dump threshold of 24 suits the depth
    // but doesn't divide 32. A high channel one below the low one would make the channel count 0,
    // which the order rule catches before the division.
    const Refusal refusals[] = {
        {"FIFO off", [](VRXINTOPPARAMS &p) { p.fifo = 0; },
         "VANTORIUS NEEDS FIFO ENABLED (WITH FIFO DEPTH 1-48)"},
        {"depth 0", [](VRXINTOPPARAMS &p) { p.fifo_depth = 0; },
         "VANTORIUS NEEDS FIFO ENABLED (WITH FIFO DEPTH 1-48)"},
        {"no buffer", [](VRXINTOPPARAMS &p) { p.buffer = nullptr; }, "INVALID SAMPLE BUFFER POINTER"},
        {"rate", [](VRXINTOPPARAMS &p) { p.rate_hz = 100'001; }, "INVALID CONVERSION RATE SPECIFIED"},
        {"depth 49", [](VRXINTOPPARAMS &p) { p.fifo_depth = 49; },
         "INVALID FIFO THRESHOLD SPECIFIED; MUST BE 48 or LESS"},
        {"conversions per depth", [](VRXINTOPPARAMS &p) { p.conversions = 36; },
         "NUMBER OF CONVERSIONS NOT A MULTIPLE OF FIFO DEPTH"},
        {"conversions per channel", [](VRXINTOPPARAMS &p) { p.high_channel = 2; },
         "NUM CONVERSIONS NOT A MULTIPLE OF NUMBER OF CHANNELS IN SCAN RANGE"},
        {"threshold per depth", [](VRXINTOPPARAMS &p) { p.dump_threshold = 12; },
         "DUMP THRESHOLD MUST BE A MULTIPLE OF FIFO DEPTH"},
        {"conversions per threshold", [](VRXINTOPPARAMS &p) { p.dump_threshold = 24; },
         "NUM CONVERSIONS NOT A MULTIPLE OF DUMP THRESHOLD"},
        {"high below low", [](VRXINTOPPARAMS &p) { p.low_channel = 3, p.high_channel = 1; },
         "INVALID HIGH CHANNEL SPECIFIED"},
        {"high one below low", [](VRXINTOPPARAMS &p) { p.low_channel = 3, p.high_channel = 2; },
         "INVALID HIGH CHANNEL SPECIFIED"},
        {"high channel 16", [](VRXINTOPPARAMS &p) { p.high_channel = 16; },
         "NUM CONVERSIONS NOT A MULTIPLE OF NUMBER OF CHANNELS IN SCAN RANGE"},
    };
    expectRefused(refusals, adBlock(32, 8), vrxADScanInt);
}

// The highest rate, the deepest FIFO and the last channel, on both starts.
TEST_F(VantInterrupts, AcquisitionTakesTheEdgesOfItsRanges) {
    // Both starts share their checks, so each is run at the upper edge and then at the lower one.
    for (auto start : {vrxADSampleInt, vrxADScanInt}) {
        // Forty-eight conversions suit both limits: one block of 48, and three scans of 16
        // channels.
        VRXINTOPPARAMS p = adBlock(48, 48);
        p.rate_hz = 100'000;
        p.low_channel = 0;
        p.high_channel = 15;
        EXPECT_EQ(start(h, &p), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(stored(kThreshold), 48);
        EXPECT_EQ(stored(kChannels), 0xF0);
        EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
        // The smallest depth, with the range reduced to the last channel alone.
        p = adBlock(16, 1);
        p.low_channel = p.high_channel = 15;
        EXPECT_EQ(start(h, &p), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(stored(kThreshold), 1);
        EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    }
}

TEST_F(VantInterrupts, EveryStartRefusesAHighChannelBelowTheLowOne) {
    // Sampling needs no channel count for its own checks, but the channel pair
    // goes to the hardware scan all the same.
    VRXINTOPPARAMS p = adBlock(32, 8);
    // High minus low plus one is 0 here, a count that nothing could be divided by.
    p.low_channel = 4;
    p.high_channel = 3;
    EXPECT_EQ(vrxADSampleInt(h, &p), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID HIGH CHANNEL SPECIFIED");
    // A count of 2^32 - 1 channels divides 2^32 - 1 conversions.
    VRXINTOPPARAMS da = daBlock({1, 2});
    // In 32-bit arithmetic 1 - 3 + 1 is 2^32 - 1, so the multiple rule would accept this block and
    // the channel limit would too; the order rule is the one that refuses it.
    da.conversions = 0xFFFFFFFF;
    da.low_channel = 3;
    da.high_channel = 1;
    EXPECT_EQ(vrxDAConvertScanInt(h, &da), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID NUM CHANNELS SPECIFIED");
    EXPECT_FALSE(attached());
}

// Requests latch while their source is off; a start clears those left from
// before, through the clear bits of offset 0, before it enables its source.
TEST_F(VantInterrupts, AStartClearsTheRequestsLeftFromBefore) {
    // A way to leave a request behind, the start that has to clear it, and the bit expected at
    // offset 0.
    struct Case {
        const char *what;
        void (*leaveRequest)(VantModel &);
        uint8_t (*start)(uint16_t, VRXINTOPPARAMS &, std::vector<uint16_t> &);
        uint16_t clear;
    };
    const Case cases[] = {
        {"user interrupt from the external source",
         [](VantModel &m) { ASSERT_TRUE(m.externalSource(1)); },
         [](uint16_t h, VRXINTOPPARAMS &, std::vector<uint16_t> &) {
             // Source 1 is the external one. The rate of 0 keeps the counters out of it.
             VRXUSERINTPARAMS user{1, 0, 0, 0, 0};
             return vrxUserInt(h, &user, countCall);
         },
         0x02},
        {"A/D scan",
         [](VantModel &m) {
             // Stored directly in the model's registers, so one conversion is enough to reach the
             // threshold and latch the A/D request without an operation.
             m.registers().store(kThreshold, 1);  // a threshold of an earlier operation
             ASSERT_TRUE(m.externalClock(1));
         },
         [](uint16_t h, VRXINTOPPARAMS &p, std::vector<uint16_t> &) { return vrxADScanInt(h, &p); }, 0x01},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.leaveRequest(*model);
        VRXINTOPPARAMS p = adBlock(32, 8);
        const size_t mark = model->trace().mark();
        ASSERT_EQ(c.start(h, p, buffer), VRX_ERR_NONE) << lastErrorMessage();
        const std::vector<uint16_t> commands = model->trace().writesTo(kCommand, mark);
        ASSERT_FALSE(commands.empty());
        // The start's FIFO reset also goes to offset 0 but comes earlier, so the clear must be the
        // last command: pending 0x20 gives 0x02 and pending 0x10 gives 0x01.
        EXPECT_EQ(commands.back(), c.clear);
        EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    }
}

TEST_F(VantInterrupts, ARateThePacerCannotMakeLeavesNoOperationBehind) {
    VRXINTOPPARAMS p = adBlock(32, 8);
    // From 10 MHz this rate needs a divisor of 20,000,000, more than the 16,777,215 that three
    // data bytes can hold. The block's checks set no lower limit, so the refusal comes from the
    // pacer after the setup has begun.
    p.rate_hz = 0.5f;
    EXPECT_EQ(vrxADScanInt(h, &p), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID CLOCK RATE SPECIFIED");
    EXPECT_FALSE(attached());
    // The failed start must not leave an operation that a status call would find.
    EXPECT_EQ(status(VRX_ERR_NO_INT_OP).in_progress, 0);
}

// --- D/A scans ----------------------------------------------------------------------------------------

TEST_F(VantInterrupts, DAScanWritesEachChannelPerTimerTick) {
    // Counter 1 paces the outputs, so the divisor is looked up there and the time base bit is 0x40
    // instead of 0x20.
    struct Case {
        uint8_t timerSource;
        uint8_t control;   // offset 4 while running
        uint32_t divisor1; // for 1000 Hz
    };
    // 0x04 is the timer source alone; 0x44 adds the slow base, where 100 kHz over 1000 Hz is 100.
    for (const Case &c : {Case{1, 0x04, 10'000}, Case{0, 0x44, 100}}) {
        SCOPED_TRACE(int(c.timerSource));
        model = std::make_unique<VantModel>(vrx::testing::kVantBase, vrx::testing::kVantIrq, 1);
        // Six codes over two channels are three ticks. The last code, 0xFFF, is the highest a
        // 12-bit channel takes.
        VRXINTOPPARAMS p = daBlock({0x101, 0x202, 0x303, 0x404, 0x505, 0xFFF});
        p.timer_source = c.timerSource;
        const size_t mark = model->trace().mark();
        ASSERT_EQ(vrxDAConvertScanInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(stored(kIntClock), c.control);
        EXPECT_EQ(model->pacer().divisor(1), c.divisor1);
        EXPECT_FLOAT_EQ(p.achieved_rate_hz, 1000.0f);
        EXPECT_THAT(commands(mark), Contains(0x84));
        ASSERT_TRUE(model->runFor(3'000));
        using Update = std::pair<int, uint16_t>;
        // The updates alternate between the channels, low one first, and follow the order of the
        // buffer.
        EXPECT_THAT(model->daUpdates(), ElementsAre(Update{0, 0x101}, Update{1, 0x202}, Update{0, 0x303},
                                                    Update{1, 0x404}, Update{0, 0x505}, Update{1, 0xFFF}));
        EXPECT_EQ(uint32_t{status(VRX_ERR_NONE).total}, 6u);
        EXPECT_EQ(commands(mark).back(), 0x88);
        // Each timer interrupt but the last is acknowledged on both the timer and the external side.
        const auto acks = model->trace().writesTo(kCommand, mark);
        // The second argument is the command value and the last number is how often it must occur:
        // three ticks less the final one.
        EXPECT_EQ(std::ranges::count(acks, 2), 2);
        EXPECT_EQ(std::ranges::count(acks, 4), 2);
    }
}

TEST_F(VantInterrupts, DAScanFromTheAlternativeCounterSource) {
    VRXINTOPPARAMS p = daBlock({0x11, 0x22, 0x33, 0x44});
    p.timer_source = 2;
    ASSERT_EQ(vrxDAConvertScanInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(stored(kIntClock), 0x84);
    ASSERT_TRUE(model->runFor(5'000));
    EXPECT_TRUE(model->daUpdates().empty()) << "the time bases do not clock counter 1";
    // Two full counts of the alternative clock are two ticks, and each writes two channels.
    ASSERT_TRUE(model->alternativeClock(2 * model->pacer().divisor(1)));
    EXPECT_EQ(model->daUpdates().size(), 4u);
}

TEST_F(VantInterrupts, DAScanChecks) {
    // Each row breaks a good block of six codes over channels 0 and 1. The channel 4 row also sets
    // five conversions, so that the count fits the five channels and the channel limit is the rule
    // that fails.
    const Refusal refusals[] = {
        {"no buffer", [](VRXINTOPPARAMS &p) { p.buffer = nullptr; }, "INVALID SAMPLE BUFFER POINTER"},
        {"rate", [](VRXINTOPPARAMS &p) { p.rate_hz = 60'000; }, "INVALID CONVERSION RATE SPECIFIED"},
        {"channel 4", [](VRXINTOPPARAMS &p) { p.high_channel = 4, p.conversions = 5; },
         "INVALID NUM CHANNELS SPECIFIED"},
        {"high below low", [](VRXINTOPPARAMS &p) { p.low_channel = 1, p.high_channel = 0; },
         "INVALID NUM CHANNELS SPECIFIED"},
        {"conversions per channel", [](VRXINTOPPARAMS &p) { p.conversions = 3; },
         "CONVERSION RANGE MUST BE A DIVISOR OF NUM CONVERSIONS"},
    };
    expectRefused(refusals, daBlock({1, 2, 3, 4, 5, 6}), vrxDAConvertScanInt);
    // The fastest allowed rate together with the last channel, to show that both limits are
    // inclusive.
    VRXINTOPPARAMS fastest = daBlock({1, 2, 3, 4});
    fastest.rate_hz = 50'000;
    fastest.high_channel = 3;
    EXPECT_EQ(vrxDAConvertScanInt(h, &fastest), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

// A block that fails two checks at once is refused for the first of them in
// the order the starts check; a running operation is one of the checks.
TEST_F(VantInterrupts, ABlockFailingTwoChecksIsRefusedForTheFirst) {
    // A change that breaks two rules, or one rule while an operation runs, with the result that
    // belongs to the earlier rule.
    struct Case {
        const char *what;
        bool running;
        void (*change)(VRXINTOPPARAMS &);
        uint8_t result;
        const char *message;
    };
    // Follows the order of the driver's rule table. A row such as 20 conversions over three
    // channels fails twice, as 20 is a multiple neither of the depth 8 nor of 3, and must be
    // refused for the depth.
    const Case acquisition[] = {
        {"FIFO off, no buffer", false, [](VRXINTOPPARAMS &p) { p.fifo = 0, p.buffer = nullptr; }, VRX_ERR_PARAM,
         "VANTORIUS NEEDS FIFO ENABLED (WITH FIFO DEPTH 1-48)"},
        {"no buffer, running", true, [](VRXINTOPPARAMS &p) { p.buffer = nullptr; }, VRX_ERR_PARAM,
         "INVALID SAMPLE BUFFER POINTER"},
        {"running, rate", true, [](VRXINTOPPARAMS &p) { p.rate_hz = 100'001; }, VRX_ERR_ALT_INT_OP,
         "ALTERNATE INTERRUPT OPERATION IN PROGRESS"},
        {"rate, depth 49", false, [](VRXINTOPPARAMS &p) { p.rate_hz = 100'001, p.fifo_depth = 49; }, VRX_ERR_PARAM,
         "INVALID CONVERSION RATE SPECIFIED"},
        {"depth 49, conversions per depth", false, [](VRXINTOPPARAMS &p) { p.fifo_depth = 49; }, VRX_ERR_PARAM,
         "INVALID FIFO THRESHOLD SPECIFIED; MUST BE 48 or LESS"},
        {"conversions per depth and per channel", false,
         [](VRXINTOPPARAMS &p) { p.conversions = 20, p.high_channel = 2; }, VRX_ERR_PARAM,
         "NUMBER OF CONVERSIONS NOT A MULTIPLE OF FIFO DEPTH"},
        {"conversions per channel, threshold per depth", false,
         [](VRXINTOPPARAMS &p) { p.high_channel = 2, p.dump_threshold = 12; }, VRX_ERR_PARAM,
         "NUM CONVERSIONS NOT A MULTIPLE OF NUMBER OF CHANNELS IN SCAN RANGE"},
        {"threshold per depth, conversions per threshold", false, [](VRXINTOPPARAMS &p) { p.dump_threshold = 12; },
         VRX_ERR_PARAM, "DUMP THRESHOLD MUST BE A MULTIPLE OF FIFO DEPTH"},
    };
    // The output scan has no FIFO rules, so its overlaps are between the buffer, a running
    // operation, the rate and the channel multiple.
    const Case da[] = {
        {"no buffer, running", true, [](VRXINTOPPARAMS &p) { p.buffer = nullptr; }, VRX_ERR_PARAM,
         "INVALID SAMPLE BUFFER POINTER"},
        {"running, rate", true, [](VRXINTOPPARAMS &p) { p.rate_hz = 60'000; }, VRX_ERR_ALT_INT_OP,
         "ALTERNATE INTERRUPT OPERATION IN PROGRESS"},
        {"rate, conversions per channel", false, [](VRXINTOPPARAMS &p) { p.rate_hz = 60'000, p.conversions = 3; },
         VRX_ERR_PARAM, "INVALID CONVERSION RATE SPECIFIED"},
    };
    const auto run = [&](std::span<const Case> cases, const VRXINTOPPARAMS &good,
                         uint8_t (*start)(uint16_t, VRXINTOPPARAMS *)) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            // An external source without a rate gives an operation that stays in progress without
            // ticks of its own.
            VRXUSERINTPARAMS user{1, 0, 0, 0, 0};
            if (c.running) {
                ASSERT_EQ(vrxUserInt(h, &user, countCall), VRX_ERR_NONE) << lastErrorMessage();
            }
            VRXINTOPPARAMS p = good;
            c.change(p);
            // Taken after the user interrupt has started, so that its register writes don't count
            // against the refused start.
            const size_t mark = model->trace().mark();
            EXPECT_EQ(start(h, &p), c.result);
            EXPECT_EQ(lastErrorMessage(), c.message);
            // Looks at writes, where expectRefused demands an empty trace.
            vrx::testing::expectNothingWritten(model->trace(), mark);
            if (c.running) {
                ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
            }
        }
    };
    run(acquisition, adBlock(32, 8), vrxADScanInt);
    run(da, daBlock({1, 2, 3, 4, 5, 6}), vrxDAConvertScanInt);
}

TEST_F(VantInterrupts, DAScanAfterAnExternalUserInterruptIsPacedByTheTimer) {
    // Leaves the external source flag set in the driver's board record, the state that the
    // following output scan must not pick up.
    VRXUSERINTPARAMS user{1, 0, 0, 0, 0};
    ASSERT_EQ(vrxUserInt(h, &user, countCall), VRX_ERR_NONE) << lastErrorMessage();
    ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    ASSERT_EQ(vrxClearUserInterruptFunction(h), VRX_ERR_NONE);
    VRXINTOPPARAMS p = daBlock({1, 2, 3, 4});
    ASSERT_EQ(vrxDAConvertScanInt(h, &p), VRX_ERR_NONE);
    // The source bits must show the timer, 0x04, and not the external source, 0x02.
    EXPECT_EQ(stored(kIntClock) & 0x0F, 0x04);
    ASSERT_TRUE(model->runFor(2'000));
    EXPECT_EQ(uint32_t{status(VRX_ERR_NONE).total}, 4u);
}

// --- User interrupts ----------------------------------------------------------------------------------

TEST_F(VantInterrupts, UserInterruptsFromTheTimerTheExternalSourceOrTheAlternativeClock) {
    // One choice of source and clock, the register it must give, and the calls expected from the
    // timer and from external pulses.
    struct Case {
        uint8_t source, clockSource;
        uint8_t control;  // offset 4 while running
        int fromTimer;    // calls in 5 ms at 1000 Hz
        int fromExternal; // calls on 3 external-source pulses
    };
    // The last row follows one from the external source on the same board: it takes its own source.
    for (const Case &c : {Case{0, 0, 0x44, 5, 0}, Case{0, 1, 0x04, 5, 0}, Case{1, 0, 0x02, 0, 3}, Case{0, 0, 0x44, 5, 0}}) {
        SCOPED_TRACE(::testing::Message() << "source " << int(c.source) << " clock " << int(c.clockSource));
        model = std::make_unique<VantModel>(vrx::testing::kVantBase, vrx::testing::kVantIrq, 1);
        userCalls = 0;
        // The rate is given for the external row too, so the pacer is loaded and reports 1000 Hz,
        // but its counter isn't started and brings no calls.
        VRXUSERINTPARAMS user{c.source, 0, c.clockSource, 1000, 0};
        ASSERT_EQ(vrxUserInt(h, &user, countCall), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(stored(kIntClock), c.control);
        const float achieved = user.achieved_rate_hz;
        EXPECT_FLOAT_EQ(achieved, 1000.0f);
        ASSERT_TRUE(model->runFor(5'000));
        EXPECT_EQ(userCalls.load(), c.fromTimer);
        ASSERT_TRUE(model->externalSource(3));
        // Pulses on the external source must add calls in the external row and none in the timer
        // rows.
        EXPECT_EQ(userCalls.load(), c.fromTimer + c.fromExternal);
        ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    }
}

TEST_F(VantInterrupts, UserInterruptsFromTheAlternativeClockClearTheDigitalConfiguration) {
    // A nonzero configuration, so that the clearing can be seen.
    uint8_t config = 0x9B;
    ASSERT_EQ(vrxDIOSetConfig(h, &config), VRX_ERR_NONE);
    VRXUSERINTPARAMS user{0, 0, 2, 1000, 0};
    ASSERT_EQ(vrxUserInt(h, &user, countCall), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(stored(kDIOConfig), 0);
    EXPECT_EQ(stored(kIntClock), 0x84);
    ASSERT_TRUE(model->runFor(5'000));
    // The 5 ms of the time bases must bring no call, since counter 1 now counts the alternative
    // clock.
    EXPECT_EQ(userCalls.load(), 0);
    ASSERT_TRUE(model->alternativeClock(3 * model->pacer().divisor(1)));
    EXPECT_EQ(userCalls.load(), 3);
    ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

TEST_F(VantInterrupts, UserInterruptRefusesRatesAboveTenMegahertz) {
    // One hertz above the limit, a value a float still holds exactly.
    VRXUSERINTPARAMS user{0, 0, 0, 10'000'001.0f, 0};
    EXPECT_EQ(vrxUserInt(h, &user, countCall), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID HERTZ SPECIFIED");
    EXPECT_FALSE(attached());
    // The same function then accepts a rate of 0 for the external source, and the timer's start
    // command 0x84 must not appear.
    VRXUSERINTPARAMS external{1, 0, 0, 0, 0};
    EXPECT_EQ(vrxUserInt(h, &external, countCall), VRX_ERR_NONE) << "a rate of 0 leaves the counters alone";
    EXPECT_THAT(model->pacer().commands(), Not(Contains(0x84)));
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

}  // namespace
