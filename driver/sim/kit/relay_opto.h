// Relays and opto-isolated inputs of a board model. A relay bank latches the
// byte written to its output register and shows the relays' states at its
// read-back register (the same one on boards whose relay ports read back).
// Opto inputs read the lines a test sets; a polarity jumper shows in one bit.
#pragma once

#include <cstdint>

#include "sim/kit/register_file.h"

namespace vrx::sim {

class RelayBank {
public:
    RelayBank(RegisterFile &regs, uint32_t outputs, uint32_t readBack);

    uint8_t relays() const;
    // Relays that never show what was written, as on a board that is absent or broken.
    void breakReadBack(uint8_t shows) { broken_ = true, shows_ = shows; }

private:
    RegisterFile &regs_;
    uint32_t outputs_;
    bool broken_ = false;
    uint8_t shows_ = 0;
};

class OptoInputs {
public:
    // `polarity` is the register whose bit `polarityBit` shows the jumper.
    OptoInputs(RegisterFile &regs, uint32_t inputs, uint32_t polarity, uint8_t polarityBit);
    // Inputs without a jumper.
    OptoInputs(RegisterFile &regs, uint32_t inputs);

    void setInputs(uint8_t lines);
    void setPolarity(bool inverted);

private:
    RegisterFile &regs_;
    uint8_t lines_ = 0;
    bool inverted_ = false;
};

// Opto inputs with edge detection: a test drives the lines; the edge that an
// input's polarity jumper selects (rising when clear, falling when set) sets
// the input's bit in the edge register, which software reads and writes.
class OptoEdgeInputs {
public:
    // Lines 0 to count - 1 read at `inputs`; the jumpers read at bit
    // `polarityShift` and up of `polarity`.
    OptoEdgeInputs(RegisterFile &regs, uint32_t inputs, uint32_t edges, uint32_t polarity, uint8_t polarityShift,
                   uint8_t count);

    void setInputs(uint8_t lines);
    void setPolarity(uint8_t fallingEdges);
    uint8_t edges() const;

private:
    RegisterFile &regs_;
    uint32_t edges_;
    uint8_t mask_;
    uint8_t lines_ = 0;
    uint8_t falling_ = 0;
};

}  // namespace vrx::sim
