// BRIX calibration against the model, whose offset and gain errors are
// cancelled by known trims, none of them mid-scale, so that a search that runs
// the wrong way (and ends near 128) cannot pass.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sim/brix_fixture.h"

namespace {

using vrx::sim::TrimEffect;
using vrx::testing::BrixFixture;
using vrx::testing::lastErrorMessage;

// A/D: trims 0 (coarse) and 1 (fine) move the offset, up in bipolar modes and
// down in unipolar ones as they rise; 2 (coarse) and 3 (fine) narrow the gain.
// Each fine trim cancels less than half a coarse step.
constexpr double kOffsetCoarse = 0.02;
constexpr double kOffsetFine = 0.001;
constexpr double kGainCoarse = 0.002;
constexpr double kGainFine = 0.0001;
constexpr uint8_t kBipolarIdeal[4] = {97, 133, 148, 124};
constexpr uint8_t kUnipolarIdeal[4] = {159, 123, 148, 124};
constexpr double kOffsetError = (128 - kBipolarIdeal[0]) * kOffsetCoarse + (128 - kBipolarIdeal[1]) * kOffsetFine;
constexpr double kGainError = (kBipolarIdeal[2] - 128) * kGainCoarse + (kBipolarIdeal[3] - 128) * kGainFine;

// D/A output 0: trims 4 (coarse) and 5 (fine) lower its offset as they rise,
// 6 (coarse) and 7 (fine) raise its gain.
constexpr double kDAOffsetCoarse = 0.004;
constexpr double kDAOffsetFine = 0.0006;
constexpr double kDAGainCoarse = -0.0005;
constexpr double kDAGainFine = -0.00003;
constexpr uint8_t kDAIdeal[4] = {150, 125, 110, 134};
constexpr double kDAOffsetError = (kDAIdeal[0] - 128) * kDAOffsetCoarse + (kDAIdeal[1] - 128) * kDAOffsetFine;
constexpr double kDAGainError = (kDAIdeal[2] - 128) * kDAGainCoarse + (kDAIdeal[3] - 128) * kDAGainFine;

// Offset references 0.02 V (bipolar) and 0.15 V (unipolar); gain references
// 1.1 V and 4.4 V, each below full scale at the gains that use it.
const std::vector<double> kReferences = {0.02, 0.15, 1.1, 4.4};

class BrixCalibration : public BrixFixture {
protected:
    void SetUp() override {
        BrixFixture::SetUp();
        model->setReferences(kReferences);
        std::vector<double> volts = kReferences;
        ASSERT_EQ(vrxSetReferenceVoltages(h, volts.data()), VRX_ERR_NONE) << lastErrorMessage();
    }

    void withADErrors() {
        auto &analog = model->analog();
        analog.setErrors(kOffsetError, kGainError);
        analog.trimWith(&model->trims(), {{0, TrimEffect::Offset, -kOffsetCoarse, TrimEffect::BipolarModes},
                                          {0, TrimEffect::Offset, kOffsetCoarse, TrimEffect::UnipolarModes},
                                          {1, TrimEffect::Offset, -kOffsetFine, TrimEffect::BipolarModes},
                                          {1, TrimEffect::Offset, kOffsetFine, TrimEffect::UnipolarModes},
                                          {2, TrimEffect::Gain, kGainCoarse},
                                          {3, TrimEffect::Gain, kGainFine}});
    }

    void withDAErrors() {
        auto &errors = model->daConverter(0).errors();
        errors.setErrors(kDAOffsetError, kDAGainError);
        errors.trimWith(&model->trims(), {{4, TrimEffect::Offset, kDAOffsetCoarse},
                                          {5, TrimEffect::Offset, kDAOffsetFine},
                                          {6, TrimEffect::Gain, kDAGainCoarse},
                                          {7, TrimEffect::Gain, kDAGainFine}});
    }

    std::vector<int> eepromBytes(uint32_t first, int count) {
        std::vector<int> bytes;
        for (int i = 0; i < count; ++i) bytes.push_back(model->eeprom().at(first + i));
        return bytes;
    }
};

// A coarse and a fine trim can cancel the same error in more than one way: the
// coarse one lands within a step of its known value, and together they cancel
// what the known pair cancels, within a fine step.
void expectCancels(const std::vector<int> &trims, const uint8_t (&ideal)[4]) {
    for (int pair : {0, 2}) {
        const double coarse = pair ? kGainCoarse : kOffsetCoarse;
        const double fine = pair ? kGainFine : kOffsetFine;
        const double wanted = (ideal[pair] - 128) * coarse + (ideal[pair + 1] - 128) * fine;
        const double got = (trims[pair] - 128) * coarse + (trims[pair + 1] - 128) * fine;
        EXPECT_NEAR(trims[pair], ideal[pair], 1) << "coarse trim " << pair;
        EXPECT_NEAR(got, wanted, fine) << "trims " << pair << " and " << pair + 1;
    }
}

std::vector<int> ints(const uint8_t (&values)[4]) { return {values[0], values[1], values[2], values[3]}; }

TEST_F(BrixCalibration, ReferenceVoltagesDecodeFromTheirThreeBytes) {
    // 9 V in bits 17-22, 83,000 in bits 0-16; bit 23 the sign.
    model->eeprom().set(35, 0x13);
    model->eeprom().set(36, 0x44);
    model->eeprom().set(37, 0x38);
    model->eeprom().set(38, 0x93);
    model->eeprom().set(39, 0x44);
    model->eeprom().set(40, 0x38);
    double volts[4] = {};
    ASSERT_EQ(vrxGetReferenceVoltages(h, volts), VRX_ERR_NONE);
    EXPECT_DOUBLE_EQ(volts[0], 0.02);
    EXPECT_DOUBLE_EQ(volts[1], 9.83);
    EXPECT_DOUBLE_EQ(volts[2], -9.83);
    EXPECT_EQ(model->eeprom().at(32 + 12), 0xFF) << "four references only";
}

TEST_F(BrixCalibration, ADModesConvergeToTheKnownTrimsAndVerify) {
    withADErrors();
    struct Case {
        uint8_t mode;
        const uint8_t (&ideal)[4];
    };
    for (const Case &c : {Case{0, kBipolarIdeal}, Case{6, kUnipolarIdeal}}) {
        SCOPED_TRACE(::testing::Message() << "mode " << int(c.mode));
        VRXADCALPARAMS cal{};
        cal.mode = c.mode;
        cal.load_mode = c.mode;
        ASSERT_EQ(vrxADAutoCal(h, &cal), VRX_ERR_NONE) << lastErrorMessage();
        const std::vector<int> stored = eepromBytes(64 + 4 * c.mode, 4);
        expectCancels(stored, c.ideal);
        EXPECT_EQ(eepromBytes(0, 4), stored) << "the boot trims are the boot mode's, all four";
        const double reference3 = cal.references[3];
        EXPECT_DOUBLE_EQ(reference3, 4.4);
        EXPECT_FALSE(model->calMux());

        for (int i = 0; i < 4; ++i) ASSERT_EQ(vrxSetTrimDac(h, i, 128), VRX_ERR_NONE);
        VRXADCALPARAMS verify{};
        verify.mode = c.mode;
        ASSERT_EQ(vrxADCalVerify(h, &verify), VRX_ERR_NONE) << lastErrorMessage();
        const float offset = verify.offset_error;
        const float gain = verify.gain_error;
        EXPECT_LE(std::fabs(offset), 2.0f) << "the stored trims were loaded";
        EXPECT_LE(std::fabs(gain), 2.0f);
        EXPECT_FALSE(model->calMux());
    }
}

TEST_F(BrixCalibration, AllModesInOneCall) {
    withADErrors();
    VRXADCALPARAMS cal{};
    cal.mode = 0xFF;
    cal.load_mode = 5;
    ASSERT_EQ(vrxADAutoCal(h, &cal), VRX_ERR_NONE) << lastErrorMessage();
    for (uint8_t mode = 0; mode < 8; ++mode) {
        SCOPED_TRACE(::testing::Message() << "mode " << int(mode));
        expectCancels(eepromBytes(64 + 4 * mode, 4), mode < 4 ? kBipolarIdeal : kUnipolarIdeal);
    }
    EXPECT_EQ(eepromBytes(0, 4), eepromBytes(64 + 4 * 5, 4));
    EXPECT_FALSE(model->calMux());
}

TEST_F(BrixCalibration, AnUnknownModeIsRefusedBeforeAnyRegisterIsTouched) {
    for (uint8_t mode : {8, 254}) {
        const size_t mark = model->trace().mark();
        VRXADCALPARAMS cal{};
        cal.mode = mode;
        EXPECT_EQ(vrxADAutoCal(h, &cal), VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), "INVALID AD MODE SPECIFIED");
        EXPECT_EQ(vrxADCalVerify(h, &cal), VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), "INVALID AD MODE SPECIFIED");
        EXPECT_TRUE(model->trace().since(mark).empty());
        EXPECT_FALSE(model->calMux());
    }
}

TEST_F(BrixCalibration, VerificationSwitchesTheMultiplexerOffWhenAChannelHangs) {
    model->hangOnChannel(3);  // the gain reference of mode 0
    VRXADCALPARAMS verify{};
    verify.mode = 0;
    EXPECT_EQ(vrxADCalVerify(h, &verify), VRX_ERR_SOFTWARE);
    EXPECT_EQ(lastErrorMessage(), "OPERATION TIMED OUT");
    EXPECT_FALSE(model->calMux());
}

TEST_F(BrixCalibration, DAConvergesForBothPolaritiesAndVerifies) {
    withDAErrors();
    VRXDACALPARAMS cal{};
    cal.fixed_range = 1;  // 10 V full scale
    ASSERT_EQ(vrxDAAutoCal(h, &cal), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(eepromBytes(16, 4), ints(kDAIdeal)) << "bipolar";
    EXPECT_EQ(eepromBytes(20, 4), ints(kDAIdeal)) << "unipolar";
    EXPECT_EQ(eepromBytes(4, 4), ints(kDAIdeal)) << "each trim's own byte";
    EXPECT_FALSE(model->calMux());
    EXPECT_EQ(model->daCode(0), 4055) << "left at the full-scale code";

    for (uint32_t polarity : {0u, 1u}) {
        for (int i = 4; i < 8; ++i) ASSERT_EQ(vrxSetTrimDac(h, i, 128), VRX_ERR_NONE);
        VRXDACALPARAMS verify{};
        verify.fixed_range = 1;
        verify.unipolar = polarity;
        ASSERT_EQ(vrxDACalVerify(h, &verify), VRX_ERR_NONE) << lastErrorMessage();
        const float offset = verify.offset_error;
        const float gain = verify.gain_error;
        EXPECT_LE(std::fabs(offset), 0.25f) << "polarity code " << polarity;
        EXPECT_LE(std::fabs(gain), 0.25f) << "polarity code " << polarity;
        EXPECT_FALSE(model->calMux());
    }
}

TEST_F(BrixCalibration, AFullScaleTheLoopBackCannotReadIsRefused) {
    withDAErrors();
    for (double fullScale : {0.0, -5.0, 10.5, std::nan("")}) {
        const size_t writes = model->eeprom().writes();
        VRXDACALPARAMS cal{};
        cal.full_scale = fullScale;
        EXPECT_EQ(vrxDAAutoCal(h, &cal), VRX_ERR_PARAM) << fullScale;
        EXPECT_EQ(lastErrorMessage(), "INVALID DARANGE SPECIFIED");
        EXPECT_EQ(model->eeprom().writes(), writes) << fullScale;
        for (int i = 4; i < 8; ++i) EXPECT_EQ(model->trims().writes(i), 0u);
    }
}

}  // namespace
