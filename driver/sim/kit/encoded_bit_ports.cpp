/*
 * Sorts each byte written to the control register into a configuration or a single-bit change,
 * which it applies to the port's latch in the register file.
 */
#include "sim/kit/encoded_bit_ports.h"

#include <mutex>

namespace vrx::sim {

// `offsets_` copies the list before `ports_` moves it away; this relies on `offsets_` being
// declared first.
EncodedBitPorts::EncodedBitPorts(RegisterFile &regs, std::vector<uint32_t> portOffsets, uint32_t controlOffset,
                                 EncodedBitCoding coding)
    : regs_(regs), offsets_(portOffsets), ports_(regs, std::move(portOffsets), {}), coding_(coding) {
    regs.define(controlOffset, "digital control").writes([this](uint8_t v) { control(v); });
}

void EncodedBitPorts::control(uint8_t value) {
    if (!(value & coding_.bitWrite)) {
        configuration_ = value;
        return;
    }
    // With the default coding 0xA7 means port 2, bit 3, value 1 and sets 0x08 in the latch; 0xA6
    // clears it.
    const size_t port = (value >> coding_.portShift) & coding_.portMask;
    const unsigned bit = (value >> coding_.bitShift) & coding_.bitMask;
    if (port >= offsets_.size()) {
        ++stray_;
        return;
    }
    const uint8_t latch = regs_.stored(offsets_[port]);
    const auto mask = static_cast<uint8_t>(1u << bit);
    regs_.store(offsets_[port], static_cast<uint8_t>(value & coding_.valueBit ? latch | mask : latch & ~mask));
}

uint8_t EncodedBitPorts::configuration() const {
    std::lock_guard lock(regs_.mutex());
    return configuration_;
}

unsigned EncodedBitPorts::strayBitWrites() const {
    std::lock_guard lock(regs_.mutex());
    return stray_;
}

}  // namespace vrx::sim
