// Plays the library's interrupt thread on a bare interrupt enable: waits for
// each interrupt on its record and counts the ones it is handed, until the
// interrupt is disabled.
#pragma once

#include <atomic>
#include <thread>

#include "kernel/kernel.h"

namespace vrx::sim {

class CountingWaiter {
public:
    ~CountingWaiter() { join(); }

    void start(kernel::InterruptRecord &record) {
        thread_ = std::thread([this, &record] {
            for (;;) {
                kernel::interruptWait(record);
                if (kernel::isStopped(record)) return;
                ++handled;
            }
        });
    }

    // Returns once the interrupt has been disabled and the waiter has seen it.
    void join() {
        if (thread_.joinable()) thread_.join();
    }

    std::atomic<int> handled{0};

private:
    std::thread thread_;
};

}  // namespace vrx::sim
