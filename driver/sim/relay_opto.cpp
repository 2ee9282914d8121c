/*
 * Models relay and opto-input registers through handlers on a board's register file, which holds
 * the relay byte while the input lines and jumper are kept here.
 */
#include "relay_opto.h"

#include <mutex>

namespace vrx::sim {

RelayBank::RelayBank(RegisterFile &regs, uint32_t outputs, uint32_t readBack) : regs_(regs), outputs_(outputs) {
    regs_.define(outputs, "relay outputs");
    // Where both offsets are equal, this adds the read handler to the output register.
    regs_.define(readBack, "relay read-back").reads([this] { return broken_ ? shows_ : relays(); });
}

uint8_t RelayBank::relays() const { return regs_.stored(outputs_); }

OptoInputs::OptoInputs(RegisterFile &regs, uint32_t inputs) : regs_(regs) {
    regs_.define(inputs, "opto inputs").reads([this] { return lines_; });
}

OptoInputs::OptoInputs(RegisterFile &regs, uint32_t inputs, uint32_t polarity, uint8_t polarityBit)
    : OptoInputs(regs, inputs) {
    // The other bits of the jumper register float.
    const auto mask = static_cast<uint8_t>(1u << polarityBit);
    // A plain jumper pulls its bit low and an inverted one leaves it floating: for bit 3 the mask
    // is 0x08.
    regs_.define(polarity, "opto polarity").reads([this, mask] {
        return static_cast<uint8_t>(inverted_ ? RegisterFile::kFloatingBus : RegisterFile::kFloatingBus & ~mask);
    });
}

void OptoInputs::setInputs(uint8_t lines) {
    std::lock_guard lock(regs_.mutex());
    lines_ = lines;
}

void OptoInputs::setPolarity(bool inverted) {
    std::lock_guard lock(regs_.mutex());
    inverted_ = inverted;
}

}  // namespace vrx::sim
