/*
 * Puts a FIFO's fill level on the bus, taken afresh at each read.
 */
#include "sim/kit/fifo_registers.h"

#include <algorithm>

namespace vrx::sim {

namespace {
constexpr size_t kMostCounted = 0xFF;
}  // namespace

void defineFifoCount(RegisterFile &regs, uint32_t offset, const Fifo &fifo, int page) {
    regs.define(offset, "FIFO count", page).reads([&fifo] {
        // Without the limit the cast would turn 256 samples into 0.
        return static_cast<uint8_t>(std::min(fifo.size(), kMostCounted));
    });
}

}  // namespace vrx::sim
