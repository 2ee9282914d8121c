// Register-level models of the KTB16AT board and of the older KTB16 that can sit
// at the same addresses, written from the boards' register tables.
//
// Both: 16-bit A/D word at 0 (a write starts a conversion), D/A code bits 0-7 at
// 1 and bits 8-11 of channel n at 4 + n (reading 4 updates every output),
// channel register at 2, digital input/output at 3, status at 8 (bit 7 busy,
// bit 5 sixteen single-ended inputs, bit 4 A/D interrupt; a write clears the
// request), interrupt control at 9, 8254 counters at 12-14 and its control at 15.
//
// KTB16AT: FIFO and mode control at 10 (bit 7 FIFO reset, 6 page, 5 FIFO enable,
// 4 scan enable; reads bit 7 settling, bit 2 FIFO overflow), analog
// configuration at 11 (gain bits 0-1, bit 2 unipolar, bit 3 10 V; reads back
// bits 0-3 and offset 10's bits 0-2 in bits 5-7), and on page 1 at 12-15 the
// EEPROM and trim-DAC data, address, command/status (bit 4 multiplexer, bit 5
// EEPROM busy, bit 6 trim busy) and the access key / FPGA revision. With the
// multiplexer on, channel k < 6 reads reference k and channel 6 D/A output 0.
//
// KTB16: no register at 10 (reads 0xFF), analog configuration at 11 with the
// D/A polarity in bit 4 (bits 0-4 read back); every conversion needs its own
// start, and the channel counter steps from the low to the high channel.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/analog.h"
#include "sim/counter8254.h"
#include "sim/eeprom.h"
#include "sim/fifo.h"
#include "sim/interrupt_line.h"
#include "sim/register_file.h"
#include "sim/status_bit.h"

namespace vrx::sim {

class Ktb16FamilyModel {
public:
    static constexpr uint32_t kSpan = 16;
    static constexpr size_t kInputs = 16;
    static constexpr int kDAChannels = 4;

    virtual ~Ktb16FamilyModel() = default;

    RegisterFile &registers() { return regs_; }
    AccessTrace &trace() { return regs_.trace(); }
    AnalogFrontEnd &analog() { return analog_; }
    Counter8254 &counters() { return counters_; }
    InterruptLine &line() { return line_; }
    TimedBit &busyBit() { return busy_; }

    void setInputVolts(size_t channel, double volts);
    void setDigitalInput(uint8_t value);
    uint8_t digitalOutput() const;
    // The code each D/A output shows (after the update read).
    uint16_t daOutput(int channel) const;
    // Jumper: sixteen single-ended inputs (status bit 5) or eight differential ones.
    void setSixteenChannels(bool sixteen);

    // One pacer period: what the board converts or outputs and whether it interrupts.
    bool pace(unsigned ticks);

protected:
    Ktb16FamilyModel(std::string name, uint32_t base, uint8_t irq);
    void defineCommon(int counterPage);
    // The A/D word of one conversion of `channel` under the current settings.
    uint16_t convert(size_t channel);
    virtual bool tick() = 0;
    virtual void startConversion() = 0;
    virtual uint16_t readData() = 0;
    uint8_t statusByte(bool adPending) const;

    RegisterFile regs_;
    AnalogFrontEnd analog_{kInputs, 16};
    Counter8254 counters_;
    InterruptLine line_;
    TimedBit busy_{false, 3};
    std::array<uint16_t, kDAChannels> daLatched_{};
    std::array<uint16_t, kDAChannels> daOutput_{};
    uint8_t daLow_ = 0;
    uint8_t digitalIn_ = 0;
    bool sixteen_ = true;
    bool adPending_ = false;
    bool daPending_ = false;
};

class Ktb16AtModel : public Ktb16FamilyModel {
public:
    static constexpr size_t kFifoDepth = 256;
    static constexpr size_t kEepromSize = 128;
    static constexpr size_t kTrimDacs = 8;
    static constexpr size_t kReferences = 6;
    static constexpr size_t kDALoopChannel = 6;

    Ktb16AtModel(uint32_t base, uint8_t irq, uint8_t fpgaRevision);

    Eeprom &eeprom() { return eeprom_; }
    TrimDacs &trims() { return trims_; }
    Fifo &fifo() { return fifo_; }
    bool calMux() const;
    // The on-board references that the multiplexer switches to channels 0 to 5.
    void setReferences(const std::vector<double> &volts);
    // Fills the FIFO past its depth, as a pacer too fast for the interrupts would.
    void overflowFifo();
    // The D/A output in volts for the calibration loop: bipolar over ±10 V.
    double daVolts(int channel) const;

private:
    bool tick() override;
    void startConversion() override;
    uint16_t readData() override;
    int page() const;
    void convertScan();
    void command(uint8_t value);
    uint8_t fifoControl() const;

    Fifo fifo_{kFifoDepth, kFifoDepth};
    Eeprom eeprom_;
    TrimDacs trims_{kTrimDacs, 50};
    TimedBit settling_{false, 5};
    std::vector<double> references_;
    uint8_t eepromData_ = 0;
    uint8_t fpgaRevision_;
};

class Ktb16Model : public Ktb16FamilyModel {
public:
    Ktb16Model(uint32_t base, uint8_t irq);

    // A configuration register that never shows what was written.
    void breakReadBack() { brokenReadBack_ = true; }
    bool daUnipolar() const;

private:
    bool tick() override;
    void startConversion() override;
    uint16_t readData() override;

    uint8_t current_ = 0;
    uint16_t data_ = 0;
    bool brokenReadBack_ = false;
};

}  // namespace vrx::sim
