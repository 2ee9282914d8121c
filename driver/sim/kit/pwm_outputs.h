// Pulse-width-modulation circuits of a board model: each circuit has a period
// and a duty counter, loaded from the board's counter data registers, and runs
// from one of two time bases once started. Which command bytes load, start or
// stop a circuit is the board's to decode; this block keeps what they did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vrx::sim {

class PwmOutputs {
public:
    static constexpr int kPeriod = 0;
    static constexpr int kDuty = 1;

    PwmOutputs(size_t circuits, double fastHz, double slowHz)
        : circuits_(circuits), fastHz_(fastHz), slowHz_(slowHz) {}

    void load(size_t circuit, int counter, uint32_t value);
    void start(size_t circuit, bool slowBase, uint8_t option);

    size_t circuits() const { return circuits_.size(); }
    uint32_t period(size_t circuit) const { return circuits_.at(circuit).period; }
    uint32_t duty(size_t circuit) const { return circuits_.at(circuit).duty; }
    bool running(size_t circuit) const { return circuits_.at(circuit).running; }
    uint8_t option(size_t circuit) const { return circuits_.at(circuit).option; }
    double timeBaseHz(size_t circuit) const { return circuits_.at(circuit).slow ? slowHz_ : fastHz_; }
    // The output while running: its frequency and the share of each period it is high.
    double frequencyHz(size_t circuit) const;
    double dutyPercent(size_t circuit) const;

private:
    struct Circuit {
        uint32_t period = 0;
        uint32_t duty = 0;
        bool running = false;
        bool slow = false;
        uint8_t option = 0;
    };
    std::vector<Circuit> circuits_;
    double fastHz_;
    double slowHz_;
};

}  // namespace vrx::sim
