// Register-level models of the VANT board and of the watchdog that every VANT
// board shares, written from the board's register table.
//
// Board: offset 0 takes commands (0x80 converts the low channel, or the range
// low to high in scan mode; 0x10 empties the FIFO; 6 resets the board; bits 0-3
// clear the requests shown in bits 4-7 of offset 7) and reads the FIFO's oldest
// sample as one signed 16-bit word: every conversion goes through the 48-sample
// FIFO. Offset 2 holds the channel range (low bits 0-3, high bits 4-7; reads
// back; a write keeps bit 5 of offset 3 busy while the multiplexer settles).
// Offset 3 takes the gain code (bits 0-1) and scan mode (bit 2) and reads the
// gain code, bit 3 FIFO overflow, bit 5 channel setting busy and bit 7 A/D
// busy. Offset 4 (reads back): bits 0-3 interrupt sources (1 FIFO threshold, 2
// external source, 4 timer), bit 4 conversions from counter 0 (clear: from the
// external clock input), bit 5 counter 0 from 1 MHz instead of 10 MHz, bit 6
// counter 1 from 100 kHz instead of 10 MHz, bit 7 counter 1 from the
// alternative clock input. Offset 5: FIFO threshold, six bits. Offset 6: W D/A
// code bits 0-7, R FIFO count. Offset 7: W D/A channel (bits 6-7) and code bits
// 8-11 (bits 0-3), the output follows this write; R requests (bit 4 FIFO
// threshold reached, bit 5 external source, bit 6 timer). Offsets 8-10 the
// digital ports, 11 their configuration. Offsets 12-14 and 15 the command-driven
// pacer pair; offset 15 reads the FPGA revision.
//
// Watchdog at 0x218 (index) and 0x219 (data): registers 12 and 13 the timer,
// 16 control: 0 stops, 0x10 or 0x30 arms, then 1 or 3 runs and retriggers.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "kernel/device.h"

#include "sim/kit/analog.h"
#include "sim/kit/command_pacer.h"
#include "sim/kit/digital_ports.h"
#include "sim/kit/fifo.h"
#include "sim/kit/indexed_registers.h"
#include "sim/kit/interrupt_line.h"
#include "sim/kit/register_file.h"
#include "sim/kit/status_bit.h"

namespace vrx::sim {

class VantModel {
public:
    static constexpr uint32_t kSpan = 16;
    static constexpr size_t kInputs = 16;
    static constexpr size_t kFifoDepth = 48;
    static constexpr int kDAChannels = 4;
    static constexpr double kFullScaleVolts = 10.0;

    VantModel(uint32_t base, uint8_t irq, uint8_t fpgaRevision);
    VantModel(const VantModel &) = delete;
    VantModel &operator=(const VantModel &) = delete;

    RegisterFile &registers() { return regs_; }
    AccessTrace &trace() { return regs_.trace(); }
    CommandPacerPair &pacer() { return pacer_; }
    DigitalPorts &ports() { return ports_; }
    InterruptLine &line() { return line_; }
    TimedBit &channelBusyBit() { return channelBusy_; }
    TimedBit &conversionBusyBit() { return conversionBusy_; }

    void setInputVolts(size_t channel, double volts);
    // The code a conversion of `channel` gives with the gain set now.
    int16_t expectedSample(size_t channel) const;
    uint16_t daOutput(int channel) const;
    // Every D/A update as (channel, code), in order.
    std::vector<std::pair<int, uint16_t>> daUpdates() const;
    size_t fifoCount() const;
    unsigned boardResets() const;
    // Fills the FIFO past its depth, as a pacer too fast for the interrupts
    // would: the threshold request is latched, its interrupt not yet delivered.
    void overflowFifo();

    // Lets `microseconds` pass on the library's clock: both counters count from
    // their time bases, and every pulse is delivered as one tick of the line,
    // handled before the next.
    bool runFor(uint64_t microseconds);
    bool externalClock(unsigned pulses);
    bool externalSource(unsigned pulses);
    bool alternativeClock(unsigned pulses);
    uint64_t interrupts() const { return line_.raised(); }

private:
    enum class Origin { Counter0, Counter1, ExternalClock, ExternalSource };
    bool deliver(Origin origin, unsigned pulses);
    bool tick();
    void command(uint8_t value);
    void convertRange(bool scan);
    bool conversionPulse();
    void latchThresholdRequest();

    RegisterFile regs_;
    AnalogFrontEnd analog_{kInputs, 16};
    Fifo fifo_{kFifoDepth, kFifoDepth};
    CommandPacerPair pacer_;
    DigitalPorts ports_;
    InterruptLine line_;
    TimedBit channelBusy_{false, 20};
    TimedBit conversionBusy_{false, 5};
    uint8_t requests_ = 0;
    std::array<uint16_t, kDAChannels> da_{};
    std::vector<std::pair<int, uint16_t>> daUpdates_;
    unsigned boardResets_ = 0;
    Origin origin_ = Origin::Counter0;
    uint64_t counter0Remainder_ = 0;
    uint64_t counter1Remainder_ = 0;
};

// On the bus as a device of its own, so that a test can hold a writer between
// its index and its data write (outside the register file's lock) and see
// whether another writer gets in between.
class VantWatchdog : public kernel::Device {
public:
    static constexpr uint32_t kPort = 0x218;

    VantWatchdog();
    ~VantWatchdog() override;
    VantWatchdog(const VantWatchdog &) = delete;
    VantWatchdog &operator=(const VantWatchdog &) = delete;

    IndexedRegisters &bank() { return bank_; }
    bool running() const;
    uint16_t timer() const;
    unsigned retriggers() const;

    // The next index write holds its writer until another write reaches the
    // watchdog, or `bound` has passed.
    void holdAfterNextIndexWrite(std::chrono::milliseconds bound);
    // Waits until a writer is held; false when the bound ran out first.
    bool waitUntilHeld(std::chrono::milliseconds bound);

    uint8_t read(uint32_t offset) override { return regs_.read(offset); }
    void write(uint32_t offset, uint8_t value) override;

private:
    RegisterFile regs_{"VANT watchdog", 2};
    IndexedRegisters bank_{regs_, 0, 1};
    uint8_t armedWith_ = 0;
    bool running_ = false;
    unsigned retriggers_ = 0;

    std::mutex holdLock_;
    std::condition_variable holdChanged_;
    std::chrono::milliseconds holdBound_{0};
    bool holding_ = false;
    uint64_t writes_ = 0;
};

}  // namespace vrx::sim
