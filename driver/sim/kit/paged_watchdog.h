// A watchdog behind four registers of one register page: the timer's low and
// high byte, an option byte, and a control register whose enable bit arms it
// and whose retrigger value restarts it. The registers read back what was written.
#pragma once

#include <cstdint>

#include "sim/kit/register_file.h"

namespace vrx::sim {

class PagedWatchdog {
public:
    struct Layout {
        uint32_t timerLow;  // timer high byte, option byte and control follow it
        int page;
        uint8_t enableBit;
        uint8_t retrigger;
    };

    PagedWatchdog(RegisterFile &regs, const Layout &layout);
    PagedWatchdog(const PagedWatchdog &) = delete;
    PagedWatchdog &operator=(const PagedWatchdog &) = delete;

    bool enabled() const;
    uint16_t timer() const;
    uint8_t option() const;
    // The last control byte other than the retrigger value.
    uint8_t control() const;
    unsigned retriggers() const;

private:
    RegisterFile &regs_;
    Layout layout_;
    uint8_t control_ = 0;
    unsigned retriggers_ = 0;
};

}  // namespace vrx::sim
