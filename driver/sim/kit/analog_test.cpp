// The analog front end: coding of the settings, conversion, errors and trims,
// the calibration multiplexer.
#include "sim/kit/analog.h"

#include <gtest/gtest.h>

namespace {

using namespace vrx::sim;

TEST(AnalogCodingTest, DecodesAndEncodesTheConfigurationRegister) {
    const AnalogCoding coding;  // bits 0-1 gain, bit 2 unipolar, bit 3 10 V
    // 0x0E is binary 1110: gain code 2 in bits 0-1, with bits 2 and 3 both set.
    const AnalogSettings s = coding.decode(0x0E);
    EXPECT_EQ(s.gainCode, 2);
    EXPECT_EQ(s.polarity, 1);
    EXPECT_EQ(s.range, 1);
    EXPECT_EQ(s.gain(), 4.0);
    EXPECT_EQ(s.fullScale(), 10.0);
    EXPECT_EQ(coding.encode(s), 0x0E);
    const AnalogCoding other{4, 0x03, 0, 1};
    // 0x31 holds gain code 3 in bits 4-5 and a set polarity bit 0; range, bit 1, is clear. The
    // braces list gain code, range, polarity.
    EXPECT_EQ(other.decode(0x31), (AnalogSettings{3, 0, 1}));
}

TEST(AnalogFrontEndTest, BipolarAndUnipolarCodes) {
    AnalogFrontEnd adc(4, 16);
    adc.setVolts(1, 2.5);
    adc.setSettings({0, 1, 0});  // ±10 V
    // 2.5 / 10 * 32768 = 8192.
    EXPECT_EQ(adc.code(1), 8192);
    adc.setSettings({1, 1, 0});  // gain 2
    EXPECT_EQ(adc.code(1), 16384);
    adc.setSettings({0, 0, 1});  // 0 to 5 V
    // Unipolar codes spread 65536 steps over 0 to 5 V, so half of full scale is 32768.
    EXPECT_EQ(adc.code(1), 32768);
    adc.setVolts(2, -1.0);
    EXPECT_EQ(adc.code(2), 0) << "unipolar clips below 0";
    adc.setSettings({0, 0, 0});
    // -1 / 5 * 32768 = -6553.6, which rounds to -6554.
    EXPECT_EQ(adc.word(2), static_cast<uint16_t>(-6554)) << "two's complement";
    adc.setVolts(3, 99.0);
    EXPECT_EQ(adc.code(3), 32767) << "clipped at full scale";
    AnalogFrontEnd twelve(1, 12);
    twelve.setVolts(0, -5.0);
    EXPECT_EQ(twelve.code(0), -2048);
    EXPECT_EQ(twelve.word(0), 0x800);
}

TEST(AnalogFrontEndTest, TrimsCorrectTheErrors) {
    TrimDacs dacs(4, 0);
    AnalogFrontEnd adc(1, 16);
    adc.setSettings({0, 1, 0});
    adc.setErrors(0.0123, 0.004);
    const double offsetStep = 0.001;
    const double gainStep = 0.0002;
    adc.trimWith(&dacs, {{0, TrimEffect::Offset, offsetStep}, {2, TrimEffect::Gain, gainStep}});
    adc.setVolts(0, 5.0);
    // Untrimmed, (5 + 0.0123) * 1.004 is about 5.032 V, some hundred codes too high.
    EXPECT_NE(adc.code(0), 16384);

    const uint8_t offsetTrim = AnalogFrontEnd::idealTrim(0.0123, offsetStep);
    const uint8_t gainTrim = AnalogFrontEnd::idealTrim(0.004, gainStep);
    EXPECT_EQ(offsetTrim, 140);
    EXPECT_EQ(gainTrim, 148);
    dacs.set(0, offsetTrim);
    dacs.set(2, gainTrim);
    // Twelve whole steps take 0.012 off 0.0123 and leave 0.0003; the gain error is exactly 20
    // steps.
    EXPECT_NEAR(adc.offsetError(), 0.0003, 1e-12);
    EXPECT_NEAR(adc.gainError(), 0.0, 1e-12);
    // The 0.0003 V left over is about one code at ±10 V, hence the tolerance.
    EXPECT_NEAR(adc.code(0), 16384, 1);
    dacs.set(0, 128);
    EXPECT_NEAR(adc.offsetError(), 0.0123, 1e-12) << "mid-scale corrects nothing";
}

TEST(AnalogFrontEndTest, CalibrationMultiplexerConvertsAReference) {
    AnalogFrontEnd adc(2, 16);
    adc.setSettings({0, 1, 0});
    adc.setVolts(0, 1.0);
    adc.setReferences({0.0, 4.5, -9.0});
    adc.selectReference(1);
    EXPECT_EQ(adc.code(0), 3277);
    adc.setCalMux(true);
    // 4.5 / 10 * 32768 = 14745.6, rounded up. Channel 0 keeps its 1 V meanwhile and shows again
    // once the multiplexer is off.
    EXPECT_EQ(adc.code(0), 14746);
    adc.selectReference(2);
    EXPECT_EQ(adc.code(1), -29491) << "whatever the channel";
    adc.setCalMux(false);
    EXPECT_EQ(adc.code(0), 3277);
}

TEST(AnalogFrontEndTest, ATrimCanActOnOnePolarityOnly) {
    TrimDacs dacs(2, 0);
    AnalogFrontEnd adc(1, 16);
    adc.setErrors(0.01, 0.0);
    adc.trimWith(&dacs, {{0, TrimEffect::Offset, 0.001, TrimEffect::UnipolarModes},
                         {1, TrimEffect::Offset, 0.002, TrimEffect::BipolarModes}});
    // Ten steps of 0.001 and five of 0.002 each cancel the whole 0.01; if both trims acted at
    // once, -0.01 would be left.
    dacs.set(0, 138);
    dacs.set(1, 133);
    adc.setSettings({0, 1, 0});
    EXPECT_NEAR(adc.offsetError(), 0.0, 1e-12) << "bipolar: trim 1 alone";
    adc.setSettings({0, 1, 1});
    EXPECT_NEAR(adc.offsetError(), 0.0, 1e-12) << "unipolar: trim 0 alone";
    // The settings are still unipolar, so the full error returns although trim 1 stays at 133.
    dacs.set(0, 128);
    EXPECT_NEAR(adc.offsetError(), 0.01, 1e-12);
}

TEST(AnalogFrontEndTest, SwitchedOnReferencesReadLowForTheirFirstConversions) {
    AnalogFrontEnd adc(1, 16);
    adc.setSettings({0, 1, 0});
    adc.setReferences({5.0});
    adc.setReferenceCharging(2, 0.5);
    adc.setCalMux(true);
    // 5 V less the 0.5 V charge converts as 4.5 V. Only convert() counts the charge down; code()
    // would read low every time.
    EXPECT_EQ(adc.convert(0), 14746);
    EXPECT_EQ(adc.convert(0), 14746);
    EXPECT_EQ(adc.convert(0), 16384);
    adc.setCalMux(true);
    EXPECT_EQ(adc.convert(0), 16384) << "only switching it on charges them";
    adc.setCalMux(false);
    adc.setCalMux(true);
    EXPECT_EQ(adc.convert(0), 14746);
}

TEST(DAOutputTest, CodesOverTheRangeWithTrimmedErrors) {
    TrimDacs dacs(2, 0);
    DAOutput da(12);
    da.setRange(10.0, false);
    EXPECT_DOUBLE_EQ(da.volts(2048), 0.0);
    EXPECT_DOUBLE_EQ(da.volts(0), -10.0);
    EXPECT_DOUBLE_EQ(da.volts(3072), 5.0);
    da.setRange(5.0, true);
    EXPECT_DOUBLE_EQ(da.volts(2048), 2.5);
    da.errors().setErrors(0.01, 0.02);
    // Here the offset is added after the gain error and is not scaled by it, unlike in the A/D
    // stage.
    EXPECT_DOUBLE_EQ(da.volts(2048), 2.5 * 1.02 + 0.01);
    da.errors().trimWith(&dacs, {{0, TrimEffect::Gain, 0.001}, {1, TrimEffect::Offset, 0.005}});
    // 20 steps of 0.001 cancel the gain error of 0.02, and 2 steps of 0.005 the offset of 0.01.
    dacs.set(0, 148);
    dacs.set(1, 130);
    EXPECT_NEAR(da.volts(2048), 2.5, 1e-12);
}

}  // namespace
