// Register-level model of the KTB32 board, written from its register table.
//
// 0: A/D data, one 16-bit word of two's complement (a unipolar mode's code is
// offset by 0x8000), read from the FIFO; writing 0xFF starts a conversion, or
// one scan of the channel range when scanning is enabled. 1: the auxiliary
// digital output byte (reads the data word's high byte). 2 and 3: low and high
// channel (each write starts the settling; a write of 2 restarts the channel
// counter, which steps from the low to the high channel after each conversion
// outside a scan, wrapping at 32). 4: D/A code bits 0-7; reads the status: bit 7
// D/A busy, bits 0-2 the auxiliary inputs, and on newer boards bit 6 while the
// calibration interface checks an access key, on older ones bit 5 EEPROM busy
// and bit 6 trim DAC busy. 5: D/A code bits 8-11 in bits 0-3 and the channel
// in bits 6-7 (the D/A converter is busy for a while); reading 5 moves every
// latched code to its output. 6: FIFO threshold, half the caller's depth. 7:
// bit 1 resets the FIFO, bit 2 enables scanning, bit 3 the FIFO interrupt (one
// interrupt per threshold); reads bits 2-3 back and bit 4 FIFO overflow. Every
// conversion goes through the FIFO (512 samples). 8: page register (bits 0-1:
// 0 counters, 1 digital I/O, 3 calibration interface; bit 3 clears the
// interrupt requests); reads bit 7 A/D busy and the channel-configuration
// jumpers in bits 5-6. 9: interrupt control (bits 7 and 1 together: the pacer
// converts and raises A/D interrupts; bit 5: the pacer raises D/A and timer
// interrupts; bit 6: the user-interrupt input raises interrupts; bit 0: the
// external clock paces instead of the on-board counters); reads bit 7 A/D and
// bit 5 D/A or timer interrupt pending. 10: clock and trigger options, read
// back (bit 0: A/D conversions wait for an external trigger edge; bit 2: D/A
// updates wait for one; bit 1: D/A and timer interrupts come from counter 0
// instead of the cascade; bit 6: counter 0 counts 10 kHz instead of the 10 MHz
// board clock). 11: A/D configuration (gain bits 0-1, bit 2 unipolar, bit 3
// 10 V, bits 4-5 the scan interval: each conversion of a scan takes 3, 10, 20
// or 40 µs; a write starts the settling); reads bit 7 settling and the low
// nibble back. A conversion started while the input settles reads the rail.
// Pages at 12-15: 0 the 8254 (counters 12-14, control 15); 1 digital ports A-C
// (12-14) and their configuration (15); 3 the calibration interface (data,
// address, command, key / FPGA revision), older protocol below revision 48.
// With the multiplexer on, channel k < 7 reads on-board reference k and
// channel 7 D/A output 0. Trim DACs 0-3 trim the A/D, 4-7 D/A output 0.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/kit/calibration_interface.h"
#include "sim/kit/digital_ports.h"
#include "sim/models/ktb_models.h"
#include "sim/kit/page_register.h"

namespace vrx::sim {

class Ktb32Model : public KtbBoardModel {
public:
    static constexpr size_t kChannels = 32;
    static constexpr size_t kFifoDepth = 512;
    static constexpr size_t kEepromSize = 128;
    static constexpr size_t kTrimDacs = 8;
    static constexpr size_t kReferences = 7;
    static constexpr size_t kDALoopChannel = 7;
    static constexpr int kDAChannels = 4;
    static constexpr uint8_t kFirstNewerRevision = 48;
    static constexpr uint16_t kUnsettledWord = 0x7FFF;
    // Both channel-configuration jumpers: 32 channels.
    static constexpr uint8_t kAllChannels = 0x60;

    Ktb32Model(uint32_t base, uint8_t irq, uint8_t fpgaRevision);

    Eeprom &eeprom() { return eeprom_; }
    TrimDacs &trims() { return trims_; }
    Fifo &fifo() { return fifo_; }
    TimedBit &settlingBit() { return settling_; }
    TimedBit &daBusyBit() { return daBusy_; }
    CalibrationInterface &calibration() { return *calibration_; }
    int page() const { return pageRegister_.page(); }
    bool calMux() const;

    // The channel-configuration jumpers as base + 8 shows them (bits 6 and 5).
    void setChannelConfiguration(uint8_t bits);
    // The on-board references that the multiplexer switches to channels 0 to 6.
    void setReferences(const std::vector<double> &volts);
    void setDigitalInput(size_t port, uint8_t lines) { ports_.setInput(port, lines); }
    uint8_t digitalLatch(size_t port) const { return ports_.latch(port); }
    uint8_t digitalConfiguration() const { return ports_.configuration(); }
    void setAuxiliaryInputs(uint8_t lines);
    uint8_t auxiliaryOutput() const;
    size_t auxiliaryWrites() const;
    // Fills the FIFO past its depth, as a pacer too fast for the interrupts would.
    void overflowFifo();
    // One edge on the user-interrupt input (interrupt source 1); false when
    // the library did not handle the interrupt it raised in time.
    bool interruptInput();
    // Conversions made since the model was made.
    uint64_t conversions() const;
    // Reads of base + 5 (the end of a D/A write sequence) made while the D/A
    // converter was still busy with the last code.
    size_t daUpdatesWhileBusy() const;

private:
    ClockInput clockInput() const override;
    TriggerMode triggerMode() const override;
    PacerCounter pacerCounter() const override;
    uint64_t counter0Hz() const override;
    bool work() override;

    uint8_t control() const { return regs_.stored(9); }
    uint8_t options() const { return regs_.stored(10); }
    bool adPaced() const;
    void startConversion();
    void convertOne(uint8_t channel);
    bool selectInput(uint8_t channel);

    PageRegister pageRegister_;
    Fifo fifo_{kFifoDepth, kFifoDepth};
    Eeprom eeprom_;
    TrimDacs trims_{kTrimDacs, 50};
    TimedBit settling_{false, 50};
    TimedBit daBusy_{false, 5};
    ThreePortDio ports_;
    AuxiliaryLines auxiliary_{0x07};
    std::unique_ptr<CalibrationInterface> calibration_;
    std::vector<double> references_;
    uint8_t channelConfiguration_ = kAllChannels;
    uint8_t current_ = 0;
    uint8_t daLow_ = 0;
    bool adPending_ = false;
    bool daPending_ = false;
    uint64_t conversions_ = 0;
    size_t daUpdatesWhileBusy_ = 0;
};

}  // namespace vrx::sim
