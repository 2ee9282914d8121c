// The KTB32 module through the library's exports, against the board's
// register-level model: initialisation, A/D, D/A, digital and auxiliary I/O,
// counters, EEPROM and trim DACs of both protocols, and the interrupt
// operations paced by the model's counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "boards/ktb/ktb32.h"
#include "core/board.h"
#include "sim/models/ktb32_models.h"
#include "sim/testing/ktb_fixture.h"
#include "sim/testing/nothing_written.h"

namespace {

using vrx::sim::Access;
using vrx::sim::AccessKind;
using vrx::sim::Ktb32Model;
using vrx::testing::kKtbBase;
using vrx::testing::kKtbIrq;
using vrx::testing::lastErrorCode;
using vrx::testing::lastErrorMessage;
using vrx::testing::openBoard;

// The two revisions lie on either side of the protocol boundary, which Ktb32Revision puts between
// 47 and 48: 52 takes the newer EEPROM and trim DAC protocol, 45 the older one.
constexpr uint8_t kNewer = 52;
constexpr uint8_t kOlder = 45;

// Register offsets from the board's table, for the trace checks.
constexpr uint32_t kAuxOutput = 1;
constexpr uint32_t kLowChannel = 2;
constexpr uint32_t kHighChannel = 3;
// Takes half of the caller's FIFO depth, so a depth of 64 stores 32. The register holds one byte,
// which makes 510 the largest even depth it can express.
constexpr uint32_t kFifoThreshold = 6;
// The tests use three bits here: 0x02 resets the FIFO, 0x04 turns the scan on and 0x08 the FIFO
// interrupt. A polled scan therefore writes 6, and a running FIFO scan keeps 0x0C.
constexpr uint32_t kFifoControl = 7;
constexpr uint32_t kPage = 8;
// Zero stops the board. A/D operations store 0x82, and user interrupts set 0x20 for source 0 or
// 0x40 for source 1.
constexpr uint32_t kIntControl = 9;
// Bit 0x40 gives counter 0 the slow 10 kHz clock in place of 10 MHz, and bit 0 arms the external
// trigger.
constexpr uint32_t kOptions = 10;
// The low four bits are the input mode, made of gain in bits 0 and 1, polarity in bit 2 and range
// in bit 3. Bits 4 and 5 hold the scan interval code.
constexpr uint32_t kAnalog = 11;

// Writes to an offset on one register page.
std::vector<uint16_t> writesOnPage(const std::vector<Access> &accesses, uint32_t offset, int page) {
    // Offsets above the common registers mean different things on different pages, so a filter on
    // the offset alone would mix, for example, counter and digital I/O writes. The values keep the
    // order in which they were written.
    std::vector<uint16_t> values;
    for (const Access &a : accesses)
        if (a.isWrite() && a.offset == offset && a.page == page) values.push_back(a.value);
    return values;
}

// --- Initialisation ------------------------------------------------------------------

class Ktb32Init : public vrx::testing::LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        // Under test time a test moves the clock itself, as the probe test does with
        // advanceMicroseconds to let the analog register settle before the board is opened.
        standIn().clock().useTestTime();
    }
};

// The table stands on both edges of the base address: 0x100 and 0x380 are accepted, 0x0FF and
// 0x381 refused. The levels 2, 8, 9 and 13 are refused beside accepted neighbours such as 3, 7, 10
// and 12.
TEST_F(Ktb32Init, BaseAddressesLevelsAndTheProbe) {
    struct Case {
        uint16_t base;
        uint8_t irq;
        bool present;
        uint8_t result;
        const char *message;
    };
    constexpr const char *kBase = "INVALID BASE ADDRESS SPECIFIED";
    constexpr const char *kIrq = "INVALID IRQ LEVEL SPECIFIED";
    const Case cases[] = {
        {0x100, 5, true, VRX_ERR_NONE, ""},          {0x380, 3, true, VRX_ERR_NONE, ""},
        {0x300, 7, true, VRX_ERR_NONE, ""},          {0x300, 10, true, VRX_ERR_NONE, ""},
        {0x300, 12, true, VRX_ERR_NONE, ""},         {0x0FF, 5, true, VRX_ERR_PARAM, kBase},
        {0x381, 5, true, VRX_ERR_PARAM, kBase},      {0x300, 2, true, VRX_ERR_PARAM, kIrq},
        {0x300, 8, true, VRX_ERR_PARAM, kIrq},       {0x300, 9, true, VRX_ERR_PARAM, kIrq},
        {0x300, 13, true, VRX_ERR_PARAM, kIrq},      {0x300, 5, false, VRX_ERR_HARDWARE, "HARDWARE FAILURE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "base 0x" << std::hex << c.base << std::dec << ", irq " << int(c.irq)
                                        << (c.present ? "" : ", no board"));
        std::unique_ptr<Ktb32Model> model;
        // The model also exists for the bad addresses and levels, so those refusals can't be put
        // down to a missing board. The last case alone has valid parameters and no model, and has
        // to fail as a hardware error.
        if (c.present) model = std::make_unique<Ktb32Model>(c.base, c.irq, kNewer);
        VRXBOARDCONFIG config{};
        config.base_address = c.base;
        config.irq = c.irq;
        // The handle starts at a value no test expects, here and in the other tests that open a
        // board themselves.
        uint16_t h = 0xFFFF;
        ASSERT_EQ(vrxInitBoard(VRX_KTB32, &config, &h), c.result) << lastErrorMessage();
        if (c.result != VRX_ERR_NONE) {
            EXPECT_EQ(lastErrorMessage(), c.message);
            EXPECT_TRUE(standIn().cards().empty()) << "a refused board is released";
            continue;
        }
        // The unary plus hands the macro a copy of the value, so that no reference is bound to the
        // field itself. The same is done for other structure fields further down.
        EXPECT_EQ(+config.base_clock_hz, 10'000'000u) << "the caller's block gets the clock";
        uint16_t revision = 0;
        ASSERT_EQ(vrxGetFPGARev(h, &revision), VRX_ERR_NONE);
        EXPECT_EQ(revision, kNewer);
        EXPECT_EQ(model->page(), 1) << "initialisation leaves the digital I/O page";
        EXPECT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
        EXPECT_TRUE(standIn().cards().empty());
    }
}

// The test opens the board as VRX_KTB32AT with an older revision, so the probe is seen to work for
// that board type and protocol too.
TEST_F(Ktb32Init, TheProbeRestoresTheConfigurationAndTheFifoStartsEmpty) {
    Ktb32Model model(kKtbBase, kKtbIrq, kOlder);
    model.registers().write(kAnalog, 0x29);  // mode 9, scan interval code 2
    standIn().clock().advanceMicroseconds(1000);  // settled
    // The FIFO is overflowed before the board is opened, so the check after the opening proves
    // that initialisation emptied it.
    model.overflowFifo();
    uint16_t h = 0xFFFF;
    ASSERT_EQ(openBoard(VRX_KTB32AT, kKtbBase, kKtbIrq, &h), VRX_ERR_NONE) << lastErrorMessage();
    // The first entry is the test's own write. The probe then writes 0x0A and puts back 0x09, not
    // 0x29, because the interval code in bits 4 and 5 doesn't read back with the mode.
    EXPECT_EQ(model.registers().trace().writesTo(kAnalog), (std::vector<uint16_t>{0x29, 0x0A, 0x09}))
        << "the pattern, then what was read before it";
    EXPECT_FALSE(model.fifo().overflowed());
    uint16_t revision = 0;
    ASSERT_EQ(vrxGetFPGARev(h, &revision), VRX_ERR_NONE);
    EXPECT_EQ(revision, kOlder);
}

// --- Synchronous operations -------------------------------------------------------------

class Ktb32 : public vrx::testing::KtbBoardFixture<Ktb32Model> {
protected:
    void SetUp() override {
        KtbBoardFixture::SetUp();
        open(VRX_KTB32, kNewer);
        // Channels 0 to 7 get 1 to 8 V and channels 8 to 31 get -1 V down to -3.875 V in steps of
        // an eighth. No two are equal, and all lie within the ±10 V range.
        for (size_t c = 0; c < 32; ++c) model->setInputVolts(c, c < 8 ? c + 1.0 : -(c / 8.0));
    }

    // ±10 V: 3276.8 codes per volt.
    static int16_t code(double volts) { return static_cast<int16_t>(std::lround(volts * 3276.8)); }
    // Repeats the formula of SetUp and has to change together with it. Channel 30 gives -3.75 V,
    // which code() turns into -12288.
    static double volts(size_t channel) { return channel < 8 ? channel + 1.0 : -(channel / 8.0); }

    uint64_t elapsedMicroseconds(const std::function<void()> &f) {
        const uint64_t start = standIn().clock().nowMicroseconds();
        f();
        return standIn().clock().nowMicroseconds() - start;
    }
};

TEST_F(Ktb32, SettingsAreCheckedAndWrittenWithTheScanInterval) {
    struct Refused {
        uint8_t gain, range, polarity;
        const char *message;
    };
    // The second case has a bad gain, range and polarity at once and is reported as a range error,
    // so the range is checked first. The last two have valid fields, but the combination of range
    // 0 with unipolar inputs doesn't exist.
    for (const Refused &c : {Refused{0, 2, 0, "INVALID RANGE SPECIFIED"}, Refused{4, 2, 2, "INVALID RANGE SPECIFIED"},
                             Refused{0, 0, 2, "INVALID POLARITY SPECIFIED"}, Refused{4, 0, 0, "INVALID GAIN SPECIFIED"},
                             Refused{0, 0, 1, "INVALID INPUT RANGE AND RESOLUTION"},
                             Refused{3, 0, 1, "INVALID INPUT RANGE AND RESOLUTION"}}) {
        EXPECT_EQ(settings(0, c.gain, c.range, c.polarity), VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), c.message);
    }
    struct Written {
        uint8_t gain, range, polarity, interval, byte;
    };
    // The byte is interval << 4, range << 3, polarity << 2 and gain together. Interval 1 with
    // range 1, polarity 1 and gain 3 makes 0x10 + 0x08 + 0x04 + 0x03 = 0x1F. Interval 4 leaves
    // 0x08, because two bits of the interval are kept and 4 has both of them clear.
    for (const Written &c : {Written{1, 1, 0, 0, 0x09}, Written{3, 1, 1, 1, 0x1F}, Written{2, 0, 0, 2, 0x22},
                             Written{0, 1, 1, 3, 0x3C}, Written{0, 1, 0, 4, 0x08}}) {
        VRXADSETTINGS s{5, c.gain, c.range, c.polarity, 0, c.interval, 0};
        // The mark leaves out what was written to the trace earlier, so the comparisons below are
        // with the writes of this one call. Comparing whole vectors also catches a second write of
        // the same value.
        const size_t mark = model->trace().mark();
        ASSERT_EQ(vrxADSetSettings(h, &s), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(model->trace().writesTo(kAnalog, mark), std::vector<uint16_t>{c.byte}) << "interval " << int(c.interval);
        EXPECT_EQ(model->trace().writesTo(kIntControl, mark), std::vector<uint16_t>{0});
        // The value 2 resets the FIFO with the scan and the FIFO interrupt off, so samples taken
        // with the previous settings can't be read as new ones.
        EXPECT_EQ(model->trace().writesTo(kFifoControl, mark), std::vector<uint16_t>{2});
    }
}

TEST_F(Ktb32, EachScanIntervalCodeSpacesTheConversionsOfAScan) {
    std::vector<int16_t> samples(32);
    std::vector<uint64_t> took;
    for (uint8_t interval : {0, 1, 2, 3}) {
        VRXADSETTINGS s{0, 0, 1, 0, 0, interval, 0};
        ASSERT_EQ(vrxADSetSettings(h, &s), VRX_ERR_NONE);
        // The scan covers all 32 channels so that the differences between the interval codes grow
        // large against the tolerance of 8 µs.
        VRXADSCANPARAMS scan{0, 31, nullptr};
        // A failing ASSERT_EQ returns from the lambda and not from the test, so the loop would go
        // on and still store a time for that code.
        took.push_back(elapsedMicroseconds([&] { ASSERT_EQ(vrxADScan(h, &scan, samples.data()), VRX_ERR_NONE); }));
    }
    // 32 conversions of 3, 10, 20 and 40 µs, plus the same transfers each time.
    const uint64_t perConversion[] = {3, 10, 20, 40};
    // Taking off the run with code 0 cancels the transfer time, which is the same in each run. For
    // code 1 this leaves 32 * (10 - 3) = 224 µs, for code 2 544 µs and for code 3 1184 µs.
    for (int code = 1; code < 4; ++code)
        EXPECT_NEAR(static_cast<double>(took[code] - took[0]), 32.0 * (perConversion[code] - perConversion[0]), 8)
            << "interval code " << code;
}

TEST_F(Ktb32, TheChannelJumpersDecideWhichChannelsExist) {
    struct Case {
        uint8_t jumpers;  // bits 6 and 5 of offset 8
        uint8_t low, high;
        bool accepted;
    };
    // With both bits set, channels 0 to 31 exist. 0x40 refuses 16 and 23 but takes 24 to 31, 0x20
    // takes 23 and refuses 24, and 0x00 ends at 15. The last two cases show that either end of the
    // range is checked, and the pair 15, 0 that a low channel above the high one is accepted here.
    const Case cases[] = {
        {0x60, 0, 31, true},   {0x60, 31, 31, true},  {0x60, 32, 32, false}, {0x40, 15, 15, true},
        {0x40, 16, 16, false}, {0x40, 23, 23, false}, {0x40, 24, 31, true},  {0x20, 23, 23, true},
        {0x20, 24, 24, false}, {0x20, 0, 16, true},   {0x00, 15, 0, true},   {0x00, 16, 16, false},
        {0x00, 3, 16, false},  {0x00, 16, 3, false},
    };
    for (const Case &c : cases) {
        // The jumpers change while the board stays open, and the next call has to follow them. A
        // channel check that relied on the setting found at initialisation would fail from the
        // third group on.
        model->setChannelConfiguration(c.jumpers);
        const size_t mark = model->trace().mark();
        EXPECT_EQ(vrxADSetChannel(h, c.low, c.high), c.accepted ? VRX_ERR_NONE : VRX_ERR_PARAM)
            << "jumpers 0x" << std::hex << int(c.jumpers) << std::dec << ", channels " << int(c.low) << "-" << int(c.high);
        if (c.accepted) {
            EXPECT_EQ(model->trace().writesTo(kLowChannel, mark), std::vector<uint16_t>{c.low});
            EXPECT_EQ(model->trace().writesTo(kHighChannel, mark), std::vector<uint16_t>{c.high});
        } else {
            EXPECT_EQ(lastErrorMessage(), "INVALID CHANNEL SPECIFIED");
            // A refused range must not reach the board, not even with its first register, or the
            // pair of channel registers would no longer match what the library remembers.
            EXPECT_TRUE(model->trace().writesTo(kLowChannel, mark).empty());
        }
    }
}

TEST_F(Ktb32, SamplesAndTheWrappingScanReadTheInputs) {
    // Channel 30 at gain 0, range 1 and bipolar is the ±10 V mode for which code() holds, so the
    // sample must be -12288.
    ASSERT_EQ(settings(30, 0, 1, 0), VRX_ERR_NONE);
    int16_t sample = 0;
    ASSERT_EQ(vrxADSample(h, &sample), VRX_ERR_NONE);
    EXPECT_EQ(sample, code(volts(30)));
    ASSERT_EQ(vrxADSetChannel(h, 2, 2), VRX_ERR_NONE);
    ASSERT_EQ(vrxADSample(h, &sample), VRX_ERR_NONE);
    EXPECT_EQ(sample, code(3.0)) << "settled on the new channel";

    // The buffer has two words more than the scan of four conversions needs. They must keep
    // 0x5555, which shows that the wrapped length is computed as 4 and nothing is written past it.
    std::vector<int16_t> samples(6, 0x5555);
    VRXADSCANPARAMS scan{30, 1, nullptr};
    ASSERT_EQ(vrxADScan(h, &scan, samples.data()), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(samples, (std::vector<int16_t>{code(volts(30)), code(volts(31)), code(1.0), code(2.0), 0x5555, 0x5555}))
        << "channels 30, 31, 0, 1";

    // Channel 32 is tried once at each end, since a low channel above the high one is a valid
    // wrapping scan and can't be what causes the refusal.
    for (auto [low, high] : {std::pair{32, 0}, std::pair{0, 32}}) {
        VRXADSCANPARAMS bad{static_cast<uint8_t>(low), static_cast<uint8_t>(high), nullptr};
        EXPECT_EQ(vrxADScan(h, &bad, samples.data()), VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), "CHANNEL OUT OF RANGE (MUST BE 0-31)");
    }
    EXPECT_EQ(vrxADScan(h, &scan, nullptr), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID SAMPLE BUFFER POINTER");
}

TEST_F(Ktb32, AScanOfTheCachedRangeLeavesTheChannelRegistersAlone) {
    ASSERT_EQ(settings(0, 0, 1, 0), VRX_ERR_NONE);
    std::vector<int16_t> samples(4);
    VRXADSCANPARAMS scan{4, 7, nullptr};
    // The first scan of a new range has to program the channel registers. The second one, over the
    // same range, has to do without them and still return the same four samples.
    size_t mark = model->trace().mark();
    ASSERT_EQ(vrxADScan(h, &scan, samples.data()), VRX_ERR_NONE);
    EXPECT_EQ(model->trace().writesTo(kLowChannel, mark), std::vector<uint16_t>{4});
    EXPECT_EQ(model->trace().writesTo(kFifoControl, mark), std::vector<uint16_t>{6}) << "FIFO reset and scan";
    EXPECT_EQ(samples, (std::vector<int16_t>{code(5), code(6), code(7), code(8)}));
    mark = model->trace().mark();
    ASSERT_EQ(vrxADScan(h, &scan, samples.data()), VRX_ERR_NONE);
    EXPECT_TRUE(model->trace().writesTo(kLowChannel, mark).empty());
    EXPECT_TRUE(model->trace().writesTo(kHighChannel, mark).empty());
    EXPECT_EQ(samples, (std::vector<int16_t>{code(5), code(6), code(7), code(8)}));
    // A changed range must be noticed again. Channel 6 carries 7 V and is the second sample of a
    // scan from 5 to 6.
    scan = {5, 6, nullptr};
    mark = model->trace().mark();
    ASSERT_EQ(vrxADScan(h, &scan, samples.data()), VRX_ERR_NONE);
    EXPECT_EQ(model->trace().writesTo(kHighChannel, mark), std::vector<uint16_t>{6});
    EXPECT_EQ(samples[1], code(7));
}

TEST_F(Ktb32, NewSettingsEmptyTheFifoAndUnipolarCodesAreSigned) {
    model->overflowFifo();
    ASSERT_EQ(settings(0, 0, 1, 1), VRX_ERR_NONE);  // 0 to 10 V
    EXPECT_FALSE(model->fifo().overflowed());
    int16_t sample = 0;
    ASSERT_EQ(vrxADSample(h, &sample), VRX_ERR_NONE);
    // The unipolar span is spread over 65536 codes and moved down by 32768: 1 V of 10 V gives 6554
    // - 32768 = -26214. Zero volts would be -32768, not 0.
    EXPECT_EQ(sample, std::lround(0.1 * 65536) - 32768) << "1 V of 10, not what the FIFO held";
    // Gain code 1 halves the 10 V span. Channel 2 carries 3 V, which gives 39322 - 32768 = 6554.
    ASSERT_EQ(settings(2, 1, 1, 1), VRX_ERR_NONE);  // mode 13: 0 to 5 V
    ASSERT_EQ(vrxADSample(h, &sample), VRX_ERR_NONE);
    EXPECT_EQ(sample, std::lround(0.6 * 65536) - 32768) << "3 V of 5";
}

TEST_F(Ktb32, AConverterThatStaysBusyOrUnsettledTimesOut) {
    ASSERT_EQ(settings(0, 0, 1, 0), VRX_ERR_NONE);
    // A stuck bit stands for hardware that never finishes. The polled calls must give up with a
    // timeout and not wait for ever.
    model->busyBit().stick(true);
    int16_t sample = 0;
    EXPECT_EQ(vrxADSample(h, &sample), VRX_ERR_TIMEOUT);
    EXPECT_EQ(lastErrorMessage(), "OPERATION TIMED OUT");
    std::vector<int16_t> samples(4);
    VRXADSCANPARAMS scan{0, 3, nullptr};
    EXPECT_EQ(vrxADScan(h, &scan, samples.data()), VRX_ERR_TIMEOUT);
    // The busy bit is released before the settling bit sticks, so each group of timeouts has one
    // possible cause. Setting a channel and writing new settings both wait for the input to
    // settle.
    model->busyBit().unstick();
    model->settlingBit().stick(true);
    EXPECT_EQ(vrxADSetChannel(h, 1, 1), VRX_ERR_TIMEOUT);
    EXPECT_EQ(settings(1, 0, 1, 0), VRX_ERR_TIMEOUT);
}

TEST_F(Ktb32, DAOutputsChangeOnlyWithValidCodes) {
    ASSERT_EQ(vrxDAConvert(h, 3, 0xABC), VRX_ERR_NONE);
    EXPECT_EQ(model->daOutput(3), 0xABC);
    EXPECT_EQ(vrxDAConvert(h, 4, 1), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID CHANNEL SPECIFIED");
    EXPECT_EQ(vrxDAConvert(h, 1, 4096), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INALID OUTPUT CODE SPECIFIED");

    uint32_t codes[4] = {0x123, 5000, 100, 0x321};
    VRXDASCAN scan{};
    // The codes are indexed by channel number and not packed by enabled channel. Channel 1 takes
    // 5000, which is above 4095, and channel 2 takes 100.
    scan.enable[1] = scan.enable[2] = 1;
    scan.codes = codes;
    EXPECT_EQ(vrxDAConvertScan(h, &scan), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID D/A CODE");
    EXPECT_EQ(model->daOutput(1), 0) << "the bad code is skipped";
    EXPECT_EQ(model->daOutput(2), 100) << "the good one is written";
    EXPECT_EQ(model->daOutput(0), 0) << "a channel not enabled is left alone";
    scan.enable[0] = scan.enable[3] = 1;
    // With channel 1 disabled the scan succeeds although codes[1] is still 5000, so the code of a
    // disabled channel isn't checked.
    scan.enable[1] = 0;
    ASSERT_EQ(vrxDAConvertScan(h, &scan), VRX_ERR_NONE);
    EXPECT_EQ(model->daOutput(0), 0x123);
    EXPECT_EQ(model->daOutput(3), 0x321);
    scan.codes = nullptr;
    EXPECT_EQ(vrxDAConvertScan(h, &scan), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID OUTPUT CODE POINTER SPECIFIED");

    model->daBusyBit().stick(true);
    EXPECT_EQ(vrxDAConvert(h, 0, 1), VRX_ERR_TIMEOUT);
    EXPECT_EQ(lastErrorMessage(), "OPERATION TIMED OUT");
    // The next update moves every latched code to its output, so a code
    // written into a busy converter would surface there.
    model->daBusyBit().unstick();
    ASSERT_EQ(vrxDAConvert(h, 1, 7), VRX_ERR_NONE);
    EXPECT_EQ(model->daOutput(0), 0x123) << "a code offered to a busy converter is never latched";
    model->daBusyBit().stick(true);
    // The pointer was cleared for the check above. Without a valid one the scan would be refused
    // as a parameter error and would not get as far as the busy converter.
    scan.codes = codes;
    EXPECT_EQ(vrxDAConvertScan(h, &scan), VRX_ERR_TIMEOUT);
}

TEST_F(Ktb32, DACodesAreTakenUpTo4095) {
    // Two messages are passed because a single conversion and a scan report a bad code with
    // different texts.
    expectDACodeEdges(4, "INALID OUTPUT CODE SPECIFIED", "INVALID D/A CODE");
}

TEST_F(Ktb32, DigitalPortsFollowTheirConfiguration) {
    // Port A and the high half of C inputs, B and the low half of C outputs.
    uint8_t configuration = 0x98;
    const size_t mark = model->trace().mark();
    ASSERT_EQ(vrxDIOSetConfig(h, &configuration), VRX_ERR_NONE);
    // Offset 15 is checked on page 1 alone, since the same offset on another page is a different
    // register.
    EXPECT_EQ(writesOnPage(model->trace().since(mark), 15, 1), std::vector<uint16_t>{0x98}) << "written unchanged";
    model->setDigitalInput(0, 0xA5);
    model->setDigitalInput(2, 0xF0);
    ASSERT_EQ(vrxDIOOutputByte(h, 1, 0x3C), VRX_ERR_NONE);
    // Port C now has 0xF0 on its lines and 0x0A in its latch. Reading it takes the high half from
    // the lines and the low half from the latch, which gives the 0xFA expected below.
    ASSERT_EQ(vrxDIOOutputByte(h, 2, 0x0A), VRX_ERR_NONE);
    EXPECT_EQ(model->digitalLatch(1), 0x3C);
    uint8_t value = 0;
    ASSERT_EQ(vrxDIOInputByte(h, 0, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 0xA5) << "an input port reads its lines";
    ASSERT_EQ(vrxDIOInputByte(h, 1, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 0x3C) << "an output port reads back";
    ASSERT_EQ(vrxDIOInputByte(h, 2, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 0xFA) << "port C by halves";
    // 0xA5 has bits 0 and 7 set and bit 1 clear. The call returns 0 or 1 whatever the bit's
    // position, so bit 7 reads as 1 and not as 0x80.
    for (auto [bit, expected] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{7, 1}}) {
        ASSERT_EQ(vrxDIOInputBit(h, 0, static_cast<uint8_t>(bit), &value), VRX_ERR_NONE);
        EXPECT_EQ(value, expected) << "bit " << bit;
    }
    configuration = 0x80;  // every line an output
    ASSERT_EQ(vrxDIOSetConfig(h, &configuration), VRX_ERR_NONE);
    ASSERT_EQ(vrxDIOInputByte(h, 0, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 0) << "port A's latch, never written";
    EXPECT_EQ(model->page(), 1);

    // Port 3 is the first number past the last port, and 200 shows that the check isn't a mask of
    // the low bits, which would turn 200 into port 0.
    for (uint8_t port : {3, 200}) {
        EXPECT_EQ(vrxDIOOutputByte(h, port, 1), VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), "INVALID PORT SPECIFIED");
        EXPECT_EQ(vrxDIOInputByte(h, port, &value), VRX_ERR_PARAM);
        EXPECT_EQ(vrxDIOInputBit(h, port, 0, &value), VRX_ERR_PARAM);
        EXPECT_EQ(vrxDIOOutputBit(h, port, 0, 1), VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), "INVALID PORT SPECIFIED");
    }
    EXPECT_EQ(vrxDIOOutputBit(h, 0, 8, 1), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID BIT SPECIFIED");
}

TEST_F(Ktb32, OutputBitsStartFromTheShadowNotFromThePort) {
    uint8_t configuration = 0x9B;  // every line an input
    ASSERT_EQ(vrxDIOSetConfig(h, &configuration), VRX_ERR_NONE);
    // The lines of port C read 0xFF while it is an input. If setting a bit started from a read of
    // the port, the latch would become 0xFF and not 0x08.
    model->setDigitalInput(2, 0xFF);
    ASSERT_EQ(vrxDIOSetBit(h, 2, 3), VRX_ERR_NONE);
    EXPECT_EQ(model->digitalLatch(2), 0x08) << "the shadow was 0, whatever the port holds";
    // The shadow follows a byte output as well: 0x11 with bit 2 set is 0x15, and with bit 0
    // cleared 0x14.
    ASSERT_EQ(vrxDIOOutputByte(h, 0, 0x11), VRX_ERR_NONE);
    ASSERT_EQ(vrxDIOSetBit(h, 0, 2), VRX_ERR_NONE);
    ASSERT_EQ(vrxDIOClearBit(h, 0, 0), VRX_ERR_NONE);
    EXPECT_EQ(model->digitalLatch(0), 0x14);
    EXPECT_EQ(model->digitalLatch(2), 0x08) << "each port has its own shadow";
}

// Each port keeps its own shadow: a bit written to one port starts from that
// port's last byte and leaves the other ports as they were.
TEST_F(Ktb32, BitOutputsOfEachPortBuildOnItsOwnShadowOnly) {
    uint8_t configuration = 0x80;  // every line an output
    ASSERT_EQ(vrxDIOSetConfig(h, &configuration), VRX_ERR_NONE);
    // The same array holds the starting bytes and then the expected shadows, so an error in one
    // step also shows in the steps after it.
    uint8_t expected[3] = {0x81, 0x42, 0x24};
    for (uint8_t port = 0; port < 3; ++port) ASSERT_EQ(vrxDIOOutputByte(h, port, expected[port]), VRX_ERR_NONE);
    struct Case {
        uint8_t port, bit, value;
    };
    // The order goes back and forth between the ports. Port 0 goes from 0x81 to 0x89 and 0x09,
    // port 1 from 0x42 to 0xC2 and 0xC0, port 2 from 0x24 to 0x04 and 0x05. A single shadow for
    // all ports would carry bits from one into the next.
    for (const Case &c : {Case{0, 3, 1}, Case{1, 7, 1}, Case{2, 5, 0}, Case{1, 1, 0}, Case{2, 0, 1}, Case{0, 7, 0}}) {
        SCOPED_TRACE(::testing::Message() << "port " << int(c.port) << " bit " << int(c.bit) << " := " << int(c.value));
        ASSERT_EQ(vrxDIOOutputBit(h, c.port, c.bit, c.value), VRX_ERR_NONE) << lastErrorMessage();
        const auto mask = static_cast<uint8_t>(1u << c.bit);
        expected[c.port] = c.value ? expected[c.port] | mask : expected[c.port] & ~mask;
        for (uint8_t port = 0; port < 3; ++port) EXPECT_EQ(model->digitalLatch(port), expected[port]) << "port " << int(port);
    }
}

// Digital I/O, the EEPROM and the multiplexer leave page 1, the counters page
// 0 and the trim DACs page 3; each call after any of them finds its own page.
TEST_F(Ktb32, EachCallFindsItsPageWhateverTheLastOneLeft) {
    uint8_t data = 0;
    uint8_t configuration = 0x80;
    VRXCOUNTERPARAMS counters{};
    // The calls capture the local variables by reference, so data, configuration and counters must
    // outlive the helper call that runs them.
    const std::vector<NamedCall> earlier = {
        {"trim DAC", [&] { return vrxSetTrimDac(h, 4, 0x81); }},
        {"EEPROM read", [&] { return vrxGetEEPROM(h, 70, &data); }},
        {"multiplexer", [&] { return vrxSetCalMux(h, 0); }},
        {"counter read", [&] { return vrxCounterRead(h, &counters); }},
        {"digital output", [&] { return vrxDIOOutputByte(h, 1, 0x42); }},
    };
    expectPagedCallsFindTheirPage(earlier,
                                  {{"counter load", [&] { return vrxCounterDirectSet(h, 0x74, 0x8123, 1); }, 0},
                                   {"counter read", [&] { return vrxCounterRead(h, &counters); }, 0},
                                   {"rate", [&] { return vrxCounterSetRate(h, 1000); }, 0},
                                   {"configuration", [&] { return vrxDIOSetConfig(h, &configuration); }, 1},
                                   {"digital output", [&] { return vrxDIOOutputByte(h, 2, 0x24); }, 1},
                                   {"digital bit", [&] { return vrxDIOSetBit(h, 0, 7); }, 1},
                                   {"digital input", [&] { return vrxDIOInputByte(h, 0, &data); }, 1},
                                   {"EEPROM write", [&] { return vrxSetEEPROM(h, 70, 0x5C); }, 3},
                                   {"trim DAC", [&] { return vrxSetTrimDac(h, 5, 0x82); }, 3}},
                                  12, 15);
    // The two final checks look at the result and not at the page. Port 1 is written by the
    // earlier calls alone, so it must still hold 0x42 after the later calls wrote to ports 0 and
    // 2.
    EXPECT_EQ(model->eeprom().at(70), 0x5C);
    EXPECT_EQ(model->digitalLatch(1), 0x42);
}

// Each refusal, whatever its kind, leaves the board as it was.
TEST_F(Ktb32, RefusalsWriteNothing) {
    VRXADSCANPARAMS noBuffer{0, 3, nullptr};
    VRXADSCANPARAMS channel32{0, 32, nullptr};
    // Forty words are more than the 33 samples of a scan from 0 to 32, so a scan that was accepted
    // by mistake would still stay inside the array.
    int16_t samples[40] = {};
    VRXDASCAN noCodes{};
    noCodes.enable[0] = 1;
    VRXADSETTINGS unipolar5V{0, 0, 0, 1, 0, 0, 0};
    // 10,000,001 is one above the 10 MHz clock and is exactly representable as a float, so it
    // isn't rounded back to the allowed limit.
    VRXUSERINTPARAMS fast{0, 0, 0, 10'000'001.0f, 0};
    // The function pointer is null as well, yet the message expected below is about the mode, so
    // the mode is checked before the pointer.
    VRXUSERINTFUNC badMode{nullptr, 3};
    uint8_t value = 0;
    constexpr const char *kPort = "INVALID PORT SPECIFIED";
    // Each entry is wrong in one respect where the call allows it, and the message tells which
    // check refused it. The result code alone couldn't, because it is VRX_ERR_PARAM throughout the
    // list.
    expectRefusalsWriteNothing({
        {"unipolar 5 V", [&] { return vrxADSetSettings(h, &unipolar5V); }, VRX_ERR_PARAM, "INVALID INPUT RANGE AND RESOLUTION"},
        {"channel 32", [&] { return vrxADSetChannel(h, 0, 32); }, VRX_ERR_PARAM, "INVALID CHANNEL SPECIFIED"},
        {"scan to channel 32", [&] { return vrxADScan(h, &channel32, samples); }, VRX_ERR_PARAM, "CHANNEL OUT OF RANGE (MUST BE 0-31)"},
        {"scan without buffer", [&] { return vrxADScan(h, &noBuffer, nullptr); }, VRX_ERR_PARAM, "INVALID SAMPLE BUFFER POINTER"},
        {"D/A channel 4", [&] { return vrxDAConvert(h, 4, 0x800); }, VRX_ERR_PARAM, "INVALID CHANNEL SPECIFIED"},
        {"D/A code 4096", [&] { return vrxDAConvert(h, 3, 4096); }, VRX_ERR_PARAM, "INALID OUTPUT CODE SPECIFIED"},
        {"D/A scan without codes", [&] { return vrxDAConvertScan(h, &noCodes); }, VRX_ERR_PARAM, "INVALID OUTPUT CODE POINTER SPECIFIED"},
        {"output to port 3", [&] { return vrxDIOOutputByte(h, 3, 0x5A); }, VRX_ERR_PARAM, kPort},
        {"input from port 3", [&] { return vrxDIOInputByte(h, 3, &value); }, VRX_ERR_PARAM, kPort},
        {"bit output to port 3", [&] { return vrxDIOSetBit(h, 3, 1); }, VRX_ERR_PARAM, kPort},
        {"bit input from port 3", [&] { return vrxDIOInputBit(h, 3, 1, &value); }, VRX_ERR_PARAM, kPort},
        {"bit 8", [&] { return vrxDIOSetBit(h, 1, 8); }, VRX_ERR_PARAM, "INVALID BIT SPECIFIED"},
        {"auxiliary output to port 3", [&] { return vrxKTB32DIOOutputByte(h, 3, 0x5A); }, VRX_ERR_PARAM, kPort},
        {"auxiliary input from port 3", [&] { return vrxKTB32DIOInputByte(h, 3, &value); }, VRX_ERR_PARAM, kPort},
        {"counter 3", [&] { return vrxCounterDirectSet(h, 0x34, 0x8000, 3); }, VRX_ERR_PARAM, "INVALID COUNTER NUMBER SPECIFIED"},
        {"rate 0.5", [&] { return vrxCounterSetRate(h, 0.5f); }, VRX_ERR_PARAM, "INVALID CLOCK RATE SPECIFIED"},
        {"interrupt mode 3", [&] { return vrxSetUserInterruptFunction(h, &badMode); }, VRX_ERR_PARAM, "INVALID INTERRUPT MODE"},
        {"user rate", [&] { return vrxUserInt(h, &fast, [](void *) {}); }, VRX_ERR_PARAM, "INVALID HERTZ SPECIFIED"},
        {"EEPROM address 256", [&] { return vrxGetEEPROM(h, 256, &value); }, VRX_ERR_PARAM, "INVALID EEPROM ADDRESS SPECIFIED"},
    });
}

TEST_F(Ktb32, DAChannelsHoldTheirOwnCodes) { expectDAChannelsToldApart(4); }

TEST_F(Ktb32, AuxiliaryOutputGoesToOffsetOneAndInputsKeepTheirBit) {
    // The port number is checked but doesn't choose a register: ports 0, 1 and 2 all write the
    // same output, so the last value, 0x42, is the one that stays.
    for (uint8_t port : {0, 1, 2}) {
        ASSERT_EQ(vrxKTB32DIOOutputByte(h, port, static_cast<uint8_t>(0x40 + port)), VRX_ERR_NONE);
        EXPECT_EQ(model->auxiliaryOutput(), 0x40 + port) << "whatever the port";
    }
    EXPECT_EQ(vrxKTB32DIOOutputByte(h, 3, 0xEE), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID PORT SPECIFIED");
    EXPECT_EQ(model->auxiliaryOutput(), 0x42);
    // No mark is given, so the count covers the whole trace: three accepted outputs, and none from
    // the refused port.
    EXPECT_TRUE(model->trace().writesTo(kAuxOutput).size() == 3);

    struct Case {
        uint8_t lines, port, value;
    };
    for (const Case &c : {Case{0x07, 0, 1}, Case{0x07, 1, 2}, Case{0x07, 2, 4}, Case{0x03, 2, 0}, Case{0xF8, 0, 0},
                          Case{0x04, 2, 4}, Case{0x02, 0, 0}}) {
        model->setAuxiliaryInputs(c.lines);
        // The variable starts at 0xEE so that a call which returns success without storing
        // anything fails the cases that expect 0.
        uint8_t value = 0xEE;
        ASSERT_EQ(vrxKTB32DIOInputByte(h, c.port, &value), VRX_ERR_NONE);
        EXPECT_EQ(value, c.value) << "lines 0x" << std::hex << int(c.lines) << std::dec << ", port " << int(c.port);
    }
    uint8_t value = 0;
    EXPECT_EQ(vrxKTB32DIOInputByte(h, 3, &value), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID PORT SPECIFIED");
}

TEST_F(Ktb32, PacerRatesChooseCounterZerosClockAndSplitTheCascade) {
    struct Case {
        float rate;
        bool slow;
        uint32_t counter0, counter1, counter2;
    };
    // 10 MHz / 300 Hz = 33333 = 123 x 271; 312.5 Hz divides by exactly 32,000.
    for (const Case &c : {Case{300.0f, true, 33, 123, 271}, Case{312.5f, false, 32000, 160, 200},
                          Case{1000.0f, false, 10000, 100, 100}, Case{1.0f, true, 10000, 3125, 3200}}) {
        SCOPED_TRACE(c.rate);
        ASSERT_EQ(vrxCounterSetRate(h, c.rate), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ((model->registers().stored(kOptions) & 0x40) != 0, c.slow);
        EXPECT_EQ(model->counters().divisor(0), c.counter0);
        EXPECT_EQ(model->counters().divisor(1), c.counter1);
        EXPECT_EQ(model->counters().divisor(2), c.counter2);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(model->counters().mode(i), 2) << "counter " << i;
        EXPECT_EQ(model->page(), 0);
    }
    // NaN compares false with everything, so a check written as "refuse if below the limit" would
    // let it through.
    for (float rate : {0.5f, 0.0f, -2.0f, std::nanf("")}) {
        EXPECT_EQ(vrxCounterSetRate(h, rate), VRX_ERR_PARAM) << rate;
        EXPECT_EQ(lastErrorMessage(), "INVALID CLOCK RATE SPECIFIED");
    }
    VRXCOUNTERPARAMS read{};
    ASSERT_EQ(vrxCounterRead(h, &read), VRX_ERR_NONE);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(+read.latched[i].value, model->counters().count(i)) << "counter " << i;
        // The masked part of the status is the control byte the counter was programmed with: 0x34
        // means low byte then high byte, mode 2 and binary counting.
        EXPECT_EQ(read.latched[i].status & 0x3F, 0x34) << "counter " << i;
    }
    // 0x72 selects counter 1 in its top two bits, then low byte before high byte and mode 1. The
    // two bytes of 0x9234 differ, so swapping them would show.
    ASSERT_EQ(vrxCounterDirectSet(h, 0x72, 0x9234, 1), VRX_ERR_NONE);
    EXPECT_EQ(model->counters().countRegister(1), 0x9234);
    EXPECT_EQ(model->counters().mode(1), 1);
    ASSERT_EQ(vrxCounterRead(h, &read), VRX_ERR_NONE);
    EXPECT_EQ(+read.latched[1].value, 0x9234u) << "a counter in mode 1 holds its count until its gate";
    const size_t mark = model->trace().mark();
    EXPECT_EQ(vrxCounterDirectSet(h, 0x34, 7, 3), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID COUNTER NUMBER SPECIFIED");
    vrx::testing::expectNothingWritten(model->trace(), mark);
}

TEST_F(Ktb32, EepromAndTrimDacsOfTheCurrentInterface) {
    ASSERT_EQ(vrxSetEEPROM(h, 70, 0xA7), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(model->eeprom().at(70), 0xA7);
    EXPECT_EQ(model->page(), 1) << "an EEPROM access ends on the digital I/O page";
    uint8_t data = 0;
    ASSERT_EQ(vrxGetEEPROM(h, 70, &data), VRX_ERR_NONE);
    EXPECT_EQ(data, 0xA7);
    EXPECT_EQ(model->page(), 1) << "a read too ends on the digital I/O page";
    EXPECT_EQ(model->eeprom().refused(), 0u) << "every command came with the key and after its check";
    ASSERT_EQ(vrxSetTrimDac(h, 5, 77), VRX_ERR_NONE);
    EXPECT_EQ(model->trims().value(5), 77);
    EXPECT_EQ(model->page(), 3) << "a trim write stays on the calibration page";
    EXPECT_EQ(vrxSetEEPROM(h, 0x100, 1), VRX_ERR_PARAM) << "the address register holds one byte";
}

TEST_F(Ktb32, EveryEepromCommandWaitsForTheInterfaceAndTheEeprom) {
    struct Case {
        const char *name;
        // The accessors return a reference, and the lambdas below spell out that type. A deduced
        // return type would be a plain value, and sticking a copy would leave the model as it was.
        vrx::sim::TimedBit &(*bit)(Ktb32Model &);
    };
    const Case cases[] = {
        {"key check", [](Ktb32Model &m) -> vrx::sim::TimedBit & { return m.eeprom().keyCheckBit(); }},
        {"EEPROM busy", [](Ktb32Model &m) -> vrx::sim::TimedBit & { return m.eeprom().busyBit(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.bit(*model).stick(true);
        // The count is taken after the bit sticks, so the write call below must time out without
        // the EEPROM taking a byte.
        const size_t writes = model->eeprom().writes();
        uint8_t data = 0;
        EXPECT_EQ(vrxGetEEPROM(h, 1, &data), VRX_ERR_TIMEOUT);
        EXPECT_EQ(lastErrorMessage(), "OPERATION TIMED OUT");
        EXPECT_EQ(vrxSetEEPROM(h, 1, 2), VRX_ERR_TIMEOUT);
        EXPECT_EQ(model->eeprom().writes(), writes);
        // The page must be back at 1 after a timeout too. A call that gave up on the calibration
        // page would leave later accesses on the wrong registers.
        EXPECT_EQ(model->page(), 1);
        c.bit(*model).unstick();
    }
    model->trims().busyBit().stick(true);
    EXPECT_EQ(vrxSetTrimDac(h, 1, 2), VRX_ERR_TIMEOUT);
}

TEST_F(Ktb32, SevenReferenceVoltagesRoundTrip) {
    double volts[7] = {4.5, -1.25, 1.125, 0.5625, 1.0, 0.0, 0.29};
    ASSERT_EQ(vrxSetReferenceVoltages(h, volts), VRX_ERR_NONE) << lastErrorMessage();
    // A reference takes three bytes: bit 7 of the first is the sign, the whole volts stand above
    // its bit 0, and the other two hold the fraction in steps of 0.00001. For 4.5 that is 4 << 1 =
    // 0x08 and 50000 = 0xC350; for -1.25 it is 0x80 + 0x02 and 25000 = 0x61A8.
    const uint8_t bytes[] = {0x08, 0xC3, 0x50, 0x82, 0x61, 0xA8};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(model->eeprom().at(32 + i), bytes[i]) << "byte " << 32 + i;
    // The seventh reference starts at 32 + 6 * 3 = 50 and ends at 52. Its fraction is 29000 =
    // 0x7148. In double arithmetic 0.29 * 100000 falls just below 29000, so cutting instead of
    // rounding would store 0x47 here.
    EXPECT_EQ(model->eeprom().at(52), 0x48) << "the seventh reference's last byte";
    double back[7] = {};
    ASSERT_EQ(vrxGetReferenceVoltages(h, back), VRX_ERR_NONE);
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(back[i], volts[i], 1e-9) << "reference " << i;

    const size_t writes = model->eeprom().writes();
    // The one value that can't be stored comes last, because 64 whole volts are too many for the
    // format. A call that wrote as it checked would already have stored the six before it.
    double bad[7] = {1, 2, 3, 4, 5, 6, 64};
    EXPECT_EQ(vrxSetReferenceVoltages(h, bad), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID REFERENCE VOLTAGE SPECIFIED");
    EXPECT_EQ(model->eeprom().writes(), writes) << "nothing is written when one value cannot be";
    model->eeprom().busyBit().stick(true);
    EXPECT_EQ(vrxSetReferenceVoltages(h, volts), VRX_ERR_TIMEOUT) << "a failing write is reported";
    EXPECT_EQ(vrxGetReferenceVoltages(h, back), VRX_ERR_TIMEOUT);
}

TEST_F(Ktb32, SettingsWithTheCalibrationFlagLoadTheModesTrimsOrReportTheFailure) {
    const uint8_t stored[4] = {11, 22, 33, 44};
    // The four trims of a mode lie at 64 + 4 * mode. Gain 1 with range 1 and bipolar inputs is
    // mode 9, so they are at 100 to 103.
    for (uint8_t i = 0; i < 4; ++i) model->eeprom().set(64 + 4 * 9 + i, stored[i]);
    ASSERT_EQ(settings(0, 1, 1, 0, 1), VRX_ERR_NONE) << lastErrorMessage();  // mode 9
    for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(model->trims().value(i), stored[i]) << "trim " << i;

    // The next mode is 8, with its trims at 96 to 99. The value 99 differs from all those loaded
    // before, so a trim changed in spite of the failure would be seen.
    for (uint8_t i = 0; i < 4; ++i) model->eeprom().set(64 + 4 * 8 + i, 99);
    model->eeprom().busyBit().stick(true);
    // The failure comes back as VRX_ERR_SOFTWARE and not as VRX_ERR_TIMEOUT, although the message
    // kept for it is that of the timeout.
    EXPECT_EQ(settings(0, 0, 1, 0, 1), VRX_ERR_SOFTWARE) << "a failing EEPROM read is reported";
    EXPECT_EQ(lastErrorMessage(), "OPERATION TIMED OUT");
    for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(model->trims().value(i), stored[i]) << "no trim takes a byte not read";
    model->eeprom().busyBit().unstick();
    model->trims().busyBit().stick(true);
    EXPECT_EQ(settings(0, 0, 1, 0, 1), VRX_ERR_SOFTWARE) << "a failing trim write";
    EXPECT_EQ(lastErrorMessage(), "OPERATION TIMED OUT");
}

// --- Older revisions: the same exports speak the older protocol ---------------------------

class Ktb32Older : public vrx::testing::KtbBoardFixture<Ktb32Model> {
protected:
    void SetUp() override {
        KtbBoardFixture::SetUp();
        open(VRX_KTB32, kOlder);
    }
};

TEST_F(Ktb32Older, EepromTrimsAndReferencesTakeTheOlderProtocol) {
    ASSERT_EQ(vrxSetEEPROM(h, 70, 0xA7), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(model->eeprom().at(70), 0xA7);
    // Address 70 is 64 + 4 * 1 + 2, the third trim of mode 1, and 70 & 3 gives its number, 2. On
    // the older interface the store also sets that trim DAC.
    EXPECT_EQ(model->trims().value(70 & 3), 0xA7) << "a mode's trim takes effect as it is stored";
    uint8_t data = 0;
    model->eeprom().set(71, 0x5C);
    ASSERT_EQ(vrxGetEEPROM(h, 71, &data), VRX_ERR_NONE);
    EXPECT_EQ(data, 0x5C) << "read after the older interface finished";
    ASSERT_EQ(vrxSetTrimDac(h, 6, 77), VRX_ERR_NONE);
    EXPECT_EQ(model->trims().value(6), 77);
    EXPECT_EQ(model->calibration().unknownCommands(), 0u);

    double volts[7] = {4.5, 2.25, 1.125, 0.5625, 1.0, 0.0, 7.25};
    ASSERT_EQ(vrxSetReferenceVoltages(h, volts), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(model->eeprom().at(32), 0x08) << "the references reach the older board's EEPROM";
    double back[7] = {};
    ASSERT_EQ(vrxGetReferenceVoltages(h, back), VRX_ERR_NONE);
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(back[i], volts[i], 1e-9) << "reference " << i;
    EXPECT_FALSE(model->calMux());

    // The two busy bits stick one after the other, so the EEPROM timeouts and the trim DAC timeout
    // are each tied to their own device.
    model->eeprom().busyBit().stick(true);
    EXPECT_EQ(vrxSetReferenceVoltages(h, volts), VRX_ERR_TIMEOUT) << "an interface that stays busy is reported";
    EXPECT_EQ(lastErrorMessage(), "OPERATION TIMED OUT");
    EXPECT_EQ(vrxGetEEPROM(h, 71, &data), VRX_ERR_TIMEOUT);
    model->eeprom().busyBit().unstick();
    model->trims().busyBit().stick(true);
    EXPECT_EQ(vrxSetTrimDac(h, 6, 1), VRX_ERR_TIMEOUT);
}

TEST_F(Ktb32Older, SettingsLoadTheModesTrimsWithTheOlderProtocol) {
    const uint8_t stored[4] = {31, 42, 53, 64};
    // Gain 1, range 1 and unipolar inputs make mode 13, whose trims lie at 64 + 4 * 13 = 116 to
    // 119.
    for (uint8_t i = 0; i < 4; ++i) model->eeprom().set(64 + 4 * 13 + i, stored[i]);
    ASSERT_EQ(settings(0, 1, 1, 1, 1), VRX_ERR_NONE) << lastErrorMessage();  // mode 13
    for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(model->trims().value(i), stored[i]) << "trim " << i;
    model->eeprom().busyBit().stick(true);
    EXPECT_EQ(settings(0, 1, 1, 1, 1), VRX_ERR_SOFTWARE) << "a failing read is reported here too";
    EXPECT_EQ(lastErrorMessage(), "OPERATION TIMED OUT");
}

// The protocol boundary: revision 47 speaks the older one, 48 the newer.
TEST(Ktb32Revision, FortySevenIsOlderFortyEightNewer) {
    for (uint8_t revision : {47, 48}) {
        vrx::kernel::StandIn::instance().reset();
        ASSERT_EQ(vrxInit(VRX_HEADER_VERSION), VRX_ERR_NONE);
        vrx::kernel::StandIn::instance().clock().useTestTime();
        {
            // The model lives in an inner block so that it is gone before the final reset, while
            // vrxFree still runs with the board present.
            Ktb32Model model(kKtbBase, kKtbIrq, revision);
            uint16_t h = 0xFFFF;
            ASSERT_EQ(openBoard(VRX_KTB32, kKtbBase, kKtbIrq, &h), VRX_ERR_NONE);
            double volts[7] = {4.5, 2.25, 1.125, 0.5625, 1.0, 0.0, 7.25};
            EXPECT_EQ(vrxSetReferenceVoltages(h, volts), VRX_ERR_NONE) << int(revision);
            EXPECT_EQ(model.eeprom().at(32), 0x08) << int(revision);
            // The two counters catch a wrong choice from both directions: refused() counts
            // commands the newer interface turned down, unknownCommands() those the older one
            // didn't know.
            EXPECT_EQ(model.eeprom().refused(), 0u) << int(revision) << ": every command in the board's own protocol";
            EXPECT_EQ(model.calibration().unknownCommands(), 0u) << int(revision);
            vrxFree();
        }
        vrx::kernel::StandIn::instance().reset();
    }
}

TEST_F(Ktb32, UserFunctionRulesAndUnofferedOps) {
    VRXUSERINTFUNC bad{nullptr, 1};
    EXPECT_EQ(vrxSetUserInterruptFunction(h, &bad), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "YOU CANNOT ENABLE A NULL POINTER FOR USER INTERRUPTS");
    // The pointer is still null, yet the answer changes to the mode error, so the mode is checked
    // first.
    bad.mode = 3;
    EXPECT_EQ(vrxSetUserInterruptFunction(h, &bad), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID INTERRUPT MODE");
    EXPECT_EQ(vrxDASetPolarity(h, 1), VRX_ERR_SW_UNSUPPORTED);
    EXPECT_EQ(lastErrorMessage(), "OPERATION NOT SUPPORTED BY SOFTWARE");
    uint8_t relay = 0;
    EXPECT_EQ(vrxGetRelay(h, 0, &relay), VRX_ERR_SW_UNSUPPORTED);
}

// --- Interrupt operations ------------------------------------------------------------------

class Ktb32Paced : public vrx::testing::KtbPacedFixture<Ktb32Model> {
protected:
    void SetUp() override {
        KtbPacedFixture::SetUp();
        open(VRX_KTB32, kNewer);
        for (int c = 0; c < 32; ++c) model->setInputVolts(c, c < 8 ? c + 1.0 : 0.0);
        ASSERT_EQ(settings(0, 0, 1, 0), VRX_ERR_NONE);
    }

    // Holds for channels 0 to 7 alone, whose inputs are channel + 1 volts; the others carry 0 V.
    // The largest result, 26214 for 8 V, stays positive, so the unsigned buffers can be compared
    // without a sign conversion.
    static uint16_t codeOfChannel(size_t channel) { return static_cast<uint16_t>(std::lround((channel + 1) * 3276.8)); }

    // The scan covers channels 0 to 3 unless a test changes it, so one pacer tick yields four
    // samples. The number of conversions has to be a multiple of both the depth and the channels.
    VRXINTOPPARAMS fifoScan(uint32_t conversions, uint16_t depth) {
        VRXINTOPPARAMS p = scanOf(conversions, true);
        p.fifo_depth = depth;
        return p;
    }
};

TEST_F(Ktb32Paced, FifoScanReadsOneCallerSetDepthPerInterrupt) {
    VRXINTOPPARAMS p = fifoScan(1024, 64);
    ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(model->registers().stored(kFifoThreshold), 32) << "half the depth";
    // 256 ticks of four channels make the 1024 samples. With 64 words read per interrupt that is
    // 16 interrupts.
    ASSERT_TRUE(model->pace(1024 / 4));
    EXPECT_EQ(standIn().lineStats(kKtbIrq).serviced, 1024u / 64);
    for (size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], codeOfChannel(i % 4)) << "sample " << i;
    EXPECT_EQ(model->registers().stored(kIntControl), 0) << "the board was stopped at the end";
    const VRXOPSTATUS s = status(VRX_ERR_NONE);
    EXPECT_EQ(s.in_progress, 0);
    EXPECT_EQ(+s.total, 1024u);
    EXPECT_FALSE(attached());
}

TEST_F(Ktb32Paced, TheDepthsTheThresholdRegisterTakes) {
    struct Case {
        uint16_t depth;
        uint32_t conversions;
        uint8_t result;
        int threshold;  // -1: not written
        const char *message;
    };
    // The conversions are whole multiples of the depth wherever the depth isn't zero, so the depth
    // itself is what gets refused. 510 / 2 = 255 just fits the register, 512 / 2 = 256 doesn't.
    const Case cases[] = {
        {2, 8, VRX_ERR_NONE, 1, ""},
        {510, 1020, VRX_ERR_NONE, 255, ""},
        {600, 1200, VRX_ERR_PARAM, -1, "INVALID FIFO DEPTH SPECIFIED"},
        {512, 1024, VRX_ERR_PARAM, -1, "INVALID FIFO DEPTH SPECIFIED"},
        {7, 28, VRX_ERR_PARAM, -1, "FIFO DEPTH MUST BE A POSITIVE MULTIPLE OF TWO"},
        {0, 8, VRX_ERR_PARAM, -1, "FIFO DEPTH MUST BE A POSITIVE MULTIPLE OF TWO"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.depth);
        VRXINTOPPARAMS p = fifoScan(c.conversions, c.depth);
        p.high_channel = 1;
        const size_t mark = model->trace().mark();
        ASSERT_EQ(vrxADScanInt(h, &p), c.result) << lastErrorMessage();
        const auto thresholds = model->trace().writesTo(kFifoThreshold, mark);
        if (c.threshold < 0) {
            EXPECT_EQ(lastErrorMessage(), c.message);
            EXPECT_TRUE(thresholds.empty());
            EXPECT_FALSE(attached());
            continue;
        }
        EXPECT_EQ(thresholds, std::vector<uint16_t>{static_cast<uint16_t>(c.threshold)});
        // The range was cut to channels 0 and 1, so a tick gives two samples and half as many
        // ticks as conversions complete the operation.
        ASSERT_TRUE(model->pace(c.conversions / 2));
        EXPECT_EQ(+status(VRX_ERR_NONE).total, c.conversions);
        for (size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], codeOfChannel(i % 2)) << "sample " << i;
    }
}

TEST_F(Ktb32Paced, ADepthOfZeroBecomesOneWithoutTheFifo) {
    // Without the FIFO the depth may stay zero. With the FIFO the same value is refused, as the
    // table of depths shows.
    VRXINTOPPARAMS p = scanOf(8, false);
    p.low_channel = p.high_channel = 2;
    ASSERT_EQ(vrxADSampleInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(+p.fifo_depth, 1u) << "written into the caller's block";
    ASSERT_TRUE(model->pace(8));
    for (uint16_t word : buffer) EXPECT_EQ(word, codeOfChannel(2));
    EXPECT_EQ(+status(VRX_ERR_NONE).total, 8u);
    EXPECT_EQ(standIn().lineStats(kKtbIrq).serviced, 8u) << "one word per interrupt";
}

TEST_F(Ktb32Paced, SampleInterruptsStepThroughTheRangeScanInterruptsConvertIt) {
    // Twelve conversions over channels 1 to 3 are done both ways. Sampling converts one channel
    // per tick and needs 12 ticks and 12 interrupts; scanning converts all three per tick and
    // needs 4 of each. The buffers must be the same.
    for (bool scan : {false, true}) {
        SCOPED_TRACE(scan ? "scan" : "sample");
        VRXINTOPPARAMS p = scanOf(12, false);
        p.low_channel = 1;
        p.high_channel = 3;
        // The interrupt count of the line runs on across both passes, so the second one has to be
        // measured from here.
        const uint64_t before = standIn().lineStats(kKtbIrq).serviced;
        ASSERT_EQ(scan ? vrxADScanInt(h, &p) : vrxADSampleInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(model->registers().stored(kFifoControl) & 0x0C, scan ? 0x04 : 0x00) << "scan on, FIFO interrupt off";
        ASSERT_TRUE(model->pace(scan ? 4 : 12));
        for (size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], codeOfChannel(1 + i % 3)) << "sample " << i;
        EXPECT_EQ(total(), 12u);
        EXPECT_EQ(standIn().lineStats(kKtbIrq).serviced - before, scan ? 4u : 12u);
    }
}

TEST_F(Ktb32Paced, EveryParameterIsCheckedBeforeAnythingIsAttached) {
    struct Case {
        const char *name;
        std::function<void(VRXINTOPPARAMS &)> change;
        const char *message;
    };
    // Each change breaks one rule of an otherwise valid scan of 1024 conversions. 384 is a
    // multiple of the depth of 64, but 1024 isn't a multiple of 384. With threshold 6 the 1020
    // conversions divide evenly by 6, which leaves the four channels as the one thing that doesn't
    // fit.
    const Case cases[] = {
        {"null buffer", [](auto &p) { p.buffer = nullptr; }, "INVALID SAMPLE BUFFER POINTER"},
        {"no conversions", [](auto &p) { p.conversions = 0; }, "INVALID NUMBER OF CONVERSIONS SPECIFIED"},
        {"rate 200000.5", [](auto &p) { p.rate_hz = 200000.5f; }, "INVALID CONVERSION RATE SPECIFIED"},
        {"rate 0.5", [](auto &p) { p.rate_hz = 0.5f; }, "INVALID CONVERSION RATE SPECIFIED"},
        {"rate NaN", [](auto &p) { p.rate_hz = std::nanf(""); }, "INVALID CONVERSION RATE SPECIFIED"},
        {"high below low", [](auto &p) { p.low_channel = 3, p.high_channel = 0; }, "INVALID CHANNEL SPECIFIED"},
        {"threshold above", [](auto &p) { p.dump_threshold = 2048; }, "INVALID DUMP THRESHOLD SPECIFIED"},
        {"1000 with depth 64", [](auto &p) { p.conversions = 1000; }, "NUMBER OF CONVERSIONS NOT A MULTIPLE OF FIFO DEPTH"},
        {"three channels", [](auto &p) { p.high_channel = 2; },
         "NUM CONVERSIONS NOT A MULTIPLE OF NUMBER OF CHANNELS IN SCAN RANGE"},
        {"threshold 32", [](auto &p) { p.dump_threshold = 32; }, "DUMP THRESHOLD MUST BE A MULTIPLE OF FIFO DEPTH"},
        {"threshold 384", [](auto &p) { p.dump_threshold = 384; }, "NUM CONVERSIONS NOT A MULTIPLE OF DUMP THRESHOLD"},
        {"threshold 6 without FIFO", [](auto &p) { p.fifo = 0, p.dump_threshold = 6, p.conversions = 1020; },
         "DUMP THRESHOLD MUST BE A MULTIPLE OF THE NUMBER OF CHANNELS"},
        {"channel 32", [](auto &p) { p.high_channel = 32; }, "INVALID CHANNEL SPECIFIED"},
    };
    for (const Case &c : cases) {
        // A new block for each case keeps the change of the last one out of this one.
        VRXINTOPPARAMS p = fifoScan(1024, 64);
        c.change(p);
        const size_t mark = model->trace().mark();
        EXPECT_EQ(vrxADScanInt(h, &p), VRX_ERR_PARAM) << c.name;
        EXPECT_EQ(lastErrorMessage(), c.message) << c.name;
        EXPECT_FALSE(attached()) << c.name;
        EXPECT_TRUE(model->trace().writesTo(kIntControl, mark).empty()) << c.name << ": the board was not started";
    }
    VRXINTOPPARAMS p = fifoScan(1024, 64);
    // 512 is 8 depths of 64 and half of 1024, so all the multiple rules hold at once and the start
    // succeeds.
    p.dump_threshold = 512;
    ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE) << "1024 with threshold 512 on a depth of 64 passes";
    VRXINTOPPARAMS second = fifoScan(1024, 64);
    EXPECT_EQ(vrxADScanInt(h, &second), VRX_ERR_ALT_INT_OP);
    EXPECT_EQ(lastErrorMessage(), "ALTERNATE INTERRUPT OPERATION IN PROGRESS");
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

TEST_F(Ktb32Paced, TheCascadeRunsAtTheProgrammedRate) { expectRates(); }

TEST_F(Ktb32Paced, AHighChannelBelowTheLowOneIsRefusedAtEveryStart) { expectChannelOrderRefused(); }

// The clock-source flag hands the pacing to the external clock; the external
// trigger and the second trigger option both hold the pacer until an edge.
TEST_F(Ktb32Paced, ClockSourceAndTriggerOptionsDecideWhatPacesTheConverter) {
    // The last four figures are running totals. With the internal pacer they grow in the first and
    // last step, with the external clock in the second, and with either trigger option not before
    // the last step, once the edge has come.
    expectPacing(0, 0, 0, {10, 10, 10, 20});
    expectPacing(1, 0, 0, {0, 5, 5, 5});
    expectPacing(0, 1, 0, {0, 0, 0, 10});
    expectPacing(0, 0, 1, {0, 0, 0, 10});
}

TEST_F(Ktb32Paced, AnOverflowedFifoIsCountedAndReset) {
    VRXINTOPPARAMS p = fifoScan(1024, 256);
    ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE);
    model->overflowFifo();
    // The status call finds the overflow, counts it and resets the FIFO. The second call then
    // finds no overflow, so the count stays at 1.
    EXPECT_EQ(+status(VRX_ERR_NONE).overflows, 1u);
    EXPECT_FALSE(model->fifo().overflowed()) << "the check resets the FIFO";
    EXPECT_EQ(+status(VRX_ERR_NONE).overflows, 1u) << "counted once";
    EXPECT_EQ(model->registers().stored(kFifoControl) & 0x0C, 0x0C) << "the reset keeps scan and FIFO on";
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

TEST_F(Ktb32Paced, PauseHoldsThePacerAndResumeReprogramsTheRange) {
    // Ten ticks of four channels fill the 40 words. Two run before the pause, the three during it
    // must add nothing, and the eight after it bring the remaining 32.
    VRXINTOPPARAMS p = scanOf(40, false);
    ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE);
    ASSERT_TRUE(model->pace(2));
    ASSERT_EQ(vrxPauseOp(h), VRX_ERR_NONE);
    EXPECT_EQ(model->registers().stored(kIntControl), 0);
    ASSERT_TRUE(model->pace(3));
    EXPECT_EQ(total(), 8u) << "a paused board converts nothing";
    // Something moved the channel registers meanwhile.
    model->registers().write(kLowChannel, 9);
    // Channels 9 to 12 carry 0 V. If resuming kept this range, the rest of the buffer would fill
    // with zeros and not with the codes of channels 0 to 3.
    model->registers().write(kHighChannel, 12);
    ASSERT_EQ(vrxResumeOp(h), VRX_ERR_NONE);
    EXPECT_EQ(model->registers().stored(kIntControl), 0x82);
    ASSERT_TRUE(model->pace(8));
    EXPECT_EQ(total(), 40u);
    for (size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], codeOfChannel(i % 4)) << "sample " << i;
}

TEST_F(Ktb32Paced, CyclingRunsUntilCancelledAndAFreedBoardIsStopped) {
    VRXINTOPPARAMS p = fifoScan(512, 128);
    p.cycle = 1;
    ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    // Three times the buffer is converted. The total goes on to 1536 although the buffer holds 512
    // words, because it counts across cycles and a cycling operation doesn't end by itself.
    ASSERT_TRUE(model->pace(3 * 512 / 4));
    const VRXOPSTATUS s = status(VRX_ERR_NONE);
    EXPECT_EQ(s.in_progress, 1);
    EXPECT_EQ(+s.total, 3 * 512u);
    // The board is freed while the operation still runs, so freeing has to detach the interrupt
    // and stop the board without a cancel before it.
    EXPECT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    EXPECT_FALSE(attached());
    EXPECT_EQ(model->registers().stored(kIntControl), 0);
}

TEST_F(Ktb32Paced, ARunningOperationRefusesWhatWouldBreakIt) {
    VRXINTOPPARAMS p = fifoScan(1024, 256);
    ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE);
    // 64 ticks give 256 samples, exactly one FIFO depth, so the calls below meet an operation that
    // has already delivered data. The 192 ticks at the end bring the other 768.
    ASSERT_TRUE(model->pace(64));
    int16_t sample = 0;
    uint8_t data = 0;
    VRXADCALPARAMS cal{};
    VRXUSERINTPARAMS user{0, 0, 0, 100.0f, 0};
    // These calls would change the channel, the input or the interrupt source under the running
    // scan, so the library refuses them by naming the operation in progress.
    const std::pair<const char *, std::function<uint8_t()>> refused[] = {
        {"sample", [&] { return vrxADSample(h, &sample); }},
        {"channel", [&] { return vrxADSetChannel(h, 1, 1); }},
        {"multiplexer", [&] { return vrxSetCalMux(h, 1); }},
        {"calibration", [&] { return vrxADAutoCal(h, &cal); }},
        {"user interrupt", [&] { return vrxUserInt(h, &user, [](void *) {}); }},
    };
    for (const auto &[name, call] : refused) {
        EXPECT_EQ(call(), VRX_ERR_ALT_INT_OP) << name;
        EXPECT_EQ(lastErrorMessage(), "ALTERNATE INTERRUPT OPERATION IN PROGRESS") << name;
    }
    EXPECT_FALSE(model->calMux());
    // Digital I/O and the EEPROM go on beside it.
    ASSERT_EQ(vrxDIOOutputByte(h, 1, 0x5A), VRX_ERR_NONE);
    EXPECT_EQ(model->digitalLatch(1), 0x5A);
    // The EEPROM needs page 3 for its access, and the samples checked at the end show that the
    // interrupts of the scan aren't disturbed by it.
    model->eeprom().set(3, 0xC4);
    ASSERT_EQ(vrxGetEEPROM(h, 3, &data), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(data, 0xC4);
    ASSERT_TRUE(model->pace(192));
    EXPECT_EQ(+status(VRX_ERR_NONE).total, 1024u);
    for (size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], codeOfChannel(i % 4)) << "sample " << i;
}

// Calls of other kinds while an externally triggered FIFO scan waits: the
// counters (page 0), digital and auxiliary I/O, the EEPROM (page 3 and back),
// a D/A output and the status leave the FIFO control, the interrupt control
// and the options as the start wrote them.
TEST_F(Ktb32Paced, CallsWhileATriggeredOperationWaitsLeaveItsControl) {
    uint8_t value = 0;
    std::vector<NamedCall> calls = callsBesideAnOperation();
    calls.push_back({"auxiliary output", [&] { return vrxKTB32DIOOutputByte(h, 0, 0x81); }});
    calls.push_back({"auxiliary input", [&] { return vrxKTB32DIOInputByte(h, 2, &value); }});
    calls.push_back({"EEPROM read", [&] { return vrxGetEEPROM(h, 70, &value); }});
    calls.push_back({"D/A output", [&] { return vrxDAConvert(h, 3, 0x800); }});
    VRXINTOPPARAMS p = fifoScan(1024, 256);
    // The trigger holds the pacer, so no interrupt changes the registers while the other calls
    // run, and a difference can come from those calls alone.
    p.external_trigger = 1;
    ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    // FIFO 0x08 and scan 0x04; A/D interrupts 0x82; the trigger in bit 0 of the options.
    expectCallsLeaveTheHeldOperation({{kFifoControl, 0x0C, 0x0C}, {kIntControl, 0x82}, {kOptions, 0x01}}, calls, [&] {
        // The held operation must still be usable: one edge lets the pacer go, and all 1024
        // samples arrive in channel order.
        ASSERT_TRUE(model->externalTrigger());
        ASSERT_TRUE(model->pace(1024 / 4));
        EXPECT_EQ(total(), 1024u);
        for (size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], codeOfChannel(i % 4)) << "sample " << i;
    });
}

TEST_F(Ktb32Paced, DAScanInterruptsWriteTheChannels) {
    expectDAScanOnTwoChannels();
    EXPECT_EQ(model->daUpdatesWhileBusy(), 0u) << "each sequence ends once the last code is converted";
    // A tick that finds the converter still busy writes nothing; one cut short
    // by a converter that stays busy after a code counts that code. The next
    // goes on from the channel reached: none skipped, none twice, none moved.
    struct Tick {
        uint32_t total;
        std::array<uint16_t, 3> outputs;  // channels 1 to 3
    };
    struct Case {
        const char *what;
        void (*busy)(vrx::sim::TimedBit &);
        Tick ticks[3];
    };
    // At 500 Hz a tick comes every 2 ms. In the second case the first tick writes channel 1 and
    // stops at a total of 1; the next finishes channels 2 and 3 for a total of 3, and the third
    // writes the last three codes. Starting again at channel 1 would show in the outputs.
    const Case cases[] = {
        {"busy before the first code", [](vrx::sim::TimedBit &bit) { bit.stick(true); },
         {{0, {0, 0, 0}}, {3, {0x100, 0x200, 0x300}}, {6, {0x400, 0x500, 0xFFF}}}},
        {"busy after the first code", [](vrx::sim::TimedBit &bit) { bit.stickAfter(1); },
         {{1, {0x100, 0, 0}}, {3, {0x100, 0x200, 0x300}}, {6, {0x400, 0x500, 0xFFF}}}},
    };
    std::vector<uint16_t> codes = {0x100, 0x200, 0x300, 0x400, 0x500, 0xFFF};
    VRXINTOPPARAMS p{};
    p.conversions = 6;
    p.rate_hz = 500;
    p.low_channel = 1;
    p.high_channel = 3;
    p.buffer = codes.data();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The outputs go back to zero so that codes left by the case before can't pass for this
        // one's. This has to come before the converter is made busy, or the conversions would time
        // out.
        for (uint8_t channel = 1; channel <= 3; ++channel) ASSERT_EQ(vrxDAConvert(h, channel, 0), VRX_ERR_NONE);
        ASSERT_EQ(vrxDAConvertScanInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
        c.busy(model->daBusyBit());
        for (const Tick &tick : c.ticks) {
            ASSERT_TRUE(model->runFor(2'000));
            // The converter is busy for the first tick only. Releasing it again after the later
            // ticks changes nothing.
            model->daBusyBit().unstick();
            EXPECT_EQ(+status(VRX_ERR_NONE).total, tick.total);
            EXPECT_EQ((std::array{model->daOutput(1), model->daOutput(2), model->daOutput(3)}), tick.outputs);
        }
    }

    struct Refused {
        uint8_t low, high;
        float rate;
        uint32_t conversions;
        const char *message;
    };
    // The conversions fit the channels in the first two cases, five for 0 to 4 and four for 0 to
    // 3, so the channel and the rate are what is refused. Four codes don't divide over three
    // channels in the last.
    for (const Refused &c : {Refused{0, 4, 500, 5, "INVALID CHANNELS SPECIFIED"},
                             Refused{0, 3, 10'000'001, 4, "INVALID CONVERSION RATE SPECIFIED"},
                             Refused{0, 2, 500, 4, "NUMBER OF CONVERSIONS NOT A MULTIPLE OF NUMBER OF CHANNELS IN SCAN RANGE"}}) {
        VRXINTOPPARAMS bad = p;
        bad.low_channel = c.low;
        bad.high_channel = c.high;
        bad.rate_hz = c.rate;
        bad.conversions = c.conversions;
        EXPECT_EQ(vrxDAConvertScanInt(h, &bad), VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), c.message);
    }
    p.buffer = nullptr;
    EXPECT_EQ(vrxDAConvertScanInt(h, &p), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID SAMPLE BUFFER POINTER SPECIFIED");
}

// An interrupt the board did not request (a shared line, or a request seen
// late) moves nothing; the operation then stores every sample once.
TEST_F(Ktb32Paced, AnInterruptWithoutARequestMovesNothing) {
    for (bool scan : {false, true}) {
        SCOPED_TRACE(scan ? "scan" : "sample");
        VRXINTOPPARAMS p = scanOf(8, false);
        ASSERT_EQ(scan ? vrxADScanInt(h, &p) : vrxADSampleInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
        // The line is raised by hand with no pacer tick, so the handler runs without a request
        // from the board. The total must stay 0 and the buffer keep its filling of 0xEEEE.
        model->line().raise();
        ASSERT_TRUE(model->line().waitUntilHandled());
        EXPECT_EQ(+status(VRX_ERR_NONE).total, 0u);
        EXPECT_EQ(buffer, std::vector<uint16_t>(8, 0xEEEE));
        ASSERT_TRUE(model->pace(scan ? 2 : 8));
        EXPECT_EQ(+status(VRX_ERR_NONE).total, 8u);
        // No word is left at the filling value. Had the stray interrupt used up a place, a gap
        // would remain.
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xEEEE), 0);
    }
}

TEST_F(Ktb32Paced, DAScansFollowTheirClockSourceAndTrigger) {
    std::vector<uint16_t> codes = {0x111, 0x222, 0x333, 0x444};
    struct Case {
        uint8_t clockSource, externalTrigger;
        std::vector<uint32_t> totals;  // after 2 ms of pacer, 1 external pulse, a trigger edge, 2 ms more
    };
    // The pacer gives one scan per 2 ms at 500 Hz. Clock source 1 takes the external pulse in its
    // place, and with the trigger armed the first scan comes in the last step, after the edge.
    for (const Case &c : {Case{0, 0, {1, 1, 1, 2}}, Case{1, 0, {0, 1, 1, 1}}, Case{0, 1, {0, 0, 0, 1}}}) {
        SCOPED_TRACE(testing::Message() << "clock source " << int(c.clockSource) << ", trigger " << int(c.externalTrigger));
        VRXINTOPPARAMS p{};
        p.conversions = 4;
        p.rate_hz = 500;
        p.high_channel = 1;
        p.buffer = codes.data();
        p.clock_source = c.clockSource;
        p.external_trigger = c.externalTrigger;
        // Four codes are only two scans over two channels. Cycling keeps the operation running, so
        // a total that stops growing can't be due to its end.
        p.cycle = 1;
        ASSERT_EQ(vrxDAConvertScanInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
        std::vector<uint32_t> seen;
        ASSERT_TRUE(model->runFor(2'000));
        // A scan writes channels 0 and 1, so half the total is the number of scans.
        seen.push_back(total() / 2);
        ASSERT_TRUE(model->externalClock(1));
        seen.push_back(total() / 2);
        ASSERT_TRUE(model->externalTrigger());
        seen.push_back(total() / 2);
        ASSERT_TRUE(model->runFor(2'000));
        seen.push_back(total() / 2);
        EXPECT_EQ(seen, c.totals);
        ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    }
}

// The counter is atomic because the handler runs on another thread than the test. It is shared by
// the tests below, so each sets it to zero before it starts an operation.
std::atomic<int> userCalls{0};
void countCalls(void *) { userCalls.fetch_add(1); }

// Counter 0 holds 10000 and the cascade runs at 2 kHz: source 0 with clock
// source 0 counts 10 kHz down to 1 Hz, with clock source 1 10 MHz down to
// 1 kHz; clock source 2 takes the external clock.
TEST_F(Ktb32Paced, UserInterruptsRunFromTheClockOfTheirOwnBlock) {
    struct Case {
        uint8_t previousClockSource;
        uint8_t clockSource;
        int callsIn10Ms;
        int callsOn4ExternalPulses;
    };
    for (const Case &c : {Case{1, 0, 0, 0}, Case{1, 1, 10, 0}, Case{0, 2, 0, 4}}) {
        SCOPED_TRACE(testing::Message() << "clock source " << int(c.clockSource));
        // An A/D operation with another clock source is started and cancelled first. The user
        // interrupt must not take over the choice that operation left in the options.
        VRXINTOPPARAMS previous = scanOf(16, false);
        previous.clock_source = c.previousClockSource;
        ASSERT_EQ(vrxADScanInt(h, &previous), VRX_ERR_NONE);
        ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
        ASSERT_EQ(vrxCounterSetRate(h, 2000.0f), VRX_ERR_NONE);
        // This has to follow the rate, because setting 2000 Hz also loads counter 0, with 5000.
        // The cascade stays at 2 kHz, so interrupts taken from it by mistake would give 20 calls
        // in 10 ms.
        ASSERT_EQ(vrxCounterDirectSet(h, 0x34, 10000, 0), VRX_ERR_NONE);
        userCalls = 0;
        // A rate of 0 leaves the counters as they were loaded, so the count of 10000 decides: 1 Hz
        // from 10 kHz gives no call in 10 ms, 1 kHz from 10 MHz gives ten.
        VRXUSERINTPARAMS user{0, 0, c.clockSource, 0, 0};
        ASSERT_EQ(vrxUserInt(h, &user, countCalls), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(model->registers().stored(kIntControl) & 0x60, 0x20);
        ASSERT_TRUE(model->runFor(10'000));
        EXPECT_EQ(userCalls.load(), c.callsIn10Ms);
        ASSERT_TRUE(model->externalClock(4));
        EXPECT_EQ(userCalls.load(), c.callsIn10Ms + c.callsOn4ExternalPulses);
        ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    }
    // With a rate the counters are loaded: counter 0 paces at it.
    userCalls = 0;
    VRXUSERINTPARAMS user{0, 0, 0, 1000.0f, 0};
    ASSERT_EQ(vrxUserInt(h, &user, countCalls), VRX_ERR_NONE);
    EXPECT_EQ(model->counters().divisor(0), 10000u);
    ASSERT_TRUE(model->runFor(10'000));
    EXPECT_EQ(userCalls.load(), 10);
    // Clearing the function is refused while interrupts may still call it; the operation has to be
    // cancelled first.
    EXPECT_EQ(vrxClearUserInterruptFunction(h), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "YOU CANNOT CLEAR USERINT WHILE ITS STILL RUNNING");
    ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

TEST_F(Ktb32Paced, UserInterruptsFromSourceOneComeFromTheInterruptInput) {
    userCalls = 0;
    // The first field is the source. Source 1 stores 0x40 and doesn't depend on any counter, so
    // neither running time nor pulses on the clock input may cause a call.
    VRXUSERINTPARAMS user{1, 0, 0, 0, 0};
    ASSERT_EQ(vrxUserInt(h, &user, countCalls), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(model->registers().stored(kIntControl), 0x40);
    ASSERT_TRUE(model->runFor(10'000));
    ASSERT_TRUE(model->externalClock(3));
    EXPECT_EQ(userCalls.load(), 0) << "neither the pacer nor the clock input";
    ASSERT_TRUE(model->interruptInput());
    ASSERT_TRUE(model->interruptInput());
    EXPECT_EQ(userCalls.load(), 2);
    ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    ASSERT_TRUE(model->interruptInput());
    EXPECT_EQ(userCalls.load(), 2) << "stopped";
}

TEST_F(Ktb32Paced, TheAcknowledgeWaitsForTheCallerThatHoldsTheBoard) {
    // The acknowledge goes to the page register: landing in the middle of a
    // caller's access to page 3 it would turn that access to page 0.
    userCalls = 0;
    VRXUSERINTPARAMS user{1, 0, 0, 0, 0};
    ASSERT_EQ(vrxUserInt(h, &user, countCalls), VRX_ERR_NONE) << lastErrorMessage();
    ASSERT_EQ(vrxLockBoard(static_cast<int16_t>(h)), VRX_ERR_NONE);  // as the dispatcher holds it around an op
    // The test takes the place of a caller in the middle of a calibration access: it holds the
    // lock and has moved the board to page 3.
    KTB32_SetPage(vrxGetBoard(static_cast<int16_t>(h)), 3);
    model->line().raise();
    // Here the wait is expected to run out, so a passing test spends the full 200 ms. The handler
    // has to stay blocked on the lock until the unlock below.
    EXPECT_FALSE(model->line().waitUntilHandled(std::chrono::milliseconds(200)))
        << "the interrupt was acknowledged under the caller";
    EXPECT_EQ(model->page(), 3);
    ASSERT_EQ(vrxUnlockBoard(static_cast<int16_t>(h)), VRX_ERR_NONE);
    ASSERT_TRUE(model->line().waitUntilHandled());
    EXPECT_EQ(userCalls.load(), 1);
    EXPECT_EQ(model->page(), 0) << "acknowledged once the caller was done";
    ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

TEST_F(Ktb32Paced, UserInterruptRatesAreChecked) {
    // Zero is missing from this list because it is a valid rate here and means that the counters
    // aren't loaded.
    for (float rate : {10'000'001.0f, -1.0f, 0.5f, std::nanf("")}) {
        VRXUSERINTPARAMS user{0, 0, 0, rate, 0};
        EXPECT_EQ(vrxUserInt(h, &user, countCalls), VRX_ERR_PARAM) << rate;
        EXPECT_EQ(lastErrorMessage(), "INVALID HERTZ SPECIFIED");
        EXPECT_FALSE(attached());
    }
    VRXUSERINTPARAMS user{0, 0, 2, 0, 0};
    ASSERT_EQ(vrxUserInt(h, &user, countCalls), VRX_ERR_NONE);
    // With clock source 2 counter 0 gets a count of 1, so one external pulse makes one interrupt
    // whatever was loaded before.
    EXPECT_EQ(model->counters().countRegister(0), 1) << "counter 0 passes the external clock";
    ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

TEST_F(Ktb32Paced, RatesAreTakenUpToTheirEdges) {
    // The fields are the lowest rate accepted, the one just below it, the highest accepted and the
    // one just above it. nextafter gives the neighbouring float, which is 10,000,001 above the
    // upper limit.
    const RateEdges edges{1.0f, std::nextafter(1.0f, 0.0f), 10'000'000.0f, std::nextafter(10'000'000.0f, 1e9f)};
    // The A/D start has its own upper limit of 200 kHz, where the next float is 200000.015625. The
    // shared limits reach up to the 10 MHz clock.
    expectStartRateEdges({1.0f, std::nextafter(1.0f, 0.0f), 200'000.0f, std::nextafter(200'000.0f, 1e9f)}, edges);
    expectUserRateEdges(edges, countCalls);
}

TEST_F(Ktb32Paced, AfterAFailedStartTheNextValidStartWorks) {
    // The next request to enable the interrupt fails, which is a step after all the parameters
    // have been accepted. The failed start must undo what it set up, so that the status reports no
    // operation.
    standIn().failNext(vrx::kernel::Request::InterruptEnable);
    VRXINTOPPARAMS p = fifoScan(1024, 256);
    EXPECT_EQ(vrxADScanInt(h, &p), VRX_ERR_SOFTWARE);
    EXPECT_EQ(lastErrorMessage(), "UNABLE TO ATTACH INTERRUPT HANDLER");
    EXPECT_FALSE(attached());
    status(VRX_ERR_NO_INT_OP);
    // The block is built again so that nothing the failed start may have written into it takes
    // part in the second one, which then has to run to its full 1024 samples.
    p = fifoScan(1024, 256);
    ASSERT_EQ(vrxADScanInt(h, &p), VRX_ERR_NONE) << lastErrorMessage();
    ASSERT_TRUE(model->pace(256));
    EXPECT_EQ(+status(VRX_ERR_NONE).total, 1024u);
}

}  // namespace
