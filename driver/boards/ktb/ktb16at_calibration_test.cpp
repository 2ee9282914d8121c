// KTB16AT A/D calibration against a model whose offset and gain errors are
// cancelled by known trims, none of them mid-scale, so that a search that runs
// the wrong way (and ends near 128) cannot pass.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "boards/ktb/ktb16at.h"
#include "sim/ktb_fixture.h"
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
constexpr double kGainCoarseStep = 0.004;  // fraction
constexpr double kGainFineStep = 0.0002;
constexpr uint8_t kIdeal[4] = {136, 100, 90, 136};

// Each fine trim cancels less than half a coarse step, so each coarse search
// lands on its ideal value before the fine one runs.
constexpr double kOffsetError = (kIdeal[1] - 128) * kOffsetCoarseStep + (kIdeal[0] - 128) * kOffsetFineStep;
constexpr double kGainError = (kIdeal[2] - 128) * kGainCoarseStep + (kIdeal[3] - 128) * kGainFineStep;

// Offset reference 0 V; each gain reference is 90 % of full scale at its mode's gain.
const std::vector<double> kReferences = {4.5, 2.25, 1.125, 0.0, 0.5625, 0.29};
constexpr uint8_t kBipolarModes[] = {0, 1, 2, 3, 8, 9, 10, 11};
constexpr uint8_t kAllModes = 0xFF;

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
        analog.setErrors(kOffsetError, kGainError);
        analog.trimWith(&model->trims(), {{0, TrimEffect::Offset, kOffsetFineStep},
                                          {1, TrimEffect::Offset, kOffsetCoarseStep},
                                          {2, TrimEffect::Gain, kGainCoarseStep},
                                          {3, TrimEffect::Gain, kGainFineStep}});
        model->setReferences(kReferences);
        std::vector<double> volts = kReferences;
        ASSERT_EQ(vrxSetReferenceVoltages(h, volts.data()), VRX_ERR_NONE);
    }

    uint8_t storedTrim(uint8_t mode, uint8_t i) const { return model->eeprom().at(64 + 4 * mode + i); }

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
        // 65536: the fine gain trim may settle one step off to make up the code.
        EXPECT_NEAR(storedTrim(mode, 3), kIdeal[3], 1);
    }
    for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(model->trims().value(i), storedTrim(8, i)) << "mode 8's trims are loaded";

    for (uint8_t mode : {uint8_t{0}, uint8_t{8}, uint8_t{11}}) {
        const VRXADCALPARAMS after = verify(mode);
        EXPECT_LE(std::fabs(+after.offset_error), 1.0f) << "mode " << int(mode);
        EXPECT_LE(std::fabs(+after.gain_error), 1.0f) << "mode " << int(mode);
    }
    EXPECT_FALSE(model->calMux());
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

}  // namespace
