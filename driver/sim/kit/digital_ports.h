// Digital I/O ports of a board model: each port at its offset reads the input
// lines a test sets and latches what is written; configuration registers keep
// what is written. The boards with six ports in two groups of three, each group
// with its configuration register after it, are one layout of it. Also: three
// ports whose directions a configuration register sets, and the auxiliary
// lines some boards add beside their ports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/kit/register_file.h"

namespace vrx::sim {

class DigitalPorts {
public:
    DigitalPorts(RegisterFile &regs, std::vector<uint32_t> portOffsets, const std::vector<uint32_t> &configOffsets);
    // The registers' meanings point at this object: it stays where it was made.
    DigitalPorts(const DigitalPorts &) = delete;
    DigitalPorts &operator=(const DigitalPorts &) = delete;

    // Ports 0-2 at 0-2 with their configuration at 3, ports 3-5 at 4-6 with theirs at 7.
    static DigitalPorts sixPortsTwoConfigs(RegisterFile &regs, uint32_t first = 0);

    void setInput(size_t port, uint8_t value);
    // The last value written to the port (0 before any write).
    uint8_t output(size_t port) const;

private:
    RegisterFile &regs_;
    std::vector<uint32_t> ports_;
    std::vector<uint8_t> inputs_;
};

// Three 8-bit ports A, B and C at `first` to `first` + 2 with their
// configuration register at `first` + 3, all on one page. The configuration
// byte sets the directions as the 8255's mode-0 control word does: bit 4 makes
// port A an input, bit 1 port B, bit 0 the low nibble of port C and bit 3 its
// high nibble; the other bits are kept and change nothing. A write latches
// the byte whatever the directions; an output line reads back its latch, an
// input line reads what the test drives. Until the register is first written
// every line is an output.
class ThreePortDio {
public:
    static constexpr size_t kPorts = 3;

    ThreePortDio(RegisterFile &regs, uint32_t first, int page = RegisterFile::kAnyPage);
    ThreePortDio(const ThreePortDio &) = delete;
    ThreePortDio &operator=(const ThreePortDio &) = delete;

    void setInput(size_t port, uint8_t lines);
    // The last byte written to the port (0 before any write).
    uint8_t latch(size_t port) const;
    // What the port drives onto its output lines (input lines drive nothing).
    uint8_t driven(size_t port) const { return latch(port) & ~inputLines(port); }
    uint8_t configuration() const;
    // The lines of the port that the configuration makes inputs.
    uint8_t inputLines(size_t port) const;
    size_t configurations() const { return configurations_; }

private:
    RegisterFile &regs_;
    uint32_t first_;
    int page_;
    uint8_t inputs_[kPorts] = {};
    size_t configurations_ = 0;
};

// An auxiliary output byte latched at a register that reads as something else,
// and a few auxiliary input lines that show in the low bits of a status byte:
// the model calls latch() from the register's write meaning and ORs
// inputBits() into the status it reads.
class AuxiliaryLines {
public:
    explicit AuxiliaryLines(uint8_t inputMask) : mask_(inputMask) {}

    void latch(uint8_t value) {
        output_ = value;
        ++writes_;
    }
    uint8_t output() const { return output_; }
    size_t writes() const { return writes_; }
    void setInputs(uint8_t lines) { inputs_ = lines; }
    uint8_t inputBits() const { return inputs_ & mask_; }

private:
    uint8_t mask_;
    uint8_t output_ = 0;
    uint8_t inputs_ = 0;
    size_t writes_ = 0;
};

}  // namespace vrx::sim
