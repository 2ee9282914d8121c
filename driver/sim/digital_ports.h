// Digital I/O ports of a board model: each port at its offset reads the input
// lines a test sets and latches what is written; configuration registers keep
// what is written. The boards with six ports in two groups of three, each group
// with its configuration register after it, are one layout of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "register_file.h"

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

}  // namespace vrx::sim
