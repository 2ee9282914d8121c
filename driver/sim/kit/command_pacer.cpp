/*
 * Simulates a pair of pacer counters that share one command register and three data registers.
 * Each command selects a counter, and that selection also decides where later armed data bytes go.
 * Bytes gather in the load value, or in staged_ when the family has no arm bit, until the
 * rate-generator command makes them the divisor. Only then, and once started, does clock() produce
 * pulses.
 */
#include "sim/kit/command_pacer.h"

namespace vrx::sim {

namespace {
constexpr unsigned kDataRegisters = 3;
}  // namespace

CommandPacerPair::CommandPacerPair(RegisterFile &regs, uint32_t firstData, uint32_t commandRegister, int page,
                                   CommandPacerBits bits)
    : bits_(bits) {
    for (unsigned i = 0; i < kDataRegisters; ++i)
        regs.define(firstData + i, "pacer data " + std::to_string(i), page)
            .reads([this, i] { return latched_[i]; })
            .writes([this, i](uint8_t v) { loadByte(i, v); });
    regs.define(commandRegister, "pacer command", page).writes([this](uint8_t v) { command(v); });
}

void CommandPacerPair::loadByte(unsigned index, uint8_t value) {
    if (!bits_.armLoad) {
        staged_.at(index) = value;
        return;
    }
    Counter &c = at(selected_);
    // Counter 1 has 16 bits, so index 2 (bit 16) is dropped. For counter 0, index 1 replaces bits
    // 8-15 and leaves the other bytes.
    if (!c.armed || index * 8 >= c.bits) return;
    const uint32_t shift = index * 8;
    c.load = (c.load & ~(0xFFu << shift)) | static_cast<uint32_t>(value) << shift;
}

void CommandPacerPair::command(uint8_t value) {
    commands_.push_back(value);
    selected_ = value & bits_.selectCounter1 ? 1 : 0;
    Counter &c = at(selected_);
    // With the select bit removed, 0x82 becomes 2 and passes the mode test below for counter 1. A
    // bit coded as 0 in bits_ never matches.
    const uint8_t op = value & ~bits_.selectCounter1;
    // A counter narrower than the data registers latches into its own bytes
    // only: the registers above keep what they last showed.
    if (op & bits_.latch)
        for (unsigned i = 0; i * 8 < c.bits; ++i) latched_[i] = static_cast<uint8_t>(c.count >> (i * 8));
    if (op & bits_.armLoad) {
        c.armed = true;
        c.load = 0;
    }
    // Stop comes before start, so a command with both leaves the counter running.
    if (op & bits_.stop) c.running = false;
    if (op & bits_.start) c.running = true;
    if (op & bits_.trigger) ++c.triggers;
    if (op != 0 && (op & ~bits_.modeBits) == 0) {
        c.mode = op;
        if (c.mode == kRateGenerator) {
            if (!bits_.armLoad) c.load = stagedValue(c.bits);
            c.armed = false;
            c.divisor = c.load;
            c.count = c.load;
        }
    }
}

uint32_t CommandPacerPair::stagedValue(uint32_t bits) const {
    uint32_t value = 0;
    for (unsigned i = 0; i * 8 < bits; ++i) value |= static_cast<uint32_t>(staged_[i]) << (i * 8);
    return value;
}

uint64_t CommandPacerPair::clock(int counter, uint64_t ticks) {
    Counter &c = at(counter);
    // A divisor of 0 would make every step 0 and the loop endless.
    if (!c.running || c.mode != kRateGenerator || c.divisor < 2) return 0;
    if (c.count == 0) c.count = c.divisor;
    uint64_t pulses = 0;
    for (uint64_t t = ticks; t > 0;) {
        // Jumps to the next zero instead of counting single ticks: divisor 10,000 and 30,000 ticks
        // take three steps and give three pulses.
        const uint64_t step = t < c.count ? t : c.count;
        c.count -= static_cast<uint32_t>(step);
        t -= step;
        if (c.count == 0) {
            ++pulses;
            c.count = c.divisor;
        }
    }
    return pulses;
}

}  // namespace vrx::sim
