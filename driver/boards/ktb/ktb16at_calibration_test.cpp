// KTB16AT A/D calibration against a model whose offset and gain errors are
// cancelled by known trims, none of them mid-scale, so that a search that runs
// the wrong way (and ends near 128) cannot pass.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "boards/ktb/ktb16at.h"
#include "sim/testing/ktb_fixture.h"
#include "core/board.h"

namespace {

using vrx::sim::Ktb16AtModel;
using vrx::sim::TrimEffect;
using vrx::testing::kNewFpga;
using vrx::testing::kOldFpga;
using vrx::testing::lastErrorMessage;

// Trim DACs 0 and 1 move the offset (fine, coarse), 2 and 3 the gain (coarse,
// fine). A higher offset trim raises the reading; a higher gain trim narrows the span.
constexpr double kOffsetFineStep = -0.0005;  // volts at the converter
constexpr double kOffsetCoarseStep = -0.01;
constexpr double kGainCoarseStep = 0.001;  // fraction
constexpr double kGainFineStep = 0.00005;
constexpr uint8_t kIdeal[4] = {136, 100, 90, 136};

// Each fine trim cancels less than half a coarse step, so each coarse search
// lands on its ideal value before the fine one runs.
constexpr double kOffsetError = (kIdeal[1] - 128) * kOffsetCoarseStep + (kIdeal[0] - 128) * kOffsetFineStep;
constexpr double kGainError = (kIdeal[2] - 128) * kGainCoarseStep + (kIdeal[3] - 128) * kGainFineStep;

// Older FPGAs trim the offset of bipolar modes with trim 1 alone and that of
// unipolar modes with trim 0 alone, which lowers the reading as it rises.
constexpr double kOldBipolarOffsetStep = -0.01;
constexpr double kOldUnipolarOffsetStep = 0.004;
constexpr uint8_t kOldIdealBipolarOffset = 100;
constexpr uint8_t kOldIdealUnipolarOffset = 198;
constexpr double kOldOffsetError = (kOldIdealUnipolarOffset - 128) * kOldUnipolarOffsetStep;
static_assert(kOldOffsetError == (128 - kOldIdealBipolarOffset) * -kOldBipolarOffsetStep + 0.0);

// Offset reference 0 V; each gain reference is 90 % of full scale at its mode's gain.
const std::vector<double> kReferences = {4.5, 2.25, 1.125, 0.0, 0.5625, 0.29};
constexpr uint8_t kBipolarModes[] = {0, 1, 2, 3, 8, 9, 10, 11};
constexpr uint8_t kNewTableModes[] = {0, 1, 2, 3, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr uint8_t kOldTableModes[] = {0, 1, 2, 8, 9, 10, 11, 12, 13, 14};
constexpr uint8_t kAllModes = 0xFF;
// Switching the references on leaves the first conversions low.
constexpr unsigned kChargingConversions = 300;
constexpr double kChargingVolts = 0.002;

class Ktb16AtCalibration : public vrx::testing::KtbBoardFixture<Ktb16AtModel> {
protected:
    void SetUp() override {
        KtbBoardFixture::SetUp();
        openWith(kNewFpga);
    }

    void openWith(uint8_t fpga) {
        if (model) vrxFreeBoard(h);
        open(VRX_KTB16AT, fpga);
        auto &analog = model->analog();
        if (fpga == kOldFpga) {
            analog.setErrors(kOldOffsetError, kGainError);
            analog.trimWith(&model->trims(),
                            {{0, TrimEffect::Offset, kOldUnipolarOffsetStep, TrimEffect::UnipolarModes},
                             {1, TrimEffect::Offset, kOldBipolarOffsetStep, TrimEffect::BipolarModes},
                             {2, TrimEffect::Gain, kGainCoarseStep},
                             {3, TrimEffect::Gain, kGainFineStep}});
        } else {
            analog.setErrors(kOffsetError, kGainError);
            analog.trimWith(&model->trims(), {{0, TrimEffect::Offset, kOffsetFineStep},
                                              {1, TrimEffect::Offset, kOffsetCoarseStep},
                                              {2, TrimEffect::Gain, kGainCoarseStep},
                                              {3, TrimEffect::Gain, kGainFineStep}});
        }
        analog.setReferenceCharging(kChargingConversions, kChargingVolts);
        model->setReferences(kReferences);
        std::vector<double> volts = kReferences;
        ASSERT_EQ(vrxSetReferenceVoltages(h, volts.data()), VRX_ERR_NONE);
    }

    uint8_t storedTrim(uint8_t mode, uint8_t i) const { return model->eeprom().at(64 + 4 * mode + i); }

    template <size_t N>
    void expectEveryModeVerifies(const uint8_t (&modes)[N]) {
        for (uint8_t mode : modes) {
            const VRXADCALPARAMS after = verify(mode);
            EXPECT_LE(std::fabs(+after.offset_error), 1.0f) << "mode " << int(mode);
            EXPECT_LE(std::fabs(+after.gain_error), 1.0f) << "mode " << int(mode);
        }
        EXPECT_FALSE(model->calMux());
    }

    VRXADCALPARAMS verify(uint8_t mode) {
        VRXADCALPARAMS block{};
        block.mode = mode;
        EXPECT_EQ(vrxADCalVerify(h, &block), VRX_ERR_NONE) << lastErrorMessage();
        return block;
    }
};

TEST_F(Ktb16AtCalibration, StoresTheIdealTrimsOfEveryBipolarModeAndVerifiesWithinACode) {
    const VRXADCALPARAMS before = verify(8);
    EXPECT_GT(std::fabs(+before.gain_error), 100) << "the uncalibrated board is off";

    VRXADCALPARAMS block{};
    block.mode = kAllModes;
    block.load_mode = 8;
    ASSERT_EQ(vrxADAutoCal(h, &block), VRX_ERR_NONE) << lastErrorMessage();
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(+block.references[i], kReferences[i], 1e-9);
    EXPECT_FALSE(model->calMux()) << "the inputs are connected again";

    for (uint8_t mode : kBipolarModes) {
        SCOPED_TRACE(testing::Message() << "mode " << int(mode));
        EXPECT_EQ(storedTrim(mode, 0), kIdeal[0]);
        EXPECT_EQ(storedTrim(mode, 1), kIdeal[1]);
        EXPECT_EQ(storedTrim(mode, 2), kIdeal[2]);
        // The gain targets assume 65535 codes over the range, the converter has
        // 65536: the fine gain trim may settle a step or two off to make up the code.
        EXPECT_NEAR(storedTrim(mode, 3), kIdeal[3], 2);
    }
    for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(model->trims().value(i), storedTrim(8, i)) << "mode 8's trims are loaded";

    expectEveryModeVerifies(kNewTableModes);
}

TEST_F(Ktb16AtCalibration, VerificationReportsTheUncalibratedErrorsInCodes) {
    // Mid-scale trims leave the model's errors as they are; the targets count
    // 65535 codes over the mode's range and truncate. Every valid row of both
    // mode tables.
    struct Case {
        uint8_t mode;
        double lowVolts, highVolts;
        uint8_t offsetReference, gainReference;
    };
    struct Table {
        uint8_t fpga;
        double offsetError;
        std::vector<Case> cases;
    };
    const Table tables[] = {
        {kNewFpga, kOffsetError,
         {{0, -5, 5, 3, 0}, {1, -2.5, 2.5, 3, 1}, {2, -1.25, 1.25, 3, 2}, {3, -0.625, 0.625, 3, 4},
          {8, -10, 10, 3, 0}, {9, -5, 5, 3, 0}, {10, -2.5, 2.5, 3, 1}, {11, -1.25, 1.25, 3, 2},
          {12, 0, 10, 0, 2}, {13, 0, 5, 0, 4}, {14, 0, 2.5, 1, 4}, {15, 0, 1.25, 2, 4}}},
        {kOldFpga, kOldOffsetError,
         {{0, -5, 5, 3, 0}, {1, -2.5, 2.5, 3, 1}, {2, -1.25, 1.25, 3, 2}, {8, -10, 10, 3, 0},
          {9, -5, 5, 3, 0}, {10, -2.5, 2.5, 3, 1}, {11, -1.25, 1.25, 3, 2}, {12, 0, 10, 0, 2},
          {13, 0, 5, 1, 4}, {14, 0, 2.5, 1, 4}}},
    };
    for (const Table &t : tables) {
        openWith(t.fpga);
        for (const Case &c : t.cases) {
            SCOPED_TRACE(testing::Message() << "FPGA " << int(t.fpga) << ", mode " << int(c.mode));
            for (uint8_t i = 0; i < 4; ++i) model->eeprom().set(64 + 4 * c.mode + i, 128);
            auto error = [&](uint8_t reference) {
                // Gain code g amplifies 2^g times, the offset error adds after it,
                // into a 10 V span (5 V on the bipolar 5 V range).
                const double volts = kReferences[reference];
                const double span = c.mode & 8 ? 10 : 5;
                const double reading = (volts * (1 << (c.mode & 3)) + t.offsetError) * (1 + kGainError) / span;
                const double code = c.lowVolts < 0 ? std::round(reading * 32768) : std::round(reading * 65536) - 32768;
                return code - std::trunc((volts - c.lowVolts) / (c.highVolts - c.lowVolts) * 65535 - 32768);
            };
            const VRXADCALPARAMS block = verify(c.mode);
            EXPECT_NEAR(+block.offset_error, error(c.offsetReference), 1.0);
            EXPECT_NEAR(+block.gain_error, error(c.gainReference), 1.0);
            EXPECT_FALSE(model->calMux());
        }
    }
}

TEST_F(Ktb16AtCalibration, OlderFpgasTrimEachPolarityWithItsOwnOffsetTrim) {
    openWith(kOldFpga);
    VRXADCALPARAMS block{};
    block.mode = kAllModes;
    block.load_mode = 12;
    ASSERT_EQ(vrxADAutoCal(h, &block), VRX_ERR_NONE) << lastErrorMessage();
    for (uint8_t mode : kOldTableModes) {
        SCOPED_TRACE(testing::Message() << "mode " << int(mode));
        const bool unipolar = mode >= 12;
        EXPECT_EQ(storedTrim(mode, 0), unipolar ? kOldIdealUnipolarOffset : 128);
        EXPECT_EQ(storedTrim(mode, 1), unipolar ? 128 : kOldIdealBipolarOffset);
        EXPECT_EQ(storedTrim(mode, 2), kIdeal[2]);
    }
    EXPECT_EQ(storedTrim(3, 0), 0xFF) << "mode 3 is not calibrated on these boards";
    expectEveryModeVerifies(kOldTableModes);
}

TEST_F(Ktb16AtCalibration, VoltsToCodeTruncatesTowardZeroOverTheModesRange) {
    const VRXBOARD *board = vrxGetBoard(static_cast<int16_t>(h));
    struct Case {
        double volts;
        uint8_t mode;
        int16_t code;
    };
    for (const Case &c : {Case{0.0, 8, 0}, Case{5.0, 0, 32767}, Case{-5.0, 0, -32768}, Case{4.5, 8, 14744},
                          Case{1.125, 14, -3277}}) {
        EXPECT_EQ(KTB16AT_VoltsToCode(board, c.volts, c.mode), c.code) << c.volts << " V in mode " << int(c.mode);
    }
}

TEST_F(Ktb16AtCalibration, OneModeLoadsTrimsOnlyForAModeItCalibrated) {
    for (uint8_t i = 0; i < 4; ++i) model->eeprom().set(64 + 4 * 8 + i, 10 + i);
    VRXADCALPARAMS block{};
    block.mode = 9;
    block.load_mode = 8;
    ASSERT_EQ(vrxADAutoCal(h, &block), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(storedTrim(9, 1), kIdeal[1]);
    for (uint8_t i = 0; i < 4; ++i) {
        EXPECT_EQ(storedTrim(8, i), 10 + i) << "mode 8 is left alone";
        EXPECT_NE(model->trims().value(i), 10 + i) << "and not loaded";
    }
}

TEST_F(Ktb16AtCalibration, ModesOutsideTheTableAreRefused) {
    for (uint8_t mode : {uint8_t{4}, uint8_t{16}, uint8_t{200}}) {
        vrxDAConvert(h, 0, 4096);  // a known last error
        VRXADCALPARAMS block{};
        block.mode = mode;
        EXPECT_EQ(vrxADAutoCal(h, &block), VRX_ERR_PARAM) << int(mode);
        EXPECT_EQ(lastErrorMessage(), "INALID OUTPUT CODE SPECIFIED") << "auto-calibration names no message";
        EXPECT_EQ(vrxADCalVerify(h, &block), VRX_ERR_PARAM) << int(mode);
        EXPECT_EQ(lastErrorMessage(), "INVALID AD MODE SPECIFIED");
    }
    openWith(kOldFpga);
    VRXADCALPARAMS block{};
    block.mode = 3;
    EXPECT_EQ(vrxADAutoCal(h, &block), VRX_ERR_PARAM) << "mode 3 needs the second table";
}

TEST_F(Ktb16AtCalibration, AFailingAccessStopsCalibrationWithTheMultiplexerOff) {
    struct Case {
        const char *name;
        void (*fault)(Ktb16AtModel &);
    };
    const Case cases[] = {
        {"converter busy", [](Ktb16AtModel &m) { m.busyBit().stick(true); }},
        {"trim DACs busy", [](Ktb16AtModel &m) { m.trims().busyBit().stick(true); }},
    };
    for (const Case &c : cases) {
        openWith(kNewFpga);
        const size_t writes = model->eeprom().writes();
        c.fault(*model);
        VRXADCALPARAMS block{};
        block.mode = kAllModes;
        EXPECT_EQ(vrxADAutoCal(h, &block), VRX_ERR_TIMEOUT) << c.name;
        EXPECT_EQ(lastErrorMessage(), "OPERATION TIMED OUT") << c.name;
        EXPECT_FALSE(model->calMux()) << c.name;
        EXPECT_EQ(model->eeprom().writes(), writes) << c.name << ": no trims are stored";
        EXPECT_EQ(vrxADCalVerify(h, &block), VRX_ERR_PARAM) << "mode 0xFF cannot be verified";
    }
    openWith(kNewFpga);
    model->eeprom().busyBit().stick(true);
    VRXADCALPARAMS block{};
    block.mode = 8;
    EXPECT_EQ(vrxADAutoCal(h, &block), VRX_ERR_TIMEOUT) << "the references cannot be read";
    EXPECT_EQ(vrxADCalVerify(h, &block), VRX_ERR_TIMEOUT);
    EXPECT_FALSE(model->calMux());
}

// --- D/A calibration: D/A output 0 loops back to A/D channel 6 ----------------------------

constexpr double kDAGainError = 0.0303;
constexpr double kDACoarseStep = -0.002;  // a higher trim raises the output
constexpr double kDAFineStep = -0.0001;
constexpr double kDAFixedStep = -0.0005;
constexpr uint8_t kDAIdealCoarse = 113;  // cancels 0.030 of the error
constexpr uint8_t kDAIdealFine = 125;    // the last 0.0003
constexpr uint8_t kDAIdealFixed = 67;    // 0.0305 in steps of 0.0005
constexpr double kADCodesPerDACode = 16;  // ±10 V on 16 bits against 12 bits

class Ktb16AtDACalibration : public vrx::testing::KtbBoardFixture<Ktb16AtModel> {
protected:
    void SetUp() override {
        KtbBoardFixture::SetUp();
        open(VRX_KTB16AT, kNewFpga);
    }

    // A D/A output on the programmable range (trims 6 and 7 set its gain) or
    // the fixed 5 V range (trim 4); trim 5 moves the offset of either.
    void board(bool fixed, bool unipolar, double fullScale, double gainError, double offsetVolts) {
        auto &da = model->daConverter(0);
        da.setRange(fullScale, unipolar);
        da.errors().setErrors(offsetVolts, gainError);
        std::vector<TrimEffect> effects = {{5, TrimEffect::Offset, -0.0025}};
        if (fixed) {
            effects.push_back({4, TrimEffect::Gain, kDAFixedStep});
        } else {
            effects.push_back({6, TrimEffect::Gain, kDACoarseStep});
            effects.push_back({7, TrimEffect::Gain, kDAFineStep});
        }
        da.errors().trimWith(&model->trims(), effects);
    }
};

TEST_F(Ktb16AtDACalibration, FindsTheRangeAndPolarityAndTrimsTheGainOfEach) {
    struct Case {
        bool fixed;
        bool unipolar;
        double gainError;
        double blockVolts;
    };
    for (const Case &c : {Case{false, false, kDAGainError, 10.0}, Case{false, true, kDAGainError, 10.0},
                          Case{true, false, 0.0305, 7.0}, Case{true, true, 0.0305, 7.0}}) {
        SCOPED_TRACE(testing::Message() << (c.fixed ? "fixed" : "programmable") << (c.unipolar ? " unipolar" : " bipolar"));
        for (uint8_t trim = 4; trim < 8; ++trim) model->trims().set(trim, 128);
        board(c.fixed, c.unipolar, c.fixed ? 5.0 : 10.0, c.gainError, 0.0);
        VRXDACALPARAMS block{};
        block.full_scale = c.blockVolts;
        ASSERT_EQ(vrxDAAutoCal(h, &block), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(+block.fixed_range, c.fixed ? 1u : 0u);
        EXPECT_EQ(+block.unipolar, c.unipolar ? 1u : 0u);
        EXPECT_EQ(+block.full_scale, c.fixed ? 5.0 : 10.0);
        if (c.fixed) {
            EXPECT_EQ(model->trims().value(4), kDAIdealFixed);
            EXPECT_EQ(model->eeprom().at(4), kDAIdealFixed);
        } else {
            EXPECT_EQ(model->trims().value(6), kDAIdealCoarse);
            EXPECT_EQ(model->trims().value(7), kDAIdealFine);
            EXPECT_EQ(model->eeprom().at(6), kDAIdealCoarse);
            EXPECT_EQ(model->eeprom().at(7), kDAIdealFine);
        }
        EXPECT_FALSE(model->calMux());

        VRXDACALPARAMS check{};
        check.full_scale = c.blockVolts;
        ASSERT_EQ(vrxDACalVerify(h, &check), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(+check.fixed_range, c.fixed ? 1u : 0u);
        EXPECT_EQ(+check.unipolar, c.unipolar ? 1u : 0u);
        EXPECT_NEAR(+check.gain_error, 0.0, 0.1);
        EXPECT_NEAR(+check.offset_error, 0.0, 0.1);
    }
}

TEST_F(Ktb16AtDACalibration, VerificationReportsTheErrorsInDACodes) {
    // Uncalibrated: 80 A/D codes of offset (5 D/A codes) and half a percent of
    // gain too little, so that no reading reaches the converter's full scale.
    constexpr double kOffsetVolts = 80 / 3276.8;
    constexpr double kGain = -0.005;
    for (bool unipolar : {false, true}) {
        SCOPED_TRACE(unipolar ? "unipolar" : "bipolar");
        board(false, unipolar, 10.0, kGain, kOffsetVolts);
        VRXDACALPARAMS check{};
        check.full_scale = 10.0;
        ASSERT_EQ(vrxDACalVerify(h, &check), VRX_ERR_NONE) << lastErrorMessage();
        // Read at D/A code 4086 against its ideal, and at the middle code 2048.
        const double top = unipolar ? 4086.0 / 4096 * 10 : 2038.0 / 2048 * 10;
        const double middle = unipolar ? 5.0 : 0.0;
        EXPECT_NEAR(+check.gain_error, (top * kGain + kOffsetVolts) * 3276.8 / kADCodesPerDACode, 0.1);
        EXPECT_NEAR(+check.offset_error, (middle * kGain + kOffsetVolts) * 3276.8 / kADCodesPerDACode, 0.1);
    }
}

}  // namespace
