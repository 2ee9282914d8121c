// Two pacer counters driven by commands, as on the boards whose pacer is a
// 24-bit counter 0 and a 16-bit counter 1 behind one command register and
// three data registers (load bytes when written, latched count when read, low
// byte first).
//
// Command byte: bit 7 selects counter 1 (else counter 0); bit 6 latches the
// counter's count into the data registers; bit 5 arms loading (the data bytes
// written afterwards form the load value); bit 3 stops the counter; bit 2
// starts it; bit 4 is a software trigger; a command with only bits 0-1 set
// selects the counting mode, and mode 2 (rate generator) takes the load value
// as the divisor and ends the loading. Counter 1 takes only the first two load
// bytes, and its latch leaves the third data register as it was.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/kit/register_file.h"

namespace vrx::sim {

// The command bits, as data: boards of the family code their commands
// differently. Without an arm bit (0) every data byte written is staged and
// the rate-generator command loads the staged bytes.
struct CommandPacerBits {
    uint8_t selectCounter1 = 0x80;
    uint8_t latch = 0x40;
    uint8_t armLoad = 0x20;
    uint8_t trigger = 0x10;
    uint8_t stop = 0x08;
    uint8_t start = 0x04;
    uint8_t modeBits = 0x03;
};

class CommandPacerPair {
public:
    static constexpr uint8_t kRateGenerator = 2;

    // The data registers at `firstData` to `firstData` + 2, the command
    // register at `command`, all on `page`.
    CommandPacerPair(RegisterFile &regs, uint32_t firstData, uint32_t commandRegister, int page,
                     CommandPacerBits bits = {});
    // A pair whose registers the board model defines itself, because it
    // shares them with other circuits: it hands on the accesses below.
    explicit CommandPacerPair(CommandPacerBits bits) : bits_(bits) {}

    void writeData(unsigned index, uint8_t value) { loadByte(index, value); }
    uint8_t readData(unsigned index) const { return latched_.at(index); }
    void writeCommand(uint8_t value) { command(value); }

    // The divisor each counter runs with (0 before a rate-generator command).
    uint32_t divisor(int counter) const { return at(counter).divisor; }
    uint8_t mode(int counter) const { return at(counter).mode; }
    bool running(int counter) const { return at(counter).running; }
    unsigned triggers(int counter) const { return at(counter).triggers; }
    // Every command written, in order, for the tests that check a sequence.
    const std::vector<uint8_t> &commands() const { return commands_; }
    // Counts `ticks` of the counter's clock and returns the output pulses.
    uint64_t clock(int counter, uint64_t ticks);
    // Sets a running count, as the hardware would have counted down to it.
    void setCount(int counter, uint32_t count) { at(counter).count = count; }

private:
    struct Counter {
        uint32_t bits;
        uint32_t load = 0;
        uint32_t divisor = 0;
        uint32_t count = 0;
        uint8_t mode = 0;
        bool running = false;
        bool armed = false;
        unsigned nextByte = 0;
        unsigned triggers = 0;
    };
    Counter &at(int counter) { return counters_.at(static_cast<size_t>(counter)); }
    const Counter &at(int counter) const { return counters_.at(static_cast<size_t>(counter)); }
    void command(uint8_t value);
    void loadByte(unsigned index, uint8_t value);
    uint32_t stagedValue(uint32_t bits) const;

    CommandPacerBits bits_;
    std::array<Counter, 2> counters_{Counter{24}, Counter{16}};
    std::array<uint8_t, 3> staged_{};
    int selected_ = 0;
    std::array<uint8_t, 3> latched_{};
    std::vector<uint8_t> commands_;
};

}  // namespace vrx::sim
