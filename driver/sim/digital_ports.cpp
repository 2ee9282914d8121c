/*
 * Keeps the two directions of a port apart: a bus read returns the line state in inputs_, while a
 * bus write lands in the register file's stored byte, which output() reports.
 */
#include "digital_ports.h"

#include <mutex>
#include <string>

namespace vrx::sim {

DigitalPorts::DigitalPorts(RegisterFile &regs, std::vector<uint32_t> portOffsets, const std::vector<uint32_t> &configOffsets)
    : regs_(regs), ports_(std::move(portOffsets)), inputs_(ports_.size(), 0) {
    for (size_t p = 0; p < ports_.size(); ++p)
        regs_.define(ports_[p], "digital port " + std::to_string(p)).reads([this, p] { return inputs_[p]; });
    for (size_t c = 0; c < configOffsets.size(); ++c)
        regs_.define(configOffsets[c], "digital configuration " + std::to_string(c)).readsStored();
}

DigitalPorts DigitalPorts::sixPortsTwoConfigs(RegisterFile &regs, uint32_t first) {
    // Returned as a prvalue, the object is built directly in the caller's variable, so the `this`
    // captured by the read handlers stays valid.
    return DigitalPorts(regs, {first, first + 1, first + 2, first + 4, first + 5, first + 6}, {first + 3, first + 7});
}

void DigitalPorts::setInput(size_t port, uint8_t value) {
    std::lock_guard lock(regs_.mutex());
    inputs_.at(port) = value;
}

uint8_t DigitalPorts::output(size_t port) const { return regs_.stored(ports_.at(port)); }

}  // namespace vrx::sim
