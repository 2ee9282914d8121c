/*
 * Puts the six-port boards on the bus and, for the WFT, routes four more offsets to an 8254 model
 * and keeps two configuration bytes that read back as written.
 */
#include "sim/models/wft_models.h"

namespace vrx::sim {

namespace {
constexpr uint32_t kCounter0 = 8;
constexpr uint32_t kCounterControl = 11;
constexpr uint32_t kWftSpan = 16;
}  // namespace

SixPortModel::SixPortModel(std::string name, uint32_t base, uint8_t irq, uint32_t span)
    : regs_(std::move(name), span), line_(irq) {
    regs_.plug(base);
}

WftModel::WftModel(uint32_t base, uint8_t irq) : SixPortModel("WFT", base, irq, kWftSpan) {
    // Each handler captures i by value, so it keeps its own counter number after the loop.
    for (int i = 0; i < Counter8254::kCounters; ++i)
        regs_.define(kCounter0 + i, "8254 counter")
            .reads([this, i] { return counters_.readCounter(i); })
            .writes([this, i](uint8_t v) { counters_.writeCounter(i, v); });
    regs_.define(kCounterControl, "8254 control").writes([this](uint8_t v) { counters_.writeControl(v); });
    regs_.define(kClocking, "counter clocking").readsStored();
    regs_.define(kInterruptEnable, "interrupt source enable").readsStored();
}

}  // namespace vrx::sim
