// A board's interrupt line on the simulated bus. A pacer tick makes the model
// convert (or whatever its clock drives) and may raise the line; the stand-in
// then runs the plug-in's service and wakes the library's interrupt thread.
// Tests never sleep: they pace and wait until the library has handled what was
// raised.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace vrx::sim {

class InterruptLine {
public:
    static constexpr std::chrono::milliseconds kDefaultBound{10000};

    explicit InterruptLine(uint8_t irq) : irq_(irq) {}

    // What one pacer tick does on the board; true when it raises the line. It
    // runs on the pacing thread and must take and release the model's lock
    // itself: the line is raised after it returns, outside that lock.
    void onTick(std::function<bool()> tick) { tick_ = std::move(tick); }

    // One interrupt, at once, whatever the board's state; never waits for the
    // library. Returns its ticket.
    uint64_t raise();
    // One pacer tick, without waiting for the library: the board converts and,
    // when the tick says so, raises the line. The ticket, or 0 when it did not raise.
    uint64_t tick();

    // n pacer ticks. Each tick that raises the line waits until the library has
    // handled that interrupt before the next tick, so the service and the
    // handler of each interrupt run in order. False when a wait ran out of its
    // bound (the interrupt thread is stuck).
    bool pace(unsigned ticks, std::chrono::milliseconds bound = kDefaultBound);

    // Waits until the last interrupt raised has been handled, lost or dropped.
    bool waitUntilHandled(std::chrono::milliseconds bound = kDefaultBound) const;

    uint8_t irq() const { return irq_; }
    uint64_t raised() const { return raised_.load(); }

private:
    uint8_t irq_;
    std::function<bool()> tick_;
    std::atomic<uint64_t> raised_{0};
    std::atomic<uint64_t> lastTicket_{0};
};

}  // namespace vrx::sim
