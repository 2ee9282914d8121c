// The KTB family's shared routines that need no board: the reference-voltage
// format, the trim search and the checks of interrupt-operation parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "boards/ktb/ktb_family.h"
#include "core/board.h"
#include "core/errors.h"
#include "sim/testing/library_fixture.h"

namespace {

using vrx::testing::lastErrorCode;
using vrx::testing::lastErrorMessage;

// Drives the shared routines with values built in memory and compares return code, output and the
// library's last-error text with expected ones. The voltage tests go through the 24-bit encoding
// and back; the trim tests hand the search a callback that plays the converter and logs what it is
// asked to try. The interrupt tests start from one acceptable parameter block and spoil it case by
// case. Order matters there, since the first rule that fails decides the message, so board state
// and last error are reset between the table's cases.
struct Encoding {
    double volts;
    uint32_t value;
};

TEST(ReferenceVoltageFormat, EncodesSignWholeVoltsAndHundredThousandths) {
    // Bit 23 holds the sign, bits 22 to 17 the whole volts and bits 16 to 0 the
    // hundred-thousandths. So 4.5 is 4 << 17 = 0x080000 plus 50,000 = 0xC350, and -1.25 is
    // 0x800000 + 0x020000 + 0x61A8.
    const Encoding cases[] = {
        {4.5, 0x08C350},    // whole 4, fraction 50,000
        {-1.25, 0x8261A8},  // sign, whole 1, fraction 25,000
        {0.29, 0x007148},   // 29,000: a truncating encoder gives 28,999
        {0.0, 0x000000},
        {63.99999, 0x7F869F},
        {-0.00001, 0x800001},
        {2.999996, 0x060000},  // rounds up into the whole volts
    };
    for (const Encoding &c : cases) {
        // A nonzero start value, so that the 0.0 case passes only if the encoder really stores its
        // zero.
        uint32_t value = 0xDEAD;
        ASSERT_EQ(KTB48_VoltsToEEPROM(c.volts, &value), VRX_ERR_NONE) << c.volts;
        EXPECT_EQ(value, c.value) << c.volts;
    }
}

TEST(ReferenceVoltageFormat, DecodesWhatItEncodes) {
    for (double volts : {4.5, -1.25, 0.29, 0.1, 9.87654, -63.99999, 5.00001}) {
        uint32_t value = 0;
        ASSERT_EQ(KTB48_VoltsToEEPROM(volts, &value), VRX_ERR_NONE);
        // The inputs are whole multiples of 0.00001 V, so only floating-point noise may remain; a
        // slip of one step would be 10,000 times this tolerance.
        EXPECT_NEAR(KTBAT_EEPROMToVolts(value), volts, 1e-9) << volts;
    }
}

// The limit applies after rounding: 63.999996 V becomes 6,400,000 hundred-thousandths, which is 64
// whole volts and one too many for six bits. NaN is listed because it compares false with any
// bound, so a plain range comparison could let it through.
TEST(ReferenceVoltageFormat, RefusesWhatSixBitsOfVoltsCannotHold) {
    for (double volts : {64.0, -64.0, 63.999996, 1000.0, std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity()}) {
        uint32_t value = 0x123456;
        EXPECT_EQ(KTB48_VoltsToEEPROM(volts, &value), VRX_ERR_PARAM) << volts;
        EXPECT_EQ(value, 0x123456u) << "nothing is written for " << volts;
        EXPECT_EQ(lastErrorMessage(), "INVALID REFERENCE VOLTAGE SPECIFIED");
    }
}

// A trim DAC whose reading rises by `slope` codes per step and is exact at `ideal`.
struct LinearTrim {
    int ideal;
    double slope = 3.0;
    std::vector<int> tried;

    // The returned callback holds a pointer to this object, which must therefore outlive the
    // search. An exact hit gives distance 0 and `up` false, so the search goes on downwards and
    // has to remember the hit.
    KTBTRIMTRY search() {
        return [this](uint8_t value, KTBTRIAL &trial) {
            tried.push_back(value);
            const double reading = slope * (value - ideal);
            trial.distance = std::fabs(reading);
            trial.up = reading < 0;
            return uint8_t{VRX_ERR_NONE};
        };
    }
};

// For ideal 77 the tries are 128, 64, 96, 80, 72, 76, 78, 77. The steps after 128 add up to 127,
// so 1 to 255 can be reached but 0 cannot, which is why the list starts at 1. With ideal 128 the
// first try is already the best and the seven later ones must not replace it.
TEST(SuccessiveApproximation, FindsTheIdealValueAnywhereInTheByte) {
    for (int ideal : {1, 37, 77, 127, 128, 129, 200, 255}) {
        LinearTrim trim{ideal, 3.0, {}};
        uint8_t best = 0;
        ASSERT_EQ(KTB16AT_SuccessiveApproximation(trim.search(), &best), VRX_ERR_NONE);
        EXPECT_EQ(best, ideal);
        EXPECT_EQ(trim.tried.size(), 8u);
        EXPECT_EQ(trim.tried.front(), 128);
    }
}

TEST(SuccessiveApproximation, KeepsTheFirstOfEqualDistances) {
    // Every try is equally far off; the search still walks 128, 192, 224, ...
    std::vector<int> tried;
    auto flat = [&](uint8_t value, KTBTRIAL &trial) {
        tried.push_back(value);
        trial.distance = 5;
        trial.up = true;
        return uint8_t{VRX_ERR_NONE};
    };
    uint8_t best = 0;
    ASSERT_EQ(KTB16AT_SuccessiveApproximation(flat, &best), VRX_ERR_NONE);
    EXPECT_EQ(best, 128);
    // The steps 64, 32, 16, 8, 4, 2 and 1 end exactly at 255, so even a search that always goes up
    // stays within the byte.
    EXPECT_EQ(tried, (std::vector<int>{128, 192, 224, 240, 248, 252, 254, 255}));
}

TEST(SuccessiveApproximation, StopsAtTheFirstFailingTry) {
    int tries = 0;
    auto failing = [&](uint8_t, KTBTRIAL &trial) {
        trial.up = true;
        // The counter rises before the comparison, so the third call is the one that fails; a
        // count of 3 afterwards shows that no fourth try was made.
        return static_cast<uint8_t>(++tries == 3 ? VRX_ERR_TIMEOUT : VRX_ERR_NONE);
    };
    uint8_t best = 0;
    EXPECT_EQ(KTB16AT_SuccessiveApproximation(failing, &best), VRX_ERR_TIMEOUT);
    EXPECT_EQ(tries, 3);
}

// --- Interrupt-operation checks ------------------------------------------------------

constexpr KTBINTCHECK kRules[] = {
    {KTBIntRule::Buffer, "BUFFER"},
    {KTBIntRule::NotRunning, "RUNNING"},
    {KTBIntRule::Conversions, "CONVERSIONS"},
    {KTBIntRule::Rate, "RATE"},
    {KTBIntRule::ChannelOrder, "ORDER"},
    {KTBIntRule::FifoDepth, "DEPTH"},
    {KTBIntRule::ThresholdAboveConversions, "THRESHOLD ABOVE"},
    {KTBIntRule::ConversionsFifoMultiple, "FIFO MULTIPLE"},
    {KTBIntRule::ConversionsScanMultiple, "SCAN MULTIPLE"},
    {KTBIntRule::ThresholdFifoMultiple, "THRESHOLD FIFO"},
    {KTBIntRule::ConversionsThresholdMultiple, "CONVERSIONS THRESHOLD"},
    {KTBIntRule::ThresholdChannelMultiple, "THRESHOLD CHANNELS"},
};
// Rates from 1 Hz to 100 kHz, channels 0 to 3 and a FIFO of 256. `kRules` has no ChannelLimit
// entry, so the 4 counts only in the test that lists that rule itself.
constexpr KTBINTLIMITS kLimits{1.0f, 100'000.0f, 4, 256};

class IntParamChecks : public ::testing::Test {
protected:
    // 1024 conversions divide evenly by the four channels (256 scans) and by the FIFO depth of 256
    // (4 fills), so a case can break one multiple and leave the others intact. The fields not set
    // here stay zero: FIFO off, no dump threshold.
    VRXINTOPPARAMS valid() {
        VRXINTOPPARAMS p{};
        p.conversions = 1024;
        p.rate_hz = 1000;
        p.low_channel = 0;
        p.high_channel = 3;
        p.buffer = buffer;
        return p;
    }

    uint16_t buffer[4]{};
    VRXBOARD board{};
};

TEST_F(IntParamChecks, EachRuleRefusesItsCase) {
    struct Case {
        const char *name;
        // Takes the board as well as the block, because a running operation is recorded in the
        // board.
        void (*change)(VRXINTOPPARAMS &, VRXBOARD &);
        bool scan;
        const char *message;  // null: accepted
    };
    // Each refused case must pass the rules listed before its own. Threshold 128 with FIFO divides
    // 1024 but not by 256; threshold 24 is a multiple of 4 channels but leaves 16 of 1024;
    // threshold 2 divides 1024 but not into whole scans of 4. The accepted case with 1026
    // conversions uses 3 channels and a threshold of 114, which goes 9 times into 1026 and holds
    // 38 scans.
    const Case cases[] = {
        {"valid scan", [](VRXINTOPPARAMS &, VRXBOARD &) {}, true, nullptr},
        {"null buffer", [](VRXINTOPPARAMS &p, VRXBOARD &) { p.buffer = nullptr; }, true, "BUFFER"},
        {"running", [](VRXINTOPPARAMS &, VRXBOARD &b) { b.inProgress.store(1); }, true, "RUNNING"},
        {"no conversions", [](VRXINTOPPARAMS &p, VRXBOARD &) { p.conversions = 0; }, true, "CONVERSIONS"},
        {"rate 0", [](VRXINTOPPARAMS &p, VRXBOARD &) { p.rate_hz = 0; }, true, "RATE"},
        {"rate 0.5", [](VRXINTOPPARAMS &p, VRXBOARD &) { p.rate_hz = 0.5f; }, true, "RATE"},
        {"rate NaN", [](VRXINTOPPARAMS &p, VRXBOARD &) { p.rate_hz = std::nanf(""); }, true, "RATE"},
        {"rate 100000.5", [](VRXINTOPPARAMS &p, VRXBOARD &) { p.rate_hz = 100000.5f; }, true, "RATE"},
        {"rate 100000", [](VRXINTOPPARAMS &p, VRXBOARD &) { p.rate_hz = 100000; }, true, nullptr},
        {"high below low", [](VRXINTOPPARAMS &p, VRXBOARD &) { p.low_channel = 3, p.high_channel = 1; }, true, "ORDER"},
        {"depth 512", [](VRXINTOPPARAMS &p, VRXBOARD &) { p.fifo = 1, p.fifo_depth = 512; }, true, "DEPTH"},
        {"depth 256", [](VRXINTOPPARAMS &p, VRXBOARD &) { p.fifo = 1, p.fifo_depth = 256; }, true, nullptr},
        {"depth ignored without FIFO", [](VRXINTOPPARAMS &p, VRXBOARD &) { p.fifo_depth = 512; }, true, nullptr},
        {"threshold above", [](VRXINTOPPARAMS &p, VRXBOARD &) { p.dump_threshold = 2048; }, true, "THRESHOLD ABOVE"},
        {"1000 with FIFO", [](VRXINTOPPARAMS &p, VRXBOARD &) { p.fifo = 1, p.conversions = 1000; }, true,
         "FIFO MULTIPLE"},
        {"1024 threshold 512 FIFO", [](VRXINTOPPARAMS &p, VRXBOARD &) { p.fifo = 1, p.dump_threshold = 512; }, true,
         nullptr},
        {"1022 over 4 channels", [](VRXINTOPPARAMS &p, VRXBOARD &) { p.conversions = 1022; }, true, "SCAN MULTIPLE"},
        {"1022 sampling", [](VRXINTOPPARAMS &p, VRXBOARD &) { p.conversions = 1022, p.high_channel = 0; }, false,
         nullptr},
        {"threshold 128 FIFO", [](VRXINTOPPARAMS &p, VRXBOARD &) { p.fifo = 1, p.dump_threshold = 128; }, true,
         "THRESHOLD FIFO"},
        {"threshold 24", [](VRXINTOPPARAMS &p, VRXBOARD &) { p.dump_threshold = 24; }, true, "CONVERSIONS THRESHOLD"},
        {"threshold 6", [](VRXINTOPPARAMS &p, VRXBOARD &) { p.conversions = 1026, p.high_channel = 2,
                                                             p.dump_threshold = 6 * 19; }, true, nullptr},
        {"threshold 2 of 4", [](VRXINTOPPARAMS &p, VRXBOARD &) { p.dump_threshold = 2; }, true, "THRESHOLD CHANNELS"},
    };
    for (const Case &c : cases) {
        VRXINTOPPARAMS p = valid();
        // Clears the `inProgress` flag that the "running" case sets; otherwise the cases after it
        // would be refused as RUNNING.
        board = {};
        c.change(p, board);
        // Neighbouring cases expect the same text, such as the RATE ones, so a message left over
        // from the previous case could hide a check that reports none.
        vrxSetLastError(VRX_ERR_NONE, "UNTOUCHED");
        const uint8_t result = KTB16AT_CheckIntParams(&board, &p, c.scan, kRules, kLimits);
        if (!c.message) {
            EXPECT_EQ(result, VRX_ERR_NONE) << c.name << ": " << lastErrorMessage();
            continue;
        }
        // The `std::string` makes this compare the text rather than two pointers. A running
        // operation has its own code; the other refusals share VRX_ERR_PARAM.
        EXPECT_EQ(result, c.message == std::string("RUNNING") ? VRX_ERR_ALT_INT_OP : VRX_ERR_PARAM) << c.name;
        EXPECT_EQ(lastErrorMessage(), c.message) << c.name;
        EXPECT_EQ(lastErrorCode(), result) << c.name;
    }
}

// The block breaks two rules at once and stays the same for both calls, so only the order of the
// rule list can change the message.
TEST_F(IntParamChecks, TheModelsOrderDecidesWhichFailureIsReported) {
    VRXINTOPPARAMS p = valid();
    p.buffer = nullptr;
    p.rate_hz = 0;
    const KTBINTCHECK rateFirst[] = {{KTBIntRule::Rate, "RATE"}, {KTBIntRule::Buffer, "BUFFER"}};
    EXPECT_EQ(KTB16AT_CheckIntParams(&board, &p, true, rateFirst, kLimits), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "RATE");
    EXPECT_EQ(KTB16AT_CheckIntParams(&board, &p, true, kRules, kLimits), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "BUFFER");
}

TEST_F(IntParamChecks, ChannelLimitRefusesEitherEnd) {
    const KTBINTCHECK rules[] = {{KTBIntRule::ChannelLimit, "INVALID CHANNELS SPECIFIED"}};
    // The limit of 4 is exclusive: 3..3 passes, 0..4 fails on the high channel and 4..4 is refused
    // although its order is fine. The channels are kept as int so that a failure prints them as
    // numbers, not characters.
    for (auto [low, high, ok] : {std::tuple{0, 3, true}, {0, 4, false}, {4, 4, false}, {3, 3, true}}) {
        VRXINTOPPARAMS p = valid();
        p.low_channel = static_cast<uint8_t>(low);
        p.high_channel = static_cast<uint8_t>(high);
        EXPECT_EQ(KTB16AT_CheckIntParams(&board, &p, true, rules, kLimits), ok ? VRX_ERR_NONE : VRX_ERR_PARAM)
            << low << ".." << high;
    }
}

}  // namespace
