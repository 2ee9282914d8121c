// The KTB and KTBAT modules through the library's exports, against the boards'
// register-level models.
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/board.h"
#include "sim/testing/ktb_fixture.h"

namespace {

using vrx::sim::KtbAtModel;
using vrx::sim::KtbModel;
using vrx::sim::TrimEffect;
using vrx::testing::kKtbBase;
using vrx::testing::kKtbIrq;
using vrx::testing::lastErrorMessage;
using vrx::testing::openBoard;

// The revision number handed to the KTBAT models. The tests expect vrxGetFPGARev to give it back,
// so it shows that the revision was really read from the board and not left at a default.
constexpr uint8_t kFpga = 41;

// --- Which module serves which board ------------------------------------------------

enum class Actual { KtbShowingSettling, Ktb, KtbAt, None };

// Fixture for tests that open boards themselves. The configured type passed to openBoard and the
// model plugged in are chosen separately, which lets a test pair either module with either board,
// or with no board.
class KtbProbe : public vrx::testing::LibraryFixture {
protected:
    // The base set-up runs first, then the clock goes over to test time, since some tests of this
    // fixture run into a time-out of the library.
    void SetUp() override {
        LibraryFixture::SetUp();
        standIn().clock().useTestTime();
    }

    // Puts one board, or none, at the given base and level. Both pointers are cleared before the
    // new model is built: assigning straight away would construct the new model while the old one
    // still occupied the same base. Actual::None leaves both pointers null.
    void plug(Actual actual, uint16_t base, uint8_t irq) {
        ktb.reset();
        ktbat.reset();
        if (actual == Actual::KtbAt) ktbat = std::make_unique<KtbAtModel>(base, irq, kFpga);
        if (actual == Actual::Ktb || actual == Actual::KtbShowingSettling)
            ktb = std::make_unique<KtbModel>(base, irq, actual == Actual::KtbShowingSettling);
    }

    // The module that serves the board: only KTBAT's calibrates and keeps an FPGA revision.
    static uint8_t servedAs(uint16_t h) {
        // Mode 12 is one past the last calibration mode, so a KTBAT refuses it with VRX_ERR_PARAM
        // and writes nothing. The probe can therefore tell the modules apart without starting a
        // calibration. Whatever answer other than VRX_ERR_SW_UNSUPPORTED comes back counts as
        // KTBAT.
        VRXADCALPARAMS cal{};
        cal.mode = 12;
        return vrxADAutoCal(h, &cal) == VRX_ERR_SW_UNSUPPORTED ? VRX_KTB : VRX_KTBAT;
    }

    // After plug() at most one of the two is set. Tests that handle both kinds check the pointer
    // before they use the model.
    std::unique_ptr<KtbModel> ktb;
    std::unique_ptr<KtbAtModel> ktbat;
};

// Opens a board for each row and compares the outcome with the table. The configured type picks
// the module tried first, but the board that is present decides which module serves it: VRX_KTB
// configured with a KTBAT plugged in must end up served as VRX_KTBAT, and the other way round.
TEST_F(KtbProbe, ConfiguredTypeByActualBoardByBaseAndLevel) {
    // The message is compared only for refused rows and servedAs only for opened ones, because the
    // loop moves on right after a refusal. The field that does not apply is just a filler.
    struct Case {
        uint8_t configured;
        Actual actual;
        uint16_t base;
        uint8_t irq;
        uint8_t result;
        const char *message;
        uint8_t servedAs;
    };
    constexpr const char *kBase = "INVALID BASE ADDRESS SPECIFIED";
    constexpr const char *kIrq = "INVALID IRQ LEVEL SPECIFIED";
    constexpr const char *kHardware = "HARDWARE FAILURE";
    // The accepted ranges are bases 0x220 to 0x3E0 and levels 2 to 7, both ends included,
    // whichever module is configured. Values outside give VRX_ERR_PARAM with the message of the
    // offending parameter, while a valid base and level with no board behind them give
    // VRX_ERR_HARDWARE.
    const Case cases[] = {
        {VRX_KTB, Actual::KtbShowingSettling, 0x300, 5, VRX_ERR_NONE, "", VRX_KTB},
        {VRX_KTB, Actual::Ktb, 0x220, 2, VRX_ERR_NONE, "", VRX_KTB},
        {VRX_KTB, Actual::KtbAt, 0x300, 5, VRX_ERR_NONE, "", VRX_KTBAT},
        {VRX_KTBAT, Actual::KtbAt, 0x3E0, 7, VRX_ERR_NONE, "", VRX_KTBAT},
        {VRX_KTBAT, Actual::Ktb, 0x300, 5, VRX_ERR_NONE, "", VRX_KTB},
        {VRX_KTB, Actual::Ktb, 0x3F0, 5, VRX_ERR_PARAM, kBase, 0},
        {VRX_KTBAT, Actual::KtbAt, 0x210, 5, VRX_ERR_PARAM, kBase, 0},
        {VRX_KTB, Actual::KtbAt, 0x300, 8, VRX_ERR_PARAM, kIrq, 0},
        {VRX_KTBAT, Actual::Ktb, 0x300, 1, VRX_ERR_PARAM, kIrq, 0},
        {VRX_KTB, Actual::None, 0x300, 5, VRX_ERR_HARDWARE, kHardware, 0},
        {VRX_KTB, Actual::None, 0x300, 7, VRX_ERR_HARDWARE, kHardware, 0},
        {VRX_KTBAT, Actual::None, 0x300, 5, VRX_ERR_HARDWARE, kHardware, 0},
        // Each limit at its edge and one past it, on each module's own test and on the hand-over's.
        {VRX_KTB, Actual::Ktb, 0x21F, 5, VRX_ERR_PARAM, kBase, 0},
        {VRX_KTB, Actual::Ktb, 0x3E0, 7, VRX_ERR_NONE, "", VRX_KTB},
        {VRX_KTB, Actual::Ktb, 0x3E1, 5, VRX_ERR_PARAM, kBase, 0},
        {VRX_KTB, Actual::Ktb, 0x300, 1, VRX_ERR_PARAM, kIrq, 0},
        {VRX_KTB, Actual::Ktb, 0x300, 8, VRX_ERR_PARAM, kIrq, 0},
        {VRX_KTB, Actual::KtbAt, 0x220, 2, VRX_ERR_NONE, "", VRX_KTBAT},
        {VRX_KTB, Actual::KtbAt, 0x3E0, 7, VRX_ERR_NONE, "", VRX_KTBAT},
        {VRX_KTBAT, Actual::KtbAt, 0x220, 2, VRX_ERR_NONE, "", VRX_KTBAT},
        {VRX_KTBAT, Actual::KtbAt, 0x21F, 5, VRX_ERR_PARAM, kBase, 0},
        {VRX_KTBAT, Actual::KtbAt, 0x3E1, 5, VRX_ERR_PARAM, kBase, 0},
        {VRX_KTBAT, Actual::KtbAt, 0x300, 1, VRX_ERR_PARAM, kIrq, 0},
        {VRX_KTBAT, Actual::KtbAt, 0x300, 8, VRX_ERR_PARAM, kIrq, 0},
        {VRX_KTBAT, Actual::Ktb, 0x220, 2, VRX_ERR_NONE, "", VRX_KTB},
        {VRX_KTBAT, Actual::Ktb, 0x3E0, 7, VRX_ERR_NONE, "", VRX_KTB},
    };
    for (const Case &c : cases) {
        // The casts to int matter because a uint8_t would be streamed as a character. std::dec
        // undoes std::hex, which would otherwise stay in force and print the level in hexadecimal
        // too.
        SCOPED_TRACE(testing::Message() << "configured " << int(c.configured) << ", actual " << int(c.actual)
                                        << ", base 0x" << std::hex << c.base << std::dec << ", irq " << int(c.irq));
        plug(c.actual, c.base, c.irq);
        uint16_t h = 0xFFFF;
        // An unexpected result ends the whole test here, not just this row, because the lines
        // below would go on with a handle that may not belong to an open board.
        ASSERT_EQ(openBoard(c.configured, c.base, c.irq, &h), c.result) << lastErrorMessage();
        if (c.result != VRX_ERR_NONE) {
            EXPECT_EQ(lastErrorMessage(), c.message);
            // Probing has to claim the card before it can find out that the board is missing or
            // wrong, so each refusal must give that claim back. A card left behind would stay
            // claimed when the next row opens.
            EXPECT_TRUE(standIn().cards().empty()) << "a refused board is released";
            continue;
        }
        EXPECT_EQ(servedAs(h), c.servedAs);
        uint16_t revision = 0;
        // A second sign of the serving module, independent of the calibration answer: the revision
        // can be read through KTBAT's module and is unsupported in KTB's.
        EXPECT_EQ(vrxGetFPGARev(h, &revision), c.servedAs == VRX_KTBAT ? VRX_ERR_NONE : VRX_ERR_SW_UNSUPPORTED);
        if (c.servedAs == VRX_KTBAT) {
            EXPECT_EQ(revision, kFpga);
        }
        // The board is freed before the next row plugs in another model, and the card list must be
        // empty again, just as after a refusal.
        EXPECT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
        EXPECT_TRUE(standIn().cards().empty());
    }
}

// Runs once with each configured type, so the fault is met both by the KTB module's own test and
// on the way through the KTBAT module. Neither may keep the card.
TEST_F(KtbProbe, AKtbWhoseChannelRegisterDoesNotReadBackIsReleased) {
    for (uint8_t type : {uint8_t{VRX_KTB}, uint8_t{VRX_KTBAT}}) {
        plug(Actual::Ktb, kKtbBase, kKtbIrq);
        // The fault has to be set after plug(), which builds a fresh model, and before openBoard,
        // which does the probing. The next pass starts from a healthy model again.
        ktb->breakChannelReadBack();
        uint16_t h = 0xFFFF;
        EXPECT_EQ(openBoard(type, kKtbBase, kKtbIrq, &h), VRX_ERR_HARDWARE) << int(type);
        EXPECT_EQ(lastErrorMessage(), "HARDWARE FAILURE");
        EXPECT_TRUE(standIn().cards().empty());
    }
}

TEST_F(KtbProbe, ABoardWhoseProbedRegisterDoesNotHoldIsReleased) {
    // The KTB's interrupt level, the KTBAT's A/D configuration.
    struct Case {
        uint8_t type;
        Actual actual;
    };
    for (const Case &c : {Case{VRX_KTB, Actual::Ktb}, Case{VRX_KTBAT, Actual::KtbAt}}) {
        SCOPED_TRACE(int(c.type));
        plug(c.actual, kKtbBase, kKtbIrq);
        // Only the model just plugged in is set, so exactly one of these two lines takes effect
        // and breaks the register that this board's own module tests.
        if (ktb) ktb->breakLevelReadBack();
        if (ktbat) ktbat->breakModeReadBack();
        uint16_t h = 0xFFFF;
        EXPECT_EQ(openBoard(c.type, kKtbBase, kKtbIrq, &h), VRX_ERR_HARDWARE);
        EXPECT_EQ(lastErrorMessage(), "HARDWARE FAILURE");
        EXPECT_TRUE(standIn().cards().empty());
        // A healthy board now replaces the faulty one at the same base and level. Getting handle 0
        // for it shows that the failed opening did not use up a slot.
        plug(c.actual, kKtbBase, kKtbIrq);
        ASSERT_EQ(openBoard(c.type, kKtbBase, kKtbIrq, &h), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(h, 0) << "the refused board's slot was free again";
        EXPECT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    }
}

TEST_F(KtbProbe, AKtbatFoundByTheKtbModuleKeepsItsRevisionAndSeesFifoOverflows) {
    plug(Actual::KtbAt, kKtbBase, kKtbIrq);
    // The overflow is raised before the board is opened, so the check after opening can only pass
    // if opening itself resets the FIFO. Here that happens on the path where the KTB module finds
    // the board and KTBAT's takes over.
    ktbat->overflowFifo();
    uint16_t h = 0xFFFF;
    ASSERT_EQ(openBoard(VRX_KTB, kKtbBase, kKtbIrq, &h), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_FALSE(ktbat->fifo().overflowed()) << "the FIFO was reset";
    // Bit 7 of register 10 selects the page. Reading the revision needs page 1, and leaving the
    // bit set would send later accesses meant for page 0 to the wrong registers.
    EXPECT_EQ(ktbat->registers().stored(10) & 0x80, 0) << "the revision was read on page 1, and page 0 is selected again";
    // The plug-in finds the FIFO-overflow flag through these: register 11, bit 6.
    const VRXBOARD *board = vrxGetBoard(static_cast<int16_t>(h));
    EXPECT_EQ(board->pluginOption1, 11);
    EXPECT_EQ(board->pluginOption2, 6);
    std::vector<uint16_t> buffer(1024);
    VRXINTOPPARAMS p{};
    // The count has to be a multiple of the FIFO depth, 256, for a start that uses the FIFO: 1024
    // is four times that. The low channel stays 0 from the initialisation, so channels 0 to 3 are
    // scanned.
    p.conversions = 1024;
    p.rate_hz = 1000;
    p.high_channel = 3;
    p.buffer = buffer.data();
    p.fifo = 1;
    ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    // This second overflow comes after the start and without any pacer pulse in between, so the
    // single overflow counted below comes from the status call finding the flag.
    ktbat->overflowFifo();
    VRXOPSTATUS s{};
    ASSERT_EQ(vrxGetStatus(h, &s), VRX_ERR_NONE);
    // The unary plus makes a temporary of the field, so the macro's reference parameters bind to
    // that and not to the struct's own member. The other status and result fields are compared the
    // same way.
    EXPECT_EQ(+s.overflows, 1u);
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

// Both KTB variants are opened through the KTBAT module, which must pass on whether the board
// shows its settling. With the bit stuck, a board that shows it times out on a channel change,
// while one that does not must finish without looking at the bit.
TEST_F(KtbProbe, AKtbFoundByTheKtbatModuleIsTestedForItsSettlingBit) {
    for (Actual actual : {Actual::KtbShowingSettling, Actual::Ktb}) {
        plug(actual, kKtbBase, kKtbIrq);
        uint16_t h = 0xFFFF;
        ASSERT_EQ(openBoard(VRX_KTBAT, kKtbBase, kKtbIrq, &h), VRX_ERR_NONE) << lastErrorMessage();
        // The bit is stuck only once the board is open, so the opening runs on a healthy board and
        // the channel change alone meets the fault.
        ktb->settlingBit().stick(true);
        const bool shown = actual == Actual::KtbShowingSettling;
        EXPECT_EQ(vrxADSetChannel(h, 1, 1), shown ? VRX_ERR_TIMEOUT : VRX_ERR_NONE)
            << "a board that shows its settling is waited for, up to 50 ms";
        if (shown) {
            EXPECT_EQ(lastErrorMessage(), "OPERATION TIMED OUT");
        }
        EXPECT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    }
}

// --- KTB ---------------------------------------------------------------------------------

class Ktb : public vrx::testing::KtbPacedFixture<KtbModel> {
protected:
    // Gives the first five channels voltages with known codes. The model's inputs are set after
    // open(), and tests that expect sample values take them from kCodes.
    void SetUp() override {
        KtbPacedFixture::SetUp();
        open(VRX_KTB, true);
        // Jumpered ±5 V: 409.6 codes per volt around 2048.
        const double volts[4] = {5.0, 2.5, -2.5, 0.0};
        for (size_t c = 0; c < 4; ++c) model->setInputVolts(c, volts[c]);
        model->setInputVolts(4, 1.25);
    }

    // The codes of channels 0 to 4, from 2048 + volts * 409.6. 2.5 V gives 2048 + 1024 = 3072 and
    // 1.25 V gives 2560. 5 V would give 4096, one more than twelve bits hold, so it is clipped to
    // 4095.
    static constexpr uint16_t kCodes[5] = {4095, 3072, 1024, 2048, 2560};
};

// Takes single samples before and after a channel change, then a scan, and checks that what lies
// outside the result stays as it was.
TEST_F(Ktb, SamplesAndScansReadTwelveBitCodes) {
    ASSERT_EQ(settings(0, 0, 0, 0), VRX_ERR_NONE);
    int16_t sample = 0;
    ASSERT_EQ(vrxADSample(h, &sample), VRX_ERR_NONE);
    EXPECT_EQ(sample, 4095) << "full scale, never negative";
    ASSERT_EQ(vrxADSetChannel(h, 1, 1), VRX_ERR_NONE);
    ASSERT_EQ(vrxADSample(h, &sample), VRX_ERR_NONE);
    EXPECT_EQ(sample, 3072) << "settled on the new channel";

    // The fourth element is one more than the scan of channels 1 to 3 fills. Its marker 0x5555
    // must survive, which shows that the scan writes no further than its range.
    std::vector<int16_t> samples(4, 0x5555);
    VRXADSCANPARAMS scan{1, 3, nullptr};
    ASSERT_EQ(vrxADScan(h, &scan, samples.data()), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(samples, (std::vector<int16_t>{3072, 1024, 2048, 0x5555}));
    // A range whose high channel lies below the low one is an empty scan on this board: it
    // succeeds and writes nothing. The KTBAT treats the same kind of range as one that wraps past
    // channel 15.
    std::vector<int16_t> untouched(4, 0x5555);
    VRXADSCANPARAMS backwards{3, 1, nullptr};
    EXPECT_EQ(vrxADScan(h, &backwards, untouched.data()), VRX_ERR_NONE);
    EXPECT_EQ(untouched, std::vector<int16_t>(4, 0x5555));
    EXPECT_EQ(vrxADScan(h, &scan, nullptr), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID SAMPLE BUFFER POINTER");
}

TEST_F(Ktb, ASettlingThatNeverEndsTimesOutTheChannelChange) {
    model->settlingBit().stick(true);
    EXPECT_EQ(vrxADSetChannel(h, 2, 2), VRX_ERR_TIMEOUT);
    EXPECT_EQ(lastErrorMessage(), "OPERATION TIMED OUT");
    EXPECT_EQ(settings(2, 0, 0, 0), VRX_ERR_TIMEOUT);
    // The bit is released first, because otherwise the refusal of channel 8 could not be told from
    // another time-out. With the sixteen-channel input switched off, channel 8 is already out of
    // range.
    model->settlingBit().unstick();
    model->setSixteenChannels(false);
    EXPECT_EQ(vrxADSetChannel(h, 8, 8), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID CHANNEL SPECIFIED");
}

// A conversion that never ends is a time-out, never a code read too soon.
TEST_F(Ktb, AConversionThatNeverEndsTimesOutTheSample) {
    ASSERT_EQ(settings(0, 0, 0, 0), VRX_ERR_NONE);
    model->busyBit().stick(true);
    int16_t sample = 0x5555;
    EXPECT_EQ(vrxADSample(h, &sample), VRX_ERR_TIMEOUT);
    EXPECT_EQ(lastErrorMessage(), "OPERATION TIMED OUT");
    // A timed-out sample leaves the caller's variable alone. After the bit is released the same
    // call works again, so the failure leaves nothing behind that would need a new opening or new
    // settings.
    EXPECT_EQ(sample, 0x5555);
    model->busyBit().unstick();
    EXPECT_EQ(vrxADSample(h, &sample), VRX_ERR_NONE);
    EXPECT_EQ(sample, 4095);
}

// Covers the direct outputs: single D/A codes, a D/A scan with one bad code, and the digital port.
TEST_F(Ktb, DAOutputsTakeTwelveBitCodesOnTwoChannels) {
    ASSERT_EQ(vrxDAConvert(h, 1, 0xABC), VRX_ERR_NONE);
    EXPECT_EQ(model->daOutput(1), 0xABC);
    EXPECT_EQ(vrxDAConvert(h, 2, 1), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID CHANNEL SPECIFIED");
    EXPECT_EQ(vrxDAConvert(h, 1, 4096), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID OUTPUT CODE SPECIFIED");

    // The scan is not all or nothing. Code 5000 is above 4095 and makes the call return an error,
    // yet the valid 0x123 for channel 0 is still written and channel 1 keeps the 0xABC it had.
    uint32_t codes[2] = {0x123, 5000};
    VRXDASCAN scan{};
    scan.enable[0] = scan.enable[1] = 1;
    scan.codes = codes;
    EXPECT_EQ(vrxDAConvertScan(h, &scan), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID DA CODE");
    EXPECT_EQ(model->daOutput(0), 0x123);
    EXPECT_EQ(model->daOutput(1), 0xABC) << "the bad code is skipped";

    model->setDigitalInput(0x80);
    uint8_t bit = 0;
    ASSERT_EQ(vrxDIOInputBit(h, 3, 7, &bit), VRX_ERR_NONE);
    EXPECT_EQ(bit, 1);
    ASSERT_EQ(vrxDIOOutputByte(h, 0, 0x11), VRX_ERR_NONE);
    // Setting one bit must keep the others of the byte written before: 0x11 with bit 2 added is
    // 0x15.
    ASSERT_EQ(vrxDIOSetBit(h, 0, 2), VRX_ERR_NONE);
    EXPECT_EQ(model->digitalOutput(), 0x15);
}

// Runs the shared edge check for the board's two D/A outputs. The message is passed in as the text
// expected for a refused code.
TEST_F(Ktb, DACodesAreTakenUpTo4095) { expectDACodeEdges(2, "INVALID OUTPUT CODE SPECIFIED"); }

TEST_F(Ktb, CounterRatesBelowOneHertzAreRefused) {
    // NaN is in the list because it compares false with every number: a test written only as rate
    // < 1 would let it through to the divisor calculation.
    for (float rate : {0.0f, 0.5f, -3.0f, std::nanf("")}) {
        EXPECT_EQ(vrxCounterSetRate(h, rate), VRX_ERR_PARAM) << rate;
        EXPECT_EQ(lastErrorMessage(), "INVALID CLOCK RATE SPECIFIED");
    }
    ASSERT_EQ(vrxCounterSetRate(h, 300.0f), VRX_ERR_NONE);
    // Counter 0 divides 100 kHz, and 100,000 / 300 = 333.3 gives 333. Counters 1 and 2 multiply to
    // 123 * 271 = 33,333, which is 10,000,000 / 300 without its fraction, so the pair comes much
    // closer to 300 Hz than counter 0 alone.
    EXPECT_EQ(model->counters().divisor(0), 333u);
    EXPECT_EQ(model->counters().divisor(1), 123u);
    EXPECT_EQ(model->counters().divisor(2), 271u);
    VRXCOUNTERPARAMS read{};
    ASSERT_EQ(vrxCounterRead(h, &read), VRX_ERR_NONE);
    // The mask drops the two top bits of the status, so only the low six are compared. They must
    // read 0x34 for all three counters.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read.latched[i].status & 0x3F, 0x34) << "counter " << i;
    EXPECT_EQ(vrxCounterDirectSet(h, 0x34, 1, 3), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID COUNTER NUMBER SPECIFIED");
}

// These rates pass the one-hertz limit but need a divisor beyond sixteen bits: 100,000 / 1.525 is
// about 65,574. Unrefused, such a divisor would be cut down to a small one and the board would run
// far too fast. The counter call and the interrupt start word the refusal differently.
TEST_F(Ktb, RatesCounterZeroCannotHoldAreRefused) {
    // Counter 0 divides 100 kHz by at most 65535: 1.526 Hz is the slowest.
    for (float rate : {1.0f, 1.2f, 1.525f}) {
        EXPECT_EQ(vrxCounterSetRate(h, rate), VRX_ERR_PARAM) << rate;
        EXPECT_EQ(lastErrorMessage(), "INVALID CLOCK RATE SPECIFIED");
        VRXINTOPPARAMS p = scanOf(16, false);
        p.rate_hz = rate;
        EXPECT_EQ(vrxADSampleInt(h, &p), VRX_ERR_PARAM) << rate;
        EXPECT_EQ(lastErrorMessage(), "INVALID CONVERSION RATE SPECIFIED");
        EXPECT_FALSE(attached());
    }
    ASSERT_EQ(vrxCounterSetRate(h, 1.53f), VRX_ERR_NONE);
    // 100,000 / 1.53 is 65,359.5, which is stored without its fraction.
    EXPECT_EQ(model->counters().divisor(0), 65359u);
}

// The three starts share one signature, so a table of function pointers takes them through the
// same two rates: half a hertz above the limit, and the limit itself.
TEST_F(Ktb, InterruptStartsTakeRatesUpTo100kHz) {
    using Start = uint8_t (*)(uint16_t, VRXINTOPPARAMS *);
    const std::pair<const char *, Start> starts[] = {
        {"sample", vrxADSampleInt}, {"scan", vrxADScanInt}, {"D/A", vrxDAConvertScanInt}};
    for (const auto &[name, start] : starts) {
        VRXINTOPPARAMS p = scanOf(16, false);
        // The same block goes to the D/A start, which has just two outputs, so the range must end
        // at channel 1 for the rate to be the only thing wrong.
        p.high_channel = 1;
        p.rate_hz = 100'000.5f;
        EXPECT_EQ(start(h, &p), VRX_ERR_PARAM) << name;
        EXPECT_EQ(lastErrorMessage(), "INVALID CONVERSION RATE SPECIFIED") << name;
        EXPECT_FALSE(attached()) << name;
        p.rate_hz = 100'000.0f;
        ASSERT_EQ(start(h, &p), VRX_ERR_NONE) << name << ": " << lastErrorMessage();
        EXPECT_EQ(model->counters().divisor(0), 1u) << name;
        // Each accepted start has to be cancelled, or the next one in the table would find an
        // operation still running.
        ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    }
}

TEST_F(Ktb, DAInterruptsWriteTheirClockSourceAndTriggerToTheOptions) {
    // Each row holds the clock source, the external trigger, and the expected bytes of the options
    // and of the control register. The trigger adds 0x04 to the options, and the external source
    // adds 0x01 to both. 0xD2 is level 5 shifted up four bits, 0x50, with enable and pacer, 0x82.
    expectDAOptions({{0, 0, 0x00, 0xD2}, {1, 0, 0x01, 0xD3}, {0, 1, 0x04, 0xD2}, {1, 1, 0x05, 0xD3}});
}

// Twelve conversions over channels 0 to 3 in both ways. The sample operation takes one conversion
// for each pulse and needs twelve, while the scan operation takes four and needs three. Both must
// leave the same codes in the buffer.
TEST_F(Ktb, SampleInterruptsStepThroughTheRangeAndScanInterruptsConvertIt) {
    for (bool scan : {false, true}) {
        SCOPED_TRACE(scan ? "scan" : "sample");
        VRXINTOPPARAMS p = scanOf(12, false);
        p.high_channel = 3;
        ASSERT_EQ(scan ? vrxADScanInt(h, &p) : vrxADSampleInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
        const size_t mark = model->trace().mark();
        ASSERT_TRUE(model->pace(1));
        if (scan) {
            // The service converts the rest of the range with the pacer and the
            // interrupt off, so no pulse starts a conversion of its own meanwhile.
            const auto accesses = model->trace().since(mark);
            // Offset 9 is the control register and a write to offset 0 starts a conversion. The
            // first control write after the pulse must be 0x50, the level alone with enable and
            // pacer cleared, and it must come before the first conversion the service starts.
            const auto off = std::find_if(accesses.begin(), accesses.end(), [](const auto &a) { return a.isWrite() && a.offset == 9; });
            const auto convert = std::find_if(accesses.begin(), accesses.end(), [](const auto &a) { return a.isWrite() && a.offset == 0; });
            ASSERT_NE(off, accesses.end());
            EXPECT_EQ(off->value, 0x50);
            EXPECT_LT(off - accesses.begin(), convert - accesses.begin());
        }
        // One pulse has already been given above, so two more complete the three scans, or eleven
        // more the twelve samples.
        ASSERT_TRUE(model->pace(scan ? 2 : 11));
        for (size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], kCodes[i % 4]) << "sample " << i;
        EXPECT_EQ(total(), 12u);
    }
    // Both operations have run to their end by now, and pausing is still reported as unsupported
    // and not as a missing operation. The KTBAT answers VRX_ERR_NO_INT_OP in the same state.
    EXPECT_EQ(vrxPauseOp(h), VRX_ERR_SW_UNSUPPORTED);
}

// Counter 0's 16 bits at 100 kHz reach down to 1.52590 Hz.
TEST_F(Ktb, RatesAreTakenUpToTheirEdges) {
    // The pairs are an accepted and a refused rate, first at the slow end and then at the fast
    // end. 100,000 / 1.5260 is about 65,531 and fits sixteen bits, while 100,000 / 1.5259 is just
    // above 65,535. nextafter gives the smallest float above 100 kHz.
    expectStartRateEdges({1.5260f, 1.5259f, 100'000.0f, std::nextafter(100'000.0f, 1e6f)});
}

// A request left from before would interrupt as soon as the level is enabled:
// each start clears it between choosing the level and enabling it.
TEST_F(Ktb, StartsClearAStaleRequestBeforeEnablingTheLevel) {
    // Interrupts off keeps the level; stopping keeps the enable and the level.
    expectStartsClearAStaleRequest(0x50, 1, 0xD0);
}

TEST_F(Ktb, TheCascadeRunsAtTheProgrammedRate) { expectRates(); }

TEST_F(Ktb, ClockSourceAndTriggerOptionsDecideWhatPacesTheConverter) { expectEveryClockAndTriggerInput(); }

TEST_F(Ktb, CancellingStopsThePacerAndKeepsTheLevel) {
    // 400 conversions cannot finish in the 2 ms run below, since even the top rate of 100 kHz
    // gives only 200 in that time. The cancel therefore meets an operation that is still running.
    VRXINTOPPARAMS p = scanOf(400, false);
    p.high_channel = 0;
    ASSERT_EQ(vrxADSampleInt(h, &p), VRX_ERR_NONE);
    ASSERT_TRUE(model->runFor(2'000));
    ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    EXPECT_EQ(model->registers().stored(9), kKtbIrq << 4 | 0x80) << "the level and the enable stay, the pacer stops";
    // The count is taken after the cancel and compared after another run of the same length, which
    // shows that no further pulse raises the line even though the enable bit stays set.
    const uint64_t raised = model->interrupts();
    ASSERT_TRUE(model->runFor(2'000));
    EXPECT_EQ(model->interrupts(), raised);
}

// Pause and resume are refused while an operation is really running, and the refusals leave it in
// place, so the cancel at the end still finds it.
TEST_F(Ktb, PauseIsNotOffered) {
    VRXINTOPPARAMS p = scanOf(400, false);
    ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE);
    EXPECT_EQ(vrxPauseOp(h), VRX_ERR_SW_UNSUPPORTED);
    EXPECT_EQ(lastErrorMessage(), "OPERATION NOT SUPPORTED BY SOFTWARE");
    EXPECT_EQ(vrxResumeOp(h), VRX_ERR_SW_UNSUPPORTED);
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

TEST_F(Ktb, DAScanInterruptsWriteBothChannels) { expectDAScanOnTwoChannels(); }

TEST_F(Ktb, AnInterruptWithoutARequestMovesNothing) { expectAnInterruptWithoutARequestMovesNothing(); }

TEST_F(Ktb, AHighChannelBelowTheLowOneIsRefused) { expectChannelOrderRefused(); }

// Calls of other kinds while an externally triggered operation waits: the
// counters, the digital port, the D/A outputs and the status leave the
// control (level, enable, pacer) and the trigger options as the start wrote
// them, and the operation runs once the trigger comes.
TEST_F(Ktb, CallsWhileATriggeredOperationWaitsLeaveItsControl) {
    const std::vector<NamedCall> calls = callsBesideAnOperation();
    // Level 5 in bits 4-6, enable 0x80 with the pacer 0x02; external trigger 0x04.
    const std::vector<HeldControl> control = {{9, kKtbIrq << 4 | 0x82}, {10, 0x04}};
    {
        SCOPED_TRACE("A/D samples");
        VRXINTOPPARAMS p = scanOf(16, false);
        p.high_channel = 0;
        p.external_trigger = 1;
        ASSERT_EQ(vrxADSampleInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
        std::vector<NamedCall> withDA = calls;
        // The direct D/A write joins the list for the A/D operation only. The held D/A scan
        // further down gets the list without it, because that operation drives the outputs itself.
        withDA.push_back({"D/A output", [&] { return vrxDAConvert(h, 1, 0x800); }});
        expectCallsLeaveTheHeldOperation(control, withDA, [&] {
            // The operation waits for the trigger, so this has to come before the pulses. After
            // sixteen of them the buffer holds sixteen times the code of channel 0, 4095.
            ASSERT_TRUE(model->externalTrigger());
            ASSERT_TRUE(model->pace(16));
            EXPECT_EQ(total(), 16u);
            EXPECT_EQ(buffer, std::vector<uint16_t>(16, kCodes[0]));
        });
    }
    expectCallsLeaveAHeldDAScan(control, calls);
}

// Each row makes a call that must fail with the given result and message and write no register.
// The lambdas capture the locals declared here by reference, so those have to stay alive until the
// helper returns.
TEST_F(Ktb, RefusalsWriteNothing) {
    VRXADSCANPARAMS noBuffer{0, 3, nullptr};
    // One output is enabled but the code pointer is null, so the scan has a reason to need the
    // pointer and must refuse it.
    VRXDASCAN noCodes{};
    noCodes.enable[0] = 1;
    VRXADSETTINGS channel16{16, 0, 0, 0, 0, 0, 0};
    std::vector<uint16_t> samples(16);
    VRXINTOPPARAMS start{};
    start.conversions = 16;
    start.rate_hz = 1000;
    start.buffer = samples.data();
    // Channel 16 is one past the last. The block is otherwise valid, with a buffer, a count and a
    // rate, so that both start rows fail on the channel and not earlier.
    start.high_channel = 16;
    VRXUSERINTPARAMS user{0, 0, 0, 100.0f, 0};
    expectRefusalsWriteNothing({
        {"settings on channel 16", [&] { return vrxADSetSettings(h, &channel16); }, VRX_ERR_PARAM, "INVALID CHANNEL SPECIFIED"},
        {"channel 16", [&] { return vrxADSetChannel(h, 0, 16); }, VRX_ERR_PARAM, "INVALID CHANNEL SPECIFIED"},
        {"scan without buffer", [&] { return vrxADScan(h, &noBuffer, nullptr); }, VRX_ERR_PARAM, "INVALID SAMPLE BUFFER POINTER"},
        {"D/A channel 2", [&] { return vrxDAConvert(h, 2, 0x800); }, VRX_ERR_PARAM, "INVALID CHANNEL SPECIFIED"},
        {"D/A code 4096", [&] { return vrxDAConvert(h, 1, 4096); }, VRX_ERR_PARAM, "INVALID OUTPUT CODE SPECIFIED"},
        {"D/A scan without codes", [&] { return vrxDAConvertScan(h, &noCodes); }, VRX_ERR_PARAM, "INVALID OUTPUT CODE POINTER SPECIFIED"},
        {"counter 3", [&] { return vrxCounterDirectSet(h, 0x34, 0x8000, 3); }, VRX_ERR_PARAM, "INVALID COUNTER NUMBER SPECIFIED"},
        {"rate 0.5", [&] { return vrxCounterSetRate(h, 0.5f); }, VRX_ERR_PARAM, "INVALID CLOCK RATE SPECIFIED"},
        {"bit 8", [&] { return vrxDIOSetBit(h, 0, 8); }, VRX_ERR_PARAM, "INVALID BIT SPECIFIED"},
        {"start on channel 16", [&] { return vrxADSampleInt(h, &start); }, VRX_ERR_PARAM, "INVALID CHANNEL SPECIFIED"},
        {"D/A start on channel 16", [&] { return vrxDAConvertScanInt(h, &start); }, VRX_ERR_PARAM, "INVALID CHANNELS SPECIFIED"},
        {"user interrupt", [&] { return vrxUserInt(h, &user, [](void *) {}); }, VRX_ERR_SW_UNSUPPORTED, "OPERATION NOT SUPPORTED BY SOFTWARE"},
    });
}

TEST_F(Ktb, DAChannelsHoldTheirOwnCodes) { expectDAChannelsToldApart(2); }

TEST_F(Ktb, CounterLoadsKeepTheTopBit) { expectCounterLoadsKeepTheTopBit(); }

TEST_F(Ktb, InterruptStartsCheckTheirParametersInOrder) {
    expectUnbufferedADStartChecksInOrder();
    expectDAStartChecksInOrder(2);
}

// --- KTBAT -------------------------------------------------------------------------------

class KtbAt : public vrx::testing::KtbPacedFixture<KtbAtModel> {
protected:
    // Channels 0 to 7 get 1 to 8 V and the upper ones 0 V, except channel 13, whose 12 V lies
    // beyond the range and must clip. The settings come last and put each test on the range that
    // codeOfChannel assumes.
    void SetUp() override {
        KtbPacedFixture::SetUp();
        open(VRX_KTBAT, kFpga);
        for (int c = 0; c < 16; ++c) model->setInputVolts(c, c < 8 ? c + 1.0 : 0.0);
        model->setInputVolts(13, 12.0);
        ASSERT_EQ(settings(0, 0, 1, 0), VRX_ERR_NONE);  // ±10 V: 204.8 codes per volt around 2048
    }

    // Holds for channels 0 to 7 on the ±10 V range with gain 0, where channel c carries c + 1
    // volts. Channel 0 gives 2048 + 205 = 2253, and channel 2 gives 2048 + 614 = 2662. After a
    // change of range the result no longer applies.
    static uint16_t codeOfChannel(size_t channel) { return static_cast<uint16_t>(2048 + std::lround((channel + 1) * 204.8)); }
};

// The mode is the gain code plus 4 for unipolar plus 8 for the higher range. Range 1 with polarity
// 1 therefore starts at 12, which does not exist: gains 0 and 3 give 12 and 15. Gain, range and
// polarity values that are too large by themselves have messages of their own.
TEST_F(KtbAt, ModesTwelveAndAboveDoNotExist) {
    struct Case {
        uint8_t gain, range, polarity;
        const char *message;
    };
    for (const Case &c : {Case{0, 1, 1, "INVALID INPUT RANGE AND RESOLUTION"}, Case{3, 1, 1, "INVALID INPUT RANGE AND RESOLUTION"},
                          Case{4, 0, 0, "INVALID GAIN SPECIFIED"}, Case{0, 2, 0, "INVALID RANGE SPECIFIED"},
                          Case{0, 0, 2, "INVALID POLARITY SPECIFIED"}}) {
        EXPECT_EQ(settings(0, c.gain, c.range, c.polarity), VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), c.message);
    }
    // Gain 3 with polarity 1 is 3 + 4 = 7, the highest mode of the lower range, and must still be
    // accepted.
    EXPECT_EQ(settings(0, 3, 0, 1), VRX_ERR_NONE) << "mode 7";
}

TEST_F(KtbAt, SamplesAndWrappingScansReadTwelveBitCodes) {
    ASSERT_EQ(settings(13, 0, 1, 0), VRX_ERR_NONE);
    int16_t sample = 0;
    ASSERT_EQ(vrxADSample(h, &sample), VRX_ERR_NONE);
    EXPECT_EQ(sample, 4095) << "full scale, never negative";
    ASSERT_EQ(vrxADSetChannel(h, 2, 2), VRX_ERR_NONE);
    ASSERT_EQ(vrxADSample(h, &sample), VRX_ERR_NONE);
    EXPECT_EQ(sample, codeOfChannel(2)) << "settled on the new channel";
    ASSERT_EQ(settings(1, 0, 0, 1), VRX_ERR_NONE);  // mode 4: 0 to 10 V
    ASSERT_EQ(vrxADSample(h, &sample), VRX_ERR_NONE);
    // Channel 1 carries 2 V, and 2 / 10 * 4096 = 819.2 gives 819. A unipolar code counts from 0,
    // without the 2048 of the bipolar modes.
    EXPECT_EQ(sample, 819) << "2 V of 10";

    // Goes back to ±10 V, because the codes expected from the scan come from codeOfChannel.
    ASSERT_EQ(settings(0, 0, 1, 0), VRX_ERR_NONE);
    std::vector<int16_t> samples(6, 0x5555);
    VRXADSCANPARAMS scan{15, 1, nullptr};
    // Without a reset at the start of the scan these three stale words would be read first and
    // land in the buffer in place of the samples.
    for (int i = 0; i < 3; ++i) model->fifo().push(0xFFF0);  // left by an earlier operation
    const size_t mark = model->trace().mark();
    ASSERT_EQ(vrxADScan(h, &scan, samples.data()), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(model->trace().writesTo(1, mark), std::vector<uint16_t>{8}) << "the FIFO reset of a scan";
    // A new mark, so that only the writes of the single sample are looked at. The scan has just
    // set up register 10 for itself, and a sample must take that back or it could convert on from
    // the scan's channels.
    const size_t afterScan = model->trace().mark();
    ASSERT_EQ(vrxADSample(h, &sample), VRX_ERR_NONE);
    EXPECT_EQ(model->trace().writesTo(10, afterScan), std::vector<uint16_t>{0}) << "a sample turns the scan off";
    EXPECT_EQ(samples, (std::vector<int16_t>{2048, static_cast<int16_t>(codeOfChannel(0)),
                                             static_cast<int16_t>(codeOfChannel(1)), 0x5555, 0x5555, 0x5555}))
        << "channels 15, 0, 1";
}

TEST_F(KtbAt, DAConvertChecksTheChannelBeforeTheCode) {
    // Channel and code are both out of range here, so the message shows which is checked first.
    // The next call then has the code wrong alone.
    EXPECT_EQ(vrxDAConvert(h, 3, 5000), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID CHANNEL SPECIFIED");
    EXPECT_EQ(vrxDAConvert(h, 1, 5000), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID OUTPUT CODE SPECIFIED");
    ASSERT_EQ(vrxDAConvert(h, 1, 0x9AB), VRX_ERR_NONE);
    EXPECT_EQ(model->daOutput(1), 0x9AB);
}

TEST_F(KtbAt, DACodesAreTakenUpTo4095) { expectDACodeEdges(2, "INVALID OUTPUT CODE SPECIFIED"); }

TEST_F(KtbAt, CountersOnPageZero) {
    EXPECT_EQ(vrxCounterSetRate(h, 1.5f), VRX_ERR_PARAM) << "counter 0 cannot divide 100 kHz down to it";
    EXPECT_EQ(lastErrorMessage(), "INVALID CLOCK RATE SPECIFIED");
    uint8_t data = 0;
    // The EEPROM lives on page 1 and the counters on page 0, so this read sets a trap: the rate
    // call must select its page itself. The divisors below would not reach the counters otherwise.
    ASSERT_EQ(vrxGetEEPROM(h, 1, &data), VRX_ERR_NONE);  // leaves page 1 selected
    ASSERT_EQ(vrxCounterSetRate(h, 300.0f), VRX_ERR_NONE);
    EXPECT_EQ(model->counters().divisor(0), 333u);
    EXPECT_EQ(model->counters().divisor(1), 123u);
    EXPECT_EQ(model->counters().divisor(2), 271u);
    EXPECT_EQ(vrxCounterDirectSet(h, 0x34, 1, 3), VRX_ERR_PARAM);
    // This is the text of the KTBAT module, compared letter for letter. The KTB module answers the
    // same call with a different message.
    EXPECT_EQ(lastErrorMessage(), "INVALID NUMBER OF COUNTES");
    VRXCOUNTERPARAMS read{};
    ASSERT_EQ(vrxCounterRead(h, &read), VRX_ERR_NONE);
    EXPECT_EQ(read.latched[2].status & 0x3F, 0x34);
}

// The calibration accesses and the settings leave page 1 selected, the
// counters page 0; each call after any of them finds its own page.
TEST_F(KtbAt, EachCallFindsItsPageWhateverTheLastOneLeft) {
    uint8_t data = 0;
    VRXCOUNTERPARAMS counters{};
    // The first list holds calls that may leave either page selected, the second the calls under
    // test with the page each needs. The lambdas write into the two locals above, which therefore
    // have to outlive the helper.
    expectPagedCallsFindTheirPage({{"EEPROM read", [&] { return vrxGetEEPROM(h, 70, &data); }},
                                   {"EEPROM write", [&] { return vrxSetEEPROM(h, 70, 0x5C); }},
                                   {"trim DAC", [&] { return vrxSetTrimDac(h, 4, 0x81); }},
                                   {"multiplexer", [&] { return vrxSetCalMux(h, 0); }},
                                   {"settings", [&] { return settings(0, 0, 1, 0); }},
                                   {"counter read", [&] { return vrxCounterRead(h, &counters); }}},
                                  {{"counter load", [&] { return vrxCounterDirectSet(h, 0x74, 0x8123, 1); }, 0},
                                   {"counter read", [&] { return vrxCounterRead(h, &counters); }, 0},
                                   {"rate", [&] { return vrxCounterSetRate(h, 1000); }, 0},
                                   {"EEPROM read", [&] { return vrxGetEEPROM(h, 70, &data); }, 1},
                                   {"trim DAC", [&] { return vrxSetTrimDac(h, 5, 0x82); }, 1}},
                                  12, 15);
    // Shows that the EEPROM write among the preceding calls reached its address and was not
    // disturbed by the page changes around it.
    EXPECT_EQ(model->eeprom().at(70), 0x5C);
}

TEST_F(KtbAt, RefusalsWriteNothing) {
    VRXADSCANPARAMS noBuffer{0, 3, nullptr};
    VRXDASCAN noCodes{};
    noCodes.enable[0] = 1;
    // The first four fields are channel, gain, range and polarity. The entries have, in turn,
    // range 2, polarity 2, gain 4, and a combination of valid values that makes mode 8 + 4 = 12.
    VRXADSETTINGS bad[] = {{0, 0, 2, 0, 0, 0, 0}, {0, 0, 1, 2, 0, 0, 0}, {0, 4, 1, 0, 0, 0, 0}, {0, 0, 1, 1, 0, 0, 0}};
    VRXUSERINTPARAMS fast{0, 0, 0, 100'000.5f, 0};
    VRXUSERINTFUNC badMode{nullptr, 3};
    std::vector<uint16_t> samples(16);
    VRXINTOPPARAMS start{};
    start.conversions = 16;
    start.rate_hz = 1000;
    start.buffer = samples.data();
    start.high_channel = 16;
    VRXADCALPARAMS cal{};
    cal.mode = 12;
    uint8_t data = 0;
    // The messages are those of the KTBAT module and differ from the KTB's in places. A trim DAC
    // number above 255 is refused with the EEPROM address message, and calibration and
    // verification word the bad mode differently.
    expectRefusalsWriteNothing({
        {"range 2", [&] { return vrxADSetSettings(h, &bad[0]); }, VRX_ERR_PARAM, "INVALID RANGE SPECIFIED"},
        {"polarity 2", [&] { return vrxADSetSettings(h, &bad[1]); }, VRX_ERR_PARAM, "INVALID POLARITY SPECIFIED"},
        {"gain 4", [&] { return vrxADSetSettings(h, &bad[2]); }, VRX_ERR_PARAM, "INVALID GAIN SPECIFIED"},
        {"mode 12", [&] { return vrxADSetSettings(h, &bad[3]); }, VRX_ERR_PARAM, "INVALID INPUT RANGE AND RESOLUTION"},
        {"channel 16", [&] { return vrxADSetChannel(h, 0, 16); }, VRX_ERR_PARAM, "INVALID CHANNEL SPECIFIED"},
        {"scan without buffer", [&] { return vrxADScan(h, &noBuffer, nullptr); }, VRX_ERR_PARAM, "INVALID SAMPLE BUFFER POINTER"},
        {"D/A channel 2", [&] { return vrxDAConvert(h, 2, 0x800); }, VRX_ERR_PARAM, "INVALID CHANNEL SPECIFIED"},
        {"D/A code 4096", [&] { return vrxDAConvert(h, 1, 4096); }, VRX_ERR_PARAM, "INVALID OUTPUT CODE SPECIFIED"},
        {"D/A scan without codes", [&] { return vrxDAConvertScan(h, &noCodes); }, VRX_ERR_PARAM, "INVALID OUTPUT CODE POINTER SPECIFIED"},
        {"counter 3", [&] { return vrxCounterDirectSet(h, 0x34, 0x8000, 3); }, VRX_ERR_PARAM, "INVALID NUMBER OF COUNTES"},
        {"rate 0.5", [&] { return vrxCounterSetRate(h, 0.5f); }, VRX_ERR_PARAM, "INVALID CLOCK RATE SPECIFIED"},
        {"bit 8", [&] { return vrxDIOSetBit(h, 0, 8); }, VRX_ERR_PARAM, "INVALID BIT SPECIFIED"},
        {"interrupt mode 3", [&] { return vrxSetUserInterruptFunction(h, &badMode); }, VRX_ERR_PARAM, "INVALID INTERRUPT MODE"},
        {"user rate", [&] { return vrxUserInt(h, &fast, [](void *) {}); }, VRX_ERR_PARAM, "INVALID HERTZ SPECIFIED"},
        {"start on channel 16", [&] { return vrxADSampleInt(h, &start); }, VRX_ERR_PARAM, "INVALID CHANNEL SPECIFIED"},
        {"D/A start on channel 16", [&] { return vrxDAConvertScanInt(h, &start); }, VRX_ERR_PARAM, "INVALID CHANNELS SPECIFIED"},
        {"EEPROM address 256", [&] { return vrxGetEEPROM(h, 256, &data); }, VRX_ERR_PARAM, "INVALID EEPROM ADDRESS SPECIFIED"},
        {"trim DAC 256", [&] { return vrxSetTrimDac(h, 256, 1); }, VRX_ERR_PARAM, "INVALID EEPROM ADDRESS SPECIFIED"},
        {"calibration of mode 12", [&] { return vrxADAutoCal(h, &cal); }, VRX_ERR_PARAM, "INVALID ADMODE SPECIFIED"},
        {"verification of mode 12", [&] { return vrxADCalVerify(h, &cal); }, VRX_ERR_PARAM, "INVALID AD MODE SPECIFIED"},
    });
}

TEST_F(KtbAt, DAChannelsHoldTheirOwnCodes) { expectDAChannelsToldApart(2); }

// Writes through the library are checked in the model and then read back through the library, so a
// mistake made alike in writing and reading would still show.
TEST_F(KtbAt, EepromTrimDacsAndReferencesRoundTrip) {
    ASSERT_EQ(vrxSetEEPROM(h, 70, 0xA7), VRX_ERR_NONE);
    EXPECT_EQ(model->eeprom().at(70), 0xA7);
    uint8_t data = 0;
    ASSERT_EQ(vrxGetEEPROM(h, 70, &data), VRX_ERR_NONE);
    EXPECT_EQ(data, 0xA7);
    EXPECT_EQ(model->eeprom().refused(), 0u) << "every access carried the access key";
    ASSERT_EQ(vrxSetTrimDac(h, 6, 77), VRX_ERR_NONE);
    EXPECT_EQ(model->trims().value(6), 77);
    double volts[6] = {4.5, -1.25, 1.125, 0.5625, 0.0, 0.29};
    ASSERT_EQ(vrxSetReferenceVoltages(h, volts), VRX_ERR_NONE);
    // Pins one byte of the stored form. The round trip below would also pass if writing and
    // reading changed their encoding together, but this would not.
    EXPECT_EQ(model->eeprom().at(35), 0x82);
    double back[6] = {};
    ASSERT_EQ(vrxGetReferenceVoltages(h, back), VRX_ERR_NONE);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(back[i], volts[i], 1e-9);
    // Left to the end because the bit is not released again: every EEPROM access from here on
    // would time out.
    model->eeprom().busyBit().stick(true);
    EXPECT_EQ(vrxGetEEPROM(h, 1, &data), VRX_ERR_TIMEOUT);
}

TEST_F(KtbAt, FifoScanFillsTheBufferAndTheCallersDepth) {
    VRXINTOPPARAMS p = scanOf(1024, true);
    // The depth is an output of the start. The 7 is deliberately wrong and must be replaced by the
    // board's 256.
    p.fifo_depth = 7;
    ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(+p.fifo_depth, 256u);
    // One pulse converts a whole scan of four channels, so 256 pulses give 1024 words. At 256
    // words for each interrupt that makes the four serviced interrupts expected below.
    ASSERT_TRUE(model->pace(1024 / 4));
    for (size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], codeOfChannel(i % 4)) << "sample " << i;
    EXPECT_EQ(standIn().lineStats(kKtbIrq).serviced, 4u);
    EXPECT_EQ(+status(VRX_ERR_NONE).total, 1024u);
    EXPECT_FALSE(attached());

    // Starts over from a fresh block to test an overflow during an operation. No pulse is given,
    // so the flag can only be found by the status call, which counts it once and resets the FIFO.
    p = scanOf(1024, true);
    ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE);
    model->overflowFifo();
    EXPECT_EQ(+status(VRX_ERR_NONE).overflows, 1u);
    EXPECT_FALSE(model->fifo().overflowed()) << "the check resets the FIFO";
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

TEST_F(KtbAt, SampleInterruptsWithoutTheFifo) {
    VRXINTOPPARAMS p = scanOf(8, false);
    p.low_channel = p.high_channel = 2;
    ASSERT_EQ(vrxADSampleInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    ASSERT_TRUE(model->pace(8));
    for (uint16_t word : buffer) EXPECT_EQ(word, codeOfChannel(2));
    EXPECT_EQ(+status(VRX_ERR_NONE).total, 8u);
}

TEST_F(KtbAt, ScanInterruptsWithoutTheFifoReadTheRangeOnEachInterrupt) {
    // Channels 1 to 3 are scanned, and each interrupt reads all three, so twelve conversions take
    // four pulses and four interrupts. Sample i comes from channel 1 + i % 3.
    VRXINTOPPARAMS p = scanOf(12, false);
    p.low_channel = 1;
    ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    ASSERT_TRUE(model->pace(4));
    for (size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], codeOfChannel(1 + i % 3)) << "sample " << i;
    EXPECT_EQ(standIn().lineStats(kKtbIrq).serviced, 4u);
    EXPECT_EQ(+status(VRX_ERR_NONE).total, 12u);
}

TEST_F(KtbAt, TheInputJumperSetsTheChannelLimit) { expectChannelsLimitedByTheInputJumper(); }

// Most rows carry a second fault that is checked later, so the message proves the order and not
// just the check. In the rate row the channels are also reversed; in the channel order row the
// threshold also exceeds the count.
TEST_F(KtbAt, InterruptStartsCheckTheirParametersInOrder) {
    struct Case {
        const char *what;
        void (*change)(VRXINTOPPARAMS &);
        const char *message;
    };
    const Case cases[] = {
        {"null buffer", [](VRXINTOPPARAMS &p) { p.buffer = nullptr, p.conversions = 0; }, "INVALID SAMPLE BUFFER POINTER"},
        {"no conversions", [](VRXINTOPPARAMS &p) { p.conversions = 0, p.rate_hz = 200'000; },
         "INVALID NUMBER OF CONVERSIONS SPECIFIED"},
        {"rate", [](VRXINTOPPARAMS &p) { p.rate_hz = 100'000.5f, p.low_channel = 3, p.high_channel = 1; },
         "INVALID CONVERSION RATE SPECIFIED"},
        {"channel order", [](VRXINTOPPARAMS &p) { p.low_channel = 3, p.high_channel = 1, p.dump_threshold = 2048; },
         "INVALID CHANNEL SPECIFIED"},
        {"threshold", [](VRXINTOPPARAMS &p) { p.dump_threshold = 2048, p.conversions = 1000; }, "INVALID DUMP THRESHOLD SPECIFIED"},
        {"FIFO depth", [](VRXINTOPPARAMS &p) { p.conversions = 1000, p.dump_threshold = 100; },
         "NUMBER OF CONVERSIONS NOT A MULTIPLE OF FIFO DEPTH"},
        {"whole scans", [](VRXINTOPPARAMS &p) { p.fifo = 0, p.conversions = 6, p.dump_threshold = 5; },
         "NUM CONVERSIONS NOT A MULTIPLE OF NUMBER OF CHANNELS IN SCAN RANGE"},
        {"threshold of the FIFO", [](VRXINTOPPARAMS &p) { p.dump_threshold = 128; }, "DUMP THRESHOLD MUST BE A MULTIPLE OF FIFO DEPTH"},
        {"threshold of the scan", [](VRXINTOPPARAMS &p) { p.fifo = 0, p.conversions = 12, p.dump_threshold = 5; },
         "DUMP THRESHOLD MUST BE A MULTIPLE OF THE NUMBER OF CHANNELS"},
        {"conversions of the threshold", [](VRXINTOPPARAMS &p) { p.fifo = 0, p.conversions = 12, p.dump_threshold = 8; },
         "NUM CONVERSIONS NOT A MULTIPLE OF DUMP THRESHOLD"},
    };
    // Each row starts from a valid FIFO scan of 1024 conversions over four channels and changes
    // only what it names. A threshold of 128 then fails against the depth of 256, and without the
    // FIFO a threshold of 8 fits the four channels but does not divide 12 conversions.
    for (const Case &c : cases) {
        VRXINTOPPARAMS p = scanOf(1024, true);
        c.change(p);
        const size_t mark = model->trace().mark();
        EXPECT_EQ(vrxADScanInt(h, &p), VRX_ERR_PARAM) << c.what;
        EXPECT_EQ(lastErrorMessage(), c.message) << c.what;
        // A refused start must leave no trace: the interrupt control is untouched and no handler
        // is attached, so a later start meets a clean board.
        EXPECT_TRUE(model->trace().writesTo(vrx::testing::kInterruptControl, mark).empty()) << c.what;
        EXPECT_FALSE(attached()) << c.what;
    }
    // From here an operation is running, which places one more check in the order. A null buffer
    // is still reported first, but a count of 0 is not reached because the running operation is
    // refused before it.
    VRXINTOPPARAMS p = scanOf(1024, true);
    p.high_channel = 0;
    ASSERT_EQ(vrxADSampleInt(h, &p), VRX_ERR_NONE);
    VRXINTOPPARAMS second = scanOf(1024, true);
    second.buffer = nullptr;
    EXPECT_EQ(vrxADScanInt(h, &second), VRX_ERR_PARAM) << "the buffer comes before the running operation";
    second.buffer = buffer.data();
    second.conversions = 0;
    EXPECT_EQ(vrxADScanInt(h, &second), VRX_ERR_ALT_INT_OP);
    EXPECT_EQ(lastErrorMessage(), "ALTERNATE INTERRUPT OPERATION IN PROGRESS");
    VRXUSERINTPARAMS user{0, 0, 0, 100.0f, 0};
    EXPECT_EQ(vrxUserInt(h, &user, [](void *) {}), VRX_ERR_ALT_INT_OP);
    EXPECT_EQ(lastErrorMessage(), "ALTERNATE INTERRUPT OPERATION IN PROGRESS");
    // The running operation samples a single channel, one conversion for each pulse, so it takes
    // all 1024 pulses. Reaching the full total shows that the refused starts changed neither its
    // block nor its registers.
    ASSERT_TRUE(model->pace(4 * 256));
    EXPECT_EQ(+status(VRX_ERR_NONE).total, 1024u) << "the running operation went on to its end";
}

TEST_F(KtbAt, DAInterruptsWriteTheirClockSourceAndTrigger) {
    // Same columns as for the KTB: source, trigger, options, control. Here the external source
    // sets 0x02 in the options and 0x01 in the control, and 0x08 enables the D/A interrupts.
    expectDAOptions({{0, 0, 0x00, 0x08}, {1, 0, 0x02, 0x09}, {0, 1, 0x04, 0x08}, {1, 1, 0x06, 0x09}});
}

// A line raised while neither request is pending (another board on the
// level) moves no data; the next paced conversion or update does.
TEST_F(KtbAt, AnInterruptWithoutARequestMovesNothing) { expectAnInterruptWithoutARequestMovesNothing(); }

// Runs an A/D and a D/A operation through start, pause, resume and cancel. Each has 1000
// conversions, far more than the 20 ms of running time use up, so neither ends on its own.
TEST_F(KtbAt, PauseHoldsAndResumeRestartsBothKinds) {
    std::vector<uint16_t> codes(1000, 0x100);
    VRXINTOPPARAMS da{};
    da.conversions = 1000;
    da.rate_hz = 1000;
    da.buffer = codes.data();
    VRXINTOPPARAMS ad = scanOf(1000, false);
    ad.high_channel = 0;
    struct Case {
        const char *what;
        VRXINTOPPARAMS *params;
        uint8_t (*start)(uint16_t, VRXINTOPPARAMS *);
        uint8_t running;  // offset 9
    };
    for (const Case &c : {Case{"A/D", &ad, vrxADSampleInt, 0x82}, Case{"D/A", &da, vrxDAConvertScanInt, 0x08}}) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.start(h, c.params), VRX_ERR_NONE) << lastErrorMessage();
        // Time is given in microseconds: 10 ms at 1 kHz makes ten conversions.
        ASSERT_TRUE(model->runFor(10'000));
        EXPECT_EQ(total(), 10u);
        ASSERT_EQ(vrxPauseOp(h), VRX_ERR_NONE);
        EXPECT_EQ(status(VRX_ERR_NONE).paused, 1);
        // Pausing clears the whole control register, and resuming must write back the value of
        // that kind of operation: 0x82 for A/D, 0x08 for D/A. A fixed value would restart the
        // wrong kind.
        EXPECT_EQ(model->registers().stored(9), 0);
        ASSERT_TRUE(model->runFor(10'000));
        EXPECT_EQ(total(), 10u) << "paused";
        ASSERT_EQ(vrxResumeOp(h), VRX_ERR_NONE);
        EXPECT_EQ(status(VRX_ERR_NONE).paused, 0);
        EXPECT_EQ(model->registers().stored(9), c.running);
        ASSERT_TRUE(model->runFor(10'000));
        EXPECT_EQ(total(), 20u) << "resumed";
        ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    }
    EXPECT_EQ(vrxPauseOp(h), VRX_ERR_NO_INT_OP);
}

// Calls of other kinds while an externally triggered operation waits: the
// counters (behind a page switch), the EEPROM (page 1), the digital port, the
// D/A outputs and the status leave its control as the start wrote it.
TEST_F(KtbAt, CallsWhileATriggeredOperationWaitsLeaveItsControl) {
    uint8_t value = 0;
    std::vector<NamedCall> calls = callsBesideAnOperation();
    // This read leaves page 1 selected, which changes bit 7 of register 10. The control checks
    // below therefore compare that register under the mask 0x7F and ignore the page bit.
    calls.push_back({"EEPROM read", [&] { return vrxGetEEPROM(h, 70, &value); }});
    {
        SCOPED_TRACE("A/D FIFO scan");
        VRXINTOPPARAMS p = scanOf(1024, true);
        p.external_trigger = 1;
        ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
        std::vector<NamedCall> withDA = calls;
        withDA.push_back({"D/A output", [&] { return vrxDAConvert(h, 1, 0x800); }});
        // FIFO 0x20, scan 0x10, external trigger 0x04 (the page bit aside); A/D interrupts from the pacer.
        expectCallsLeaveTheHeldOperation({{10, 0x34, 0x7F}, {9, 0x82}}, withDA, [&] {
            ASSERT_TRUE(model->externalTrigger());
            ASSERT_TRUE(model->pace(1024 / 4));
            EXPECT_EQ(total(), 1024u);
            for (size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], codeOfChannel(i % 4)) << "sample " << i;
        });
    }
    // A D/A operation uses neither FIFO nor scan, so of the option bits only the external trigger,
    // 0x04, is expected.
    expectCallsLeaveAHeldDAScan({{10, 0x04, 0x7F}, {9, 0x08}}, calls);
}

TEST_F(KtbAt, CounterLoadsKeepTheTopBit) { expectCounterLoadsKeepTheTopBit(); }

TEST_F(KtbAt, DAStartsCheckTheirParametersInOrder) { expectDAStartChecksInOrder(2); }

TEST_F(KtbAt, TheCascadeRunsAtTheProgrammedRate) { expectRates(); }

TEST_F(KtbAt, ClockSourceAndTriggerOptionsDecideWhatPacesTheConverter) { expectEveryClockAndTriggerInput(); }

TEST_F(KtbAt, AHighChannelBelowTheLowOneIsRefused) { expectChannelOrderRefused(); }

TEST_F(KtbAt, DAScanInterruptsWriteBothChannels) { expectDAScanOnTwoChannels(); }

// Counts the calls of the user's function. It lives as long as the program, so its value carries
// over between uses, and it is atomic so that counting and reading may happen on different
// threads.
std::atomic<int> userCalls{0};
void countCalls(void *) { userCalls.fetch_add(1); }

TEST_F(KtbAt, UserInterruptsRunFromTheClockSourceOfTheirOwnBlock) {
    // The limits are those of the other paced starts: just above 100 kHz, and 1.5 Hz, which would
    // need a divisor of 66,667. NaN must be refused as well, since it fails no ordinary comparison
    // against a limit.
    for (float rate : {100'000.5f, 1.5f, std::nanf("")}) {
        VRXUSERINTPARAMS user{0, 0, 0, rate, 0};
        EXPECT_EQ(vrxUserInt(h, &user, countCalls), VRX_ERR_PARAM) << rate;
        EXPECT_EQ(lastErrorMessage(), "INVALID HERTZ SPECIFIED");
    }
    expectUserInterruptsFollowTheirClockSource(countCalls, userCalls);
}

TEST_F(KtbAt, RatesAreTakenUpToTheirEdges) {
    // One set of edges serves both checks, which ties the user interrupts to the same limits as
    // the A/D and D/A starts.
    const RateEdges edges{1.5260f, 1.5259f, 100'000.0f, std::nextafter(100'000.0f, 1e6f)};
    expectStartRateEdges(edges);
    expectUserRateEdges(edges, countCalls);
}

// --- KTBAT calibration -------------------------------------------------------------------------

// Trim 0 moves the offset of bipolar modes, trim 1 that of unipolar ones (a
// higher value raises the reading); trims 2 and 3 the gain (a higher value
// lowers it). The ideal trims are none of them mid-scale.
constexpr uint8_t kIdealBipolarOffset = 140;
// A trim of 128 is neutral. Ten steps below it, at 0.002 each, raise the gain by 0.02.
constexpr uint8_t kIdealCoarseGain = 118;
constexpr double kOffsetError = -0.024;  // 12 steps of trim 0, 8 of trim 1 (whose modes verify it)
constexpr double kGainError = (kIdealCoarseGain - 128) * 0.002 + 5 * 0.0001;
// The reference inputs by number, in volts. The mode table of the verification test refers to them
// by this index: number 4 is the 0 V that bipolar offsets are measured against.
const std::vector<double> kReferences = {4.5, 2.25, 1.125, 0.5625, 0.0, 0.29};

class KtbAtCalibration : public vrx::testing::KtbBoardFixture<KtbAtModel> {
protected:
    // Gives the converter known errors and the trims that can cancel them. The reference voltages
    // go to the model as the real inputs and through the library into the EEPROM, and both must
    // agree, or the calibration would aim at the wrong codes.
    void SetUp() override {
        KtbBoardFixture::SetUp();
        open(VRX_KTBAT, kFpga);
        auto &analog = model->analog();
        analog.setErrors(kOffsetError, kGainError);
        analog.trimWith(&model->trims(), {{0, TrimEffect::Offset, -0.002, TrimEffect::BipolarModes},
                                          {1, TrimEffect::Offset, -0.003, TrimEffect::UnipolarModes},
                                          {2, TrimEffect::Gain, 0.002},
                                          {3, TrimEffect::Gain, 0.0001}});
        model->setReferences(kReferences);
        std::vector<double> volts = kReferences;
        ASSERT_EQ(vrxSetReferenceVoltages(h, volts.data()), VRX_ERR_NONE);
    }

    // Each mode keeps four trims in a row from address 64: mode 9 starts at 64 + 36 = 100, and the
    // twelve modes end at 111.
    uint8_t storedTrim(uint8_t mode, uint8_t i) const { return model->eeprom().at(64 + 4 * mode + i); }
};

TEST_F(KtbAtCalibration, CalibratesEveryModeToWithinACode) {
    VRXADCALPARAMS block{};
    // 0xFF asks for all twelve modes in one call, and the loop below checks each of them.
    block.mode = 0xFF;
    block.load_mode = 9;
    ASSERT_EQ(vrxADAutoCal(h, &block), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_FALSE(model->calMux());
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(+block.references[i], kReferences[i], 1e-9);
    for (uint8_t mode = 0; mode < 12; ++mode) {
        SCOPED_TRACE(testing::Message() << "mode " << int(mode));
        const bool unipolar = mode >= 4 && mode <= 7;
        // Trim 1 has no effect in bipolar modes, so it must stay at its middle value there. The
        // fine gain trim is not pinned; like the unipolar modes as a whole, it is covered by the
        // verification, which must find no more than one code of error.
        if (!unipolar) {
            EXPECT_EQ(storedTrim(mode, 0), kIdealBipolarOffset);
            EXPECT_EQ(storedTrim(mode, 1), 128);
            EXPECT_EQ(storedTrim(mode, 2), kIdealCoarseGain);
        }
        VRXADCALPARAMS check{};
        check.mode = mode;
        ASSERT_EQ(vrxADCalVerify(h, &check), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_LE(std::fabs(+check.offset_error), 1.0f);
        EXPECT_LE(std::fabs(+check.gain_error), 1.0f);
    }
    EXPECT_FALSE(model->calMux());
}

TEST_F(KtbAtCalibration, VerificationReportsTheUncalibratedErrorsInCodes) {
    // Mid-scale trims leave the model's errors as they are; the targets are
    // 12-bit codes: offset binary around 2048 for a bipolar mode, from 0 for a unipolar one.
    struct Case {
        // highVolts is the upper end of the mode's input range. The last two fields are indexes
        // into kReferences for the inputs on which offset and gain are measured.
        uint8_t mode;
        double highVolts;
        bool unipolar;
        uint8_t offsetReference, gainReference;
    };
    // Every row of the board's mode table.
    const Case cases[] = {
        {0, 5, false, 4, 0},    {1, 2.5, false, 4, 1}, {2, 1.25, false, 4, 2}, {3, 0.625, false, 4, 3},
        {4, 10, true, 0, 0},    {5, 5, true, 1, 0},    {6, 2.5, true, 2, 1},   {7, 1.25, true, 3, 2},
        {8, 10, false, 4, 0},   {9, 5, false, 4, 0},   {10, 2.5, false, 4, 1}, {11, 1.25, false, 4, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode));
        // The trims go straight into the EEPROM at the mode's four addresses, from where the
        // verification takes them.
        for (uint8_t i = 0; i < 4; ++i) model->eeprom().set(64 + 4 * c.mode + i, 128);
        // Words an earlier operation left behind are not part of the average.
        for (int i = 0; i < 200; ++i) model->fifo().push(0xFFF0);
        // Works out the expected error apart from the library. Mode 0 with the 0 V reference reads
        // (0 - 0.024) * 0.9805 = -0.0235 V, or -10 codes after rounding, so code 2038 against the
        // target 2048. Codes are rounded while targets are cut off, and a change to either would
        // shift results by up to a code.
        auto error = [&](uint8_t reference) {
            const double volts = kReferences[reference];
            // Gain code g amplifies 2^g times into the converter's 10 V unipolar,
            // 5 V or 10 V bipolar span.
            const double reading = (volts * (1 << (c.mode & 3)) + kOffsetError) * (1 + kGainError);
            const double span = c.unipolar || c.mode >= 8 ? 10 : 5;
            const double code = c.unipolar ? std::round(reading / span * 4096) : 2048 + std::round(reading / span * 2048);
            const double target = c.unipolar ? std::trunc(volts / c.highVolts * 4096) : std::trunc((volts + c.highVolts) / c.highVolts * 2048);
            return code - target;
        };
        VRXADCALPARAMS block{};
        block.mode = c.mode;
        // Empties the trace so that the writes to register 1 collected below belong to this
        // verification alone.
        model->trace().clear();
        ASSERT_EQ(vrxADCalVerify(h, &block), VRX_ERR_NONE) << lastErrorMessage();
        const std::vector<uint16_t> resets = model->trace().writesTo(1);
        // Needed beside the next check, because all_of is also true for an empty list.
        EXPECT_FALSE(resets.empty());
        EXPECT_TRUE(std::all_of(resets.begin(), resets.end(), [](uint16_t v) { return v == 0x80; }))
            << "each mean starts with the averaging reset";
        EXPECT_NEAR(+block.offset_error, error(c.offsetReference), 1.0);
        EXPECT_NEAR(+block.gain_error, error(c.gainReference), 1.0);
        EXPECT_FALSE(model->calMux());
    }
}

TEST_F(KtbAtCalibration, LoadsTheTrimsOfTheLoadModeWhenItWasCalibrated) {
    // Plants 10 to 13 in the four addresses of mode 8, from 96 on. These lie far from the values a
    // calibration ends on, so finding one of them in a trim DAC could only mean that mode 8 was
    // loaded.
    for (uint8_t i = 0; i < 4; ++i) model->eeprom().set(64 + 4 * 8 + i, 10 + i);
    VRXADCALPARAMS block{};
    block.mode = 9;
    block.load_mode = 8;
    ASSERT_EQ(vrxADAutoCal(h, &block), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(storedTrim(9, 0), kIdealBipolarOffset);
    for (uint8_t i = 0; i < 4; ++i) EXPECT_NE(model->trims().value(i), 10 + i) << "mode 8 was not calibrated";
    // Now the load mode is the one being calibrated, so the live trims must match what was stored
    // for mode 9.
    block.load_mode = 9;
    ASSERT_EQ(vrxADAutoCal(h, &block), VRX_ERR_NONE);
    for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(model->trims().value(i), storedTrim(9, i));
}

TEST_F(KtbAtCalibration, AnOffsetBeyondTheTrimsFailsAndKeepsThePreviousTrims) {
    // Trim 0 moves the reading at most 0.256 V.
    expectUnconvergedCalibrationKeepsTrims(1.0, kGainError);
}

TEST_F(KtbAtCalibration, ModesAboveElevenAreRefused) {
    VRXADCALPARAMS block{};
    block.mode = 12;
    EXPECT_EQ(vrxADAutoCal(h, &block), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID ADMODE SPECIFIED");
    EXPECT_EQ(vrxADCalVerify(h, &block), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID AD MODE SPECIFIED");
}

// D/A channel c loops back to A/D channel 6 + c. Trim 7 sets the programmable
// full scale of both outputs, 4 + c the gain of output c, 6 their offset.
struct DAChannel {
    // The output's own gain error as a fraction. On the fixed range a trim step is worth 0.002, so
    // 0.02 takes ten steps down, to 118, and -0.01 takes five steps up, to 133.
    double fineGain;
    uint8_t idealGainTrim;
};

// Fixture for the D/A side. Its set-up only opens the board; each test describes the outputs
// through board() before it calibrates or verifies.
class KtbAtDACalibration : public vrx::testing::KtbBoardFixture<KtbAtModel> {
protected:
    void SetUp() override {
        KtbBoardFixture::SetUp();
        open(VRX_KTBAT, kFpga);
    }

    // Sets the range, polarity and errors of both outputs. Trims 4 to 7 go back to 128 first,
    // because an earlier case in the same test has moved them. The EEPROM is not reset. Trim 7
    // acts on the outputs only when the range is programmable.
    void board(bool programmable, bool unipolar, const DAChannel (&channels)[2]) {
        for (uint8_t trim = 4; trim < 8; ++trim) model->trims().set(trim, 128);
        for (int c = 0; c < 2; ++c) {
            auto &da = model->daConverter(c);
            da.setRange(programmable ? 10.0 : 5.0, unipolar);
            const double coarse = programmable ? kCoarse : 0.0;
            da.errors().setErrors(kDAOffset, coarse + channels[c].fineGain);
            std::vector<TrimEffect> effects = {{6, TrimEffect::Offset, -0.005},
                                               {static_cast<size_t>(4 + c), TrimEffect::Gain, programmable ? -0.0005 : -0.002}};
            if (programmable) effects.push_back({7, TrimEffect::Gain, -0.01});
            da.errors().trimWith(&model->trims(), effects);
        }
    }

    // An extra gain error for the programmable range alone. At zero, both ranges carry just the
    // error given for the channel.
    static constexpr double kCoarse = 0.0;
    static constexpr double kDAOffset = 0.04;    // trim 6 at 120
};

TEST_F(KtbAtDACalibration, FindsEachOutputsRangeAndPolarityAndTrimsIt) {
    struct Case {
        bool programmable;
        bool unipolar;
        DAChannel channels[2];
    };
    const Case cases[] = {
        {true, false, {{-0.004, 135}, {0.003, 121}}},
        {true, true, {{-0.004, 135}, {0.003, 121}}},
        {false, false, {{0.02, 118}, {-0.01, 133}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.programmable ? "programmable" : "fixed") << (c.unipolar ? " unipolar" : " bipolar"));
        board(c.programmable, c.unipolar, c.channels);
        // A programmable range trimmed to 9 V: no output reaches the converter's
        // full scale, where every reading would look alike.
        VRXDACALPARAMS block{};
        block.full_scale = 9.0;
        ASSERT_EQ(vrxDAAutoCal(h, &block), VRX_ERR_NONE) << lastErrorMessage();
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(block.channel[ch][0], c.unipolar ? 1u : 0u) << "unipolar flag of channel " << ch;
            EXPECT_EQ(block.channel[ch][1], c.programmable ? 1u : 0u) << "programmable flag of channel " << ch;
            // A fine step is worth about one code: a neighbour may read as close.
            EXPECT_NEAR(model->trims().value(4 + ch), c.channels[ch].idealGainTrim, 1) << "channel " << ch;
            // The gain trim has to end up both in the trim DAC and in the EEPROM, at the address
            // with the same number as the trim.
            EXPECT_EQ(model->eeprom().at(4 + ch), model->trims().value(4 + ch)) << "channel " << ch;
        }
        EXPECT_EQ(model->trims().value(6), 120);
        if (c.programmable) {
            // A step of trim 7 is worth 0.01, so cutting 10 V to 9 V, a tenth, takes ten steps
            // down from 128.
            EXPECT_EQ(model->trims().value(7), 118) << "the full scale cut to 9 V";
        }
        EXPECT_FALSE(model->calMux());

        // The verification gets the calibration's own block, with the range and polarity flags it
        // found. A copy is used because the results are written into it.
        VRXDACALPARAMS check = block;
        ASSERT_EQ(vrxDACalVerify(h, &check), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_LE(+check.offset_error, 1.0f);
        EXPECT_LE(+check.gain_error, 1.0f);
    }
}

TEST_F(KtbAtDACalibration, VerificationAddsUpEachOutputsErrors) {
    // Uncalibrated bipolar outputs on the fixed range: 0.04 V of offset reads
    // 8 codes at the middle code; the gain errors at code 4092 read 2 and 10 codes more.
    board(false, false, {{0.0, 128}, {-0.008, 128}});
    VRXDACALPARAMS check{};
    check.full_scale = 10.0;
    ASSERT_EQ(vrxDACalVerify(h, &check), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_NEAR(+check.offset_error, 8.0, 0.6) << "the mean of both outputs' offsets";
    // The voltage of code 4092 on the ±5 V range: 2044 codes above the middle, 4.99 V. The
    // converter reads 204.8 codes for a volt.
    const double top = 2044.0 / 2048 * 5;
    const double gain0 = 0.04 * 204.8;
    // At the top code, output 1 loses 39.9 mV through its gain and gains 40 mV from the offset,
    // which leaves almost nothing, while output 0 shows the full 8.2 codes. The reported error is
    // the mean of the two magnitudes, about 4.1 codes.
    const double gain1 = std::fabs((top * -0.008 + 0.04) * 204.8);
    EXPECT_NEAR(+check.gain_error, (gain0 + gain1) / 2, 0.6);
}

TEST_F(KtbAtDACalibration, VerificationReportsWhatItMeasuredWhole) {
    // Output 0 reads 40 mV (8.2 codes) low at the middle and at the top code;
    // output 1 is far off in gain, so any share of it shows.
    constexpr double kOutput0Codes = 0.04 * 204.8;
    struct Case {
        const char *what;
        uint32_t programmable;  // both outputs share the full-scale trim: output 0 is measured for both
        uint32_t skipGain1;
        double offset;
        double gain;
    };
    // About 0.2 V or 41 codes at the top code, five times the error of output 0. With both outputs
    // measured the mean is (8.2 + 40.9) / 2 = 24.5, which no other row comes near.
    const double gain1 = std::fabs((2044.0 / 2048 * 5 * -0.04) * 204.8);
    const Case cases[] = {
        {"both programmable", 1, 0, kOutput0Codes, kOutput0Codes},
        {"fixed, gain of output 1 skipped", 0, 1, kOutput0Codes / 2, kOutput0Codes},
        {"fixed", 0, 0, kOutput0Codes / 2, (kOutput0Codes + gain1) / 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        board(c.programmable != 0, false, {{0.0, 128}, {-0.04, 128}});
        // These override the errors that board() has just set, so they must follow it. Output 0
        // then has only an offset and output 1 only a gain error, which makes each one's share in
        // the result visible.
        model->daConverter(0).errors().setErrors(-0.04, 0.0);
        model->daConverter(1).errors().setErrors(0.0, -0.04);
        VRXDACALPARAMS check{};
        check.full_scale = 10.0;
        // No calibration has run, so the test fills in the flags itself: the second entry marks a
        // programmable range and the third skips that output's gain. With the gain of output 1
        // skipped, its offset still counts in the mean.
        check.channel[0][1] = check.channel[1][1] = c.programmable;
        check.channel[1][2] = c.skipGain1;
        ASSERT_EQ(vrxDACalVerify(h, &check), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_NEAR(+check.offset_error, c.offset, 0.6);
        EXPECT_NEAR(+check.gain_error, c.gain, 0.6);
        EXPECT_FALSE(model->calMux());
    }
}

TEST_F(KtbAtDACalibration, ASkippedOutputKeepsItsGainTrimAndFlags) {
    for (int skipped = 0; skipped < 2; ++skipped) {
        SCOPED_TRACE(testing::Message() << "output " << skipped << " skipped");
        // Both outputs are unipolar, so a flag still at 0 for the skipped one shows that its
        // polarity was never determined, while the other must report 1.
        board(false, true, {{0.02, 118}, {-0.01, 133}});
        VRXDACALPARAMS block{};
        block.full_scale = 9.0;
        block.channel[skipped][2] = 1;
        ASSERT_EQ(vrxDAAutoCal(h, &block), VRX_ERR_NONE) << lastErrorMessage();
        const int other = 1 - skipped;
        EXPECT_EQ(model->trims().value(4 + skipped), 128);
        EXPECT_EQ(model->eeprom().at(4 + skipped), 128);
        EXPECT_EQ(block.channel[skipped][0], 0u) << "not looked at";
        EXPECT_NEAR(model->trims().value(4 + other), other == 0 ? 118 : 133, 1);
        EXPECT_EQ(block.channel[other][0], 1u) << "unipolar";
    }
}

TEST_F(KtbAtDACalibration, ARangeAboveTenVoltsIsRefusedBeforeAnythingIsWritten) {
    // Plants 104 to 107 in the EEPROM and 99 in trim 7, values other than the neutral 128, so that
    // even a reset to the middle before the range check would be noticed.
    for (uint8_t address = 4; address < 8; ++address) model->eeprom().set(address, 100 + address);
    model->trims().set(7, 99);
    VRXDACALPARAMS block{};
    block.full_scale = 10.5;
    EXPECT_EQ(vrxDAAutoCal(h, &block), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID DARANGE SPECIFIED");
    for (uint8_t address = 4; address < 8; ++address) EXPECT_EQ(model->eeprom().at(address), 100 + address);
    EXPECT_EQ(model->trims().value(7), 99);
    EXPECT_FALSE(model->calMux());
}

}  // namespace
