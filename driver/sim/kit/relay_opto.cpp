/*
 * Connects relay and opto-input state to registers of a board's file. Relay states and detected
 * edges live in the file's stored bytes, while input lines and jumper settings are members that
 * read meanings return. Setters take the file's lock because those meanings run under it during
 * bus accesses. The meanings capture the object, so it must stay in place while the file is
 * accessed.
 */
#include "sim/kit/relay_opto.h"

#include <mutex>

namespace vrx::sim {

RelayBank::RelayBank(RegisterFile &regs, uint32_t outputs, uint32_t readBack) : regs_(regs), outputs_(outputs) {
    regs_.define(outputs, "relay outputs");
    // When both offsets are the same, this adds the read meaning to the register defined above. A
    // broken read-back changes only what the bus sees: relays() still returns the byte written.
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
    regs_.define(polarity, "opto polarity").reads([this, mask] {
        // With polarityBit 3 the mask is 0x08, so the register reads 0xFF when inverted and 0xF7
        // when not.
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

OptoEdgeInputs::OptoEdgeInputs(RegisterFile &regs, uint32_t inputs, uint32_t edges, uint32_t polarity,
                               uint8_t polarityShift, uint8_t count)
    : regs_(regs), edges_(edges), mask_(static_cast<uint8_t>((1u << count) - 1)) {
    regs_.define(inputs, "opto inputs").reads([this] { return static_cast<uint8_t>(lines_ & mask_); });
    regs_.define(edges, "opto edges").readsStored();
    regs_.define(polarity, "opto polarity").reads([this, polarityShift] {
        // With a shift of 4, falling_ 0x03 reads as 0x30.
        return static_cast<uint8_t>(falling_ << polarityShift);
    });
}

void OptoEdgeInputs::setInputs(uint8_t lines) {
    std::lock_guard lock(regs_.mutex());
    const auto rising = static_cast<uint8_t>(~lines_ & lines);
    const auto falling = static_cast<uint8_t>(lines_ & ~lines);
    // Lines going from 0x01 to 0x02 give rising 0x02 and falling 0x01. With falling_ 0x01 both
    // bits are seen; with falling_ 0 only 0x02 is.
    const auto seen = static_cast<uint8_t>(((rising & ~falling_) | (falling & falling_)) & mask_);
    // Edges accumulate until software writes the register, so one seen earlier is not lost when
    // another input changes.
    regs_.store(edges_, static_cast<uint8_t>(regs_.stored(edges_) | seen));
    lines_ = lines;
}

void OptoEdgeInputs::setPolarity(uint8_t fallingEdges) {
    std::lock_guard lock(regs_.mutex());
    falling_ = fallingEdges & mask_;
}

uint8_t OptoEdgeInputs::edges() const { return regs_.stored(edges_); }

}  // namespace vrx::sim
