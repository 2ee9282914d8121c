// The analog front end of an A/D board: the input volts of each channel, the
// gain, range and polarity that the board's configuration register codes, an
// offset and a gain error that trim DACs correct, and the calibration
// multiplexer that switches an on-board reference onto the converter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "eeprom.h"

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
// volts at the converter, or a gain as a fraction.
struct TrimEffect {
    enum Kind { Offset, Gain };
    size_t dac;
    Kind kind;
    double perStep;
};

class AnalogFrontEnd {
public:
    AnalogFrontEnd(size_t channels, unsigned bits) : volts_(channels, 0.0), bits_(bits) {}

    void setVolts(size_t channel, double volts) { volts_.at(channel) = volts; }
    double volts(size_t channel) const { return volts_.at(channel); }
    size_t channels() const { return volts_.size(); }

    void setSettings(const AnalogSettings &settings) { settings_ = settings; }
    const AnalogSettings &settings() const { return settings_; }

    // The board's errors before calibration.
    void setErrors(double offsetVolts, double gainFraction);
    void trimWith(const TrimDacs *dacs, std::vector<TrimEffect> effects);
    // The errors left once the trims have acted.
    double offsetError() const;
    double gainError() const;
    // The trim value that cancels an error: mid-scale plus the error in steps.
    static uint8_t idealTrim(double error, double perStep);

    void setReferences(std::vector<double> volts) { references_ = std::move(volts); }
    void selectReference(size_t index) { reference_ = index; }
    void setCalMux(bool on) { calMux_ = on; }
    bool calMux() const { return calMux_; }

    // The converter's input: the channel, or the selected reference while the
    // calibration multiplexer is on; after gain, errors and trims.
    double measured(size_t channel) const;
    // The conversion result: signed around 0 for bipolar settings, 0 to
    // 2^bits - 1 for unipolar ones, clipped at full scale.
    int32_t code(size_t channel) const;
    // The result as the data register delivers it: two's complement (bipolar) or
    // straight binary (unipolar) in the low `bits` bits.
    uint16_t word(size_t channel) const;

private:
    std::vector<double> volts_;
    unsigned bits_;
    AnalogSettings settings_;
    double offsetError_ = 0.0;
    double gainError_ = 0.0;
    const TrimDacs *dacs_ = nullptr;
    std::vector<TrimEffect> effects_;
    std::vector<double> references_;
    size_t reference_ = 0;
    bool calMux_ = false;
};

}  // namespace vrx::sim
