// A device on the simulated I/O bus: it answers the ports of its span.
#pragma once

#include <cstdint>

namespace vrx::kernel {

class Device {
public:
    virtual ~Device() = default;
    // offset is relative to the address the device is attached at.
    virtual uint8_t read(uint32_t offset) = 0;
    virtual void write(uint32_t offset, uint8_t value) = 0;
    // A 16-bit transfer; by default the low byte at offset, the high byte at offset + 1.
    virtual uint16_t readWord(uint32_t offset) {
        uint8_t low = read(offset);
        return static_cast<uint16_t>(low | read(offset + 1) << 8);
    }
    virtual void writeWord(uint32_t offset, uint16_t value) {
        write(offset, static_cast<uint8_t>(value));
        write(offset + 1, static_cast<uint8_t>(value >> 8));
    }
};

}  // namespace vrx::kernel
