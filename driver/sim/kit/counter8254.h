// The 8254 programmable interval timer that paces most boards: control words,
// counter loads and reads in the byte order the control word chose, the counter
// latch and read-back commands with latched status. The model maps its ports
// onto writeControl, writeCounter and readCounter; clock() runs a counter.
// Counting is binary (the BCD bit is kept and reported, not counted in).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vrx::sim {

class Counter8254 {
public:
    static constexpr int kCounters = 3;

    // Access modes of the control word's bits 5-4.
    static constexpr uint8_t kLatch = 0;
    static constexpr uint8_t kLowByte = 1;
    static constexpr uint8_t kHighByte = 2;
    static constexpr uint8_t kLowThenHigh = 3;

    void writeControl(uint8_t word);
    void writeCounter(int counter, uint8_t value);
    uint8_t readCounter(int counter);

    // Runs a counter for `ticks` input clocks; returns how many periods its
    // output completed (modes 2 and 3: one per `divisor` clocks; the one-shot
    // modes: 1 when the count runs out).
    uint64_t clock(int counter, uint64_t ticks);

    bool loaded(int counter) const { return c(counter).loaded; }
    uint16_t countRegister(int counter) const { return c(counter).countRegister; }
    // The loaded count as a divisor: 0 stands for 65536.
    uint32_t divisor(int counter) const;
    uint16_t count(int counter) const { return c(counter).element; }
    uint8_t mode(int counter) const { return c(counter).mode; }
    uint8_t access(int counter) const { return c(counter).access; }
    bool bcd(int counter) const { return c(counter).bcd; }
    bool output(int counter) const { return c(counter).output; }
    bool nullCount(int counter) const { return c(counter).nullCount; }
    uint8_t status(int counter) const;

private:
    struct Counter {
        uint8_t mode = 0;
        uint8_t access = kLowThenHigh;
        bool bcd = false;
        bool output = false;
        bool nullCount = true;
        bool loaded = false;
        bool terminated = false;
        uint16_t countRegister = 0;
        uint16_t element = 0;
        bool writeHighNext = false;
        uint8_t lowWritten = 0;
        bool readHighNext = false;
        bool countLatched = false;
        uint16_t latchedCount = 0;
        bool statusLatched = false;
        uint8_t latchedStatus = 0;
    };

    Counter &c(int counter) { return counters_.at(static_cast<std::size_t>(counter)); }
    const Counter &c(int counter) const { return counters_.at(static_cast<std::size_t>(counter)); }
    void load(Counter &counter, uint16_t value);
    static void latchCount(Counter &counter);

    std::array<Counter, kCounters> counters_{};
};

}  // namespace vrx::sim
