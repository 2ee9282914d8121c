// Register-level models of the KTBAT board and of the older KTB that can sit at
// the same addresses, written from the boards' register tables.
//
// Both: the A/D word at 0 with the 12-bit code in bits 4-15 (offset binary in
// bipolar modes), the channel register at 2 (low bits 0-3, high bits 4-7; it
// reads back), digital input/output at 3, D/A channel c's code bits 0-7 at
// 4 + 2c and bits 8-11 at 5 + 2c (the output follows the second write), status
// at 8 (bit 7 busy, bit 5 sixteen single-ended inputs, bit 4 A/D interrupt; a
// write clears the request), interrupt control at 9 (bits 7 and 1: interrupts
// from the pacer; bit 0: the external clock paces), 8254 counters at 12-14 and
// its control at 15. A conversion started while the input settles reads the
// amplifier's rail.
//
// KTBAT: a write of 0x3F to 0 converts the low channel, 0xFF scans the range;
// every conversion goes through the FIFO. Offset 1 resets the FIFO and its
// overflow flag (0xFF also the interrupt requests). Status bit 6 is the D/A or
// timer interrupt; bit 3 of 9 enables those, paced by counter 0 when bit 1 of
// 10 is set, else by the cascade. Offset 10 reads back: bit 0 trigger per
// conversion, 2 external trigger, 4 scan, 5 FIFO (interrupt per 256 samples),
// 7 page. Offset 11 takes the A/D mode (gain bits 0-1, bit 2 unipolar: 0 to
// 10 V at gain 1, bit 3 ±10 V instead of ±5 V) and reads bit 7 settling, bit 6
// FIFO overflow and the low nibble back. Page 1 at 12-15: EEPROM and trim-DAC
// data, address, command/status (bit 4 multiplexer, bit 5 EEPROM busy, bit 6
// trim busy), access key / FPGA revision. With the multiplexer on, channel k <
// 6 reads reference k and channel 6 + c D/A output c. Trim DACs 4 and 5 trim the
// gain of D/A outputs 0 and 1, 6 their offset, 7 their programmable full scale.
//
// KTB: interrupt level in bits 4-6 of 9 (reads back; the line is driven only
// when they name the jumpered level); the channel counter steps from the low to
// the high channel after each conversion; trigger options at 10 (write-only:
// bit 2 external trigger, bit 0 trigger per conversion); bit 4 of 11 shows the
// settling on boards built to show it.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/models/ktb_models.h"

namespace vrx::sim {

class KtbAtModel : public KtbCalibratingModel {
public:
    static constexpr int kDAChannels = 2;
    static constexpr uint16_t kUnsettledCode = 0xFFF;

    KtbAtModel(uint32_t base, uint8_t irq, uint8_t fpgaRevision);

    // A/D configuration bits that read back as 0, as on a board whose
    // configuration register does not hold.
    void breakModeReadBack() { brokenModeReadBack_ = true; }

private:
    ClockInput clockInput() const override;
    TriggerMode triggerMode() const override;
    PacerCounter pacerCounter() const override;
    bool work() override;
    uint8_t control() const;
    void convertOne(uint8_t channel);
    void convertRange(bool scan);

    bool adPending_ = false;
    bool daPending_ = false;
    bool brokenModeReadBack_ = false;
};

class KtbModel : public KtbBoardModel {
public:
    static constexpr uint16_t kUnsettledCode = 0xFFF;

    // `showsSettling`: bit 4 of offset 11 follows the settling (not every board has it).
    KtbModel(uint32_t base, uint8_t irq, bool showsSettling);

    TimedBit &settlingBit() { return settling_; }
    // A channel register that does not read back, as on a board that is not there.
    void breakChannelReadBack() { brokenReadBack_ = true; }
    // Interrupt-level bits (4-6 of offset 9) that read back as 0, as on a
    // board whose level field does not hold.
    void breakLevelReadBack() { brokenLevel_ = true; }

private:
    ClockInput clockInput() const override;
    TriggerMode triggerMode() const override;
    bool work() override;
    void startConversion();

    TimedBit settling_{false, 50};
    bool showsSettling_;
    bool brokenReadBack_ = false;
    bool brokenLevel_ = false;
    uint8_t current_ = 0;
    uint16_t data_ = 0;
    bool adPending_ = false;
};

}  // namespace vrx::sim
