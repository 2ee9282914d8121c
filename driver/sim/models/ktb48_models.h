// Register-level model of the KTB48 board, written from its register table.
//
// A/D word at 0 (two's complement whatever the range; successive word reads
// drain the FIFO), D/A code bits 0-7 at 0 and 8-11 at 1, the channel register
// at 2 (low bits 0-3, high bits 4-7; reads back), relays at 3 (read back), the
// digital I/O configuration at 4 and the port at 5, the opto edge flags at 6,
// opto inputs 1-4 in bits 0-3 of 7, whose write hands the D/A code to the
// channel written (8 ends the transfer), the opto polarity jumpers in bits 4-7
// of 8, whose write 1 converts (the low channel, or the range with scanning
// on) and 2 resets the FIFO. Offset 9 reads bit 7 A/D busy, bit 6 D/A busy,
// bit 3 counter 0 from 1 MHz, bit 4 counter 1 from 100 kHz, and its control
// bits 0-2 back (0 the external clock paces, 1 an A/D operation runs). Offset
// 10: bit 0 scan, 1 FIFO (one interrupt per FIFO depth), 2 depth 256 (else
// 1024), 3 page; it reads those back and the FIFO overflow in bit 7. Offset 11
// holds the interrupt enables in bits 0-3 (0 A/D from counter 0, 3 D/A and
// timer from counter 1) and their requests in bits 4-7; a write of request bits
// alone acknowledges them, any other write sets the enables and acknowledges
// the requests it names. Page 0 at 12-15: the command-driven pacer pair; page
// 1: EEPROM and trim-DAC data, address, command/status, access key / FPGA
// revision. With the multiplexer on, channel k < 6 reads reference k and
// channel 6 D/A output 0 (0 to 4.096 V). Every conversion goes through the FIFO.
#pragma once

#include <cstdint>

#include "sim/kit/command_pacer.h"
#include "sim/kit/da_latches.h"
#include "sim/models/ktb_models.h"
#include "sim/kit/relay_opto.h"

namespace vrx::sim {

class Ktb48Model : public KtbCalibratingModel {
public:
    static constexpr int kDAChannels = 8;
    static constexpr uint8_t kOptos = 4;
    static constexpr double kDAFullScale = 4.096;

    Ktb48Model(uint32_t base, uint8_t irq, uint8_t fpgaRevision);

    // Jumpers: the input range (mode 8 ±10 V, 9 ±5 V, 13 0 to 5 V) and the counters' slow clocks.
    void setMode(uint8_t mode);
    void setSlowClocks(bool counter0, bool counter1);

    CommandPacerPair &pacer() { return pacer_; }
    RelayBank &relays() { return relays_; }
    OptoEdgeInputs &optos() { return optos_; }
    TimedBit &daBusyBit() { return daBusy_; }
    uint16_t daOutput(int channel) const;
    uint8_t digitalOutput() const;
    size_t fifoDepth() const;
    uint8_t interruptEnables() const;
    // Interrupt requests and enables as a board left by another program shows
    // them at base + 11 (bits 4-7 requests, 0-3 enables).
    void showInterruptBits(uint8_t bits);

    // Lets `microseconds` pass: the pacer counters count, and the pulses of the
    // one that paces the enabled interrupt are delivered as by pace().
    bool runFor(uint64_t microseconds);

private:
    ClockInput clockInput() const override;
    TriggerMode triggerMode() const override;
    bool work() override;
    void convertRange(bool scan);
    void control10(uint8_t value);
    void interrupts(uint8_t value);

    CommandPacerPair pacer_;
    RelayBank relays_;
    OptoEdgeInputs optos_;
    DaLatches da_{kDAChannels};
    TimedBit daBusy_{false, 5};
    uint8_t enables_ = 0;
    uint8_t requests_ = 0;
    bool unipolar_ = false;
    bool slow0_ = false;
    bool slow1_ = false;
    uint64_t counter1Remainder_ = 0;
};

}  // namespace vrx::sim
