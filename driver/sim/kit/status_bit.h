// A status bit that follows the library's clock: a conversion, EEPROM write or
// settling period sets it for a while after it is triggered. Or it sticks, as
// on a board that never answers.
#pragma once

#include <atomic>
#include <cstdint>

namespace vrx::sim {

class TimedBit {
public:
    // `idle` is the bit's value at rest; `activeMicroseconds` how long it shows
    // the other value after a trigger, on the stand-in's clock.
    TimedBit(bool idle, uint64_t activeMicroseconds) : idle_(idle), duration_(activeMicroseconds) {}

    void trigger();
    void trigger(uint64_t activeMicroseconds);
    bool value() const;
    // The bit as a mask at `bit` of a status byte: 1 << bit when set.
    uint8_t at(unsigned bit) const { return value() ? static_cast<uint8_t>(1u << bit) : 0; }
    bool active() const { return value() != idle_; }

    // Pins the bit at a value whatever happens, until unstuck.
    void stick(bool value);
    void unstick();
    // A circuit that stops answering part-way: the `triggers`-th trigger from
    // now pins the bit at its active value.
    void stickAfter(uint64_t triggers) { stickAfter_.store(triggers); }
    uint64_t triggers() const { return triggers_.load(); }

private:
    static uint64_t now();

    const bool idle_;
    std::atomic<uint64_t> duration_;
    std::atomic<uint64_t> until_{0};
    std::atomic<int> stuck_{-1};  // -1 free, else the pinned value
    std::atomic<uint64_t> triggers_{0};
    std::atomic<uint64_t> stickAfter_{0};  // 0: never
};

}  // namespace vrx::sim
