// Register-level model of the LQT relay and opto-input board, written from its
// register table: offset 0 reads the eight opto inputs and writes the eight
// relays; 1 reads the relays back; bit 0 of 2 shows the inputs' polarity jumper.
#pragma once

#include <cstdint>

#include "sim/kit/register_file.h"
#include "sim/kit/relay_opto.h"

namespace vrx::sim {

class LqtModel {
public:
    explicit LqtModel(uint32_t base);

    RegisterFile &registers() { return regs_; }
    AccessTrace &trace() { return regs_.trace(); }
    RelayBank &relays() { return relays_; }
    OptoInputs &optos() { return optos_; }

private:
    RegisterFile regs_{"LQT", 4};
    RelayBank relays_;
    OptoInputs optos_;
};

}  // namespace vrx::sim
