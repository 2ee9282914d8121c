// Register-level model of the BRIX board, written from its register table.
//
// 32 registers. Offset 0: written, the page register (0 to 3 select the page
// of offsets 28-31); read as a 16-bit word, the next A/D result (signed:
// bipolar ±10 V two's complement, unipolar 0-10 V as -32768 to 32767).
// Every conversion passes through the FIFO; its count register at 8 (low
// byte, reading back its low four bits) and 9 (bits 8-11) sets the threshold.
// 1: input configuration (bit 0 A/D unipolar, bit 1 with the multiplexer on
// routes D/A output 0 to A/D channel 0, bit 2 D/A outputs bipolar ±10 V, else
// 0-10 V). 2, 3: low and high A/D channel. 4: written, the gain code; read,
// status (bit 5 D/A busy, bit 6 input setting busy after a write to 1-4, bit 7
// A/D busy). 5: D/A channel, which takes the code of 6 (low byte) and 7 (bits
// 8-11). 12: clock control (bit 0 counter 0 from 10 MHz, else 100 kHz; bit 1
// the same for counter 1). 13: interrupt control (bits 0 and 4 A/D
// interrupts, bit 2 a start converts the whole channel range, bit 3 FIFO
// threshold interrupts, bit 5 external source, bit 6 timer source; read, bit
// 4 shows a FIFO overflow). 14: interrupt status (bit 2 FIFO threshold, bit 4
// sample ready, bit 6 timer tick). 15: command (1 convert, 0x20 reset the
// FIFO; 2, 4 and 8 acknowledge the A/D, external and timer requests). 16-20:
// digital ports 0-4; 22 their control (bit 7: a single-bit write, port in
// bits 4-6, bit in 1-3, value in 0). 24-26: counter data; 27: counter and PWM
// command (0x02 / 0x82 load counter 0 / 1 from the data registers, 0x40 /
// 0xC0 latch, bit 2 starts and bit 3 stops the counter that bit 7 selects; a
// byte with bit 7 and bits 1-4 clear loads PWM circuit bits 5-6, its period
// for bit 0 clear, its duty for bit 0 set; a byte with bits 7 and 0 set starts
// circuit bits 5-6, from 100 kHz when bits 3 and 4 are set, else 10 MHz, with
// output option bit 2). Page 0 at 28-31: watchdog timer low, high, option,
// control (bit 5 enables, 0x80 retriggers). Page 1: calibration data, address,
// command/status and EEPROM key; with the multiplexer on, A/D channel k < 4
// reads reference k. Page 2: FPGA revision low and high.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/kit/analog.h"
#include "sim/kit/calibration_interface.h"
#include "sim/kit/command_pacer.h"
#include "sim/kit/eeprom.h"
#include "sim/kit/encoded_bit_ports.h"
#include "sim/kit/fifo.h"
#include "sim/kit/fifo_count_register.h"
#include "sim/kit/interrupt_line.h"
#include "sim/kit/page_register.h"
#include "sim/kit/paged_watchdog.h"
#include "sim/kit/pwm_outputs.h"
#include "sim/kit/register_file.h"
#include "sim/kit/status_bit.h"

namespace vrx::sim {

class BrixModel {
public:
    static constexpr uint32_t kSpan = 32;
    static constexpr size_t kInputs = 32;
    static constexpr int kDAChannels = 4;
    static constexpr size_t kFifoDepth = 4096;
    static constexpr size_t kTrimDacs = 8;
    static constexpr size_t kReferences = 4;
    static constexpr uint8_t kEepromKey = 0x5A;  // from the board's programming notes

    BrixModel(uint32_t base, uint8_t irq, uint16_t fpgaRevision);
    BrixModel(const BrixModel &) = delete;
    BrixModel &operator=(const BrixModel &) = delete;

    RegisterFile &registers() { return regs_; }
    AccessTrace &trace() { return regs_.trace(); }
    AnalogFrontEnd &analog() { return analog_; }
    Eeprom &eeprom() { return eeprom_; }
    TrimDacs &trims() { return trims_; }
    Fifo &fifo() { return fifo_; }
    CommandPacerPair &pacer() { return pacer_; }
    PwmOutputs &pwm() { return pwm_; }
    PagedWatchdog &watchdog() { return watchdog_; }
    EncodedBitPorts &digital() { return digital_; }
    FifoCountRegister &fifoCount() { return fifoCount_; }
    TimedBit &inputBusyBit() { return inputBusy_; }
    TimedBit &adBusyBit() { return adBusy_; }
    DAOutput &daConverter(int channel) { return da_.at(static_cast<size_t>(channel)); }
    InterruptLine &line() { return line_; }

    void setInputVolts(size_t channel, double volts);
    void setReferences(const std::vector<double> &volts);
    bool calMux() const;
    int page() const { return page_.page(); }
    uint16_t daCode(int channel) const;
    double daVolts(int channel) const;
    // Boards whose D/A outputs span other than 10 V.
    void setDAFullScale(double volts);
    // A board whose input multiplexer hangs on `channel`: selecting it as the
    // low channel leaves the input-setting busy bit set for good.
    void hangOnChannel(uint8_t channel);
    // A D/A converter that never finishes: the first write to the D/A channel
    // register leaves the D/A busy bit set for good.
    void hangDA();
    // Writes to the D/A code or channel registers made while the D/A busy bit
    // was set: each one lands on a conversion still running.
    size_t daWritesWhileBusy() const;
    // Fills the FIFO past its depth, as a pacer too fast for the interrupts would.
    void overflowFifo();

    // Lets `microseconds` pass on the library's clock: both counters count from
    // their time bases, and each pulse of the counter that paces the enabled
    // interrupt source converts or ticks; each pulse that raises the line waits
    // until the library has handled it.
    bool runFor(uint64_t microseconds);
    // Pulses on the external interrupt input.
    bool externalPulses(unsigned pulses);

private:
    enum class Origin { Pacer, External };
    bool tick();
    void start();
    void convert(uint8_t channel);
    void setDA(uint8_t channel);
    void command(uint8_t value);
    void counterCommand(uint8_t value);
    uint32_t staged() const;
    uint8_t interruptControl() const;
    uint8_t status() const;
    bool adInterrupts() const;
    void noteDAWrite();

    RegisterFile regs_{"BRIX", kSpan};
    AnalogFrontEnd analog_{kInputs, 16};
    Fifo fifo_{kFifoDepth, 1};
    Eeprom eeprom_{128, kEepromKey, 100};
    TrimDacs trims_{kTrimDacs, 50};
    TimedBit adBusy_{false, 5};
    TimedBit inputBusy_{false, 20};
    TimedBit daBusy_{false, 5};
    PageRegister page_{regs_, 0, 0xFF, "page"};
    FifoCountRegister fifoCount_{regs_, 8, 9, 4, fifo_};
    EncodedBitPorts digital_{regs_, {16, 17, 18, 19, 20}, 22};
    PagedWatchdog watchdog_{regs_, {28, 0, 0x20, 0x80}};
    CalibrationInterface calibration_{regs_, {28, 29, 30, 31, 1}, CalibrationInterface::Protocol::Newer,
                                      eeprom_, trims_, analog_};
    CommandPacerPair pacer_{CommandPacerBits{0x80, 0x40, 0, 0x10, 0x08, 0x04, 0x02}};
    PwmOutputs pwm_{4, 10'000'000.0, 100'000.0};
    InterruptLine line_;
    std::vector<DAOutput> da_;
    std::array<uint16_t, kDAChannels> daCodes_{};
    std::vector<double> references_;
    std::array<uint8_t, 3> data_{};
    bool adPending_ = false;
    bool timerPending_ = false;
    Origin origin_ = Origin::Pacer;
    std::array<uint64_t, 2> remainder_{};
    int hangChannel_ = -1;
    bool hangDA_ = false;
    size_t daWritesWhileBusy_ = 0;
    double daFullScale_ = 10.0;
};

}  // namespace vrx::sim
