/*
 * Derives a bit from the clock at each read, so no timer has to end the active period.
 */
#include "sim/kit/status_bit.h"

#include "kernel/stand_in.h"

namespace vrx::sim {

uint64_t TimedBit::now() { return kernel::StandIn::instance().clock().nowMicroseconds(); }

void TimedBit::trigger() { trigger(duration_.load()); }

void TimedBit::trigger(uint64_t activeMicroseconds) {
    until_.store(now() + activeMicroseconds);
    triggers_.fetch_add(1);
    uint64_t left = stickAfter_.load();
    while (left > 0 && !stickAfter_.compare_exchange_weak(left, left - 1)) {
    }
    // On success left keeps the count before the decrement, so 1 marks the last counted trigger:
    // stickAfter(2) pins on the second.
    if (left == 1) stick(!idle_);
}

bool TimedBit::value() const {
    const int stuck = stuck_.load();
    if (stuck >= 0) return stuck != 0;
    // The bit is idle again at exactly until_.
    const bool activeNow = now() < until_.load();
    return activeNow ? !idle_ : idle_;
}

void TimedBit::stick(bool value) { stuck_.store(value ? 1 : 0); }

void TimedBit::unstick() { stuck_.store(-1); }

}  // namespace vrx::sim
