#include "sim/kit/interrupt_line.h"

#include "kernel/stand_in.h"

namespace vrx::sim {

uint64_t InterruptLine::raise() {
    const uint64_t ticket = kernel::StandIn::instance().raise(irq_);
    lastTicket_.store(ticket);
    raised_.fetch_add(1);
    return ticket;
}

uint64_t InterruptLine::tick() {
    // With no tick function set, each tick raises the line.
    if (tick_ && !tick_()) return 0;
    return raise();
}

bool InterruptLine::pace(unsigned ticks, std::chrono::milliseconds bound) {
    for (unsigned i = 0; i < ticks; ++i) {
        const uint64_t ticket = tick();
        // Ticket 0 means that the line was not raised, so there is nothing to wait for.
        if (ticket != 0 && !kernel::StandIn::instance().waitHandled(irq_, ticket, bound)) return false;
    }
    return true;
}

bool InterruptLine::waitUntilHandled(std::chrono::milliseconds bound) const {
    return kernel::StandIn::instance().waitHandled(irq_, lastTicket_.load(), bound);
}

}  // namespace vrx::sim
