/*
 * Keeps what a board's commands did to each circuit and derives its output from that; a circuit
 * index out of range throws from at().
 */
#include "sim/kit/pwm_outputs.h"

namespace vrx::sim {

void PwmOutputs::load(size_t circuit, int counter, uint32_t value) {
    Circuit &c = circuits_.at(circuit);
    (counter == kPeriod ? c.period : c.duty) = value;
}

void PwmOutputs::start(size_t circuit, bool slowBase, uint8_t option) {
    Circuit &c = circuits_.at(circuit);
    c.running = true;
    c.slow = slowBase;
    c.option = option;
}

double PwmOutputs::frequencyHz(size_t circuit) const {
    const Circuit &c = circuits_.at(circuit);
    // A zero period, as before any load, yields 0 instead of a division by zero.
    return c.running && c.period ? timeBaseHz(circuit) / c.period : 0.0;
}

double PwmOutputs::dutyPercent(size_t circuit) const {
    const Circuit &c = circuits_.at(circuit);
    // Duty 50 of period 200 gives 25.0.
    return c.running && c.period ? 100.0 * c.duty / c.period : 0.0;
}

}  // namespace vrx::sim
