// The analog front end of an A/D board: the input volts of each channel, the
// gain, range and polarity that the board's configuration register codes, an
// offset and a gain error that trim DACs correct, and the calibration
// multiplexer that switches an on-board reference onto the converter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/kit/eeprom.h"

namespace vrx::sim {

struct AnalogSettings {
    uint8_t gainCode = 0;  // 0 to 3: gain 1, 2, 4, 8
    uint8_t range = 0;     // 0: 5 V full scale, 1: 10 V
    uint8_t polarity = 0;  // 0 bipolar, 1 unipolar

    double gain() const { return static_cast<double>(1u << gainCode); }
    double fullScale() const { return range ? 10.0 : 5.0; }
    bool operator==(const AnalogSettings &) const = default;
};

// Where a board's analog configuration register keeps the settings.
struct AnalogCoding {
    uint8_t gainShift = 0;
    uint8_t gainMask = 0x03;   // after the shift
    uint8_t polarityBit = 2;   // set: unipolar
    uint8_t rangeBit = 3;      // set: 10 V

    AnalogSettings decode(uint8_t reg) const;
    uint8_t encode(const AnalogSettings &settings) const;
};

// What one trim DAC corrects, per step away from mid-scale (128): an offset in
// volts at the converter, or a gain as a fraction; on some boards a trim acts
// on the bipolar or the unipolar modes only.
struct TrimEffect {
    enum Kind { Offset, Gain };
    enum Modes { AllModes, BipolarModes, UnipolarModes };
    size_t dac;
    Kind kind;
    double perStep;
    Modes modes = AllModes;
};

// The errors of an analog stage before calibration and the trim DACs that
// correct them.
class TrimmedErrors {
public:
    void setErrors(double offsetVolts, double gainFraction) {
        offset_ = offsetVolts;
        gain_ = gainFraction;
    }
    void trimWith(const TrimDacs *dacs, std::vector<TrimEffect> effects) {
        dacs_ = dacs;
        effects_ = std::move(effects);
    }
    // The errors left once the trims that act on `unipolar` modes have acted.
    double offset(bool unipolar) const { return offset_ - correction(TrimEffect::Offset, unipolar); }
    double gain(bool unipolar) const { return gain_ - correction(TrimEffect::Gain, unipolar); }

private:
    double correction(TrimEffect::Kind kind, bool unipolar) const;

    double offset_ = 0.0;
    double gain_ = 0.0;
    const TrimDacs *dacs_ = nullptr;
    std::vector<TrimEffect> effects_;
};

class AnalogFrontEnd {
public:
    AnalogFrontEnd(size_t channels, unsigned bits) : volts_(channels, 0.0), bits_(bits) {}

    void setVolts(size_t channel, double volts) { volts_.at(channel) = volts; }
    double volts(size_t channel) const { return volts_.at(channel); }
    size_t channels() const { return volts_.size(); }

    void setSettings(const AnalogSettings &settings) { settings_ = settings; }
    // Boards whose unipolar modes span this many volts at gain 1 whatever the
    // range bit says.
    void setUnipolarFullScale(double volts) { unipolarFullScale_ = volts; }
    const AnalogSettings &settings() const { return settings_; }

    // The board's errors before calibration.
    void setErrors(double offsetVolts, double gainFraction) { errors_.setErrors(offsetVolts, gainFraction); }
    void trimWith(const TrimDacs *dacs, std::vector<TrimEffect> effects) { errors_.trimWith(dacs, std::move(effects)); }
    // The errors left once the trims have acted, under the current settings.
    double offsetError() const { return errors_.offset(settings_.polarity != 0); }
    double gainError() const { return errors_.gain(settings_.polarity != 0); }
    // The trim value that cancels an error: mid-scale plus the error in steps.
    static uint8_t idealTrim(double error, double perStep);

    void setReferences(std::vector<double> volts) { references_ = std::move(volts); }
    void selectReference(size_t index) { reference_ = index; }
    // Switching the multiplexer on charges the reference buffers: the first
    // `conversions` conversions after it read `volts` low.
    void setCalMux(bool on);
    bool calMux() const { return calMux_; }
    void setReferenceCharging(unsigned conversions, double volts) {
        chargeConversions_ = conversions;
        chargeVolts_ = volts;
    }

    // The converter's input: the channel, or the selected reference while the
    // calibration multiplexer is on; after gain, errors and trims.
    double measured(size_t channel) const;
    // The conversion result: signed around 0 for bipolar settings, 0 to
    // 2^bits - 1 for unipolar ones, clipped at full scale.
    int32_t code(size_t channel) const;
    // The result as the data register delivers it: two's complement (bipolar) or
    // straight binary (unipolar) in the low `bits` bits.
    uint16_t word(size_t channel) const;
    // One conversion: the word, with what switching the multiplexer on left.
    uint16_t convert(size_t channel);

private:
    std::vector<double> volts_;
    unsigned bits_;
    double fullScale() const;

    AnalogSettings settings_;
    double unipolarFullScale_ = 0.0;
    TrimmedErrors errors_;
    std::vector<double> references_;
    size_t reference_ = 0;
    bool calMux_ = false;
    unsigned chargeConversions_ = 0;
    double chargeVolts_ = 0.0;
    unsigned charging_ = 0;
};

// One D/A output: a code of `bits` bits over a full scale that is unipolar (0
// to full scale) or bipolar (± full scale), with gain and offset errors that
// trim DACs correct.
class DAOutput {
public:
    explicit DAOutput(unsigned bits) : bits_(bits) {}

    void setRange(double fullScaleVolts, bool unipolar) {
        fullScale_ = fullScaleVolts;
        unipolar_ = unipolar;
    }
    double fullScale() const { return fullScale_; }
    bool unipolar() const { return unipolar_; }
    TrimmedErrors &errors() { return errors_; }
    double volts(uint32_t code) const;

private:
    unsigned bits_;
    double fullScale_ = 10.0;
    bool unipolar_ = false;
    TrimmedErrors errors_;
};

}  // namespace vrx::sim
