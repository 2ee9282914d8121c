// The AM9513A system timing controller: five 16-bit counters behind a command
// port and a data port, written from the chip's published register set.
//
// Command port (write): 000EEGGG load data pointer (group G 1-5 a counter, E 0
// Counter Mode, 1 Load, 2 Hold; group 7: E 0 Alarm 1, 1 Alarm 2, 2 Master
// Mode, 3 Status); 001MMMMM arm, 010 load, 011 load and arm, 100 disarm and
// save, 101 save, 110 disarm (mask bit i-1 for counter i); 11100NNN clear
// toggle output, 11101NNN set toggle output, 11110NNN step counter N; 0xFF
// master reset. Command port (read): the status byte, bit i the output of
// counter i. Data port: the register the data pointer selects, low byte then
// high byte (8-bit bus); the pointer does not move on.
//
// Counter Mode: bits 0-2 output control (2: toggled at each terminal count),
// bit 3 count up, bit 5 repetitive, bit 6 reload alternately from Load and
// Hold, bit 7 special gate, bits 8-11 source (0 TC of counter N-1, 1-5 SRC1-5,
// 6-10 GATE1-5, 11-15 F1-F5), bits 13-15 gating (4 GATE N high, 5 GATE N low,
// 6 and 7 its rising or falling edge). Counting is binary; a down count ends
// at 0 (a count of 0 runs 65536 ticks), an up count when it rolls over from
// 0xFFFF. At the terminal count a counter reloads and, unless repetitive,
// disarms. With edge gating a counter waits for the gate's first active edge;
// with the special gate each later edge saves the count in Hold and the next
// tick reloads from Load. The frequency sources F1-F5 divide the oscillator by
// powers of 10 with BCD scaling (Master Mode bit 15), of 16 without.
//
// Time is the library's clock: the chip catches up with it whenever it is
// accessed or advanced. Signals on the SRC pins are square waves of a set
// frequency; a gate pin is high unless wired to the output of a lower counter.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace vrx::sim {

class Am9513 {
public:
    static constexpr int kCounters = 5;

    explicit Am9513(double oscillatorHz);

    void writeCommand(uint8_t command);
    uint8_t readStatus();
    void writeData(uint8_t value);
    uint8_t readData();

    // Inputs: a square wave on SRC pin 1-5 (0 Hz: none); GATE pin 1-5 driven
    // by the output of counter 1-5 (a lower one than the gate's counter).
    void setSourceHz(int pin, double hz);
    void wireGate(int gate, int fromCounter);

    // Lets the chip run up to `microseconds` on the library's clock.
    void advanceTo(uint64_t microseconds);

    // What a test reads back (counters numbered 1-5).
    uint16_t mode(int counter) const { return c(counter).mode; }
    uint16_t load(int counter) const { return c(counter).load; }
    uint16_t hold(int counter) const { return c(counter).hold; }
    uint16_t count(int counter) const { return c(counter).count; }
    bool armed(int counter) const { return c(counter).armed; }
    bool output(int counter) const;
    uint16_t masterMode() const { return masterMode_; }
    uint16_t alarm(int which) const { return alarms_.at(static_cast<size_t>(which - 1)); }
    uint8_t dataPointer() const { return pointer_; }
    // Rising edges of a counter's output and the time it spent high, since the start.
    uint64_t risingEdges(int counter) const { return c(counter).risingEdges; }
    double highMicroseconds(int counter) const { return c(counter).highMicroseconds; }
    // The frequency on FOUT that the Master Mode selects.
    double foutHz() const;

private:
    struct Counter {
        uint16_t mode = 0;
        uint16_t load = 0;
        uint16_t hold = 0;
        uint16_t count = 0;
        bool armed = false;
        bool toggle = false;
        bool nextFromHold = false;
        bool gateSeen = false;      // edge gating: the first active edge came
        bool reloadPending = false;  // special gate: the next tick reloads
        bool lastGate = true;
        double lastChange = 0;  // microseconds, for the time spent high
        uint64_t risingEdges = 0;
        double highMicroseconds = 0;
    };
    struct Span {
        double from;
        double to;
        bool gate;
    };

    Counter &c(int counter) { return counters_.at(static_cast<size_t>(counter - 1)); }
    const Counter &c(int counter) const { return counters_.at(static_cast<size_t>(counter - 1)); }
    uint16_t *selected();
    double sourceHz(int code) const;
    bool gateNow(int counter) const;
    std::vector<Span> gateSpans(int counter, double from, double to) const;
    void run(int counter, double from, double to);
    // Counts `ticks` source ticks; the i-th (from 1) comes at time `at(i)`.
    void runTicks(int counter, uint64_t ticks, const std::function<double(uint64_t)> &at);
    void terminalCount(int counter, double at);
    void setToggle(int counter, bool level, double at);
    void noteHighTime(int counter, double at);
    void counterCommand(uint8_t action, uint8_t mask);
    void masterReset();

    double oscillatorHz_;
    std::array<Counter, kCounters> counters_{};
    std::array<double, kCounters> sourcePins_{};
    std::array<int, kCounters> gateWires_{};
    std::array<uint16_t, 2> alarms_{};
    uint16_t masterMode_ = 0;
    uint16_t unusedRegister_ = 0;  // what the data pointer selects outside the chip's registers
    uint8_t pointer_ = 0;
    bool highByteNext_ = false;
    uint8_t lowByte_ = 0;
    double now_ = 0;  // microseconds
    // Each output's level when the run in progress began, and its changes
    // during the run, for the gates wired to it.
    std::array<bool, kCounters> levelAtStart_{};
    std::array<std::vector<std::pair<double, bool>>, kCounters> changes_;
};

}  // namespace vrx::sim
