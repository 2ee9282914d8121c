/*
 * Turns input volts into converter codes, and D/A codes into volts. measured() picks the channel
 * or reference and applies gain and the errors left after trimming, code() scales, rounds and
 * clips that, and word() masks it to the converter's width. Trim DACs are read at each evaluation,
 * so a changed trim shows in the next result. Only convert() uses up the charging that setCalMux()
 * starts.
 */
#include "sim/kit/analog.h"

#include <algorithm>
#include <cmath>

namespace vrx::sim {

AnalogSettings AnalogCoding::decode(uint8_t reg) const {
    AnalogSettings s;
    s.gainCode = static_cast<uint8_t>((reg >> gainShift) & gainMask);
    s.polarity = (reg >> polarityBit) & 1;
    s.range = (reg >> rangeBit) & 1;
    return s;
}

uint8_t AnalogCoding::encode(const AnalogSettings &s) const {
    return static_cast<uint8_t>((s.gainCode & gainMask) << gainShift | (s.polarity & 1) << polarityBit |
                                (s.range & 1) << rangeBit);
}

double TrimmedErrors::correction(TrimEffect::Kind kind, bool unipolar) const {
    double sum = 0.0;
    if (!dacs_) return sum;
    for (const TrimEffect &e : effects_) {
        if (e.kind != kind) continue;
        if (e.modes == TrimEffect::BipolarModes && unipolar) continue;
        if (e.modes == TrimEffect::UnipolarModes && !unipolar) continue;
        sum += (dacs_->value(e.dac) - TrimDacs::kMidScale) * e.perStep;
    }
    return sum;
}

void AnalogFrontEnd::setCalMux(bool on) {
    if (on && !calMux_) charging_ = chargeConversions_;
    calMux_ = on;
}

uint8_t AnalogFrontEnd::idealTrim(double error, double perStep) {
    // 0.0123 at 0.001 a step rounds to 12 steps, giving 140; errors beyond the DAC's reach end at
    // 0 or 255.
    const double trim = TrimDacs::kMidScale + std::round(error / perStep);
    return static_cast<uint8_t>(std::clamp(trim, 0.0, 255.0));
}

double AnalogFrontEnd::measured(size_t channel) const {
    double input = calMux_ ? references_.at(reference_) : volts_.at(channel);
    if (calMux_ && charging_ > 0) input -= chargeVolts_;
    // The offset is added before the gain error, which therefore scales it too.
    return (input * settings_.gain() + offsetError()) * (1.0 + gainError());
}

double AnalogFrontEnd::fullScale() const {
    return settings_.polarity && unipolarFullScale_ > 0 ? unipolarFullScale_ : settings_.fullScale();
}

int32_t AnalogFrontEnd::code(size_t channel) const {
    const double fraction = measured(channel) / fullScale();
    if (settings_.polarity) {
        const double top = std::ldexp(1.0, static_cast<int>(bits_));
        return static_cast<int32_t>(std::clamp(std::round(fraction * top), 0.0, top - 1));
    }
    const double half = std::ldexp(1.0, static_cast<int>(bits_) - 1);
    return static_cast<int32_t>(std::clamp(std::round(fraction * half), -half, half - 1));
}

uint16_t AnalogFrontEnd::word(size_t channel) const {
    const uint32_t mask = (1u << bits_) - 1;
    return static_cast<uint16_t>(static_cast<uint32_t>(code(channel)) & mask);
}

uint16_t AnalogFrontEnd::convert(size_t channel) {
    // The word is taken before the count drops, so a charge of 2 lowers exactly two conversions.
    const uint16_t result = word(channel);
    if (calMux_ && charging_ > 0) --charging_;
    return result;
}

double DAOutput::volts(uint32_t code) const {
    const double top = std::ldexp(1.0, static_cast<int>(bits_));
    // At 12 bits and ±10 V, code 3072 gives (3072 - 2048) / 2048 * 10 = 5 V; top is a double, so
    // codes below the middle go negative instead of wrapping.
    const double ideal = unipolar_ ? code / top * fullScale_ : (code - top / 2) / (top / 2) * fullScale_;
    return ideal * (1.0 + errors_.gain(unipolar_)) + errors_.offset(unipolar_);
}

}  // namespace vrx::sim
