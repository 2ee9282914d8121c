/*
 * Emulates two register-driven circuits by attaching callbacks to a shared RegisterFile. Data
 * writes fill a placement table through the stored index, and the apply code turns finished table
 * pairs into placements. The EEPROM moves one byte per control write between its array and the
 * data register, then starts its busy time.
 */
#include "sim/kit/channel_placement.h"

#include <mutex>

namespace vrx::sim {

namespace {
constexpr uint8_t kAddressUnit = 8;
constexpr uint8_t kAddressBits = 0x7F;
constexpr uint8_t kWriteCommand = 0x80;
constexpr unsigned kBusyBit = 7;
}  // namespace

ChannelPlacement::ChannelPlacement(RegisterFile &regs, uint32_t index, uint32_t data)
    : regs_(regs), index_(index), data_(data) {
    regs_.define(index, "placement index").writes([this](uint8_t value) {
        if (value != kApply) return;
        ++applies_;
        // A channel missing either entry keeps its earlier placement. A written 0x60 gives address
        // 0x60 * 8 = 0x300.
        for (int i = 0; i < kChannels; ++i)
            if (written_[i] && written_[kChannels + i])
                placed_[i] = Placement{static_cast<uint16_t>(table_[i] * kAddressUnit), table_[kChannels + i]};
    });
    regs_.define(data, "placement data / probe")
        .reads([this] { return echo_ ? regs_.stored(data_) : RegisterFile::kFloatingBus; })
        .writes([this](uint8_t value) {
            const uint8_t entry = regs_.stored(index_);
            // An index past entry 15, such as the apply code, names no entry, so the byte is
            // dropped.
            if (entry >= table_.size()) return;
            table_[entry] = value;
            written_[entry] = true;
        });
}

std::optional<ChannelPlacement::Placement> ChannelPlacement::placed(int channel) const {
    std::lock_guard lock(regs_.mutex());
    return placed_.at(static_cast<size_t>(channel));
}

KeylessEeprom::KeylessEeprom(RegisterFile &regs, uint32_t control, uint32_t data, uint64_t busyMicroseconds)
    : regs_(regs), data_(data), busy_(false, busyMicroseconds) {
    regs_.define(data, "EEPROM data").readsStored();
    regs_.define(control, "EEPROM control")
        .reads([this] { return static_cast<uint8_t>(busy_.at(kBusyBit) | address_); })
        .writes([this](uint8_t value) {
            // Checked before address_ changes, so a lost request leaves the address too. The 7-bit
            // mask keeps address_ inside the 128 bytes.
            if (busy_.value()) return;  // a request while busy is lost
            address_ = value & kAddressBits;
            if (value & kWriteCommand) {
                bytes_[address_] = regs_.stored(data_);
            } else {
                regs_.store(data_, bytes_[address_]);
            }
            busy_.trigger();
        });
}

}  // namespace vrx::sim
