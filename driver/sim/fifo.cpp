/*
 * A sample queue that refuses new samples when full and repeats the last one popped when empty;
 * reset() keeps that latch and the underflow count.
 */
#include "fifo.h"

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

void Fifo::reset() {
    samples_.clear();
    overflowed_ = false;
}

}  // namespace vrx::sim
