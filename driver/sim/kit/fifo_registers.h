// Registers that show a board's sample FIFO to the bus.
#pragma once

#include <cstdint>

#include "sim/kit/fifo.h"
#include "sim/kit/register_file.h"

namespace vrx::sim {

// A count register: reads how many samples the FIFO holds (255 at most).
void defineFifoCount(RegisterFile &regs, uint32_t offset, const Fifo &fifo, int page = RegisterFile::kAnyPage);

}  // namespace vrx::sim
