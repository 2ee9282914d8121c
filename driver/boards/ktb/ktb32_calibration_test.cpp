// KTB32 calibration against models whose offset and gain errors known trims
// cancel, none of them mid-scale, so that a search that runs the wrong way
// (and ends near 128) cannot pass: the current interface (FPGA revision 48 and
// above) and the older revisions' path, A/D and D/A.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "boards/ktb/ktb32.h"
#include "sim/models/ktb32_models.h"
#include "sim/testing/ktb_fixture.h"

namespace {

using vrx::sim::Ktb32Model;
using vrx::sim::TrimEffect;
using vrx::testing::lastErrorCode;
using vrx::testing::lastErrorMessage;

constexpr uint8_t kNewer = 52;
constexpr uint8_t kOlder = 45;
constexpr uint8_t kAllModes = 0xFF;
constexpr uint8_t kCalibratedModes[] = {0, 1, 2, 3, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr uint8_t kBipolarModes[] = {0, 1, 2, 3, 8, 9, 10, 11};
constexpr uint8_t kUnipolarModes[] = {12, 13, 14, 15};

// --- The current interface: A/D -----------------------------------------------------------

// Trim DACs 0 and 1 move the offset (coarse, fine) and raise the reading as
// they rise; 2 and 3 the gain (coarse, fine), narrowing it as they rise.
constexpr double kCoarseOffsetStep = -0.01;  // volts at the converter
constexpr double kFineOffsetStep = -0.0001;  // under a code on every range
constexpr double kCoarseGainStep = 0.001;    // fraction
constexpr double kFineGainStep = 0.00002;
constexpr uint8_t kIdeal[4] = {118, 134, 137, 122};
// Each fine trim cancels less than half a coarse step, so each coarse search
// lands on its ideal value before the fine one runs.
constexpr double kOffsetError = (kIdeal[0] - 128) * kCoarseOffsetStep + (kIdeal[1] - 128) * kFineOffsetStep;
constexpr double kGainError = (kIdeal[2] - 128) * kCoarseGainStep + (kIdeal[3] - 128) * kFineGainStep;

// Reference 5 is 0 V, the bipolar modes' low reference; each high reference
// lies inside its modes' range; reference 6 is kept but not used.
const std::vector<double> kReferences = {4.5, 2.25, 1.125, 0.5625, 1.0, 0.0, 7.25};
// Switching the references on leaves the first conversions low.
constexpr unsigned kChargingConversions = 100;
constexpr double kChargingVolts = 0.004;

// The code the model's converter gives for `volts` at the input in `mode`.
double converterCode(double volts, uint8_t mode) {
    const double atConverter = volts * (1 << (mode & 3)) / (mode & 8 ? 10.0 : 5.0);
    return mode & 4 ? std::round(atConverter * 65536) - 32768 : std::round(atConverter * 32768);
}

class Ktb32Calibration : public vrx::testing::KtbBoardFixture<Ktb32Model> {
protected:
    void SetUp() override {
        KtbBoardFixture::SetUp();
        openWith(kNewer);
    }

    void openWith(uint8_t revision) {
        if (model) vrxFreeBoard(h);
        open(VRX_KTB32, revision);
        auto &analog = model->analog();
        analog.setErrors(kOffsetError, kGainError);
        analog.trimWith(&model->trims(), {{0, TrimEffect::Offset, kCoarseOffsetStep},
                                          {1, TrimEffect::Offset, kFineOffsetStep},
                                          {2, TrimEffect::Gain, kCoarseGainStep},
                                          {3, TrimEffect::Gain, kFineGainStep}});
        analog.setReferenceCharging(kChargingConversions, kChargingVolts);
        model->setReferences(kReferences);
        std::vector<double> volts = kReferences;
        ASSERT_EQ(vrxSetReferenceVoltages(h, volts.data()), VRX_ERR_NONE) << lastErrorMessage();
    }

    uint8_t storedTrim(uint8_t mode, uint8_t i) const { return model->eeprom().at(64 + 4 * mode + i); }

    // The calibration's targets count 65535 codes over a mode's range and truncate, the
    // converter has 65536 and rounds: the fine gain trim makes up the span
    // between the two.
    static double fineGainFor(uint8_t mode) {
        const double low = kReferences[mode < 12 ? 5 : mode - 12];
        const double high = kReferences[mode == 12 ? 4 : mode < 12 ? (mode & 3) - (mode >= 9 ? 1 : 0) : mode - 13];
        const double converterSpan = std::fabs(converterCode(high, mode) - converterCode(low, mode));
        const double partSpan = std::fabs(KTB32_VoltsToCode(high, mode) - KTB32_VoltsToCode(low, mode));
        return kIdeal[3] + (converterSpan - partSpan) / (converterSpan * kFineGainStep);
    }

    VRXADCALPARAMS verify(uint8_t mode, uint8_t expected = VRX_ERR_NONE) {
        VRXADCALPARAMS block{};
        block.mode = mode;
        EXPECT_EQ(vrxADCalVerify(h, &block), expected) << lastErrorMessage();
        return block;
    }
};

TEST_F(Ktb32Calibration, EveryModeReachesTheKnownTrimsAndVerifiesWithinACode) {
    const VRXADCALPARAMS before = verify(8);
    EXPECT_GT(std::fabs(+before.offset_error), 100) << "the uncalibrated board is off";
    EXPECT_GT(std::fabs(+before.gain_error), 100);
    EXPECT_FALSE(model->calMux());

    VRXADCALPARAMS block{};
    block.mode = kAllModes;
    block.load_mode = 3;
    ASSERT_EQ(vrxADAutoCal(h, &block), VRX_ERR_NONE) << lastErrorMessage();
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(+block.references[i], kReferences[i], 1e-9) << "reference " << i;
    EXPECT_FALSE(model->calMux()) << "the inputs are connected again";
    for (uint8_t mode : kCalibratedModes) {
        SCOPED_TRACE(testing::Message() << "mode " << int(mode));
        const bool unipolar = mode >= 12;
        EXPECT_EQ(storedTrim(mode, 0), kIdeal[0]);
        EXPECT_EQ(storedTrim(mode, 2), kIdeal[2]);
        // A bipolar mode's low reference is 0 V, which the targets and the
        // converter agree on; a unipolar mode's offset is found beside its gain.
        EXPECT_NEAR(storedTrim(mode, 1), kIdeal[1], unipolar ? 2 : 0);
        EXPECT_NEAR(storedTrim(mode, 3), fineGainFor(mode), unipolar ? 2 : 1);
    }
    for (uint8_t mode = 4; mode < 8; ++mode)
        for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(storedTrim(mode, i), 0xFF) << "mode " << int(mode) << " does not exist";
    for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(model->trims().value(i), storedTrim(3, i)) << "mode 3's trims are loaded";

    for (uint8_t mode : kCalibratedModes) {
        const VRXADCALPARAMS after = verify(mode);
        EXPECT_LE(std::fabs(+after.offset_error), 1.0f) << "mode " << int(mode);
        EXPECT_LE(std::fabs(+after.gain_error), 1.0f) << "mode " << int(mode);
        EXPECT_FALSE(model->calMux());
    }
}

TEST_F(Ktb32Calibration, OneModeCalibratesItAloneAndLoadsOnlyItsOwnTrims) {
    for (uint8_t i = 0; i < 4; ++i) model->eeprom().set(64 + 4 * 3 + i, 10 + i);
    VRXADCALPARAMS block{};
    block.mode = 9;
    block.load_mode = 3;
    ASSERT_EQ(vrxADAutoCal(h, &block), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(storedTrim(9, 0), kIdeal[0]);
    EXPECT_EQ(storedTrim(8, 0), 0xFF) << "no other mode is calibrated";
    for (uint8_t i = 0; i < 4; ++i) {
        EXPECT_EQ(storedTrim(3, i), 10 + i) << "mode 3 is left alone";
        EXPECT_NE(model->trims().value(i), 10 + i) << "and not loaded";
    }
    block.load_mode = 9;
    ASSERT_EQ(vrxADAutoCal(h, &block), VRX_ERR_NONE);
    for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(model->trims().value(i), storedTrim(9, i));
}

TEST_F(Ktb32Calibration, VerificationReportsTheUncalibratedErrorsInCodes) {
    // Mid-scale trims leave the model's errors as they are. The targets count
    // 65535 codes over the mode's range and truncate.
    struct Case {
        uint8_t mode;
        double lowVolts, highVolts;  // the mode's range
        uint8_t offsetReference, gainReference;
    };
    // Every row of the board's mode table.
    const Case cases[] = {
        {0, -5, 5, 5, 0},          {1, -2.5, 2.5, 5, 1},     {2, -1.25, 1.25, 5, 2}, {3, -0.625, 0.625, 5, 3},
        {8, -10, 10, 5, 0},        {9, -5, 5, 5, 0},         {10, -2.5, 2.5, 5, 1},  {11, -1.25, 1.25, 5, 2},
        {12, 0, 10, 0, 4},         {13, 0, 5, 1, 0},         {14, 0, 2.5, 2, 1},     {15, 0, 1.25, 3, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode));
        for (uint8_t i = 0; i < 4; ++i) model->eeprom().set(64 + 4 * c.mode + i, 128);
        auto error = [&](uint8_t reference) {
            const double volts = kReferences[reference];
            const double target = std::trunc((volts - c.lowVolts) / (c.highVolts - c.lowVolts) * 65535 - 32768);
            // The offset error adds after the amplifier.
            const double offsetAtInput = kOffsetError / (1 << (c.mode & 3));
            return converterCode((volts + offsetAtInput) * (1 + kGainError), c.mode) - target;
        };
        const VRXADCALPARAMS block = verify(c.mode);
        EXPECT_NEAR(+block.offset_error, error(c.offsetReference), 1.0);
        EXPECT_NEAR(+block.gain_error, error(c.gainReference), 1.0);
        EXPECT_FALSE(model->calMux());
    }
}

TEST_F(Ktb32Calibration, ALoadModeWithoutARowLoadsNothing) {
    // Modes 4 to 7 lie between the first and the last calibrated mode but have
    // no trims of their own.
    for (uint8_t i = 0; i < 4; ++i) model->eeprom().set(64 + 4 * 5 + i, 10 + i);
    VRXADCALPARAMS block{};
    block.mode = kAllModes;
    block.load_mode = 5;
    ASSERT_EQ(vrxADAutoCal(h, &block), VRX_ERR_NONE) << lastErrorMessage();
    for (uint8_t i = 0; i < 4; ++i) EXPECT_NE(model->trims().value(i), 10 + i) << "trim " << int(i);
}

TEST_F(Ktb32Calibration, AnOffsetBeyondTheTrimsFailsAndKeepsThePreviousTrims) {
    // The two offset trims together move the reading under 1.3 V.
    expectUnconvergedCalibrationKeepsTrims(2.0, kGainError);
}

TEST_F(Ktb32Calibration, ModesWithoutARowAreRefusedBeforeAnythingIsTouched) {
    for (uint8_t mode : {uint8_t{4}, uint8_t{7}, uint8_t{16}, uint8_t{100}, uint8_t{254}}) {
        SCOPED_TRACE(int(mode));
        const size_t mark = model->trace().mark();
        const size_t writes = model->eeprom().writes();
        VRXADCALPARAMS block{};
        block.mode = mode;
        EXPECT_EQ(vrxADAutoCal(h, &block), VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), "INVALID MODE SPECIFIED");
        EXPECT_EQ(vrxADCalVerify(h, &block), VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), "INVALID AD MODE SPECIFIED");
        EXPECT_TRUE(model->trace().since(mark).empty()) << "the board was not touched";
        EXPECT_EQ(model->eeprom().writes(), writes);
    }
    VRXADCALPARAMS all{};
    all.mode = kAllModes;
    EXPECT_EQ(vrxADCalVerify(h, &all), VRX_ERR_PARAM) << "every mode at once cannot be verified";
}

TEST_F(Ktb32Calibration, AFailingTrimWriteEndsTheCalibrationWithTheMultiplexerOff) {
    const size_t writes = model->eeprom().writes();
    model->trims().busyBit().stick(true);
    VRXADCALPARAMS block{};
    block.mode = kAllModes;
    EXPECT_EQ(vrxADAutoCal(h, &block), VRX_ERR_SOFTWARE);
    EXPECT_EQ(lastErrorMessage(), "OPERATION TIMED OUT") << "the last error stays the time-out's";
    EXPECT_FALSE(model->calMux());
    EXPECT_EQ(model->eeprom().writes(), writes) << "no trims are stored";
}

TEST_F(Ktb32Calibration, AFailingCheckSwitchesTheMultiplexerOffOnEveryPath) {
    struct Case {
        const char *name;
        void (*fault)(Ktb32Model &);
        uint8_t result;
        const char *message;
    };
    const Case cases[] = {
        {"settling that never ends", [](Ktb32Model &m) { m.settlingBit().stick(true); }, VRX_ERR_SOFTWARE,
         "OPERATION TIMED OUT"},
        {"trims that stay busy", [](Ktb32Model &m) { m.trims().busyBit().stick(true); }, VRX_ERR_SOFTWARE,
         "OPERATION TIMED OUT"},
        {"a converter that stays busy", [](Ktb32Model &m) { m.busyBit().stick(true); }, VRX_ERR_TIMEOUT,
         "OPERATION TIMED OUT"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        openWith(kNewer);
        c.fault(*model);
        verify(8, c.result);
        EXPECT_EQ(lastErrorMessage(), c.message);
        EXPECT_FALSE(model->calMux()) << "the references are off again";
    }
    openWith(kNewer);
    model->eeprom().busyBit().stick(true);
    verify(8, VRX_ERR_TIMEOUT);
    EXPECT_FALSE(model->calMux());
}

TEST_F(Ktb32Calibration, VoltsToCodeTruncatesTowardZeroOverTheModesRange) {
    struct Case {
        double volts;
        uint8_t mode;
        int16_t code;
    };
    for (const Case &c : {Case{0.0, 0, 0}, Case{5.0, 0, 32767}, Case{-5.0, 0, -32768}, Case{4.5, 8, 14744},
                          Case{4.5, 12, -3277}, Case{1.0, 12, -26214}, Case{0.0, 15, -32768}, Case{20.0, 8, 32767}}) {
        EXPECT_EQ(KTB32_VoltsToCode(c.volts, c.mode), c.code) << c.volts << " V in mode " << int(c.mode);
    }
}

// --- The current interface: D/A output 0 loops back to A/D channel 7 ---------------------

// Trim 4 sets the programmable range (a higher value raises the output), 5
// trims its gain finely (a higher value lowers it), 6 and 7 the offset
// (coarse, fine; a higher value raises it).
constexpr double kDARangeStep = -0.006;
constexpr double kDAFineGainStep = 0.0002;
constexpr double kDACoarseOffsetStep = -0.002;
constexpr double kDAFineOffsetStep = -0.0001;
constexpr double kDAGainError = 0.003;
constexpr double kDAOffsetError = 0.0026;  // trim 6 at 127, trim 7 at 122
constexpr uint8_t kDAIdealCoarseOffset = 127;
constexpr uint8_t kDAIdealFineOffset = 122;

class Ktb32DACalibration : public vrx::testing::KtbBoardFixture<Ktb32Model> {
protected:
    void SetUp() override {
        KtbBoardFixture::SetUp();
        open(VRX_KTB32, revision());
        for (uint8_t trim = 4; trim < 8; ++trim) model->trims().set(trim, 128);
        standIn().clock().advanceMicroseconds(100);
    }

    virtual uint8_t revision() const { return kNewer; }

    // An output on the programmable range (nominal 10 V) or a fixed one.
    void board(bool programmable, bool unipolar, double fullScale, double offsetVolts = kDAOffsetError) {
        auto &da = model->daConverter(0);
        da.setRange(fullScale, unipolar);
        da.errors().setErrors(offsetVolts, kDAGainError);
        std::vector<TrimEffect> effects = {{5, TrimEffect::Gain, kDAFineGainStep},
                                           {6, TrimEffect::Offset, kDACoarseOffsetStep},
                                           {7, TrimEffect::Offset, kDAFineOffsetStep}};
        if (programmable) effects.push_back({4, TrimEffect::Gain, kDARangeStep});
        da.errors().trimWith(&model->trims(), effects);
    }
};

TEST_F(Ktb32DACalibration, FindsTheRangeAndPolarityTrimsAndVerifies) {
    struct Case {
        bool programmable;
        bool unipolar;
        double fullScale;   // the board's
        double blockVolts;  // the caller's
        uint8_t measured;
        uint8_t rangeTrim;  // the programmable range's, cut to the caller's 9 V
        uint8_t fineGain;
    };
    // 9 V of a nominal 10: trim 4 at 111 leaves 0.1 % more, trim 5 at 133 takes it off.
    const Case cases[] = {
        {true, false, 10.0, 9.0, 0, 111, 133},  {true, true, 10.0, 9.0, 0, 111, 133},
        {false, false, 10.0, 7.0, 1, 0, 143},   {false, true, 5.0, 7.0, 1, 0, 143},
        {false, false, 5.0, 7.0, 1, 0, 143},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.programmable ? "programmable" : "fixed") << (c.unipolar ? " unipolar " : " bipolar ")
                                        << c.fullScale << " V");
        for (uint8_t trim = 4; trim < 8; ++trim) model->trims().set(trim, 128);
        standIn().clock().advanceMicroseconds(100);
        board(c.programmable, c.unipolar, c.fullScale);
        VRXDACALPARAMS block{};
        block.full_scale = c.blockVolts;
        ASSERT_EQ(vrxDAAutoCal(h, &block), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(+block.fixed_range, c.measured) << "the range was measured";
        EXPECT_EQ(+block.unipolar, c.unipolar ? 1u : 0u);
        EXPECT_FALSE(model->calMux());
        if (c.programmable) {
            EXPECT_EQ(model->trims().value(4), c.rangeTrim);
            EXPECT_EQ(model->eeprom().at(4), c.rangeTrim);
        }
        // A unipolar output's code 5 reads its offset alone. A bipolar one's
        // reads -full scale: the one pass of offset searches there also
        // takes up what the first fine gain search made of the offset, and the
        // output keeps about its offset error at the middle code.
        if (c.unipolar) {
            EXPECT_NEAR(model->trims().value(5), c.fineGain, 1);
            EXPECT_EQ(model->trims().value(6), kDAIdealCoarseOffset);
            EXPECT_NEAR(model->trims().value(7), kDAIdealFineOffset, 1);
        } else {
            EXPECT_NEAR(model->trims().value(5), c.fineGain, 3);
            EXPECT_NEAR(model->trims().value(6), kDAIdealCoarseOffset, 2);
            EXPECT_NEAR(model->trims().value(7), kDAIdealFineOffset, 10);
        }
        for (uint8_t trim = 5; trim < 8; ++trim)
            EXPECT_EQ(model->eeprom().at(trim), model->trims().value(trim)) << "trim " << int(trim) << " is stored";

        VRXDACALPARAMS check{};
        check.full_scale = c.programmable ? c.blockVolts : 0.0;
        ASSERT_EQ(vrxDACalVerify(h, &check), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(+check.fixed_range, c.programmable ? 0u : 1u);
        EXPECT_EQ(+check.unipolar, c.unipolar ? 1u : 0u);
        EXPECT_LE(std::fabs(+check.gain_error), 0.125f) << "D/A codes";
        if (c.unipolar) {
            EXPECT_LE(std::fabs(+check.offset_error), 0.125f);
        } else {
            EXPECT_LE(std::fabs(+check.offset_error), 1.0f) << "within one code";
        }
        EXPECT_FALSE(model->calMux());
    }
}

TEST_F(Ktb32DACalibration, VerificationReportsTheErrorsInDACodes) {
    // Uncalibrated: 80 A/D codes of offset (5 D/A codes) and 0.3 % of gain too much.
    constexpr double kOffsetVolts = 80 / 3276.8;
    for (bool unipolar : {false, true}) {
        SCOPED_TRACE(unipolar ? "unipolar" : "bipolar");
        board(false, unipolar, 5.0, kOffsetVolts);
        VRXDACALPARAMS check{};
        check.full_scale = 5.0;
        ASSERT_EQ(vrxDACalVerify(h, &check), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(+check.fixed_range, 0u) << "the caller's range";
        const double top = unipolar ? 4086.0 / 4096 * 5 : 2038.0 / 2048 * 5;
        const double middle = unipolar ? 2.5 : 0.0;
        EXPECT_NEAR(+check.gain_error, (top * kDAGainError + kOffsetVolts) * 3276.8 / 16, 0.1);
        EXPECT_NEAR(+check.offset_error, (middle * kDAGainError + kOffsetVolts) * 3276.8 / 16, 0.1);
        check.full_scale = 0.0;
        ASSERT_EQ(vrxDACalVerify(h, &check), VRX_ERR_NONE);
        EXPECT_EQ(+check.fixed_range, 1u) << "measured: 5 V";
        EXPECT_NEAR(+check.gain_error, (top * kDAGainError + kOffsetVolts) * 3276.8 / 16, 0.1);
    }
}

TEST_F(Ktb32DACalibration, ARangeAboveTenVoltsIsRefusedBeforeAnythingIsWritten) {
    board(true, false, 10.0);
    for (uint8_t address = 4; address < 8; ++address) model->eeprom().set(address, 100 + address);
    model->trims().set(4, 99);
    for (double volts : {10.01, 1e9, std::nan("")}) {
        VRXDACALPARAMS block{};
        block.full_scale = volts;
        EXPECT_EQ(vrxDAAutoCal(h, &block), VRX_ERR_PARAM) << volts;
        EXPECT_EQ(lastErrorMessage(), "INVALID DARANGE SPECIFIED");
    }
    for (uint8_t address = 4; address < 8; ++address) EXPECT_EQ(model->eeprom().at(address), 100 + address);
    EXPECT_EQ(model->trims().value(4), 99);
    EXPECT_FALSE(model->calMux());
    VRXDACALPARAMS block{};
    block.full_scale = 10.0;
    EXPECT_EQ(vrxDAAutoCal(h, &block), VRX_ERR_NONE) << "10 V itself is taken";
}

// --- Older revisions -------------------------------------------------------------------

// The older boards' trims: 0 and 1 raise the reading as they rise (coarse,
// fine); 2 and 3 narrow the gain of the bipolar modes and widen that of the
// unipolar ones, as the older calibration's search directions have it.
constexpr double kOldCoarseGainStep = 0.002;
constexpr double kOldFineGainStep = 0.00001;
constexpr uint8_t kOldIdeal[4] = {118, 134, 137, 122};
constexpr uint8_t kOldIdealUnipolarGain[2] = {256 - 137, 256 - 122};
constexpr double kOldOffsetError = (kOldIdeal[0] - 128) * kCoarseOffsetStep + (kOldIdeal[1] - 128) * kFineOffsetStep;
constexpr double kOldGainError = (kOldIdeal[2] - 128) * kOldCoarseGainStep + (kOldIdeal[3] - 128) * kOldFineGainStep;
// Reference B (4) of the unipolar modes lies above their reference A (0 to 3),
// and inside the narrowest unipolar range, 1.25 V.
const std::vector<double> kOldReferences = {0.4, 0.35, 0.3, 0.25, 1.2, 0.0, 7.25};

class Ktb32OlderCalibration : public vrx::testing::KtbBoardFixture<Ktb32Model> {
protected:
    void SetUp() override {
        KtbBoardFixture::SetUp();
        open(VRX_KTB32, kOlder);
        auto &analog = model->analog();
        analog.setErrors(kOldOffsetError, kOldGainError);
        analog.trimWith(&model->trims(), {{0, TrimEffect::Offset, kCoarseOffsetStep},
                                          {1, TrimEffect::Offset, kFineOffsetStep},
                                          {2, TrimEffect::Gain, kOldCoarseGainStep, TrimEffect::BipolarModes},
                                          {3, TrimEffect::Gain, kOldFineGainStep, TrimEffect::BipolarModes},
                                          {2, TrimEffect::Gain, -kOldCoarseGainStep, TrimEffect::UnipolarModes},
                                          {3, TrimEffect::Gain, -kOldFineGainStep, TrimEffect::UnipolarModes}});
        model->setReferences(kOldReferences);
        std::vector<double> volts = kOldReferences;
        ASSERT_EQ(vrxSetReferenceVoltages(h, volts.data()), VRX_ERR_NONE) << lastErrorMessage();
    }

    uint8_t storedTrim(uint8_t mode, uint8_t i) const { return model->eeprom().at(64 + 4 * mode + i); }
};

TEST_F(Ktb32OlderCalibration, CalibratesEveryModeWhateverTheBlockAsksAndVerifiesWithinACode) {
    VRXADCALPARAMS block{};
    block.mode = 9;  // an older board calibrates them all
    block.load_mode = 13;
    ASSERT_EQ(vrxADAutoCal(h, &block), VRX_ERR_NONE) << lastErrorMessage();
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(+block.references[i], kOldReferences[i], 1e-9) << "reference " << i;
    EXPECT_FALSE(model->calMux());
    for (uint8_t mode : kCalibratedModes) {
        SCOPED_TRACE(testing::Message() << "mode " << int(mode));
        const bool unipolar = mode >= 12;
        EXPECT_EQ(storedTrim(mode, 0), kOldIdeal[0]);
        EXPECT_EQ(storedTrim(mode, 2), unipolar ? kOldIdealUnipolarGain[0] : kOldIdeal[2]);
        VRXADCALPARAMS check{};
        check.mode = mode;
        ASSERT_EQ(vrxADCalVerify(h, &check), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_LE(+check.offset_error, 1.0f);
        EXPECT_LE(+check.gain_error, 1.0f);
    }
    for (uint8_t mode = 4; mode < 8; ++mode) EXPECT_EQ(storedTrim(mode, 0), 0xFF) << "mode " << int(mode);
    for (uint8_t i = 0; i < 4; ++i)
        EXPECT_EQ(model->eeprom().at(i), storedTrim(13, i)) << "the load mode's trims are also kept at " << int(i);
    EXPECT_FALSE(model->calMux());
}

TEST_F(Ktb32OlderCalibration, AUnipolarModeWaitsForItsBipolarPartner) {
    // Mode 0 cannot settle: its gain trims act the wrong way on this board.
    model->analog().trimWith(&model->trims(), {{0, TrimEffect::Offset, kCoarseOffsetStep},
                                               {1, TrimEffect::Offset, kFineOffsetStep},
                                               {2, TrimEffect::Gain, -kOldCoarseGainStep},
                                               {3, TrimEffect::Gain, -kOldFineGainStep}});
    VRXADCALPARAMS block{};
    block.mode = kAllModes;
    ASSERT_EQ(vrxADAutoCal(h, &block), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_NE(storedTrim(0, 0), 0xFF) << "mode 0 was tried";
    EXPECT_EQ(storedTrim(12, 0), 0xFF) << "mode 12 waited for a calibrated mode 0";
}

TEST_F(Ktb32OlderCalibration, AnInterfaceThatStaysBusyEndsTheCalibrationAndIsReported) {
    model->trims().busyBit().stick(true);
    VRXADCALPARAMS block{};
    block.mode = kAllModes;
    EXPECT_EQ(vrxADAutoCal(h, &block), VRX_ERR_TIMEOUT);
    EXPECT_EQ(lastErrorMessage(), "OPERATION TIMED OUT");
    EXPECT_FALSE(model->calMux());
    block.mode = 8;
    EXPECT_EQ(vrxADCalVerify(h, &block), VRX_ERR_TIMEOUT);
}

TEST_F(Ktb32OlderCalibration, VerificationReportsTheUncalibratedErrorsInCodes) {
    // The older targets: a bipolar mode's 32768 codes per full scale, a
    // unipolar mode's 65536 less 32768; the errors are reported as magnitudes.
    struct Case {
        uint8_t mode;
        double fullScale;
        bool unipolar;
        uint8_t referenceA, referenceB;
    };
    for (const Case &c : {Case{8, 10, false, 5, 0}, Case{12, 10, true, 0, 4}}) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode));
        for (uint8_t i = 0; i < 4; ++i) model->eeprom().set(64 + 4 * c.mode + i, 128);
        auto error = [&](uint8_t reference) {
            const double volts = kOldReferences[reference];
            const double target = c.unipolar ? volts / c.fullScale * 65536 - 32768 : volts / c.fullScale * 32768;
            return std::fabs(converterCode((volts + kOldOffsetError) * (1 + kOldGainError), c.mode) - target);
        };
        VRXADCALPARAMS block{};
        block.mode = c.mode;
        ASSERT_EQ(vrxADCalVerify(h, &block), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_NEAR(+block.offset_error, error(c.referenceA), 1.0);
        EXPECT_NEAR(+block.gain_error, error(c.referenceB), 1.0);
        EXPECT_FALSE(model->calMux());
    }
}

class Ktb32OlderDACalibration : public Ktb32DACalibration {
protected:
    uint8_t revision() const override { return kOlder; }

    // The programmable range the board keeps in EEPROM bytes 21-23, and four
    // offset readings of 0 V in bytes 24-27.
    void storeRange(double volts) {
        const auto value = static_cast<uint32_t>(volts) << 17 | static_cast<uint32_t>(std::lround((volts - std::floor(volts)) * 100000));
        model->eeprom().set(21, static_cast<uint8_t>(value >> 16));
        model->eeprom().set(22, static_cast<uint8_t>(value >> 8));
        model->eeprom().set(23, static_cast<uint8_t>(value));
        storeOffsetReadings(0);
    }
    // Bit 7 the sign, bits 4-6 whole millivolts, bits 0-3 tenths.
    void storeOffsetReadings(uint8_t byte) {
        for (uint32_t a = 24; a < 28; ++a) model->eeprom().set(a, byte);
    }
};

TEST_F(Ktb32OlderDACalibration, TheStoredOffsetReadingsMoveTheTargetsBySign) {
    // 7.9 mV of stored offset moves the bipolar targets by 25.9 A/D codes the
    // same way; the verification measures against the unmoved ones.
    struct Case {
        uint8_t reading;
        double shift;
    };
    for (const Case &c : {Case{0x79, 25.9}, Case{0xF9, -25.9}}) {
        SCOPED_TRACE(testing::Message() << "readings " << int(c.reading));
        for (uint8_t trim = 4; trim < 8; ++trim) {
            model->trims().set(trim, 128);
            standIn().clock().advanceMicroseconds(100);
        }
        storeRange(9.0);
        storeOffsetReadings(c.reading);
        board(true, false, 10.0, 0.0006);
        VRXDACALPARAMS block{};
        ASSERT_EQ(vrxDAAutoCal(h, &block), VRX_ERR_NONE) << lastErrorMessage();
        VRXDACALPARAMS check{};
        ASSERT_EQ(vrxDACalVerify(h, &check), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_NEAR(+check.offset_error, c.shift, 4.0);
        EXPECT_GT(check.gain_error * c.shift, 0) << "the top moves the same way";
    }
}

TEST_F(Ktb32OlderDACalibration, InvalidOffsetReadingsStopTheCalibrationBeforeAnyTrimMoves) {
    storeRange(9.0);
    board(true, false, 10.0, 0.0006);
    for (uint8_t trim = 4; trim < 8; ++trim) {
        ASSERT_TRUE(model->trims().set(trim, 100 + trim));
        standIn().clock().advanceMicroseconds(100);  // past the DAC's busy time
        model->eeprom().set(trim, 100 + trim);
    }
    model->eeprom().set(26, 250);
    VRXDACALPARAMS block{};
    EXPECT_EQ(vrxDAAutoCal(h, &block), VRX_ERR_HARDWARE);
    EXPECT_EQ(lastErrorMessage(), "STORED D/A OFFSET READINGS ARE INVALID");
    for (uint8_t trim = 4; trim < 8; ++trim) {
        EXPECT_EQ(model->trims().value(trim), 100 + trim) << "trim " << int(trim);
        EXPECT_EQ(model->eeprom().at(trim), 100 + trim) << "trim " << int(trim);
    }
    EXPECT_FALSE(model->calMux());
    model->eeprom().set(26, 249);
    EXPECT_EQ(vrxDAAutoCal(h, &block), VRX_ERR_NONE) << "249 is a reading: " << lastErrorMessage();
}

TEST_F(Ktb32OlderDACalibration, TrimsTheStoredRangeAndVerifiesWithinACode) {
    struct Case {
        bool programmable;
        bool unipolar;
        double fullScale;
    };
    for (const Case &c : {Case{true, false, 10.0}, Case{true, true, 10.0}, Case{false, true, 5.0}, Case{false, false, 10.0}}) {
        SCOPED_TRACE(testing::Message() << (c.programmable ? "programmable" : "fixed") << (c.unipolar ? " unipolar " : " bipolar ")
                                        << c.fullScale << " V");
        for (uint8_t trim = 4; trim < 8; ++trim) model->trims().set(trim, 128);
        standIn().clock().advanceMicroseconds(100);
        storeRange(9.0);
        board(c.programmable, c.unipolar, c.fullScale, 0.0006);
        VRXDACALPARAMS block{};
        block.full_scale = 3.0;  // an older board takes its range from its EEPROM
        ASSERT_EQ(vrxDAAutoCal(h, &block), VRX_ERR_NONE) << lastErrorMessage();
        if (c.programmable) {
            // Searched while the range detection has left trim 5 at 255.
            EXPECT_EQ(model->trims().value(4), 115) << "cut to the stored 9 V";
        }
        for (uint8_t trim = 4; trim < 8; ++trim)
            EXPECT_EQ(model->eeprom().at(trim), model->trims().value(trim)) << "trim " << int(trim) << " is stored";
        EXPECT_FALSE(model->calMux());

        VRXDACALPARAMS check{};
        ASSERT_EQ(vrxDACalVerify(h, &check), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_LE(std::fabs(+check.gain_error), 16.0f) << "A/D codes: within one D/A code";
        EXPECT_LE(std::fabs(+check.offset_error), 16.0f);
        EXPECT_FALSE(model->calMux());
        EXPECT_EQ(model->eeprom().at(4), model->trims().value(4)) << "the verification reloads the stored trims";
    }
}

}  // namespace
