/*
 * Combines two register bytes into a FIFO's threshold. A write to either register recomputes the
 * whole count, so between the two writes the threshold mixes a new part with an old one.
 */
#include "sim/kit/fifo_count_register.h"

#include <algorithm>
#include <mutex>

namespace vrx::sim {

namespace {
constexpr uint8_t kProbeBits = 0x0F;
}

FifoCountRegister::FifoCountRegister(RegisterFile &regs, uint32_t low, uint32_t high, unsigned highBits, Fifo &fifo)
    : regs_(regs), low_(low), high_(high), highMask_(static_cast<uint8_t>((1u << highBits) - 1)), fifo_(fifo) {
    // The mask affects bus reads only; count() takes the full stored byte.
    regs.define(low, "FIFO count low").reads([this] { return static_cast<uint8_t>(regs_.stored(low_) & kProbeBits); })
        .writes([this](uint8_t) { update(); });
    regs.define(high, "FIFO count high").writes([this](uint8_t) { update(); });
}

uint32_t FifoCountRegister::count() const {
    std::lock_guard lock(regs_.mutex());
    // With `highBits` 4, high 0x12 and low 0x34 give 0x234.
    return (regs_.stored(high_) & highMask_) << 8 | regs_.stored(low_);
}

// A count of 0 would flag a FIFO that holds nothing: the hardware counts from 1.
void FifoCountRegister::update() { fifo_.setThreshold(std::max<uint32_t>(count(), 1)); }

}  // namespace vrx::sim
