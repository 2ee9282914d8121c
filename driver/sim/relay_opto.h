// Relays and opto-isolated inputs of a board model. A relay bank latches the
// byte written to its output register and shows the relays' states at its
// read-back register (the same one on boards whose relay ports read back).
// Opto inputs read the lines a test sets; a polarity jumper shows in one bit.
#pragma once

#include <cstdint>

#include "register_file.h"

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

}  // namespace vrx::sim
