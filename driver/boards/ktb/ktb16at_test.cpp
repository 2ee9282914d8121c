// The KTB16AT and KTB16 modules through the library's exports, against the
// boards' register-level models.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "sim/testing/ktb_fixture.h"

namespace {

using vrx::sim::Ktb16AtModel;
using vrx::sim::Ktb16Model;
using vrx::testing::kKtbBase;
using vrx::testing::kKtbIrq;
using vrx::testing::kNewFpga;
using vrx::testing::kOldFpga;
using vrx::testing::lastErrorCode;
using vrx::testing::lastErrorMessage;
using vrx::testing::openBoard;

// --- Which module serves which board ------------------------------------------------

enum class Actual { KTB16AT, KTB16, None };

// Opens no board by itself: each test places its own model first, because the type of board found
// there is what varies.
class BoardProbe : public vrx::testing::LibraryFixture {};

// Runs one opening per row and then finds out which module got the board by calling two functions
// that only one of the modules supports. A row where the configured type and the actual board
// differ exercises the hand-over from one module to the other.
TEST_F(BoardProbe, ConfiguredTypeByActualBoardByBaseAndLevel) {
    struct Case {
        uint8_t configured;
        Actual actual;
        uint16_t base;
        uint8_t irq;
        uint8_t result;
        // Compared only when the opening is refused; accepted rows leave it empty and it is not
        // looked at.
        const char *message;
        uint8_t servedAs;  // type whose module serves the board
    };
    constexpr const char *kBase = "INVALID BASE ADDRESS SPECIFIED";
    constexpr const char *kIrq = "INVALID IRQ LEVEL SPECIFIED";
    constexpr const char *kHardware = "HARDWARE FAILURE";
    // The rows pin these limits. A KTB16AT opened as such takes bases 0x220 to 0x400 and levels 3
    // to 7. Opened as a KTB16, the same board stops at 0x3C0 but also takes levels 9, 12, 14 and
    // 15. A KTB16 takes 0x100 to 0x3C0 and levels 2 to 7; opened as a KTB16AT, its base must start
    // at 0x220, while level 2 is still accepted.
    const Case cases[] = {
        {VRX_KTB16AT, Actual::KTB16AT, 0x300, 5, VRX_ERR_NONE, "", VRX_KTB16AT},
        {VRX_KTB16AT, Actual::KTB16, 0x300, 5, VRX_ERR_NONE, "", VRX_KTB16},
        {VRX_KTB16, Actual::KTB16AT, 0x300, 5, VRX_ERR_NONE, "", VRX_KTB16AT},
        {VRX_KTB16, Actual::KTB16, 0x300, 5, VRX_ERR_NONE, "", VRX_KTB16},
        {VRX_KTB16, Actual::KTB16, 0x100, 2, VRX_ERR_NONE, "", VRX_KTB16},
        {VRX_KTB16, Actual::KTB16AT, 0x100, 5, VRX_ERR_PARAM, kBase, 0},
        {VRX_KTB16AT, Actual::KTB16AT, 0x210, 5, VRX_ERR_PARAM, kBase, 0},
        {VRX_KTB16AT, Actual::KTB16AT, 0x400, 7, VRX_ERR_NONE, "", VRX_KTB16AT},
        {VRX_KTB16AT, Actual::KTB16, 0x3D0, 5, VRX_ERR_PARAM, kBase, 0},
        {VRX_KTB16AT, Actual::KTB16AT, 0x300, 2, VRX_ERR_PARAM, kIrq, 0},
        {VRX_KTB16AT, Actual::KTB16, 0x300, 2, VRX_ERR_NONE, "", VRX_KTB16},
        {VRX_KTB16AT, Actual::KTB16AT, 0x300, 9, VRX_ERR_PARAM, kIrq, 0},
        {VRX_KTB16, Actual::KTB16AT, 0x300, 9, VRX_ERR_NONE, "", VRX_KTB16AT},
        {VRX_KTB16, Actual::KTB16AT, 0x300, 8, VRX_ERR_PARAM, kIrq, 0},
        {VRX_KTB16, Actual::KTB16AT, 0x300, 13, VRX_ERR_PARAM, kIrq, 0},
        {VRX_KTB16, Actual::KTB16AT, 0x300, 15, VRX_ERR_NONE, "", VRX_KTB16AT},
        {VRX_KTB16, Actual::KTB16AT, 0x300, 2, VRX_ERR_PARAM, kIrq, 0},
        {VRX_KTB16, Actual::KTB16, 0x300, 8, VRX_ERR_PARAM, kIrq, 0},
        {VRX_KTB16AT, Actual::None, 0x300, 5, VRX_ERR_HARDWARE, kHardware, 0},
        {VRX_KTB16, Actual::None, 0x300, 5, VRX_ERR_HARDWARE, kHardware, 0},
        // Each limit at its edge and one past it, on each module's own test and on the hand-over's.
        {VRX_KTB16, Actual::KTB16, 0x0FF, 5, VRX_ERR_PARAM, kBase, 0},
        {VRX_KTB16, Actual::KTB16, 0x3C0, 7, VRX_ERR_NONE, "", VRX_KTB16},
        {VRX_KTB16, Actual::KTB16, 0x3C1, 5, VRX_ERR_PARAM, kBase, 0},
        {VRX_KTB16, Actual::KTB16, 0x300, 1, VRX_ERR_PARAM, kIrq, 0},
        {VRX_KTB16, Actual::KTB16AT, 0x220, 3, VRX_ERR_NONE, "", VRX_KTB16AT},
        {VRX_KTB16, Actual::KTB16AT, 0x21F, 5, VRX_ERR_PARAM, kBase, 0},
        {VRX_KTB16, Actual::KTB16AT, 0x3C0, 7, VRX_ERR_NONE, "", VRX_KTB16AT},
        {VRX_KTB16, Actual::KTB16AT, 0x3C1, 5, VRX_ERR_PARAM, kBase, 0},
        {VRX_KTB16, Actual::KTB16AT, 0x300, 12, VRX_ERR_NONE, "", VRX_KTB16AT},
        {VRX_KTB16, Actual::KTB16AT, 0x300, 14, VRX_ERR_NONE, "", VRX_KTB16AT},
        {VRX_KTB16, Actual::KTB16AT, 0x300, 16, VRX_ERR_PARAM, kIrq, 0},
        {VRX_KTB16AT, Actual::KTB16AT, 0x220, 3, VRX_ERR_NONE, "", VRX_KTB16AT},
        {VRX_KTB16AT, Actual::KTB16AT, 0x21F, 5, VRX_ERR_PARAM, kBase, 0},
        {VRX_KTB16AT, Actual::KTB16AT, 0x401, 5, VRX_ERR_PARAM, kBase, 0},
        {VRX_KTB16AT, Actual::KTB16AT, 0x300, 1, VRX_ERR_PARAM, kIrq, 0},
        {VRX_KTB16AT, Actual::KTB16AT, 0x300, 8, VRX_ERR_PARAM, kIrq, 0},
        {VRX_KTB16AT, Actual::KTB16, 0x220, 7, VRX_ERR_NONE, "", VRX_KTB16},
        {VRX_KTB16AT, Actual::KTB16, 0x21F, 5, VRX_ERR_PARAM, kBase, 0},
        {VRX_KTB16AT, Actual::KTB16, 0x3C0, 5, VRX_ERR_NONE, "", VRX_KTB16},
        {VRX_KTB16AT, Actual::KTB16, 0x3C1, 5, VRX_ERR_PARAM, kBase, 0},
    };
    standIn().clock().useTestTime();
    for (const Case &c : cases) {
        // The casts to int make the uint8_t fields print as numbers instead of characters, and
        // std::dec ends the hexadecimal output so that the level reads in decimal.
        SCOPED_TRACE(testing::Message() << "configured " << int(c.configured) << ", actual " << int(c.actual)
                                        << ", base 0x" << std::hex << c.base << std::dec << ", irq " << int(c.irq));
        // Declared inside the loop so that a row's model is gone before the next row places
        // another one, often at the same base. At most one of the two is set; with Actual::None
        // both stay null and the opening has to end in a hardware failure.
        std::unique_ptr<Ktb16AtModel> at;
        std::unique_ptr<Ktb16Model> old;
        if (c.actual == Actual::KTB16AT) {
            at = std::make_unique<Ktb16AtModel>(c.base, c.irq, kNewFpga);
            at->overflowFifo();  // left from before the board was opened
        }
        // The KTB16 model takes no FPGA revision, as that board has none to report.
        if (c.actual == Actual::KTB16) old = std::make_unique<Ktb16Model>(c.base, c.irq);

        // Starts at a value no row expects, so the check for 0 below proves that the call wrote
        // the handle, even when it refused the board.
        uint16_t h = 0xFFFF;
        ASSERT_EQ(openBoard(c.configured, c.base, c.irq, &h), c.result) << lastErrorMessage();
        EXPECT_EQ(h, 0) << "the handle of the slot it reserved";
        // The handle is 0 for a refused board as well, so the result code alone tells the two
        // apart. The rest of the loop body needs an open board and is skipped.
        if (c.result != VRX_ERR_NONE) {
            EXPECT_EQ(lastErrorMessage(), c.message);
            EXPECT_TRUE(standIn().cards().empty()) << "a refused board is released";
            continue;
        }
        // Only the KTB16AT module keeps an FPGA revision; only the KTB16 one sets the D/A polarity.
        uint16_t revision = 0;
        // Follows the module that ended up serving the board, not the configured type. For a
        // KTB16AT configured as a KTB16 it is true, so the KTB16AT answers are expected.
        const bool at16 = c.servedAs == VRX_KTB16AT;
        EXPECT_EQ(vrxGetFPGARev(h, &revision), at16 ? VRX_ERR_NONE : VRX_ERR_SW_UNSUPPORTED);
        // On a KTB16 the call fails and still stores 0xFFFF; the variable starts at 0, so the
        // value must come from the call.
        EXPECT_EQ(revision, at16 ? kNewFpga : 0xFFFF);
        EXPECT_EQ(vrxDASetPolarity(h, 1), at16 ? VRX_ERR_SW_UNSUPPORTED : VRX_ERR_NONE);
        // Null for a KTB16, whose model has no FIFO overflow to look at.
        if (at) {
            // Whichever module opened it, the KTB16AT's own set-up ran.
            EXPECT_FALSE(at->fifo().overflowed()) << "the FIFO was reset";
            EXPECT_EQ(at->registers().stored(10) & 0x40, 0) << "page 0 selected";
        }
        // Has to come before the model goes out of scope, and it gives the slot back: the next row
        // expects handle 0 again.
        EXPECT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
        EXPECT_TRUE(standIn().cards().empty());
    }
}

// What each module writes to the FIFO and mode control (offset 10) and the
// analog configuration (offset 11) as it takes a board over, whichever model
// it turns out to be. A KTB16AT left with its trigger bits set (offset 10
// bits 0-2, read back through offset 11 bits 5-7) and A/D mode 0x0B.
TEST_F(BoardProbe, EachModuleSetsUpTheControlOfTheBoardItTakesOver) {
    // Both lists are compared as whole sequences, so one extra, missing or reordered write during
    // the opening fails the row.
    struct Case {
        uint8_t configured;
        Actual actual;
        std::vector<uint16_t> control;  // writes to offset 10
        std::vector<uint16_t> analog;   // writes to offset 11
    };
    // In the first row 0x45 is the restored 0x05 with the page bit 0x40 added, and the second 0x05
    // goes back to page 0. In the second row the same three writes carry the settling flag: 0x85,
    // 0xC5, 0x85. The 0x80, 0x00 pair at the end of both is the FIFO reset, which the KTB16 rows
    // do not have.
    const Case cases[] = {
        // The probe, the trigger bits put back, the revision read on page 1, then
        // the FIFO reset of the hand-over. The KTB16 module probes offset 11
        // first, so the input still settles (bit 7) when it reads offset 10.
        {VRX_KTB16AT, Actual::KTB16AT, {0x1F, 0x05, 0x45, 0x05, 0x80, 0x00}, {0x0A, 0x05}},
        {VRX_KTB16, Actual::KTB16AT, {0x1F, 0x85, 0xC5, 0x85, 0x80, 0x00}, {0x0A, 0x0B}},
        // A KTB16 keeps no trigger bits in its analog configuration.
        {VRX_KTB16AT, Actual::KTB16, {0x1F, 0x00}, {0x0A, 0x0B}},
        {VRX_KTB16, Actual::KTB16, {0x1F, 0x00}, {0x0A, 0x0B}},
    };
    standIn().clock().useTestTime();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "configured " << int(c.configured) << ", actual " << int(c.actual));
        // Held by the common base type, so the preparation and the checks below are written once
        // for both boards.
        std::unique_ptr<vrx::sim::KtbBoardModel> board;
        if (c.actual == Actual::KTB16AT)
            board = std::make_unique<Ktb16AtModel>(kKtbBase, kKtbIrq, kNewFpga);
        else
            board = std::make_unique<Ktb16Model>(kKtbBase, kKtbIrq);
        // Gives both models the same starting contents, so a difference between the rows comes
        // from the modules and the kind of board.
        board->registers().store(10, 0x05);
        board->registers().store(11, 0x0B);
        // Taken right before the opening, so that the lists below start with the first write the
        // opening makes.
        const size_t mark = board->trace().mark();
        uint16_t h = 0xFFFF;
        ASSERT_EQ(openBoard(c.configured, kKtbBase, kKtbIrq, &h), VRX_ERR_NONE) << lastErrorMessage();
        // Read while the board is still open, so writes made by vrxFreeBoard cannot get into the
        // lists.
        EXPECT_EQ(board->trace().writesTo(10, mark), c.control);
        EXPECT_EQ(board->trace().writesTo(11, mark), c.analog);
        EXPECT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    }
}

// --- KTB16AT synchronous operations -------------------------------------------------------

class Ktb16At : public vrx::testing::KtbBoardFixture<Ktb16AtModel> {
protected:
    // The base class's set-up has to run before open(). Each test then starts on an opened KTB16AT
    // with the newer FPGA revision; a test that needs another revision frees the board and opens
    // it again.
    void SetUp() override {
        KtbBoardFixture::SetUp();
        open(VRX_KTB16AT, kNewFpga);
    }
};

TEST_F(Ktb16At, ChannelsAreLimitedByTheInputJumper) { expectChannelsLimitedByTheInputJumper(); }

// Tries a set of modes on both FPGA revisions, then single fields that are out of range. The mode
// number is gain + 4 for unipolar + 8 for range 1: gain 3, range 0, bipolar is mode 3, which only
// the newer revision takes, and gain 3, range 1, unipolar is mode 15, likewise.
TEST_F(Ktb16At, ModesTheConverterCannotRunAreRefusedPerFpgaRevision) {
    struct Case {
        // The order here is gain, polarity, range, while settings() takes gain, range, polarity.
        // Keep that in mind when adding rows.
        uint8_t gain, polarity, range;
        bool oldOk, newOk;
    };
    const Case cases[] = {
        {0, 0, 0, true, true},   {3, 0, 0, false, true},  {0, 1, 0, false, false}, {3, 1, 0, false, false},
        {3, 0, 1, true, true},   {2, 1, 1, true, true},   {3, 1, 1, false, true},
    };
    for (uint8_t fpga : {kOldFpga, kNewFpga}) {
        // The board from the set-up, or from the previous pass, has to be freed before one with
        // another revision is opened.
        vrxFreeBoard(h);
        open(VRX_KTB16AT, fpga);
        for (const Case &c : cases) {
            const bool ok = fpga == kNewFpga ? c.newOk : c.oldOk;
            EXPECT_EQ(settings(0, c.gain, c.range, c.polarity), ok ? VRX_ERR_NONE : VRX_ERR_PARAM)
                << "fpga " << int(fpga) << " gain " << int(c.gain) << " polarity " << int(c.polarity) << " range "
                << int(c.range);
            // Accepted settings are not expected to leave a message, so the text is compared for
            // refusals only.
            if (!ok) {
                EXPECT_EQ(lastErrorMessage(), "INVALID INPUT RANGE AND RESOLUTION");
            }
        }
    }
    // Each row has one field just past its limit and the others valid, so the message must name
    // that field. Spelling out std::tuple in the first row settles the type for the other two.
    for (auto [gain, range, polarity, message] :
         {std::tuple{4, 0, 0, "INVALID GAIN SPECIFIED"}, {0, 2, 0, "INVALID RANGE SPECIFIED"},
          {0, 0, 2, "INVALID POLARITY SPECIFIED"}}) {
        // These run on the newer revision, the last one opened by the loop above.
        EXPECT_EQ(settings(0, gain, range, polarity), VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), message);
    }
}

// Revisions 38 and 39 lie on either side of the change, so a limit that is off by one shows up at
// once.
TEST_F(Ktb16At, TheSecondModeTableStartsAtRevision39) {
    // Bipolar 5 V at gain 8 (mode 3) exists only in the second table.
    for (auto [fpga, result] : {std::pair{uint8_t{38}, VRX_ERR_PARAM}, std::pair{uint8_t{39}, VRX_ERR_NONE}}) {
        vrxFreeBoard(h);
        // Dropped only after its board has been freed, and before open() is called with the next
        // revision.
        model.reset();
        open(VRX_KTB16AT, fpga);
        EXPECT_EQ(settings(0, 3, 0, 0), result) << "revision " << int(fpga);
    }
}

TEST_F(Ktb16At, TheScanIntervalOptionSetsBitFourOfTheConfiguration) {
    for (uint8_t interval : {0, 1}) {
        // Gain 1 on range 1, bipolar, is mode 1 + 8 = 9; the sixth field is the scan interval
        // option.
        VRXADSETTINGS s{0, 1, 1, 0, 0, interval, 0};
        ASSERT_EQ(vrxADSetSettings(h, &s), VRX_ERR_NONE) << lastErrorMessage();
        // The whole register is compared: 0x09 without the option and 0x19 with it, so the option
        // may not disturb the mode bits.
        EXPECT_EQ(model->registers().stored(11), 0x09 | (interval ? 0x10 : 0)) << "interval " << int(interval);
    }
}

// Opening restores offset 10 from what it read, its upper five bits as read
// (here the settling flag in bit 7) and the low three from their mirror in offset 11.
TEST_F(Ktb16At, OpeningRestoresTheControlBitsItRead) {
    // The fixture has already opened the board; it is freed so that a fresh opening can be
    // watched.
    ASSERT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    // Held on so that the module reads offset 10 with bit 7 set, whatever the timing of the
    // opening.
    model->settlingBit().stick(true);
    const size_t mark = model->trace().mark();
    ASSERT_EQ(openBoard(VRX_KTB16AT, kKtbBase, kKtbIrq, &h), VRX_ERR_NONE) << lastErrorMessage();
    model->settlingBit().unstick();
    const std::vector<uint16_t> writes = model->trace().writesTo(10, mark);
    // An assertion and not an expectation, since the next lines index the first two writes.
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[0], 0x1F) << "the probe";
    // The mask leaves out the low three bits, which come from offset 11 and are not what this test
    // is about.
    EXPECT_EQ(writes[1] & 0xF8, 0x80);
}

TEST_F(Ktb16At, SampleAndWrappingScanReadTheInputs) {
    // Channels 14, 15, 0 and 1 hold 1, 2, 3 and 4 V, so a scan in the right order gives rising
    // samples. Channel 13 has a negative voltage for the single sample.
    const double volts[16] = {3.0, 4.0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -2.5, 1.0, 2.0};
    for (size_t c = 0; c < 16; ++c) model->setInputVolts(c, volts[c]);
    ASSERT_EQ(settings(13, 0, 1, 0), VRX_ERR_NONE);  // ±10 V: 3276.8 codes per volt
    int16_t sample = 0;
    ASSERT_EQ(vrxADSample(h, &sample), VRX_ERR_NONE);
    // -2.5 V x 3276.8 codes per volt = -8192 exactly, so no rounding is involved.
    EXPECT_EQ(sample, -8192);

    // Two elements more than the scan needs, filled with a pattern, to show that nothing is
    // written past the fourth sample.
    std::vector<int16_t> samples(6, 0x5555);
    // The start lies above the end, so the scan goes on from channel 15 to channel 0: 16 - 14 + 1
    // + 1 = 4 samples.
    VRXADSCANPARAMS scan{14, 1, nullptr};
    ASSERT_EQ(vrxADScan(h, &scan, samples.data()), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(samples, (std::vector<int16_t>{3277, 6554, 9830, 13107, 0x5555, 0x5555})) << "channels 14, 15, 0, 1";
    // The block's own pointer is null too, so there is no buffer at all and the scan is refused.
    EXPECT_EQ(vrxADScan(h, &scan, nullptr), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID SAMPLE BUFFER POINTER");
}

TEST_F(Ktb16At, EveryChangeOfInputWaitsUntilTheInputHasSettled) {
    // Opposite voltages on channels 2 and 5, so that a sample taken from the previous input shows
    // by its sign.
    model->setInputVolts(2, 1.0);
    model->setInputVolts(5, -1.0);
    ASSERT_EQ(settings(2, 0, 1, 0), VRX_ERR_NONE);
    int16_t sample = 0;
    ASSERT_EQ(vrxADSample(h, &sample), VRX_ERR_NONE);
    EXPECT_EQ(sample, 3277) << "after new settings";
    ASSERT_EQ(vrxADSetChannel(h, 5, 5), VRX_ERR_NONE);
    ASSERT_EQ(vrxADSample(h, &sample), VRX_ERR_NONE);
    EXPECT_EQ(sample, -3277) << "after a new channel";
    std::vector<int16_t> samples(4, 0);
    // Channel 5 was sampled last, so starting at channel 2 changes the input once more. Channels 3
    // and 4 have no voltage set and read 0.
    VRXADSCANPARAMS scan{2, 5, nullptr};
    ASSERT_EQ(vrxADScan(h, &scan, samples.data()), VRX_ERR_NONE);
    EXPECT_EQ(samples, (std::vector<int16_t>{3277, 0, 0, -3277})) << "after a new scan range";
}

TEST_F(Ktb16At, NewSettingsEmptyTheFifo) {
    model->setInputVolts(0, 2.0);
    // Leaves old data in the FIFO before the settings are made; if it stayed there, the next
    // sample could return it instead of the 2 V on channel 0.
    model->overflowFifo();
    ASSERT_EQ(settings(0, 0, 1, 0), VRX_ERR_NONE);
    EXPECT_FALSE(model->fifo().overflowed());
    int16_t sample = 0;
    ASSERT_EQ(vrxADSample(h, &sample), VRX_ERR_NONE);
    EXPECT_EQ(sample, 6554) << "the sample, not what was left in the FIFO";
}

TEST_F(Ktb16At, UnipolarCodesAreSignedAroundTheMiddleOfTheRange) {
    model->setInputVolts(0, 0.0);
    model->setInputVolts(1, 5.0);
    // On 0 to 10 V, 65,536 codes span the range and the sample is the code less 32,768: 0 V gives
    // -32768 and 5 V gives 32768 - 32768 = 0.
    ASSERT_EQ(settings(0, 0, 1, 1), VRX_ERR_NONE);  // 0 to 10 V
    int16_t low = 0;
    ASSERT_EQ(vrxADSample(h, &low), VRX_ERR_NONE);
    EXPECT_EQ(low, -32768);
    ASSERT_EQ(vrxADSetChannel(h, 1, 1), VRX_ERR_NONE);
    int16_t mid = 0;
    ASSERT_EQ(vrxADSample(h, &mid), VRX_ERR_NONE);
    EXPECT_EQ(mid, 0);
}

TEST_F(Ktb16At, AConverterThatStaysBusyTimesOut) {
    // The conversion never appears to finish, so both the single sample and the scan must give up
    // with an error and not wait forever.
    model->busyBit().stick(true);
    int16_t sample = 0;
    EXPECT_EQ(vrxADSample(h, &sample), VRX_ERR_TIMEOUT);
    EXPECT_EQ(lastErrorMessage(), "OPERATION TIMED OUT");
    std::vector<int16_t> samples(4);
    VRXADSCANPARAMS scan{0, 3, nullptr};
    EXPECT_EQ(vrxADScan(h, &scan, samples.data()), VRX_ERR_TIMEOUT);
}

TEST_F(Ktb16At, SettingsWithTheCalibrationFlagLoadTheModesStoredTrims) {
    const uint8_t stored[4] = {11, 22, 33, 44};
    // Each mode has four trim bytes from location 64 on. For mode 9 they are at 64 + 4 x 9 = 100
    // up to 103.
    for (uint8_t i = 0; i < 4; ++i) model->eeprom().set(64 + 4 * 9 + i, stored[i]);
    // The last argument is the calibration flag; gain 1 on range 1 makes mode 1 + 8 = 9, the mode
    // whose trims were just stored.
    ASSERT_EQ(settings(0, 1, 1, 0, 1), VRX_ERR_NONE);  // mode 9
    for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(model->trims().value(i), stored[i]) << "trim " << int(i);
}

TEST_F(Ktb16At, DAOutputsChangeOnlyWithValidCodes) {
    // The code stays on output 2 and serves the scan below, which does not enable that channel.
    ASSERT_EQ(vrxDAConvert(h, 2, 0xABC), VRX_ERR_NONE);
    EXPECT_EQ(model->daOutput(2), 0xABC);
    EXPECT_EQ(vrxDAConvert(h, 1, 4096), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INALID OUTPUT CODE SPECIFIED");
    EXPECT_EQ(vrxDAConvert(h, 4, 1), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID CHANNEL SPECIFIED");

    // Only codes[1] is above 4095. A valid code follows it on channel 3, so the test shows that
    // the scan carries on after the bad one.
    uint32_t codes[4] = {100, 5000, 200, 300};
    VRXDASCAN scan{};
    scan.enable[0] = scan.enable[1] = scan.enable[3] = 1;
    scan.codes = codes;
    // The call reports the bad code although the other enabled channels have been updated, so an
    // error here does not mean that the outputs are unchanged.
    EXPECT_EQ(vrxDAConvertScan(h, &scan), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID DA CODE");
    EXPECT_EQ(model->daOutput(0), 100);
    EXPECT_EQ(model->daOutput(1), 0) << "the bad code is skipped";
    EXPECT_EQ(model->daOutput(2), 0xABC) << "a channel not enabled keeps its code";
    EXPECT_EQ(model->daOutput(3), 300);
}

TEST_F(Ktb16At, DACodesAreTakenUpTo4095) { expectDACodeEdges(4, "INALID OUTPUT CODE SPECIFIED"); }

TEST_F(Ktb16At, DigitalBitsOfTheOnePortAtOffsetThree) {
    model->setDigitalInput(0x80);
    // Port 5 must return the same bit as port 0, since the port number does not select anything on
    // this board.
    for (auto [port, bit, expected] : {std::tuple{0, 7, 1}, {5, 7, 1}, {0, 0, 0}}) {
        // Neither 0 nor 1, so a call that left the value alone would fail the comparison.
        uint8_t value = 0xEE;
        EXPECT_EQ(vrxDIOInputBit(h, static_cast<uint8_t>(port), static_cast<uint8_t>(bit), &value), VRX_ERR_NONE);
        EXPECT_EQ(value, expected) << "port " << port << " bit " << bit;
    }
    // 0x11 with bit 2 set becomes 0x15, and with bit 0 cleared 0x14. The bits that are not
    // addressed have to survive each change, and the port numbers 1 and 0 reach the same output.
    ASSERT_EQ(vrxDIOOutputByte(h, 0, 0x11), VRX_ERR_NONE);
    ASSERT_EQ(vrxDIOSetBit(h, 1, 2), VRX_ERR_NONE);
    EXPECT_EQ(model->digitalOutput(), 0x15);
    ASSERT_EQ(vrxDIOClearBit(h, 0, 0), VRX_ERR_NONE);
    EXPECT_EQ(model->digitalOutput(), 0x14);

    uint8_t value = 0;
    EXPECT_EQ(vrxDIOInputBit(h, 0, 8, &value), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID BIT SPECIFIED");
    EXPECT_EQ(vrxDIOOutputBit(h, 0, 8, 1), VRX_ERR_PARAM);
    EXPECT_EQ(model->digitalOutput(), 0x14) << "a refused bit writes nothing";
}

// Follows the counters from the rate call to a latched read and a direct load, comparing with the
// model's counters at each stage.
TEST_F(Ktb16At, PacerRateSplitsOverTheCounters) {
    ASSERT_EQ(vrxCounterSetRate(h, 1000.0f), VRX_ERR_NONE);
    EXPECT_EQ(model->counters().divisor(0), 100u);
    EXPECT_EQ(model->counters().divisor(1), 100u);
    EXPECT_EQ(model->counters().divisor(2), 100u);
    EXPECT_EQ(model->counters().mode(1), 2);

    EXPECT_EQ(vrxCounterSetRate(h, 0.5f), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID CLOCK RATE SPECIFIED");
    // A NaN compares false with both limits, so a range check has to be written in a way that
    // refuses it.
    EXPECT_EQ(vrxCounterSetRate(h, std::nanf("")), VRX_ERR_PARAM);

    VRXCOUNTERPARAMS read{};
    ASSERT_EQ(vrxCounterRead(h, &read), VRX_ERR_NONE);
    for (int i = 0; i < 3; ++i) {
        // The unary plus hands EXPECT_EQ, which takes its arguments by reference, a copy of the
        // value instead of the field in the block.
        EXPECT_EQ(+read.latched[i].value, model->counters().count(i)) << "counter " << i;
        // In an 8254 status byte the low six bits are the programmed mode. The mask drops the
        // output level and the null count flag, which change while the counter runs.
        EXPECT_EQ(read.latched[i].status & 0x3F, model->counters().status(i) & 0x3F) << "counter " << i;
    }
    // 0x30 is the control word for counter 0, low byte then high byte, mode 0. The count has its
    // top bit set, so a signed step in between would show.
    ASSERT_EQ(vrxCounterDirectSet(h, 0x30, 0x8765, 0), VRX_ERR_NONE);
    EXPECT_EQ(model->counters().countRegister(0), 0x8765);
    ASSERT_EQ(vrxCounterRead(h, &read), VRX_ERR_NONE);
    EXPECT_EQ(+read.latched[0].value, 0x8765u) << "a count in mode 0 waits for its gate";
    // The 8254 has counters 0 to 2, so 3 is the first number to be refused.
    EXPECT_EQ(vrxCounterDirectSet(h, 0x34, 7, 3), VRX_ERR_PARAM);
}

TEST_F(Ktb16At, EepromAndTrimDacsRoundTrip) {
    ASSERT_EQ(vrxSetEEPROM(h, 70, 0xA7), VRX_ERR_NONE);
    EXPECT_EQ(model->eeprom().at(70), 0xA7);
    uint8_t data = 0;
    ASSERT_EQ(vrxGetEEPROM(h, 70, &data), VRX_ERR_NONE);
    EXPECT_EQ(data, 0xA7);
    // A read or write that the model turned down would be counted here even if the library had
    // reported success.
    EXPECT_EQ(model->eeprom().refused(), 0u) << "every access carried the access key";

    ASSERT_EQ(vrxSetTrimDac(h, 5, 77), VRX_ERR_NONE);
    EXPECT_EQ(model->trims().value(5), 77);

    EXPECT_EQ(vrxSetEEPROM(h, 0x100, 1), VRX_ERR_PARAM) << "the address register holds one byte";
    // Cut down to one byte, address 0x100 would be 0, so location 0 must still hold what it held
    // before.
    EXPECT_EQ(model->eeprom().at(0), 0xFF);
}

// The EEPROM, trim-DAC and multiplexer accesses leave page 1 selected; the
// counter calls after them find the 8254 on page 0.
TEST_F(Ktb16At, CounterCallsAfterACalibrationAccessFindPageZero) {
    // Declared outside the lists because the lambdas capture them by reference.
    uint8_t data = 0;
    VRXCOUNTERPARAMS counters{};
    expectPagedCallsFindTheirPage({{"EEPROM read", [&] { return vrxGetEEPROM(h, 70, &data); }},
                                   {"EEPROM write", [&] { return vrxSetEEPROM(h, 70, 0x5C); }},
                                   {"trim DAC", [&] { return vrxSetTrimDac(h, 4, 0x81); }},
                                   {"multiplexer", [&] { return vrxSetCalMux(h, 0); }}},
                                  {{"counter load", [&] { return vrxCounterDirectSet(h, 0x74, 0x8123, 1); }, 0},
                                   {"counter read", [&] { return vrxCounterRead(h, &counters); }, 0},
                                   {"rate", [&] { return vrxCounterSetRate(h, 1000); }, 0}},
                                  12, 15);
    // Confirms that the EEPROM write in the first list really stored its value and did not just
    // return without an error.
    EXPECT_EQ(model->eeprom().at(70), 0x5C);
}

// Each refusal, whatever its kind, leaves the board as it was.
TEST_F(Ktb16At, RefusalsWriteNothing) {
    // The parameter blocks are declared ahead of the table, as its lambdas refer to them when they
    // are called.
    VRXADSCANPARAMS noBuffer{0, 3, nullptr};
    VRXDASCAN noCodes{};
    noCodes.enable[0] = 1;
    // In order: range 2, polarity 2, gain 4, and a combination whose fields are valid by
    // themselves, unipolar on range 0, which no revision can run.
    VRXADSETTINGS bad[] = {{0, 0, 2, 0, 0, 0, 0}, {0, 0, 1, 2, 0, 0, 0}, {0, 4, 1, 0, 0, 0, 0}, {0, 0, 0, 1, 0, 0, 0}};
    // A float holds 100,000.5 exactly, so the rate is not rounded down to 100,000 before it is
    // checked.
    VRXUSERINTPARAMS fast{0, 0, 0, 100'000.5f, 0};
    // Both fields are unusable; the table expects the message about the mode, so the mode is
    // checked before the function pointer.
    VRXUSERINTFUNC badMode{nullptr, 3};
    std::vector<uint16_t> buffer(16);
    // Valid in length, rate and buffer, so that channel 16 is the one reason left to refuse it.
    // The A/D and the D/A start share the block but word their messages differently.
    VRXINTOPPARAMS start{};
    start.conversions = 16;
    start.rate_hz = 1000;
    start.buffer = buffer.data();
    start.high_channel = 16;
    expectRefusalsWriteNothing({
        {"range 2", [&] { return vrxADSetSettings(h, &bad[0]); }, VRX_ERR_PARAM, "INVALID RANGE SPECIFIED"},
        {"polarity 2", [&] { return vrxADSetSettings(h, &bad[1]); }, VRX_ERR_PARAM, "INVALID POLARITY SPECIFIED"},
        {"gain 4", [&] { return vrxADSetSettings(h, &bad[2]); }, VRX_ERR_PARAM, "INVALID GAIN SPECIFIED"},
        {"unipolar 5 V", [&] { return vrxADSetSettings(h, &bad[3]); }, VRX_ERR_PARAM, "INVALID INPUT RANGE AND RESOLUTION"},
        {"channel 16", [&] { return vrxADSetChannel(h, 0, 16); }, VRX_ERR_PARAM, "INVALID CHANNEL SPECIFIED"},
        {"scan without buffer", [&] { return vrxADScan(h, &noBuffer, nullptr); }, VRX_ERR_PARAM, "INVALID SAMPLE BUFFER POINTER"},
        {"D/A channel 4", [&] { return vrxDAConvert(h, 4, 0x800); }, VRX_ERR_PARAM, "INVALID CHANNEL SPECIFIED"},
        {"D/A code 4096", [&] { return vrxDAConvert(h, 3, 4096); }, VRX_ERR_PARAM, "INALID OUTPUT CODE SPECIFIED"},
        {"D/A scan without codes", [&] { return vrxDAConvertScan(h, &noCodes); }, VRX_ERR_PARAM, "INVALID OUTPUT CODE POINTER SPECIFIED"},
        {"counter 3", [&] { return vrxCounterDirectSet(h, 0x34, 0x8000, 3); }, VRX_ERR_PARAM, nullptr},
        {"rate 0.5", [&] { return vrxCounterSetRate(h, 0.5f); }, VRX_ERR_PARAM, "INVALID CLOCK RATE SPECIFIED"},
        {"bit 8", [&] { return vrxDIOSetBit(h, 0, 8); }, VRX_ERR_PARAM, "INVALID BIT SPECIFIED"},
        {"interrupt mode 3", [&] { return vrxSetUserInterruptFunction(h, &badMode); }, VRX_ERR_PARAM, "INVALID INTERRUPT MODE"},
        {"user rate", [&] { return vrxUserInt(h, &fast, [](void *) {}); }, VRX_ERR_PARAM, "INVALID HERTZ SPECIFIED"},
        {"start on channel 16", [&] { return vrxADSampleInt(h, &start); }, VRX_ERR_PARAM, "INVALID CHANNEL SPECIFIED"},
        {"D/A start on channel 16", [&] { return vrxDAConvertScanInt(h, &start); }, VRX_ERR_PARAM, "INVALID CHANNELS SPECIFIED"},
    });
}

TEST_F(Ktb16At, DAChannelsHoldTheirOwnCodes) { expectDAChannelsToldApart(4); }

TEST_F(Ktb16At, CounterLoadsKeepTheTopBit) { expectCounterLoadsKeepTheTopBit(); }

// The EEPROM and the trim DACs have separate busy bits, and each access has to time out on its
// own.
TEST_F(Ktb16At, AStuckBusyBitTimesOut) {
    model->eeprom().busyBit().stick(true);
    uint8_t data = 0;
    EXPECT_EQ(vrxGetEEPROM(h, 1, &data), VRX_ERR_TIMEOUT);
    EXPECT_EQ(lastErrorMessage(), "OPERATION TIMED OUT");
    EXPECT_EQ(vrxSetEEPROM(h, 1, 2), VRX_ERR_TIMEOUT);
    // Released first, so that the timeout of the trim DAC below can come only from its own bit.
    model->eeprom().busyBit().unstick();
    model->trims().busyBit().stick(true);
    EXPECT_EQ(vrxSetTrimDac(h, 1, 2), VRX_ERR_TIMEOUT);
}

TEST_F(Ktb16At, ReferenceVoltagesRoundTrip) {
    double volts[6] = {4.5, -1.25, 1.125, 0.0, 0.5625, 0.29};
    ASSERT_EQ(vrxSetReferenceVoltages(h, volts), VRX_ERR_NONE);
    // The stored bytes are checked as well as the round trip: if writing and reading changed their
    // format together, the round trip alone would still pass.
    EXPECT_EQ(model->eeprom().at(32), 0x08);
    EXPECT_EQ(model->eeprom().at(33), 0xC3);
    EXPECT_EQ(model->eeprom().at(34), 0x50);
    double back[6] = {};
    ASSERT_EQ(vrxGetReferenceVoltages(h, back), VRX_ERR_NONE);
    // Compared with a tolerance because a value such as 0.29 has no exact binary form.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(back[i], volts[i], 1e-9) << "reference " << i;

    const size_t writes = model->eeprom().writes();
    // Only the last value is out of range. If each value were written as soon as it was checked,
    // five would already be stored, and the write count would show it.
    double bad[6] = {1, 2, 3, 4, 5, 64};
    EXPECT_EQ(vrxSetReferenceVoltages(h, bad), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID REFERENCE VOLTAGE SPECIFIED");
    EXPECT_EQ(model->eeprom().writes(), writes) << "nothing is written when one value cannot be";

    model->eeprom().busyBit().stick(true);
    EXPECT_EQ(vrxGetReferenceVoltages(h, back), VRX_ERR_TIMEOUT);
}

// A non-null function for calls that should be judged on their other arguments.
void noop(void *) {}

// Modes 1 and 2 need a function, mode 0 accepts a null one, and mode 3 is refused even with a
// function.
TEST_F(Ktb16At, UserFunctionRules) {
    struct Case {
        VRXUSERFUNCTION function;
        uint8_t mode;
        const char *message;  // null: accepted
    };
    const Case cases[] = {
        {noop, 3, "INVALID INTERRUPT MODE"},
        {nullptr, 1, "YOU CANNOT ENABLE A NULL POINTER FOR USER INTERRUPTS"},
        {nullptr, 2, "YOU CANNOT ENABLE A NULL POINTER FOR USER INTERRUPTS"},
        {noop, 1, nullptr},
        {nullptr, 0, nullptr},
    };
    for (const Case &c : cases) {
        VRXUSERINTFUNC block{c.function, c.mode};
        // The expected result follows from the message, so a row cannot contradict itself.
        EXPECT_EQ(vrxSetUserInterruptFunction(h, &block), c.message ? VRX_ERR_PARAM : VRX_ERR_NONE) << int(c.mode);
        if (c.message) {
            EXPECT_EQ(lastErrorMessage(), c.message);
        }
    }
    VRXUSERINTPARAMS params{};
    // The function passed to this call is checked separately from the one set above, and null is
    // refused here as well.
    EXPECT_EQ(vrxUserInt(h, &params, nullptr), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "YOU CANNOT ENABLE A NULL POINTER FOR USER INTERRUPTS");
}

// --- KTB16 -----------------------------------------------------------------------------------

class Ktb16 : public vrx::testing::KtbBoardFixture<Ktb16Model> {
protected:
    // As in the KTB16AT fixture, the base class's set-up comes first and the board is open before
    // the test body runs.
    void SetUp() override {
        KtbBoardFixture::SetUp();
        open(VRX_KTB16);
    }
};

// The same refusals as on the KTB16AT, with this module's own wording, plus the calls it does not
// support at all.
TEST_F(Ktb16, RefusalsWriteNothing) {
    VRXADSCANPARAMS noBuffer{0, 3, nullptr};
    VRXDASCAN noCodes{};
    noCodes.enable[0] = 1;
    VRXADSETTINGS bad[] = {{0, 0, 2, 0, 0, 0, 0}, {0, 0, 1, 2, 0, 0, 0}, {0, 4, 1, 0, 0, 0, 0}, {0, 0, 0, 1, 0, 0, 0}};
    std::vector<uint16_t> samples(16);
    VRXINTOPPARAMS start{};
    start.conversions = 16;
    start.rate_hz = 1000;
    start.buffer = samples.data();
    start.high_channel = 16;
    // An ordinary rate, and the call gets a real function, so the refusal is due to the module and
    // not to the arguments.
    VRXUSERINTPARAMS user{0, 0, 0, 100.0f, 0};
    VRXADCALPARAMS cal{};
    expectRefusalsWriteNothing({
        {"range 2", [&] { return vrxADSetSettings(h, &bad[0]); }, VRX_ERR_PARAM, "INVALID RANGE SPECIFIED"},
        {"polarity 2", [&] { return vrxADSetSettings(h, &bad[1]); }, VRX_ERR_PARAM, "INVALID POLARITY SPECIFIED"},
        {"gain 4", [&] { return vrxADSetSettings(h, &bad[2]); }, VRX_ERR_PARAM, "INVALID GAIN SPECIFIED"},
        {"unipolar 5 V", [&] { return vrxADSetSettings(h, &bad[3]); }, VRX_ERR_PARAM, "INVALID INPUT RANGE AND RESOLUTION"},
        {"channel 16", [&] { return vrxADSetChannel(h, 0, 16); }, VRX_ERR_PARAM, "INVALID CHANNEL SPECIFIED"},
        {"scan without buffer", [&] { return vrxADScan(h, &noBuffer, nullptr); }, VRX_ERR_PARAM, "INVALID SAMPLE BUFFER POINTER"},
        {"D/A channel 4", [&] { return vrxDAConvert(h, 4, 0x800); }, VRX_ERR_PARAM, "INVALID CHANNEL SPECIFIED"},
        {"D/A code 4096", [&] { return vrxDAConvert(h, 3, 4096); }, VRX_ERR_PARAM, "INVALID OUTPUT CODE SPECIFIED"},
        {"D/A scan without codes", [&] { return vrxDAConvertScan(h, &noCodes); }, VRX_ERR_PARAM, "INVALID OUTPUT CODE POINTER SPECIFIED"},
        {"counter 3", [&] { return vrxCounterDirectSet(h, 0x34, 0x8000, 3); }, VRX_ERR_PARAM, "INVALID COUNTER NUMBER SPECIFIED"},
        {"rate 0.5", [&] { return vrxCounterSetRate(h, 0.5f); }, VRX_ERR_PARAM, "INVALID CLOCK RATE SPECIFIED"},
        {"bit 8", [&] { return vrxDIOSetBit(h, 0, 8); }, VRX_ERR_PARAM, "INVALID BIT SPECIFIED"},
        {"start on channel 16", [&] { return vrxADSampleInt(h, &start); }, VRX_ERR_PARAM, "INVALID CHANNEL SPECIFIED"},
        {"D/A start on channel 16", [&] { return vrxDAConvertScanInt(h, &start); }, VRX_ERR_PARAM, "INVALID CHANNELS SPECIFIED"},
        {"user interrupt", [&] { return vrxUserInt(h, &user, [](void *) {}); }, VRX_ERR_SW_UNSUPPORTED, "OPERATION NOT SUPPORTED BY SOFTWARE"},
        {"calibration", [&] { return vrxADAutoCal(h, &cal); }, VRX_ERR_SW_UNSUPPORTED, "OPERATION NOT SUPPORTED BY SOFTWARE"},
    });
}

TEST_F(Ktb16, DAChannelsHoldTheirOwnCodes) { expectDAChannelsToldApart(4); }

TEST_F(Ktb16, CounterLoadsKeepTheTopBit) { expectCounterLoadsKeepTheTopBit(); }

// Gains 0 to 3 on range 0, unipolar, are modes 4 to 7. All four are refused under both D/A
// polarities, as the two settings share offset 11 but are independent.
TEST_F(Ktb16, UnipolarFiveVoltModesAreRefusedWhateverTheDAPolarity) {
    for (uint8_t daPolarity : {0, 1}) {
        ASSERT_EQ(vrxDASetPolarity(h, daPolarity), VRX_ERR_NONE);
        for (uint8_t gain = 0; gain < 4; ++gain) {
            EXPECT_EQ(settings(0, gain, 0, 1), VRX_ERR_PARAM);
            EXPECT_EQ(lastErrorMessage(), "INVALID INPUT RANGE AND RESOLUTION");
        }
        // Gain 3 + unipolar 4 + range 8 = 15. An accepted mode rewrites offset 11, which is when
        // the D/A polarity bit could get lost.
        EXPECT_EQ(settings(0, 3, 1, 1), VRX_ERR_NONE) << "mode 15";
        EXPECT_EQ(model->daUnipolar(), daPolarity == 1) << "the A/D mode leaves the D/A polarity alone";
    }
}

TEST_F(Ktb16, DAPolarityKeepsTheADMode) {
    ASSERT_EQ(settings(0, 2, 1, 0), VRX_ERR_NONE);  // mode 10
    ASSERT_EQ(vrxDASetPolarity(h, 1), VRX_ERR_NONE);
    // The D/A polarity is bit 4: mode 10 is 0x0A, with the bit 0x1A, and clearing it must bring
    // back 0x0A.
    EXPECT_EQ(model->registers().stored(11), 0x1A);
    ASSERT_EQ(vrxDASetPolarity(h, 0), VRX_ERR_NONE);
    EXPECT_EQ(model->registers().stored(11), 0x0A);
}

TEST_F(Ktb16, SettingsThatNeverReadBackTimeOut) {
    // The module waits until the board returns the settings it was given, so a board that never
    // does must end in a timeout.
    model->breakReadBack();
    EXPECT_EQ(settings(0, 0, 1, 0), VRX_ERR_TIMEOUT);
    EXPECT_EQ(lastErrorMessage(), "OPERATION TIMED OUT");
}

TEST_F(Ktb16, DACodesAreTakenUpTo4095) { expectDACodeEdges(4, "INVALID OUTPUT CODE SPECIFIED"); }

// The opening writes 0x0A to offset 11 as its probe, so polarity and mode survive only if the
// earlier contents are put back.
TEST_F(Ktb16, OpenedAsAKtb16atTheDAPolarityStays) {
    ASSERT_EQ(vrxDASetPolarity(h, 1), VRX_ERR_NONE);
    // Gain 3 on range 1, bipolar, is mode 3 + 8 = 11, the 0x0B expected at the end.
    ASSERT_EQ(settings(0, 3, 1, 0), VRX_ERR_NONE);
    ASSERT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    // The configured type does not match the board, so this goes through the hand-over to the
    // KTB16 module.
    ASSERT_EQ(openBoard(VRX_KTB16AT, kKtbBase, kKtbIrq, &h), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_TRUE(model->daUnipolar());
    EXPECT_EQ(model->registers().stored(11) & 0x1F, 0x10 | 0x0B) << "the A/D mode stays too";
}

TEST_F(Ktb16, ScanStepsTheChannelCounterWithoutWrapping) {
    // Channels 0 to 3 get 1 to 4 V, so each sample tells which channel it came from.
    for (size_t c = 0; c < 4; ++c) model->setInputVolts(c, 1.0 + c);
    ASSERT_EQ(settings(0, 0, 1, 0), VRX_ERR_NONE);
    std::vector<int16_t> samples(4, 0x5555);
    // Channels 1 to 3 give 2, 3 and 4 V: 6553.6, 9830.4 and 13107.2, rounded to whole codes. The
    // fourth element keeps its filler.
    VRXADSCANPARAMS scan{1, 3, nullptr};
    ASSERT_EQ(vrxADScan(h, &scan, samples.data()), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(samples, (std::vector<int16_t>{6554, 9830, 13107, 0x5555}));
    std::vector<int16_t> untouched(4, 0x5555);
    // A start above the end takes no samples and still succeeds, while the KTB16AT would wrap past
    // channel 15.
    VRXADSCANPARAMS backwards{3, 1, nullptr};
    EXPECT_EQ(vrxADScan(h, &backwards, untouched.data()), VRX_ERR_NONE);
    EXPECT_EQ(untouched, std::vector<int16_t>(4, 0x5555));
}

TEST_F(Ktb16, CounterReadFillsEachCountersStatusAndValue) {
    ASSERT_EQ(vrxCounterSetRate(h, 1000.0f), VRX_ERR_NONE);
    // Only counters 1 and 2 are loaded for the rate; the KTB16AT loads counter 0 too.
    EXPECT_EQ(model->counters().divisor(1), 100u);
    EXPECT_EQ(model->counters().divisor(2), 100u);
    EXPECT_FALSE(model->counters().loaded(0)) << "counter 0 is not the KTB16's pacer";
    VRXCOUNTERPARAMS read{};
    // 5 ms after each of the two value bytes of each counter.
    uint64_t start = standIn().clock().nowMicroseconds();
    ASSERT_EQ(vrxCounterRead(h, &read), VRX_ERR_NONE);
    // Three counters x two bytes x 5 ms = 30 ms, or 30,000 microseconds, with 100 to spare for the
    // register accesses.
    EXPECT_NEAR(static_cast<double>(standIn().clock().nowMicroseconds() - start), 30'000, 100);
    // 10 ms after the control word and after the low byte.
    start = standIn().clock().nowMicroseconds();
    // 0x34 selects counter 0, both bytes, mode 2. The two 10 ms waits make the 20,000 microseconds
    // expected below.
    ASSERT_EQ(vrxCounterDirectSet(h, 0x34, 1000, 0), VRX_ERR_NONE);
    EXPECT_NEAR(static_cast<double>(standIn().clock().nowMicroseconds() - start), 20'000, 100);
    // Looks at the raw bytes to pin the layout callers rely on: the status of counter 1 is at byte
    // 15 and that of counter 2 five bytes on, at 20. The block was filled before the direct load,
    // so it still shows the rate's set-up.
    const auto *bytes = reinterpret_cast<const uint8_t *>(&read);
    EXPECT_EQ(bytes[15] & 0x3F, 0x34) << "counter 1's status: both bytes, mode 2";
    EXPECT_EQ(bytes[20] & 0x3F, 0x34) << "counter 2's status";
    EXPECT_EQ(vrxCounterDirectSet(h, 0x34, 7, 3), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID COUNTER NUMBER SPECIFIED");
}

// Both calls get usable arguments where it matters, so the answer has to be that the module does
// not support them.
TEST_F(Ktb16, CalibrationAndUserInterruptsAreNotOffered) {
    VRXADCALPARAMS cal{};
    EXPECT_EQ(vrxADAutoCal(h, &cal), VRX_ERR_SW_UNSUPPORTED);
    VRXUSERINTPARAMS params{};
    EXPECT_EQ(vrxUserInt(h, &params, noop), VRX_ERR_SW_UNSUPPORTED);
    EXPECT_EQ(vrxDAConvert(h, 0, 4096), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID OUTPUT CODE SPECIFIED");
}

}  // namespace
