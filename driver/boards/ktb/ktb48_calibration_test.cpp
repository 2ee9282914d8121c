// KTB48 calibration against a model whose offset and gain errors are cancelled
// by known trims, none of them mid-scale, so that a search that runs the wrong
// way (and ends near 128) cannot pass.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sim/models/ktb48_models.h"
#include "sim/testing/ktb_fixture.h"

namespace {

using vrx::sim::Ktb48Model;
using vrx::sim::TrimEffect;
using vrx::testing::lastErrorMessage;

// Trims 0 and 1 move the A/D offset (coarse, fine), 2 and 3 its gain (coarse,
// fine). A higher offset trim raises the reading; a higher gain trim narrows the span.
constexpr double kOffsetCoarseStep = -0.01;  // volts at the converter
constexpr double kOffsetFineStep = -0.0005;
constexpr double kGainCoarseStep = 0.001;  // fraction
constexpr double kGainFineStep = 0.00005;
constexpr uint8_t kIdeal[4] = {100, 136, 90, 136};
constexpr double kOffsetError = (kIdeal[0] - 128) * kOffsetCoarseStep + (kIdeal[1] - 128) * kOffsetFineStep;
constexpr double kGainError = (kIdeal[2] - 128) * kGainCoarseStep + (kIdeal[3] - 128) * kGainFineStep;

// Trims 6 and 7 move the gain of D/A output 0 (coarse, fine); a higher trim widens it.
constexpr double kDACoarseStep = -0.002;
constexpr double kDAFineStep = -0.0001;
constexpr uint8_t kDAIdeal[2] = {110, 140};
constexpr double kDAGainError = (kDAIdeal[0] - 128) * kDACoarseStep + (kDAIdeal[1] - 128) * kDAFineStep;

// Reference 0 (the gain reference) and reference 4 (the offset reference).
const std::vector<double> kReferences = {4.5, 3.0, 2.0, 1.0, 0.25, 0.0};
constexpr uint8_t kModes[] = {8, 9, 13};

class Ktb48Calibration : public vrx::testing::KtbBoardFixture<Ktb48Model> {
protected:
    void SetUp() override {
        KtbBoardFixture::SetUp();
        open(VRX_KTB48, 0x31);
        auto &analog = model->analog();
        analog.setErrors(kOffsetError, kGainError);
        analog.trimWith(&model->trims(), {{0, TrimEffect::Offset, kOffsetCoarseStep},
                                          {1, TrimEffect::Offset, kOffsetFineStep},
                                          {2, TrimEffect::Gain, kGainCoarseStep},
                                          {3, TrimEffect::Gain, kGainFineStep}});
        model->daConverter(0).errors().setErrors(0.0, kDAGainError);
        model->daConverter(0).errors().trimWith(&model->trims(),
                                                {{6, TrimEffect::Gain, kDACoarseStep}, {7, TrimEffect::Gain, kDAFineStep}});
        model->setReferences(kReferences);
        std::vector<double> volts = kReferences;
        ASSERT_EQ(vrxSetReferenceVoltages(h, volts.data()), VRX_ERR_NONE) << lastErrorMessage();
    }

    // The A/D of the loop-back as a calibrated board has it.
    void storeIdealADTrims(uint8_t mode) {
        for (uint8_t i = 0; i < 4; ++i) model->eeprom().set(64 + 4 * mode + i, kIdeal[i]);
    }

    // What a coarse and a fine trim correct together, in fine steps.
    static double fineSteps(uint8_t coarse, uint8_t fine, double coarseStep, double fineStep) {
        return ((coarse - 128) * coarseStep + (fine - 128) * fineStep) / fineStep;
    }

    uint8_t storedTrim(uint8_t mode, uint8_t i) const { return model->eeprom().at(64 + 4 * mode + i); }

    VRXADCALPARAMS verify(uint8_t mode, uint8_t expected = VRX_ERR_NONE) {
        VRXADCALPARAMS block{};
        block.mode = mode;
        EXPECT_EQ(vrxADCalVerify(h, &block), expected) << lastErrorMessage();
        return block;
    }
};

TEST_F(Ktb48Calibration, ReferencesReadBackAsWritten) {
    double volts[6] = {};
    ASSERT_EQ(vrxGetReferenceVoltages(h, volts), VRX_ERR_NONE);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(volts[i], kReferences[i], 1e-5);
    // 4.5 V: 4 whole volts in bits 17-22, 50,000 hundred-thousandths below.
    EXPECT_EQ(model->eeprom().at(32), 0x08);
    EXPECT_EQ(model->eeprom().at(33), 0xC3);
    EXPECT_EQ(model->eeprom().at(34), 0x50);
}

TEST_F(Ktb48Calibration, EachJumperedRangeCalibratesToTheKnownTrimsAndVerifiesWithinACode) {
    for (uint8_t mode : kModes) {
        SCOPED_TRACE(testing::Message() << "mode " << int(mode));
        model->setMode(mode);
        const VRXADCALPARAMS before = verify(mode);
        EXPECT_GT(std::fabs(+before.offset_error), 100) << "the uncalibrated board is off";

        VRXADCALPARAMS block{};
        block.mode = mode;
        ASSERT_EQ(vrxADAutoCal(h, &block), VRX_ERR_NONE) << lastErrorMessage();
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(+block.references[i], kReferences[i], 1e-5);
        EXPECT_FALSE(model->calMux()) << "the inputs are connected again";
        // A coarse trim may settle a step off with its fine trim making up for
        // it (the offset reference is not 0 V, so offset and gain pull on each
        // other); together they cancel the error to within a few fine steps.
        EXPECT_NEAR(storedTrim(mode, 0), kIdeal[0], 1);
        EXPECT_NEAR(storedTrim(mode, 2), kIdeal[2], 1);
        EXPECT_NEAR(fineSteps(storedTrim(mode, 0), storedTrim(mode, 1), kOffsetCoarseStep, kOffsetFineStep),
                    fineSteps(kIdeal[0], kIdeal[1], kOffsetCoarseStep, kOffsetFineStep), 3);
        EXPECT_NEAR(fineSteps(storedTrim(mode, 2), storedTrim(mode, 3), kGainCoarseStep, kGainFineStep),
                    fineSteps(kIdeal[2], kIdeal[3], kGainCoarseStep, kGainFineStep), 3);
        for (uint8_t i = 0; i < 4; ++i)
            EXPECT_EQ(model->eeprom().at(i), storedTrim(mode, i)) << "the mode's trims are the power-up trims";

        const VRXADCALPARAMS after = verify(mode);
        EXPECT_LE(std::fabs(+after.offset_error), 1.0f);
        EXPECT_LE(std::fabs(+after.gain_error), 1.0f);
        EXPECT_FALSE(model->calMux());
    }
}

TEST_F(Ktb48Calibration, VerificationReportsTheUncalibratedErrorsInCodes) {
    // Mid-scale trims leave the model's errors as they are: ±10 V, 3276.8
    // codes per volt; the offset check reads reference 4 (0.25 V), the gain
    // check reference 0 (4.5 V).
    // Each jumpered range: gain code g amplifies 2^g times and the offset error
    // adds after it, into the converter's 10 V span; the targets span 65535
    // codes over the mode's range.
    struct Case {
        uint8_t mode;
        double lowVolts, highVolts;
    };
    for (const Case &c : {Case{8, -10, 10}, Case{9, -5, 5}, Case{13, 0, 5}}) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode));
        model->setMode(c.mode);
        for (uint8_t i = 0; i < 4; ++i) model->eeprom().set(64 + 4 * c.mode + i, 128);
        auto reading = [&](double volts) {
            const double fraction = (volts * (1 << (c.mode & 3)) + kOffsetError) * (1 + kGainError) / 10;
            return c.lowVolts < 0 ? std::round(fraction * 32768) : std::round(fraction * 65536) - 32768;
        };
        auto target = [&](double volts) {
            return std::trunc((volts - c.lowVolts) / (c.highVolts - c.lowVolts) * 65535 - 32768);
        };
        const VRXADCALPARAMS block = verify(c.mode);
        EXPECT_NEAR(+block.offset_error, reading(0.25) - target(0.25), 1.0) << "reference 4";
        EXPECT_NEAR(+block.gain_error, reading(4.5) - target(4.5), 1.0) << "reference 0";
        EXPECT_FALSE(model->calMux());
    }
}

TEST_F(Ktb48Calibration, AnOffsetBeyondTheTrimsIsReportedAfterTheLastPass) {
    // The coarse offset trim moves at most 1.28 V.
    expectUnconvergedCalibrationKeepsTrims(2.0, kGainError);
}

TEST_F(Ktb48Calibration, RefusesModesWithoutATableRow) {
    for (uint8_t mode : {0, 12, 16, 255}) {
        VRXADCALPARAMS block{};
        block.mode = mode;
        const size_t writes = model->eeprom().writes();
        EXPECT_EQ(vrxADAutoCal(h, &block), VRX_ERR_PARAM) << int(mode);
        EXPECT_EQ(lastErrorMessage(), "A/D MODE MUST BE EITHER 8, 9, OR 13");
        EXPECT_EQ(model->eeprom().writes(), writes);
        EXPECT_FALSE(model->calMux());
        verify(mode, VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), "INVALID AD MODE SPECIFIED");
    }
}

TEST_F(Ktb48Calibration, ATimeOutEndsTheCalibrationWithTheMultiplexerOff) {
    struct Case {
        const char *what;
        vrx::sim::TimedBit &(*bit)(Ktb48Model &);
        uint8_t verifyResult;  // the verification loads its trims as the settings do, unchecked
    };
    const Case cases[] = {
        {"trim DAC", [](Ktb48Model &m) -> vrx::sim::TimedBit & { return m.trims().busyBit(); }, VRX_ERR_NONE},
        {"A/D", [](Ktb48Model &m) -> vrx::sim::TimedBit & { return m.busyBit(); }, VRX_ERR_TIMEOUT},
        {"EEPROM", [](Ktb48Model &m) -> vrx::sim::TimedBit & { return m.eeprom().busyBit(); }, VRX_ERR_NONE},
    };
    // Each call polls its stuck bit until the 3-second time-out: a millisecond
    // a poll, not a bus cycle, keeps that to a few thousand polls.
    standIn().clock().setPortAccessMicroseconds(1000);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.bit(*model).stick(true);
        const size_t trims = model->trims().busyBit().triggers();
        const size_t eepromWrites = model->eeprom().writes();
        VRXADCALPARAMS block{};
        block.mode = 8;
        EXPECT_EQ(vrxADAutoCal(h, &block), VRX_ERR_TIMEOUT);
        EXPECT_EQ(lastErrorMessage(), "OPERATION TIMED OUT");
        EXPECT_LE(model->trims().busyBit().triggers() - trims, 1u) << "no search after the failing step";
        EXPECT_EQ(model->eeprom().writes(), eepromWrites) << "no trims stored";
        EXPECT_FALSE(model->calMux());
        VRXDACALPARAMS da{};
        EXPECT_EQ(vrxDAAutoCal(h, &da), VRX_ERR_TIMEOUT);
        EXPECT_EQ(model->eeprom().writes(), eepromWrites);
        EXPECT_FALSE(model->calMux());
        EXPECT_EQ(vrxDACalVerify(h, &da), c.verifyResult);
        EXPECT_FALSE(model->calMux());
        c.bit(*model).unstick();
    }
}

TEST_F(Ktb48Calibration, DACalibrationFindsTheKnownTrimsInEachRange) {
    for (uint8_t mode : kModes) {
        SCOPED_TRACE(testing::Message() << "mode " << int(mode));
        model->setMode(mode);
        storeIdealADTrims(mode);
        VRXDACALPARAMS block{};
        const size_t eepromWrites = model->eeprom().writes();
        ASSERT_EQ(vrxDAAutoCal(h, &block), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(model->eeprom().writes() - eepromWrites, 2u + 2 * 3)
            << "bytes 6 and 7 set to 128, then twice trims 6, 7 and 6 again searched and stored";
        EXPECT_FALSE(model->calMux());
        const uint8_t coarse = model->trims().value(6);
        const uint8_t fine = model->trims().value(7);
        EXPECT_NEAR(coarse, kDAIdeal[0], 1);
        // The target at code 4090 sits 0.6 mV above 4.090 V: 1.4 fine steps more.
        EXPECT_NEAR(fineSteps(coarse, fine, kDACoarseStep, kDAFineStep),
                    fineSteps(kDAIdeal[0], kDAIdeal[1], kDACoarseStep, kDAFineStep) + 1.4, 2);
        EXPECT_EQ(model->eeprom().at(6), model->trims().value(6));
        EXPECT_EQ(model->eeprom().at(7), model->trims().value(7));

        ASSERT_EQ(vrxDACalVerify(h, &block), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_LE(std::fabs(+block.gain_error), 0.5f) << "millivolts";
        EXPECT_LE(std::fabs(+block.offset_error), 0.5f) << "millivolts";
        EXPECT_EQ(model->daOutput(0), 1000) << "channel 0 stays at code 1000";
        EXPECT_FALSE(model->calMux());
    }
}

TEST_F(Ktb48Calibration, DAVerificationMeasuresTheOffsetError) {
    // 20 mV too high everywhere, no gain error: both checks see it.
    model->daConverter(0).errors().setErrors(0.020, 0.0);
    model->daConverter(0).errors().trimWith(nullptr, {});
    for (uint8_t mode : kModes) {
        SCOPED_TRACE(testing::Message() << "mode " << int(mode));
        model->setMode(mode);
        storeIdealADTrims(mode);
        VRXDACALPARAMS block{};
        ASSERT_EQ(vrxDACalVerify(h, &block), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_NEAR(+block.offset_error, 19.8, 0.3);
        EXPECT_NEAR(+block.gain_error, 19.2, 0.3);
    }
}

}  // namespace
