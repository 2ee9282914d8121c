// Interrupt-driven operations of the KTB16AT and KTB16 modules, paced on the
// boards' models. Each test paces the model and waits for the library to have
// handled every interrupt; none sleeps.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "sim/testing/ktb_fixture.h"

namespace {

using vrx::sim::Ktb16AtModel;
using vrx::sim::Ktb16Model;
using vrx::testing::kKtbIrq;
using vrx::testing::kNewFpga;
using vrx::testing::lastErrorMessage;

// Register that tests read back to judge the board's state: a stored 0 after an end, a cancel or a
// free means the interrupts were stopped, and an empty write trace for it means a refused start
// left the hardware alone.
constexpr uint32_t kIntControl = 9;
// Conversions per FIFO interrupt on the KTB16AT. A FIFO scan's length must be a multiple of it,
// and 1024 conversions give 1024 / 256 = 4 serviced interrupts.
constexpr uint32_t kFifoPerInterrupt = 256;

// ±10 V: channel c reads c + 1 volts, 3276.8 codes per volt.
uint16_t codeOfChannel(int channel) { return static_cast<uint16_t>(std::lround((channel + 1) * 3276.8)); }

// Scan helpers shared by both boards' fixtures. The base class depends on Model, so inherited
// names need this-> in here; the derived fixtures are no templates and use the same names bare.
template <class Model>
class Paced : public vrx::testing::KtbPacedFixture<Model> {
protected:
    // Needs an open board, so the derived SetUp methods call it after open(). Channels 0 to 7 get
    // 1 to 8 V, so a sample stored in the wrong slot shows as a wrong code: channel 0 reads 3277
    // and channel 3 reads 13107. The upper eight channels stay at 0 V.
    void prepare() {
        for (int c = 0; c < 16; ++c) this->model->setInputVolts(c, c < 8 ? c + 1.0 : 0.0);
        ASSERT_EQ(this->settings(0, 0, 1, 0), VRX_ERR_NONE);
    }

    // Both modules of the family pause through the status register their
    // hand-over sets up.
    void expectPauseHoldsThePacer() {
        // A tick converts the four channels of the scan, so the 40 conversions take ten ticks: two
        // before the pause give 8, and eight after the resume give the other 32. The three ticks
        // in between must add nothing.
        VRXINTOPPARAMS p = this->scanOf(40, false);
        ASSERT_EQ(vrxADScanInt(this->h, &p), VRX_ERR_NONE);
        ASSERT_TRUE(this->model->pace(2));
        ASSERT_EQ(vrxPauseOp(this->h), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(this->status(VRX_ERR_NONE).paused, 1);
        // Pacing still succeeds while the operation is paused; what must stand still is the
        // conversion total, which is why it is compared with 8 and not merely checked for an
        // unfinished scan.
        ASSERT_TRUE(this->model->pace(3));
        EXPECT_EQ(+this->status(VRX_ERR_NONE).total, 8u) << "a paused board converts nothing";

        ASSERT_EQ(vrxResumeOp(this->h), VRX_ERR_NONE);
        ASSERT_TRUE(this->model->pace(8));
        const VRXOPSTATUS s = this->status(VRX_ERR_NONE);
        EXPECT_EQ(s.paused, 0);
        EXPECT_EQ(+s.total, 40u);
        EXPECT_EQ(s.in_progress, 0);
        // Sample 8 is the first one after the resume and must come from channel 0 again. A
        // conversion lost or added around the pause would shift the pattern from there on.
        for (size_t i = 0; i < this->buffer.size(); ++i)
            ASSERT_EQ(this->buffer[i], codeOfChannel(i % 4)) << "sample " << i;
    }
};

class Ktb16AtPaced : public Paced<Ktb16AtModel> {
protected:
    // The order matters: the base set-up first, then the board, then the inputs and settings,
    // which need both the model and the handle.
    void SetUp() override {
        Paced::SetUp();
        open(VRX_KTB16AT, kNewFpga);
        prepare();
    }
};

// Follows one complete FIFO scan: 256 ticks of four channels make 1024 samples, moved in four
// interrupts. The buffer and the stopped board are checked before the status is read, because that
// read ends the operation's life.
TEST_F(Ktb16AtPaced, FifoScanFillsTheBufferInChannelOrderThenEndsAndDetaches) {
    VRXINTOPPARAMS p = scanOf(1024, true);
    ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_FLOAT_EQ(+p.achieved_rate_hz, 1000.0f);
    ASSERT_TRUE(model->pace(1024 / 4));
    // Counting interrupts shows that the samples travelled in FIFO blocks. One interrupt per tick
    // would fill the buffer just as well but give 256 here.
    EXPECT_EQ(standIn().lineStats(kKtbIrq).serviced, 1024 / kFifoPerInterrupt);

    for (size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], codeOfChannel(i % 4)) << "sample " << i;
    EXPECT_EQ(model->registers().stored(kIntControl), 0) << "the board was stopped at the end";

    // The first status after the end still delivers the final total and detaches the interrupt as
    // it does so. The second finds no operation and returns VRX_ERR_NO_INT_OP, so the results must
    // be kept from the first call.
    const VRXOPSTATUS s = status(VRX_ERR_NONE);
    EXPECT_EQ(s.in_progress, 0);
    EXPECT_EQ(+s.total, 1024u);
    EXPECT_FALSE(attached());
    status(VRX_ERR_NO_INT_OP);
}

// Three passes over a 512-sample buffer take 3 * 512 / 4 = 384 ticks. The total runs on across
// passes to 1536 instead of restarting at 512, and reading the status of a cycling operation does
// not detach it; the cancel does.
TEST_F(Ktb16AtPaced, CyclingRunsThreePassesUntilCancelled) {
    VRXINTOPPARAMS p = scanOf(512, true);
    p.cycle = 1;
    ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    ASSERT_TRUE(model->pace(3 * 512 / 4));
    const VRXOPSTATUS s = status(VRX_ERR_NONE);
    EXPECT_EQ(s.in_progress, 1);
    EXPECT_EQ(+s.total, 3 * 512u);
    for (size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], codeOfChannel(i % 4)) << "sample " << i;

    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    EXPECT_FALSE(attached());
    EXPECT_EQ(model->registers().stored(kIntControl), 0);
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NO_INT_OP);
}

// Reading the status is what notices the overflow, so it must come before the look at the FIFO.
// The count is kept after the FIFO has been reset: a second read neither adds to it nor clears it.
TEST_F(Ktb16AtPaced, AnOverflowedFifoIsCountedAndReset) {
    VRXINTOPPARAMS p = scanOf(1024, true);
    ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE);
    model->overflowFifo();
    EXPECT_EQ(+status(VRX_ERR_NONE).overflows, 1u);
    EXPECT_FALSE(model->fifo().overflowed()) << "the check resets the FIFO";
    EXPECT_EQ(+status(VRX_ERR_NONE).overflows, 1u) << "counted once";
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

TEST_F(Ktb16AtPaced, PauseHoldsThePacerAndResumeContinues) { expectPauseHoldsThePacer(); }

TEST_F(Ktb16AtPaced, AnInterruptWithoutARequestMovesNothing) { expectAnInterruptWithoutARequestMovesNothing(); }

TEST_F(Ktb16AtPaced, EveryParameterIsCheckedBeforeAnythingIsAttached) {
    // A row spoils a scan that is valid otherwise, so its message can come from one rule alone.
    // For that the numbers are chosen with care: 1000 divides by the four channels but not by 256,
    // and a threshold of 128 divides 1024 evenly yet is half a FIFO block.
    struct Case {
        const char *name;
        std::function<void(VRXINTOPPARAMS &)> change;
        const char *message;
    };
    // The rates sit just outside both limits. NaN has its own row because it compares false with
    // any bound, so a test for "too low or too high" would let it pass.
    const Case cases[] = {
        {"null buffer", [](auto &p) { p.buffer = nullptr; }, "INVALID SAMPLE BUFFER POINTER"},
        {"no conversions", [](auto &p) { p.conversions = 0; }, "INVALID NUMBER OF CONVERSIONS SPECIFIED"},
        {"rate 0", [](auto &p) { p.rate_hz = 0; }, "INVALID CONVERSION RATE SPECIFIED"},
        {"rate 0.5", [](auto &p) { p.rate_hz = 0.5f; }, "INVALID CONVERSION RATE SPECIFIED"},
        {"rate NaN", [](auto &p) { p.rate_hz = std::nanf(""); }, "INVALID CONVERSION RATE SPECIFIED"},
        {"rate 100000.5", [](auto &p) { p.rate_hz = 100000.5f; }, "INVALID CONVERSION RATE SPECIFIED"},
        {"high below low", [](auto &p) { p.low_channel = 3, p.high_channel = 0; }, "INVALID CHANNEL SPECIFIED"},
        {"channel 16", [](auto &p) { p.low_channel = 1, p.high_channel = 16; }, "INVALID CHANNEL SPECIFIED"},
        {"FIFO depth 512", [](auto &p) { p.fifo_depth = 512; }, "INVALID FIFO DEPTH SPECIFIED"},
        {"1000 with FIFO", [](auto &p) { p.conversions = 1000; }, "NUMBER OF CONVERSIONS NOT A MULTIPLE OF FIFO DEPTH"},
        {"threshold 128", [](auto &p) { p.dump_threshold = 128; }, "DUMP THRESHOLD MUST BE A MULTIPLE OF FIFO DEPTH"},
    };
    // The scan is rebuilt for each case so that changes do not add up, and the mark is taken right
    // before the call so that the trace holds what this start wrote and nothing earlier.
    for (const Case &c : cases) {
        VRXINTOPPARAMS p = scanOf(1024, true);
        c.change(p);
        const size_t mark = model->trace().mark();
        EXPECT_EQ(vrxADScanInt(h, &p), VRX_ERR_PARAM) << c.name;
        EXPECT_EQ(lastErrorMessage(), c.message) << c.name;
        EXPECT_FALSE(attached()) << c.name;
        EXPECT_TRUE(model->trace().writesTo(kIntControl, mark).empty()) << c.name << ": the board was not touched";
    }
    // The counterpart to the refusals: 512 is two FIFO blocks and goes twice into 1024, so the
    // same checks must let it through. It also shows that the refused starts left nothing behind
    // that blocks a valid one.
    VRXINTOPPARAMS p = scanOf(1024, true);
    p.dump_threshold = 512;
    p.fifo_depth = 256;
    ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE) << "1024 with threshold 512 on the FIFO passes";
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

TEST_F(Ktb16AtPaced, ARunningOperationRefusesWhatWouldBreakIt) {
    VRXINTOPPARAMS p = scanOf(1024, true);
    ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE);
    // 64 ticks make 256 conversions, one full FIFO block, so the refused calls arrive in mid-scan.
    // The 192 ticks after them bring the other 768; a call that disturbed the scan would show in
    // the total or in the channel pattern.
    ASSERT_TRUE(model->pace(64));

    VRXINTOPPARAMS second = p;
    int16_t sample = 0;
    uint8_t data = 0;
    VRXADSETTINGS settingsBlock{0, 0, 1, 0, 0, 0, 0};
    VRXADCALPARAMS cal{};
    // The lambdas capture by reference, so the blocks they pass must outlive the loop. The second
    // start is a copy of the running one, with the same buffer, and is therefore refused for the
    // running operation and not for its parameters.
    const std::pair<const char *, std::function<uint8_t()>> refused[] = {
        {"second start", [&] { return vrxADScanInt(h, &second); }},
        {"D/A start", [&] { return vrxDAConvertScanInt(h, &second); }},
        {"sample", [&] { return vrxADSample(h, &sample); }},
        {"settings", [&] { return vrxADSetSettings(h, &settingsBlock); }},
        {"channel", [&] { return vrxADSetChannel(h, 1, 1); }},
        {"EEPROM read", [&] { return vrxGetEEPROM(h, 3, &data); }},
        {"EEPROM write", [&] { return vrxSetEEPROM(h, 3, 1); }},
        {"calibration", [&] { return vrxADAutoCal(h, &cal); }},
    };
    for (const auto &[name, call] : refused) {
        EXPECT_EQ(call(), VRX_ERR_ALT_INT_OP) << name;
        EXPECT_EQ(lastErrorMessage(), "ALTERNATE INTERRUPT OPERATION IN PROGRESS") << name;
    }
    ASSERT_TRUE(model->pace(192));
    const VRXOPSTATUS s = status(VRX_ERR_NONE);
    EXPECT_EQ(+s.total, 1024u) << "the running operation went on undisturbed";
    for (size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], codeOfChannel(i % 4)) << "sample " << i;
}

// Calls of other kinds while an externally triggered operation waits for its
// trigger: the counters (behind a page switch), the revision (page 1 and
// back), the digital port, the D/A outputs and the status. The FIFO and mode
// control keeps the trigger, FIFO and scan bits the start wrote, and the
// operation fills its buffer once the trigger comes.
TEST_F(Ktb16AtPaced, CallsWhileATriggeredOperationWaitsLeaveItsControl) {
    uint16_t revision = 0;
    std::vector<NamedCall> calls = callsBesideAnOperation();
    calls.push_back({"revision", [&] { return vrxGetFPGARev(h, &revision); }});
    {
        SCOPED_TRACE("A/D FIFO scan");
        VRXINTOPPARAMS p = scanOf(1024, true);
        p.external_trigger = 1;
        ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
        // A copy, because the single D/A output is tried beside the A/D scan but not beside the
        // D/A scan further down, which gets the plain list.
        std::vector<NamedCall> withDA = calls;
        withDA.push_back({"D/A output", [&] { return vrxDAConvert(h, 3, 0x800); }});
        // FIFO enable 0x20, scan 0x10, external trigger 0x04; A/D interrupts from the pacer.
        expectCallsLeaveTheHeldOperation({{10, 0x34, 0xBF}, {kIntControl, 0x82}}, withDA, [&] {
            ASSERT_TRUE(model->externalTrigger());
            ASSERT_TRUE(model->pace(1024 / 4));
            EXPECT_EQ(total(), 1024u);
            for (size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], codeOfChannel(i % 4)) << "sample " << i;
        });
    }
    // External trigger 0x04; D/A interrupts 0x08.
    expectCallsLeaveAHeldDAScan({{10, 0x04, 0xBF}, {kIntControl, 0x08}}, calls);
}

TEST_F(Ktb16AtPaced, InterruptStartsCheckTheirParametersInOrder) {
    // Most rows break two rules at once, and the message tells which is tested first. 1002
    // conversions divide neither by 256 nor by 4, and the FIFO rule is the one reported. Without
    // the FIFO, 1022 divides neither by 4 nor by the threshold 3, and the channel rule wins. A
    // threshold of 384 is 1.5 FIFO blocks and does not divide 1024; again the FIFO rule comes
    // first. Reordering the checks in the library breaks this test.
    expectTheFirstFailingCheckReported(vrxADScanInt, scanOf(1024, true), {
        {"no buffer, rate 0", [](auto &p) { p.buffer = nullptr, p.rate_hz = 0; }, "INVALID SAMPLE BUFFER POINTER"},
        {"no conversions, rate 0", [](auto &p) { p.conversions = 0, p.rate_hz = 0; }, "INVALID NUMBER OF CONVERSIONS SPECIFIED"},
        {"rate 0, high below low", [](auto &p) { p.rate_hz = 0, p.low_channel = 3, p.high_channel = 0; }, "INVALID CONVERSION RATE SPECIFIED"},
        {"high below low, depth 512", [](auto &p) { p.low_channel = 3, p.high_channel = 0, p.fifo_depth = 512; }, "INVALID CHANNEL SPECIFIED"},
        {"depth 512, threshold above the conversions", [](auto &p) { p.fifo_depth = 512, p.dump_threshold = 2048; }, "INVALID FIFO DEPTH SPECIFIED"},
        {"threshold above 1002 conversions", [](auto &p) { p.conversions = 1002, p.dump_threshold = 2048; }, "INVALID DUMP THRESHOLD SPECIFIED"},
        {"1002 conversions on the FIFO and 4 channels", [](auto &p) { p.conversions = 1002; }, "NUMBER OF CONVERSIONS NOT A MULTIPLE OF FIFO DEPTH"},
        {"1022 conversions without the FIFO, threshold 3", [](auto &p) { p.fifo = 0, p.conversions = 1022, p.dump_threshold = 3; }, "NUM CONVERSIONS NOT A MULTIPLE OF NUMBER OF CHANNELS IN SCAN RANGE"},
        {"threshold 384 on the FIFO", [](auto &p) { p.dump_threshold = 384; }, "DUMP THRESHOLD MUST BE A MULTIPLE OF FIFO DEPTH"},
        {"threshold 6 of 1024 without the FIFO", [](auto &p) { p.fifo = 0, p.dump_threshold = 6; }, "NUM CONVERSIONS NOT A MULTIPLE OF DUMP THRESHOLD"},
    });
    expectDAStartChecksInOrder(4);
}

TEST_F(Ktb16AtPaced, AfterAFailedStartTheNextValidStartWorks) {
    // Makes the request that enables the interrupt fail, late enough that the parameters have
    // passed. The start must undo what it had set up: nothing stays attached, and the status knows
    // of no operation.
    standIn().failNext(vrx::kernel::Request::InterruptEnable);
    VRXINTOPPARAMS p = scanOf(1024, true);
    EXPECT_EQ(vrxADScanInt(h, &p), VRX_ERR_SOFTWARE);
    EXPECT_EQ(lastErrorMessage(), "UNABLE TO ATTACH INTERRUPT HANDLER");
    EXPECT_FALSE(attached());
    status(VRX_ERR_NO_INT_OP);

    p = scanOf(1024, true);
    ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    ASSERT_TRUE(model->pace(256));
    EXPECT_EQ(+status(VRX_ERR_NONE).total, 1024u);
}

TEST_F(Ktb16AtPaced, AFreedBoardIsStoppedAndDetachedWhetherItsOperationEndedOrRuns) {
    // 256 conversions are a single FIFO block and end after 64 ticks. As no status is read here,
    // the finished operation is still attached, and the free has to detach it.
    VRXINTOPPARAMS p = scanOf(256, true);
    ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE);
    ASSERT_TRUE(model->pace(64));
    ASSERT_TRUE(attached()) << "an ended operation stays attached until its status is read";
    EXPECT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    EXPECT_FALSE(attached());

    open(VRX_KTB16AT, kNewFpga);
    p = scanOf(256, true);
    ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    ASSERT_TRUE(model->pace(64));
    EXPECT_EQ(+status(VRX_ERR_NONE).total, 256u);

    // The cycling scan is freed in the middle of a pass: 200 ticks make 800 conversions, three
    // FIFO blocks of 256 and 32 samples left over. The model outlives the handle, so its control
    // register can still be read afterwards.
    p = scanOf(512, true);
    p.cycle = 1;
    ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE);
    ASSERT_TRUE(model->pace(200));
    EXPECT_EQ(vrxFreeBoard(h), VRX_ERR_NONE) << "freed while it runs";
    EXPECT_FALSE(attached());
    EXPECT_EQ(model->registers().stored(kIntControl), 0) << "and the board is stopped";
}

TEST_F(Ktb16AtPaced, DAScanWritesTheCodesChannelByChannel) {
    // A tick writes one code to each of channels 1 to 3. The first sends 0x100, 0x200 and 0x300,
    // the second 0x400, 0x500 and 0x600, so channel 2 ends at 0x500. The codes must stay in place
    // while the scan runs, since the block carries a pointer to them.
    std::vector<uint16_t> codes = {0x100, 0x200, 0x300, 0x400, 0x500, 0x600};
    VRXINTOPPARAMS p{};
    p.conversions = 6;
    p.rate_hz = 500;
    p.low_channel = 1;
    p.high_channel = 3;
    p.buffer = codes.data();
    ASSERT_EQ(vrxDAConvertScanInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_FLOAT_EQ(+p.achieved_rate_hz, 500.0f) << "D/A runs from counter 0's 100 kHz";
    ASSERT_TRUE(model->pace(1));
    EXPECT_EQ(model->daOutput(1), 0x100);
    EXPECT_EQ(model->daOutput(3), 0x300);
    ASSERT_TRUE(model->pace(1));
    EXPECT_EQ(model->daOutput(2), 0x500);
    const VRXOPSTATUS s = status(VRX_ERR_NONE);
    EXPECT_EQ(+s.total, 6u);
    EXPECT_EQ(s.in_progress, 0);
}

void countCalls(void *);
// Global because countCalls ignores its argument and has no other place to report to. The count
// survives from test to test, so whoever compares it with a fixed number must reset it first.
std::atomic<int> userCalls{0};
void countCalls(void *) { userCalls.fetch_add(1); }

TEST_F(Ktb16AtPaced, DedicatedUserInterruptCallsTheFunctionAndCannotBeClearedWhileRunning) {
    userCalls = 0;
    VRXUSERINTPARAMS params{0, 0, 0, 100.0f, 0};
    ASSERT_EQ(vrxUserInt(h, &params, countCalls), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_FLOAT_EQ(+params.achieved_rate_hz, 100.0f);
    ASSERT_TRUE(model->pace(3));
    EXPECT_EQ(userCalls.load(), 3);
    // Clearing is refused with a parameter error and its own message, unlike a second start, which
    // reports the running operation. After the cancel the same call succeeds, so the order for a
    // caller is cancel, then clear.
    EXPECT_EQ(vrxClearUserInterruptFunction(h), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "YOU CANNOT CLEAR USERINT WHILE ITS STILL RUNNING");
    EXPECT_EQ(vrxUserInt(h, &params, countCalls), VRX_ERR_ALT_INT_OP);
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    EXPECT_EQ(vrxClearUserInterruptFunction(h), VRX_ERR_NONE);
}

// A user function that samples channel 0 on every tick, as a control loop does.
uint16_t samplingHandle = 0;
// The callback keeps result and sample together here and the test compares them later, so a failed
// call shows up as a failed comparison. The test reads the list once pace() has returned, when the
// ticks have been handled.
std::vector<std::pair<uint8_t, int16_t>> samplesTaken;
void sampleChannel0(void *) {
    int16_t sample = 0;
    const uint8_t result = vrxADSample(samplingHandle, &sample);
    samplesTaken.emplace_back(result, sample);
}

TEST_F(Ktb16AtPaced, SamplesGoOnBesideUserAndDAOperationsButCalibrationDoesNot) {
    // Must be set before the start, since the callback takes the board from it on the first tick;
    // the list is emptied so that exactly three entries are expected after three ticks.
    samplingHandle = h;
    samplesTaken.clear();
    VRXUSERINTPARAMS params{0, 0, 0, 100.0f, 0};
    ASSERT_EQ(vrxUserInt(h, &params, sampleChannel0), VRX_ERR_NONE) << lastErrorMessage();
    ASSERT_TRUE(model->pace(3));
    const std::pair<uint8_t, int16_t> good{VRX_ERR_NONE, static_cast<int16_t>(codeOfChannel(0))};
    EXPECT_EQ(samplesTaken, (std::vector{good, good, good}));
    // One operation runs at a time: without this cancel the D/A start below would be refused.
    ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);

    std::vector<uint16_t> codes(8, 0x100);
    VRXINTOPPARAMS da{};
    da.conversions = 8;
    da.rate_hz = 500;
    da.buffer = codes.data();
    ASSERT_EQ(vrxDAConvertScanInt(h, &da), VRX_ERR_NONE) << lastErrorMessage();
    int16_t sample = 0;
    EXPECT_EQ(vrxADSample(h, &sample), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(sample, good.second);
    // The channel may be changed during the D/A scan, and the next sample proves that the change
    // took effect: channel 2 carries 3 V and reads 9830, where channel 0 read 3277.
    EXPECT_EQ(vrxADSetChannel(h, 2, 2), VRX_ERR_NONE);
    EXPECT_EQ(vrxADSample(h, &sample), VRX_ERR_NONE);
    EXPECT_EQ(sample, static_cast<int16_t>(codeOfChannel(2)));
    VRXADCALPARAMS cal{};
    VRXDACALPARAMS daCal{};
    uint8_t data = 0;
    // The calibration registers sit behind the page select, which rewrites the
    // control byte the D/A operation runs with.
    const std::pair<const char *, std::function<uint8_t()>> refused[] = {
        {"A/D calibration", [&] { return vrxADAutoCal(h, &cal); }},
        {"A/D verification", [&] { return vrxADCalVerify(h, &cal); }},
        {"D/A calibration", [&] { return vrxDAAutoCal(h, &daCal); }},
        {"D/A verification", [&] { return vrxDACalVerify(h, &daCal); }},
        {"EEPROM", [&] { return vrxGetEEPROM(h, 3, &data); }},
        {"trim DAC", [&] { return vrxSetTrimDac(h, 4, 128); }},
        {"multiplexer", [&] { return vrxSetCalMux(h, 1); }},
    };
    for (const auto &[name, call] : refused) {
        EXPECT_EQ(call(), VRX_ERR_ALT_INT_OP) << name;
        EXPECT_EQ(lastErrorMessage(), "ALTERNATE INTERRUPT OPERATION IN PROGRESS") << name;
    }
    // Lets the pacer run on after the refusals. The scan covers channel 0 alone, so its eight
    // codes take eight ticks, 16 ms at 500 Hz.
    ASSERT_TRUE(model->runFor(20'000));
    EXPECT_EQ(total(), 8u) << "the D/A operation went on";
}

TEST_F(Ktb16AtPaced, TheCascadeRunsAtTheProgrammedRate) { expectRates(); }

TEST_F(Ktb16AtPaced, AHighChannelBelowTheLowOneIsRefused) { expectChannelOrderRefused(); }

TEST_F(Ktb16AtPaced, ClockSourceAndTriggerOptionsDecideWhatPacesTheConverter) { expectEveryClockAndTriggerInput(); }

TEST_F(Ktb16AtPaced, UnevenSplitsGoToCounterOneAndTwoAsThePartsOfTheDivisor) {
    // 10 MHz / 300 Hz = 33333 = 123 x 271: the smaller factor divides first.
    ASSERT_EQ(vrxCounterSetRate(h, 300.0f), VRX_ERR_NONE);
    EXPECT_EQ(model->counters().divisor(1), 123u);
    EXPECT_EQ(model->counters().divisor(2), 271u);
    // Counter 0 divides its own 100 kHz clock for the same rate: 100000 / 300 = 333.3, cut to 333.
    EXPECT_EQ(model->counters().divisor(0), 333u);
}

TEST_F(Ktb16AtPaced, RatesCounterZeroCannotHoldAreRefused) {
    // 1.5 Hz would need a divisor of 66666, more than the 65535 a 16-bit counter holds. 1.6 Hz
    // needs just under 62500, and the fraction is dropped, not rounded, which gives 62499.
    EXPECT_EQ(vrxCounterSetRate(h, 1.5f), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID CLOCK RATE SPECIFIED");
    ASSERT_EQ(vrxCounterSetRate(h, 1.6f), VRX_ERR_NONE);
    EXPECT_EQ(model->counters().divisor(0), 62499u) << "1.6 as a float is a hair above it";

    // The same limit holds for the starts that take a rate, but each entry point names it in its
    // own words, and a refused start attaches nothing.
    VRXINTOPPARAMS p = scanOf(1024, true);
    p.rate_hz = 1.5f;
    EXPECT_EQ(vrxADScanInt(h, &p), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID CONVERSION RATE SPECIFIED");
    EXPECT_FALSE(attached());
    VRXUSERINTPARAMS user{0, 0, 0, 1.5f, 0};
    EXPECT_EQ(vrxUserInt(h, &user, countCalls), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID HERTZ SPECIFIED");
}

TEST_F(Ktb16AtPaced, UserInterruptRatesAreChecked) {
    // One rate above the range, one below it and one that is no number. 100000.5 is exact as a
    // float, so it really lies above the limit.
    for (float rate : {100'000.5f, -1.0f, std::nanf("")}) {
        VRXUSERINTPARAMS user{0, 0, 0, rate, 0};
        EXPECT_EQ(vrxUserInt(h, &user, countCalls), VRX_ERR_PARAM) << rate;
        EXPECT_EQ(lastErrorMessage(), "INVALID HERTZ SPECIFIED");
        EXPECT_FALSE(attached());
    }
}

// Counter 0's 16 bits at 100 kHz reach down to 1.52590 Hz.
TEST_F(Ktb16AtPaced, RatesAreTakenUpToTheirEdges) {
    // A rate that is taken and its refused neighbour, first at the low end, then at the high end.
    // 1.5260 Hz needs a divisor of about 65530.8 and fits; 1.5259 Hz needs about 65535.09, a trace
    // more than 65535. At the top, the refused value is the very next float after 100000.
    const RateEdges edges{1.5260f, 1.5259f, 100'000.0f, std::nextafter(100'000.0f, 1e6f)};
    expectStartRateEdges(edges);
    expectUserRateEdges(edges, countCalls);
}

TEST_F(Ktb16AtPaced, UserInterruptsRunFromTheClockSourceOfTheirOwnBlock) {
    expectUserInterruptsFollowTheirClockSource(countCalls, userCalls);
}

class Ktb16Paced : public Paced<Ktb16Model> {
protected:
    void SetUp() override {
        Paced::SetUp();
        open(VRX_KTB16);
        prepare();
    }
};

TEST_F(Ktb16Paced, ScanTriggersTheFurtherChannelsOfEachInterrupt) {
    // There is no FIFO in this scan: one tick brings the samples of all four channels, and four
    // ticks fill the 16 places.
    VRXINTOPPARAMS p = scanOf(16, false);
    // A value no start would compute, so finding it unchanged proves that the field was not
    // written.
    p.achieved_rate_hz = -1;
    ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_FLOAT_EQ(+p.achieved_rate_hz, -1) << "the KTB16 does not report its rate";
    ASSERT_TRUE(model->pace(4));
    for (size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], codeOfChannel(i % 4)) << "sample " << i;
    const VRXOPSTATUS s = status(VRX_ERR_NONE);
    EXPECT_EQ(+s.total, 16u);
    EXPECT_FALSE(attached());

    p = scanOf(16, false);
    p.rate_hz = 0;
    EXPECT_EQ(vrxADScanInt(h, &p), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID CONVERSION RATE SPECIFIED");
}

}  // namespace

namespace {

// Calls of other kinds while an externally triggered operation waits leave
// the control (level, enable, pacer) and the trigger options as the start
// wrote them, and the operation runs once the trigger comes.
TEST_F(Ktb16Paced, CallsWhileATriggeredOperationWaitsLeaveItsControl) {
    std::vector<NamedCall> calls = callsBesideAnOperation();
    calls.push_back({"D/A polarity", [&] { return vrxDASetPolarity(h, 0); }});
    // Level 5 in bits 4-6, enable 0x80 with the pacer 0x02; external trigger 0x04.
    const std::vector<HeldControl> control = {{kIntControl, kKtbIrq << 4 | 0x82}, {10, 0x04}};
    {
        SCOPED_TRACE("A/D samples");
        VRXINTOPPARAMS p = scanOf(16, false);
        // With low and high channel both 0, a trigger brings one sample, so 16 ticks fill the
        // buffer with channel 0's code. A four-channel scan would need four.
        p.high_channel = 0;
        p.external_trigger = 1;
        ASSERT_EQ(vrxADSampleInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
        std::vector<NamedCall> withDA = calls;
        withDA.push_back({"D/A output", [&] { return vrxDAConvert(h, 3, 0x800); }});
        expectCallsLeaveTheHeldOperation(control, withDA, [&] {
            ASSERT_TRUE(model->externalTrigger());
            ASSERT_TRUE(model->pace(16));
            EXPECT_EQ(total(), 16u);
            EXPECT_EQ(buffer, std::vector<uint16_t>(16, codeOfChannel(0)));
        });
    }
    expectCallsLeaveAHeldDAScan(control, calls);
}

TEST_F(Ktb16Paced, InterruptStartsCheckTheirParametersInOrder) {
    expectUnbufferedADStartChecksInOrder();
    expectDAStartChecksInOrder(4);
}

TEST_F(Ktb16Paced, RatesAreTakenUpToTheirEdges) {
    // The lower limit is 1 Hz here, below the KTB16AT's 1.526 Hz. The refused values are the
    // floats directly next to the limits, so a limit that is off by the smallest step is caught.
    expectStartRateEdges({1.0f, std::nextafter(1.0f, 0.0f), 100'000.0f, std::nextafter(100'000.0f, 1e6f)});
}

// A request left from before would interrupt as soon as the level is enabled:
// each start clears it between choosing the level and enabling it.
TEST_F(Ktb16Paced, StartsClearAStaleRequestBeforeEnablingTheLevel) { expectStartsClearAStaleRequest(0, 0, 0); }

TEST_F(Ktb16Paced, TheCascadeRunsAtTheProgrammedRate) { expectRates(); }

TEST_F(Ktb16Paced, PauseHoldsThePacerAndResumeContinues) { expectPauseHoldsThePacer(); }

TEST_F(Ktb16Paced, AHighChannelBelowTheLowOneIsRefused) { expectChannelOrderRefused(); }

TEST_F(Ktb16Paced, ClockSourceAndTriggerOptionsDecideWhatPacesTheConverter) { expectEveryClockAndTriggerInput(); }

TEST_F(Ktb16Paced, DAScanWithTheClockSourceFlagRunsFromTheExternalClock) {
    std::vector<uint16_t> codes = {0x111, 0x222, 0x333, 0x444};
    VRXINTOPPARAMS p{};
    p.conversions = 4;
    p.rate_hz = 500;
    p.low_channel = 2;
    p.high_channel = 3;
    p.buffer = codes.data();
    // Selects the external clock although a rate is given. Running the model for a while must
    // therefore write nothing, and two clock pulses then write the four codes in pairs: 0x111 and
    // 0x222, then 0x333 and 0x444, to channels 2 and 3.
    p.clock_source = 1;
    ASSERT_EQ(vrxDAConvertScanInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    ASSERT_TRUE(model->runFor(10'000));
    EXPECT_EQ(total(), 0u) << "the pacer does not drive it";
    ASSERT_TRUE(model->externalClock(1));
    EXPECT_EQ(model->daOutput(2), 0x111);
    EXPECT_EQ(model->daOutput(3), 0x222);
    ASSERT_TRUE(model->externalClock(1));
    EXPECT_EQ(model->daOutput(3), 0x444);
    EXPECT_EQ(total(), 4u);
}

}  // namespace
