/*
 * Models a watchdog as four consecutive registers on one page. The file stores each written byte,
 * and the control register alone adds a write meaning, which tells a retrigger from a new control
 * value. The meanings capture this object, so it must outlive every access to them.
 */
#include "sim/kit/paged_watchdog.h"

#include <mutex>

namespace vrx::sim {

PagedWatchdog::PagedWatchdog(RegisterFile &regs, const Layout &layout) : regs_(regs), layout_(layout) {
    regs.define(layout.timerLow, "watchdog timer low", layout.page).readsStored();
    regs.define(layout.timerLow + 1, "watchdog timer high", layout.page).readsStored();
    regs.define(layout.timerLow + 2, "watchdog option", layout.page).readsStored();
    regs.define(layout.timerLow + 3, "watchdog control", layout.page)
        .reads([this] { return control_; })
        .writes([this](uint8_t v) {
            // The retrigger value is counted and leaves control_ alone, so a restart does not
            // change what enabled() reports.
            if (v == layout_.retrigger)
                ++retriggers_;
            else
                control_ = v;
        });
}

bool PagedWatchdog::enabled() const { return control() & layout_.enableBit; }

uint16_t PagedWatchdog::timer() const {
    // High byte 0x12 and low byte 0x34 give 0x1234.
    return static_cast<uint16_t>(regs_.stored(layout_.timerLow + 1, layout_.page) << 8 |
                                 regs_.stored(layout_.timerLow, layout_.page));
}

uint8_t PagedWatchdog::option() const { return regs_.stored(layout_.timerLow + 2, layout_.page); }

uint8_t PagedWatchdog::control() const {
    std::lock_guard lock(regs_.mutex());
    return control_;
}

unsigned PagedWatchdog::retriggers() const {
    std::lock_guard lock(regs_.mutex());
    return retriggers_;
}

}  // namespace vrx::sim
