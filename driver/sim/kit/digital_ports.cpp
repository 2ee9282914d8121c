/*
 * Simulates digital ports whose reads mix lines set by a test with bytes latched by the driver.
 * Written bytes stay in the RegisterFile, while the objects keep just the input lines, which
 * setInput changes under the file's mutex. DigitalPorts reads return inputs alone; ThreePortDio
 * picks latch or input per line from its configuration byte at each read, so a new configuration
 * shows at once.
 */
#include "sim/kit/digital_ports.h"

#include <mutex>
#include <string>

namespace vrx::sim {

// inputs_ takes its size from ports_, not the moved-from parameter, and relies on ports_ being
// declared first.
DigitalPorts::DigitalPorts(RegisterFile &regs, std::vector<uint32_t> portOffsets, const std::vector<uint32_t> &configOffsets)
    : regs_(regs), ports_(std::move(portOffsets)), inputs_(ports_.size(), 0) {
    for (size_t p = 0; p < ports_.size(); ++p)
        regs_.define(ports_[p], "digital port " + std::to_string(p)).reads([this, p] { return inputs_[p]; });
    for (size_t c = 0; c < configOffsets.size(); ++c)
        regs_.define(configOffsets[c], "digital configuration " + std::to_string(c)).readsStored();
}

DigitalPorts DigitalPorts::sixPortsTwoConfigs(RegisterFile &regs, uint32_t first) {
    // The returned object is built directly in the caller's storage, so the captured this stays
    // valid although copying is deleted. With first = 0 the ports are 0-2 and 4-6.
    return DigitalPorts(regs, {first, first + 1, first + 2, first + 4, first + 5, first + 6}, {first + 3, first + 7});
}

void DigitalPorts::setInput(size_t port, uint8_t value) {
    std::lock_guard lock(regs_.mutex());
    inputs_.at(port) = value;
}

uint8_t DigitalPorts::output(size_t port) const { return regs_.stored(ports_.at(port)); }

namespace {

// Mode-0 control word of the 8255: the bits that make lines inputs.
constexpr uint8_t kPortAInput = 0x10;
constexpr uint8_t kPortBInput = 0x02;
constexpr uint8_t kPortCLowInput = 0x01;
constexpr uint8_t kPortCHighInput = 0x08;

}  // namespace

ThreePortDio::ThreePortDio(RegisterFile &regs, uint32_t first, int page) : regs_(regs), first_(first), page_(page) {
    static constexpr const char *kNames[kPorts] = {"digital port A", "digital port B", "digital port C"};
    for (size_t p = 0; p < kPorts; ++p)
        regs_.define(first_ + static_cast<uint32_t>(p), kNames[p], page_).reads([this, p] {
            // For port C with configuration 0x01, inputs 0x3A and latch 0xC5 read as 0x0A | 0xC0 =
            // 0xCA.
            const uint8_t in = inputLines(p);
            return static_cast<uint8_t>((inputs_[p] & in) | (latch(p) & ~in));
        });
    regs_.define(first_ + kPorts, "digital configuration", page_).readsStored().writes([this](uint8_t) {
        ++configurations_;
    });
}

void ThreePortDio::setInput(size_t port, uint8_t lines) {
    std::lock_guard lock(regs_.mutex());
    // The port must be 0 to 2, as it indexes a plain array.
    inputs_[port] = lines;
}

uint8_t ThreePortDio::latch(size_t port) const {
    return regs_.stored(first_ + static_cast<uint32_t>(port), page_);
}

uint8_t ThreePortDio::configuration() const { return regs_.stored(first_ + kPorts, page_); }

uint8_t ThreePortDio::inputLines(size_t port) const {
    const uint8_t config = configuration();
    switch (port) {
    case 0:
        return config & kPortAInput ? 0xFF : 0x00;
    case 1:
        return config & kPortBInput ? 0xFF : 0x00;
    default:
        return static_cast<uint8_t>((config & kPortCLowInput ? 0x0F : 0) | (config & kPortCHighInput ? 0xF0 : 0));
    }
}

}  // namespace vrx::sim
