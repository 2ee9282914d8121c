// The channel placement of a board that places its own I/O channels in the
// PC's I/O space: an index register selects a table entry, a data register
// writes it (and reads back the last byte written, which also serves as a
// presence probe), and the apply code written to the index register makes the
// board take the table. Entries 0-7 hold channel i's address / 8, entries 8-15
// its interrupt level.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "sim/kit/register_file.h"
#include "sim/kit/status_bit.h"

namespace vrx::sim {

class ChannelPlacement {
public:
    static constexpr int kChannels = 8;
    static constexpr uint8_t kApply = 0x80;

    struct Placement {
        uint16_t address;
        uint8_t level;
        bool operator==(const Placement &) const = default;
    };

    ChannelPlacement(RegisterFile &regs, uint32_t index, uint32_t data);

    // Where the board put channel i when the table was last applied.
    std::optional<Placement> placed(int channel) const;
    int applies() const { return applies_; }
    // A data register that never echoes, as on an absent board.
    void breakEcho() { echo_ = false; }

private:
    RegisterFile &regs_;
    uint32_t index_;
    uint32_t data_;
    bool echo_ = true;
    int applies_ = 0;
    std::array<uint8_t, 2 * kChannels> table_{};
    std::array<bool, 2 * kChannels> written_{};
    std::array<std::optional<Placement>, kChannels> placed_{};
};

// An EEPROM behind a control and a data register, without an access key: the
// control register takes a 7-bit address, with bit 7 set for a write of the
// data register's byte; a read request brings the byte into the data register.
// Bit 7 of the control register reads busy while an access runs.
class KeylessEeprom {
public:
    static constexpr size_t kSize = 128;

    KeylessEeprom(RegisterFile &regs, uint32_t control, uint32_t data, uint64_t busyMicroseconds);

    uint8_t at(uint32_t address) const { return bytes_.at(address); }
    void set(uint32_t address, uint8_t value) { bytes_.at(address) = value; }
    TimedBit &busyBit() { return busy_; }

private:
    RegisterFile &regs_;
    uint32_t data_;
    std::array<uint8_t, kSize> bytes_{};
    uint8_t address_ = 0;
    TimedBit busy_;
};

}  // namespace vrx::sim
