// BRIX calibration against the model, whose offset and gain errors are
// cancelled by known trims, none of them mid-scale, so that a search that runs
// the wrong way (and ends near 128) cannot pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "sim/testing/brix_fixture.h"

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
        uint8_t bootMode;
        const uint8_t (&ideal)[4];
    };
    for (const Case &c : {Case{0, 0, kBipolarIdeal}, Case{6, 5, kUnipolarIdeal}}) {
        SCOPED_TRACE(::testing::Message() << "mode " << int(c.mode));
        for (uint32_t i = 0; i < 4; ++i) model->eeprom().set(i, 0x11);
        // Trims far from mid-scale, as another mode's calibration may leave them.
        for (int i = 0; i < 4; ++i) ASSERT_EQ(vrxSetTrimDac(h, i, 0), VRX_ERR_NONE);
        VRXADCALPARAMS cal{};
        cal.mode = c.mode;
        cal.load_mode = c.bootMode;
        ASSERT_EQ(vrxADAutoCal(h, &cal), VRX_ERR_NONE) << lastErrorMessage();
        const std::vector<int> stored = eepromBytes(64 + 4 * c.mode, 4);
        expectCancels(stored, c.ideal);
        if (c.bootMode == c.mode)
            EXPECT_EQ(eepromBytes(0, 4), stored) << "the boot trims are the boot mode's, all four";
        else
            EXPECT_EQ(eepromBytes(0, 4), std::vector<int>(4, 0x11)) << "a boot mode not calibrated now";
        for (int i = 0; i < 4; ++i) EXPECT_EQ(model->trims().value(i), stored[i]) << "each search leaves its best";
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

// Each pass: eight tries of 1000 samples for each of the four trims, then 50
// samples on each reference.
// A pass of one mode: eight tries of each of its four trims, 1000 samples a
// try, then the offset and gain checks of 50 samples each.
constexpr uint64_t kConversionsPerPass = 4 * 8 * 1000 + 2 * 50;

TEST_F(BrixCalibration, APassTakesItsSamplesInTheirCounts) {
    withADErrors();
    const uint64_t before = model->adBusyBit().triggers();
    VRXADCALPARAMS cal{};
    cal.mode = 2;
    cal.load_mode = 0xFF;
    ASSERT_EQ(vrxADAutoCal(h, &cal), VRX_ERR_NONE) << lastErrorMessage();
    const uint64_t conversions = model->adBusyBit().triggers() - before;
    EXPECT_EQ(conversions % kConversionsPerPass, 0u) << conversions;
    EXPECT_GE(conversions / kConversionsPerPass, 1u);
    EXPECT_LE(conversions / kConversionsPerPass, 5u);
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

// A failing settings or channel step is a software failure whose text is the
// time-out's; the multiplexer is off again either way.
TEST_F(BrixCalibration, VerificationSwitchesTheMultiplexerOffWhenAChannelHangs) {
    for (bool settings : {false, true}) {
        SCOPED_TRACE(settings ? "settings" : "gain reference channel");
        if (settings)
            model->inputBusyBit().stick(true);
        else
            model->hangOnChannel(3);  // the gain reference of mode 0
        VRXADCALPARAMS verify{};
        verify.mode = 0;
        EXPECT_EQ(vrxADCalVerify(h, &verify), VRX_ERR_SOFTWARE);
        EXPECT_EQ(lastErrorMessage(), "OPERATION TIMED OUT");
        EXPECT_FALSE(model->calMux());
        model->inputBusyBit().unstick();
        model->hangOnChannel(99);
    }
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
    EXPECT_EQ(model->registers().stored(1), 0x00) << "the A/D settings of mode 0 again, loop-back off";
    // Per polarity: trim 4 set to mid-scale, then three rounds in which its
    // search tries eight values and writes the best.
    EXPECT_EQ(model->trims().writes(4), 2u * (1 + 3 * 9));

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

// --- What the board reads, from its register table: bipolar ±10 V two's
// complement, unipolar 0-10 V as offset binary read signed; the offset error
// adds after the gain, the gain error scales both.
double boardCode(double volts, int gainCode, bool unipolar, double offsetVolts, double gainError) {
    const double input = (volts * (1 << gainCode) + offsetVolts) * (1 + gainError);
    if (unipolar) return std::clamp(std::round(input / 10 * 65536), 0.0, 65535.0) - 32768;
    return std::clamp(std::round(input / 10 * 32768), -32768.0, 32767.0);
}

// The code a mode's row wants for `volts` (its span over 65,536 codes).
double modeTarget(double volts, double low, double high) { return std::trunc((volts - low) / (high - low) * 65536 - 32768); }

TEST_F(BrixCalibration, ADVerificationReportsTheErrorsLeftWithTheStoredTrims) {
    // Errors the stored trims only partly cancel, so that each mode reads
    // tens of codes off, each mode with trims of its own.
    constexpr double kOffset = 0.011;
    constexpr double kGain = 0.004;
    model->analog().setErrors(kOffset, kGain);
    model->analog().trimWith(&model->trims(), {{0, TrimEffect::Offset, -kOffsetCoarse, TrimEffect::BipolarModes},
                                               {0, TrimEffect::Offset, kOffsetCoarse, TrimEffect::UnipolarModes},
                                               {2, TrimEffect::Gain, kGainCoarse}});
    for (uint8_t mode = 0; mode < 8; ++mode) {
        model->eeprom().set(64 + 4 * mode, static_cast<uint8_t>(129 + mode));
        model->eeprom().set(64 + 4 * mode + 2, static_cast<uint8_t>(126 - mode));
    }
    struct Case {
        uint8_t mode;
        int gainCode;
        bool unipolar;
        double low, high;  // the row's volts
        int offsetReference, gainReference;
    };
    // Every row of the mode table.
    const Case cases[] = {
        {0, 0, false, -10, 10, 0, 3}, {1, 1, false, -5, 5, 0, 3}, {2, 2, false, -2.5, 2.5, 0, 2},
        {3, 3, false, -1.25, 1.25, 0, 2}, {4, 0, true, 0, 10, 1, 3}, {5, 1, true, 0, 5, 1, 3},
        {6, 2, true, 0, 2.5, 1, 2}, {7, 3, true, 0, 1.25, 1, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << int(c.mode));
        const int trim0 = 129 + c.mode;
        const int trim2 = 126 - c.mode;
        const double offset = kOffset + (c.unipolar ? -1 : 1) * (trim0 - 128) * kOffsetCoarse;
        const double gain = kGain - (trim2 - 128) * kGainCoarse;
        const double offsetVolts = kReferences[c.offsetReference];
        const double gainVolts = kReferences[c.gainReference];
        const double wantedOffset = boardCode(offsetVolts, c.gainCode, c.unipolar, offset, gain) -
                                    modeTarget(offsetVolts, c.low, c.high);
        const double wantedGain =
            boardCode(gainVolts, c.gainCode, c.unipolar, offset, gain) - modeTarget(gainVolts, c.low, c.high);
        ASSERT_GT(std::fabs(wantedOffset), 20);
        ASSERT_GT(std::fabs(wantedGain), 20);
        VRXADCALPARAMS verify{};
        verify.mode = c.mode;
        ASSERT_EQ(vrxADCalVerify(h, &verify), VRX_ERR_NONE) << lastErrorMessage();
        const float offsetError = verify.offset_error;
        const float gainError = verify.gain_error;
        EXPECT_NEAR(offsetError, wantedOffset, 1e-3);
        EXPECT_NEAR(gainError, wantedGain, 1e-3);
        const double reference2 = verify.references[2];
        EXPECT_DOUBLE_EQ(reference2, kReferences[2]);
        EXPECT_FALSE(model->calMux());
    }
}

// Each mean begins with an empty FIFO: after each reference channel is
// selected, the first command is a FIFO reset, before any conversion.
TEST_F(BrixCalibration, EachMeanStartsFromAnEmptyFifo) {
    const size_t mark = model->trace().mark();
    VRXADCALPARAMS verify{};
    verify.mode = 0;
    ASSERT_EQ(vrxADCalVerify(h, &verify), VRX_ERR_NONE) << lastErrorMessage();
    ASSERT_EQ(model->trace().dropped(), 0u);
    int selections = 0;
    bool selected = false;
    for (const vrx::sim::Access &a : model->trace().since(mark)) {
        if (!a.isWrite()) continue;
        if (a.offset == 3) selected = true;
        if (a.offset == 15 && selected) {
            EXPECT_EQ(a.value, 0x20) << "selection " << selections;
            ++selections;
            selected = false;
        }
    }
    EXPECT_EQ(selections, 3) << "the settings' channel, then the offset and the gain reference";
}

TEST_F(BrixCalibration, DAVerificationReportsTheErrorsLeftWithTheStoredTrims) {
    // The loop-back reads through A/D mode 0, whose stored trims cancel its errors.
    withADErrors();
    for (uint8_t i = 0; i < 4; ++i) model->eeprom().set(64 + i, kBipolarIdeal[i]);
    constexpr double kOffset = 0.03;
    constexpr double kGain = 0.004;
    auto &errors = model->daConverter(0).errors();
    errors.setErrors(kOffset, kGain);
    errors.trimWith(&model->trims(), {{4, TrimEffect::Offset, kDAOffsetCoarse}, {6, TrimEffect::Gain, kDAGainCoarse}});
    // Each D/A polarity's trims: offset trim 4 at 16 + 4p, gain trim 6 at 18 + 4p.
    const int offsetTrim[2] = {131, 125};
    const int gainTrim[2] = {120, 135};
    for (int p : {0, 1}) {
        model->eeprom().set(16 + 4 * p, static_cast<uint8_t>(offsetTrim[p]));
        model->eeprom().set(18 + 4 * p, static_cast<uint8_t>(gainTrim[p]));
    }
    struct Case {
        uint32_t polarity;
        uint32_t fixedRange;
        double fullScale;  // of the board, and given by the caller unless fixed
    };
    for (const Case &c : {Case{0, 1, 10}, Case{1, 1, 10}, Case{0, 0, 8}, Case{1, 0, 8}}) {
        SCOPED_TRACE(::testing::Message() << "polarity code " << c.polarity << ", " << c.fullScale << " V");
        model->setDAFullScale(c.fullScale);
        const bool unipolar = c.polarity == 1;
        const double offset = kOffset - (offsetTrim[c.polarity] - 128) * kDAOffsetCoarse;
        const double gain = kGain - (gainTrim[c.polarity] - 128) * kDAGainCoarse;
        // D/A output 0 looped back to A/D channel 0 at ±10 V.
        auto reads = [&](double code) {
            const double ideal = unipolar ? code / 4096 * c.fullScale : (code - 2048) / 2048 * c.fullScale;
            return boardCode(ideal * (1 + gain) + offset, 0, false, 0, 0);
        };
        const double fs = c.fullScale;
        const double low = std::trunc(fs * (unipolar ? 10.0 / 4096 : -2038.0 / 2048) * 3276.8);
        const double high = std::trunc(fs * (unipolar ? 4086.0 / 4096 : 2038.0 / 2048) * 3276.8);
        const double step = unipolar ? 8 : 16;  // A/D codes per D/A code
        const double wantedGain = ((reads(4086) - high) / step + (reads(10) - low) / step) / 2;
        const double middle = unipolar ? static_cast<int32_t>(high + low) / 2 : 0;
        const double wantedOffset = (reads(2048) - middle) / step;
        ASSERT_GT(std::fabs(wantedOffset), 2);
        ASSERT_GT(std::fabs(wantedGain), 2);

        VRXDACALPARAMS verify{};
        verify.fixed_range = c.fixedRange;
        verify.unipolar = c.polarity;
        verify.full_scale = c.fixedRange ? 5.0 : c.fullScale;  // ignored when fixed
        ASSERT_EQ(vrxDACalVerify(h, &verify), VRX_ERR_NONE) << lastErrorMessage();
        const float offsetError = verify.offset_error;
        const float gainError = verify.gain_error;
        EXPECT_NEAR(offsetError, wantedOffset, 1e-3);
        EXPECT_NEAR(gainError, wantedGain, 1e-3);
        EXPECT_FALSE(model->calMux());
        EXPECT_EQ(model->registers().stored(1), 0x00) << "the A/D settings of mode 0 again";
    }
}

TEST_F(BrixCalibration, DAAutoCalTakesTheCallersFullScale) {
    // 8 V: a bipolar output at code 0 still reads below the probe's -20,000.
    withDAErrors();
    model->setDAFullScale(8.0);
    VRXDACALPARAMS cal{};
    cal.full_scale = 8.0;
    ASSERT_EQ(vrxDAAutoCal(h, &cal), VRX_ERR_NONE) << lastErrorMessage();
    for (uint32_t first : {16u, 20u}) {
        const std::vector<int> stored = eepromBytes(first, 4);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(stored[i], kDAIdeal[i], i % 2) << "byte " << first + i << ", a fine trim within a step";
    }
    // The 10 V full scale on the same board aims the gain trims a quarter too high.
    cal.fixed_range = 1;
    ASSERT_EQ(vrxDAAutoCal(h, &cal), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_NE(eepromBytes(16, 4), ints(kDAIdeal));
}

// A calibration whose converter or trim DACs stop answering stores nothing:
// neither the mode's trims nor the boot trims.
TEST_F(BrixCalibration, AFailingADCalibrationReportsItAndStoresNothing) {
    withADErrors();
    for (uint32_t address : {0u, 1u, 2u, 3u, 64u + 12, 64u + 13, 64u + 14, 64u + 15}) model->eeprom().set(address, 0x11);
    struct Case {
        const char *what;
        void (*fail)(vrx::sim::BrixModel &);
        vrx::sim::TimedBit &(*bit)(vrx::sim::BrixModel &);
    };
    const Case cases[] = {
        {"converter", [](vrx::sim::BrixModel &m) { m.adBusyBit().stick(true); },
         [](vrx::sim::BrixModel &m) -> vrx::sim::TimedBit & { return m.adBusyBit(); }},
        {"trim DACs", [](vrx::sim::BrixModel &m) { m.trims().busyBit().stick(true); },
         [](vrx::sim::BrixModel &m) -> vrx::sim::TimedBit & { return m.trims().busyBit(); }},
        // The four mid-scale writes and the first try of the first search pass.
        {"trim DACs within a search", [](vrx::sim::BrixModel &m) { m.trims().busyBit().stickAfter(5); },
         [](vrx::sim::BrixModel &m) -> vrx::sim::TimedBit & { return m.trims().busyBit(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.fail(*model);
        const size_t writes = model->eeprom().writes();
        VRXADCALPARAMS cal{};
        cal.mode = 3;
        cal.load_mode = 3;
        EXPECT_EQ(vrxADAutoCal(h, &cal), VRX_ERR_TIMEOUT);
        EXPECT_EQ(lastErrorMessage(), "OPERATION TIMED OUT");
        EXPECT_EQ(model->eeprom().writes(), writes);
        EXPECT_EQ(eepromBytes(0, 4), std::vector<int>(4, 0x11));
        EXPECT_FALSE(model->calMux());
        c.bit(*model).unstick();
    }
}

// An offset beyond the reach of the offset trims: the mode's stored trims and
// the boot trims of the last calibration stay as they were.
TEST_F(BrixCalibration, AnADCalibrationThatDoesNotConvergeReportsItAndStoresNothing) {
    withADErrors();
    model->analog().setErrors(3.0, kGainError);
    const std::vector<int> previous = {64, 65, 66, 67};
    for (uint8_t mode : {0, 0xFF}) {
        SCOPED_TRACE(::testing::Message() << "mode " << int(mode));
        for (uint32_t i = 0; i < 4; ++i) {
            model->eeprom().set(i, static_cast<uint8_t>(previous[i]));
            model->eeprom().set(64 + i, static_cast<uint8_t>(previous[i]));
        }
        const size_t writes = model->eeprom().writes();
        const uint64_t before = model->adBusyBit().triggers();
        VRXADCALPARAMS cal{};
        cal.mode = mode;
        cal.load_mode = 0;
        EXPECT_EQ(vrxADAutoCal(h, &cal), VRX_ERR_HARDWARE);
        EXPECT_EQ(lastErrorMessage(), "A/D CALIBRATION DID NOT CONVERGE");
        // It gives up only after all five passes of the first mode.
        EXPECT_EQ(model->adBusyBit().triggers() - before, 5 * kConversionsPerPass);
        EXPECT_EQ(model->eeprom().writes(), writes);
        EXPECT_EQ(eepromBytes(64, 4), previous);
        EXPECT_EQ(eepromBytes(0, 4), previous);
        EXPECT_FALSE(model->calMux());
    }
}

// The polarity is told by one sample of code 0: anything from -20,000 up is
// taken for unipolar. A bipolar 2 V output reads -6,554 there, so both passes
// store the unipolar trims and the bipolar ones stay as they were.
TEST_F(BrixCalibration, TheLoopBackTellsThePolarityAtMinus20000) {
    withDAErrors();
    model->setDAFullScale(2.0);
    for (uint32_t address = 16; address < 24; ++address) model->eeprom().set(address, 0x11);
    VRXDACALPARAMS cal{};
    cal.full_scale = 2.0;
    ASSERT_EQ(vrxDAAutoCal(h, &cal), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(eepromBytes(16, 4), std::vector<int>(4, 0x11));
    EXPECT_NE(eepromBytes(20, 4), std::vector<int>(4, 0x11));
}

// The first failed trim or D/A write ends the D/A calibration with its error,
// and neither polarity's trims are stored, not even those of a pass that
// completed before the failure.
TEST_F(BrixCalibration, AFailingDACalibrationReportsItAndStoresNothing) {
    withDAErrors();
    struct Case {
        const char *what;
        void (*fail)(vrx::sim::BrixModel &);
    };
    // Trim writes before the searches: the four A/D trims of the settings and
    // the four mid-scale D/A trims; a pass then writes 3 x 4 x 9 more.
    const Case cases[] = {
        {"D/A converter", [](vrx::sim::BrixModel &m) { m.hangDA(); }},
        {"trim DACs in the first search", [](vrx::sim::BrixModel &m) { m.trims().busyBit().stickAfter(4 + 4 + 2); }},
        {"trim DACs in the second pass",
         [](vrx::sim::BrixModel &m) { m.trims().busyBit().stickAfter(4 + 4 + 108 + 4 + 2); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BrixFixture::TearDown();
        SetUp();
        withDAErrors();
        for (uint32_t address = 4; address < 24; ++address) model->eeprom().set(address, 0x11);
        c.fail(*model);
        const size_t writes = model->eeprom().writes();
        VRXDACALPARAMS cal{};
        cal.fixed_range = 1;
        EXPECT_EQ(vrxDAAutoCal(h, &cal), VRX_ERR_TIMEOUT);
        EXPECT_EQ(lastErrorMessage(), "OPERATION TIMED OUT");
        EXPECT_EQ(model->eeprom().writes(), writes);
        EXPECT_EQ(eepromBytes(4, 4), std::vector<int>(4, 0x11));
        EXPECT_EQ(eepromBytes(16, 8), std::vector<int>(8, 0x11));
        EXPECT_FALSE(model->calMux());
    }
}

// A verification that cannot read its samples or its references reports no
// errors made up from them.
TEST_F(BrixCalibration, AVerificationWhoseConverterOrEEPROMHangsReportsIt) {
    struct Case {
        const char *what;
        void (*fail)(vrx::sim::BrixModel &);
    };
    const Case cases[] = {
        {"converter", [](vrx::sim::BrixModel &m) { m.adBusyBit().stick(true); }},
        // The mode's four trims load; the second byte of the references does not.
        {"EEPROM", [](vrx::sim::BrixModel &m) { m.eeprom().busyBit().stickAfter(6); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.fail(*model);
        VRXADCALPARAMS verify{};
        verify.mode = 0;
        verify.offset_error = 99;
        verify.gain_error = 99;
        EXPECT_EQ(vrxADCalVerify(h, &verify), VRX_ERR_TIMEOUT);
        EXPECT_EQ(lastErrorMessage(), "OPERATION TIMED OUT");
        const float offset = verify.offset_error;
        const float gain = verify.gain_error;
        EXPECT_EQ(offset, 99.0f) << "no made-up error";
        EXPECT_EQ(gain, 99.0f);
        EXPECT_FALSE(model->calMux());
        model->adBusyBit().unstick();
        model->eeprom().busyBit().unstick();
    }
}

}  // namespace
