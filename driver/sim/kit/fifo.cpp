/*
 * Queues samples in front of an output latch: a full FIFO refuses the new sample and keeps the old
 * ones, and an empty one hands out the latch again.
 */
#include "sim/kit/fifo.h"

namespace vrx::sim {

bool Fifo::push(uint16_t sample) {
    if (full()) {
        overflowed_ = true;
        return false;
    }
    samples_.push_back(sample);
    return true;
}

uint16_t Fifo::pop() {
    if (samples_.empty()) {
        ++underflows_;
        return latch_;
    }
    latch_ = samples_.front();
    samples_.pop_front();
    return latch_;
}

// The output latch, the underflow count and the threshold survive a reset.
void Fifo::reset() {
    samples_.clear();
    overflowed_ = false;
}

void defineHalfDepthThreshold(RegisterFile &regs, Fifo &fifo, uint32_t offset, int page) {
    constexpr size_t kHalfOfZero = 256;
    regs.define(offset, "FIFO threshold (half the depth)", page).writes([&fifo](uint8_t v) {
        fifo.setThreshold(2 * (v ? v : kHalfOfZero));
    });
}

}  // namespace vrx::sim
