// The FIFO count register of a board: the number of samples at which the FIFO
// flags its threshold, written as a low byte and a high part of `highBits`
// bits in two registers. The low register reads back its low four bits (the
// boards use it as a presence probe).
#pragma once

#include <cstdint>

#include "sim/kit/fifo.h"
#include "sim/kit/register_file.h"

namespace vrx::sim {

class FifoCountRegister {
public:
    FifoCountRegister(RegisterFile &regs, uint32_t low, uint32_t high, unsigned highBits, Fifo &fifo);

    uint32_t count() const;

private:
    void update();

    RegisterFile &regs_;
    uint32_t low_;
    uint32_t high_;
    uint8_t highMask_;
    Fifo &fifo_;
};

}  // namespace vrx::sim
