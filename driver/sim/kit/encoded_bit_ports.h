// Digital ports whose single bits are written through one control register:
// a byte with its top bit set names a port, a bit and the bit's value in its
// other fields, and changes only that bit of the port's output latch; any
// other byte is the ports' configuration. The ports read their input lines
// and latch what is written to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/kit/digital_ports.h"
#include "sim/kit/register_file.h"

namespace vrx::sim {

// Where a single-bit write keeps its fields.
struct EncodedBitCoding {
    uint8_t bitWrite = 0x80;  // set: a single-bit write
    uint8_t portShift = 4;
    uint8_t portMask = 0x07;
    uint8_t bitShift = 1;
    uint8_t bitMask = 0x07;
    uint8_t valueBit = 0x01;
};

class EncodedBitPorts {
public:
    EncodedBitPorts(RegisterFile &regs, std::vector<uint32_t> portOffsets, uint32_t control,
                    EncodedBitCoding coding = {});
    EncodedBitPorts(const EncodedBitPorts &) = delete;
    EncodedBitPorts &operator=(const EncodedBitPorts &) = delete;

    void setInput(size_t port, uint8_t value) { ports_.setInput(port, value); }
    uint8_t output(size_t port) const { return ports_.output(port); }
    uint8_t configuration() const;
    // Single-bit writes that named a port the board does not have.
    unsigned strayBitWrites() const;

private:
    void control(uint8_t value);

    RegisterFile &regs_;
    std::vector<uint32_t> offsets_;
    DigitalPorts ports_;
    EncodedBitCoding coding_;
    uint8_t configuration_ = 0;
    unsigned stray_ = 0;
};

}  // namespace vrx::sim
