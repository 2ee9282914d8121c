// Register-level model of the TVR counter board, written from its register
// table: two AM9513A timing controllers on a 4 MHz oscillator, one digital
// port and an interrupt enable.
//
// 0: data port and 1: command port (status on read) of chip 1 (counters 1-5);
// 3: the digital port (input on read, output on write), reached while chip 1's
// data pointer stands on its Status register (0x1F); 4 and 5: data and command
// ports of chip 2 (counters 6-10); 6: interrupt enable (1 on, 0 off), reached
// while chip 2's data pointer stands on its Status register; 7: a read clears
// the interrupt request. On the board the output of counter 4 drives the gate
// of counter 5; the input connector's signals reach the SRC pins of chip 1.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/kit/am9513.h"
#include "sim/kit/interrupt_line.h"
#include "sim/kit/register_file.h"

namespace vrx::sim {

class TvrModel {
public:
    static constexpr double kOscillatorHz = 4'000'000;

    TvrModel(uint32_t base, uint8_t irq);

    RegisterFile &registers() { return regs_; }
    AccessTrace &trace() { return regs_.trace(); }
    // Chip 1 holds counters 1-5, chip 2 counters 6-10.
    Am9513 &chip(int number) { return number == 1 ? chip1_ : chip2_; }

    // A square wave of `hz` on SRC pin 1-5 of chip 1.
    void setInputHz(int pin, double hz);
    void setDigitalInput(uint8_t value);
    // The bytes written to the digital port, in order.
    std::vector<uint8_t> digitalOutputs() const;
    bool interruptEnabled() const;

    // Lets `microseconds` pass on the library's clock; both chips run with it.
    void runFor(uint64_t microseconds);
    // Rising edges of counter 1-10's output during `microseconds` of running, per second.
    double outputHz(int counter, uint64_t microseconds);
    // The fraction of `microseconds` of running that counter 1-10's output spends high.
    double highFraction(int counter, uint64_t microseconds);
    // n interrupt requests, each raised while the enable is on and handled before the next.
    bool pace(unsigned requests) { return line_.pace(requests); }
    uint64_t interrupts() const { return line_.raised(); }

private:
    void catchUp();
    Am9513 &chipOf(int counter) { return counter <= Am9513::kCounters ? chip1_ : chip2_; }
    static int element(int counter) { return counter <= Am9513::kCounters ? counter : counter - Am9513::kCounters; }

    RegisterFile regs_;
    Am9513 chip1_{kOscillatorHz};
    Am9513 chip2_{kOscillatorHz};
    InterruptLine line_;
    uint8_t digitalInput_ = 0;
    std::vector<uint8_t> digitalOutputs_;
    bool enabled_ = false;
};

}  // namespace vrx::sim
