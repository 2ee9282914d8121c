/*
 * Keeps D/A codes in two stages, latches and outputs, and offers four register layouts that fill
 * the latches. The byte-wide layouts join a high part with the stored low byte at the moment the
 * last register of the sequence is written, so the other registers must be set first. The
 * callbacks hold references to the DaLatches and the RegisterFile, so both must outlive any
 * access.
 */
#include "sim/kit/da_latches.h"

#include <string>

namespace vrx::sim {

namespace {
constexpr uint8_t kHighPartBits = 0x0F;
constexpr uint16_t kMidScale = 0x8000;
constexpr uint32_t kWordStride = 2;
constexpr int kByteBits = 8;

// High 0xFA and low 0xBC give 0xABC, as the upper four bits are masked off.
uint16_t code(uint8_t high, uint8_t low) { return static_cast<uint16_t>((high & kHighPartBits) << kByteBits | low); }
}  // namespace

void DaLatches::update(size_t first, size_t count) {
    // A range reaching past the last channel is cut short. The call still counts as one update.
    for (size_t c = first; c < first + count && c < outputs_.size(); ++c) outputs_[c] = latched_[c];
    ++updates_;
}

void defineSharedLowByteDa(RegisterFile &regs, DaLatches &da, uint32_t low, uint32_t firstHigh) {
    regs.define(low, "D/A low byte");
    for (uint32_t c = 0; c < da.channels(); ++c)
        regs.define(firstHigh + c, "D/A high part " + std::to_string(c)).writes([&regs, &da, low, c](uint8_t high) {
            da.latch(c, code(high, regs.stored(low)));
        });
}

void defineAddressRegisterDa(RegisterFile &regs, DaLatches &da, uint32_t low, uint32_t high, uint32_t channel) {
    regs.define(low, "D/A low byte");
    regs.define(channel, "D/A channel");
    regs.define(high, "D/A high part").writes([&regs, &da, low, channel](uint8_t value) {
        const uint8_t named = regs.stored(channel);
        // A channel number out of range latches nothing.
        if (named < da.channels()) da.latch(named, code(value, regs.stored(low)));
    });
}

void defineWordDa(RegisterFile &regs, DaLatches &da, uint32_t first) {
    for (uint32_t c = 0; c < da.channels(); ++c)
        regs.define(first + kWordStride * c, "D/A word " + std::to_string(c)).writesWord([&da, c](uint16_t word) {
            // The sum wraps at 16 bits: word 0x0000 gives 0x8000, and 0x8000 gives 0.
            da.latch(c, static_cast<uint16_t>(word + kMidScale));
        });
}

void defineTransferRegisterDa(RegisterFile &regs, DaLatches &da, uint32_t low, uint32_t high, uint32_t transfer,
                              std::function<void(size_t channel)> transferred) {
    regs.define(low, "D/A low byte");
    regs.define(high, "D/A high part");
    regs.define(transfer, "D/A transfer").writes([&regs, &da, low, high, transferred](uint8_t channel) {
        // Returns before the callback too, so transferred sees valid channels only.
        if (channel >= da.channels()) return;
        da.latch(channel, code(regs.stored(high), regs.stored(low)));
        da.update(channel, 1);
        transferred(channel);
    });
}

}  // namespace vrx::sim
