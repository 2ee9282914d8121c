// D/A outputs of a board model: each channel latches a code, and the outputs
// change only when the board's update register is read. Three ways to latch:
// a shared low byte plus a high part written at the channel's own register; an
// address register that names the channel for the low and high bytes; or one
// 16-bit word per channel, offset from mid-scale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/kit/register_file.h"

namespace vrx::sim {

class DaLatches {
public:
    explicit DaLatches(size_t channels) : latched_(channels, 0), outputs_(channels, 0) {}

    void latch(size_t channel, uint16_t code) { latched_.at(channel) = code; }
    // Copies the latches of channels first .. first + count - 1 to the outputs.
    void update(size_t first, size_t count);
    void updateAll() { update(0, latched_.size()); }
    uint16_t output(size_t channel) const { return outputs_.at(channel); }
    uint16_t latched(size_t channel) const { return latched_.at(channel); }
    size_t channels() const { return latched_.size(); }
    size_t updates() const { return updates_; }

private:
    std::vector<uint16_t> latched_;
    std::vector<uint16_t> outputs_;
    size_t updates_ = 0;
};

// Low byte at `low`, then the high part (4 bits) at the channel's register:
// channel c's register is `firstHigh` + c.
void defineSharedLowByteDa(RegisterFile &regs, DaLatches &da, uint32_t low, uint32_t firstHigh);

// Low byte at `low`, channel number at `channel`, and the high part (4 bits) at
// `high`, whose write latches the code into the named channel.
void defineAddressRegisterDa(RegisterFile &regs, DaLatches &da, uint32_t low, uint32_t high, uint32_t channel);

// Channel c's code as a 16-bit word at `first` + 2c, written as code - 32768.
void defineWordDa(RegisterFile &regs, DaLatches &da, uint32_t first);

// Low byte at `low` and high part (4 bits) at `high`; writing a channel number
// to `transfer` latches the code into that channel and updates its output (a
// number past the last channel ends the transfer). `transferred` runs after each.
void defineTransferRegisterDa(RegisterFile &regs, DaLatches &da, uint32_t low, uint32_t high, uint32_t transfer,
                              std::function<void(size_t channel)> transferred);

}  // namespace vrx::sim
