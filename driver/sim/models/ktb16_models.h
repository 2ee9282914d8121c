// Register-level models of the KTB16AT board and of the older KTB16 that can sit
// at the same addresses, written from the boards' register tables.
//
// Both: 16-bit A/D word at 0 (a write starts a conversion), D/A code bits 0-7 at
// 1 and bits 8-11 of channel n at 4 + n (reading 4 updates every output),
// channel register at 2, digital input/output at 3, status at 8 (bit 7 busy,
// bit 5 sixteen single-ended inputs, bit 4 A/D interrupt; a write clears the
// request), interrupt control at 9 (bit 7 with bit 1: A/D interrupts from the
// pacer; bit 0: the external clock paces), 8254 counters at 12-14 and its
// control at 15.
//
// KTB16AT: bit 3 of 9 enables D/A and user interrupts, paced by counter 0 when
// bit 1 of 10 is set, else by the cascade. FIFO and mode control at 10 (bit 7
// FIFO reset, 6 page, 5 FIFO enable (interrupt per 256 samples), 4 scan enable,
// 2 external trigger, 0 trigger per conversion; reads bit 7 settling, bit 2 FIFO
// overflow). Every conversion goes through the FIFO; one started while the
// input settles reads the amplifier's rail. Analog configuration at 11 (gain
// bits 0-1, bit 2 unipolar, bit 3 10 V; reads back bits 0-3 and offset 10's
// bits 0-2 in bits 5-7), and on page 1 at 12-15 the EEPROM and trim-DAC data,
// address, command/status (bit 4 multiplexer, bit 5 EEPROM busy, bit 6 trim
// busy) and the access key / FPGA revision. With the multiplexer on, channel
// k < 6 reads reference k and channel 6 D/A output 0. Trim DACs 4 to 7 trim the
// D/A outputs.
//
// KTB16: interrupt level in bits 4-6 of 9 (the line is driven only when they
// name the board's jumpered level); trigger options at 10 (write-only, reads
// 0xFF: bit 2 external trigger, bit 1 trigger per conversion, bit 0 D/A from the
// external clock); analog configuration at 11 with the D/A polarity in bit 4
// (bits 0-4 read back); every conversion needs its own start, and the channel
// counter steps from the low to the high channel.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/models/ktb_models.h"

namespace vrx::sim {

class Ktb16AtModel : public KtbCalibratingModel {
public:
    static constexpr size_t kDALoopChannel = 6;
    static constexpr int kDAChannels = 4;
    // What a conversion reads while the input is still settling.
    static constexpr uint16_t kUnsettledWord = 0x7FFF;

    Ktb16AtModel(uint32_t base, uint8_t irq, uint8_t fpgaRevision);

private:
    ClockInput clockInput() const override;
    TriggerMode triggerMode() const override;
    PacerCounter pacerCounter() const override;
    bool work() override;
    int page() const;
    uint8_t fifoControl() const;
    void startConversion();
    void convertOne(uint8_t channel);

    bool adPending_ = false;
    bool daPending_ = false;
};

class Ktb16Model : public KtbBoardModel {
public:
    Ktb16Model(uint32_t base, uint8_t irq);

    // A configuration register that never shows what was written.
    void breakReadBack() { brokenReadBack_ = true; }
    bool daUnipolar() const;

private:
    ClockInput clockInput() const override;
    TriggerMode triggerMode() const override;
    bool work() override;
    void startConversion();

    uint8_t current_ = 0;
    uint16_t data_ = 0;
    bool adPending_ = false;
    bool brokenReadBack_ = false;
};

}  // namespace vrx::sim
