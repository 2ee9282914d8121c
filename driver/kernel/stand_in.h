// The simulated I/O space behind kernel.h, and the controls that tests use on it:
// devices attached at a base address, a clock that can run on test time, the
// cards registered so far, and failures injected into chosen requests.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "device.h"
#include "kernel.h"

namespace vrx::kernel {

enum class Request {
    DeviceOpen,
    Version,
    PluginOpen,
    CardRegister,
};

struct CardRecord {
    uint32_t handle;
    std::vector<IoItem> io;
    bool hasInterrupt;
    uint8_t irq;
};

// The library's clock. It runs on real time unless a test switches it to test
// time, which moves only when the library sleeps, when a port is accessed
// (kPortAccessMicroseconds each, about what an ISA bus cycle costs) or when the
// test advances it.
class Clock {
public:
    static constexpr uint64_t kPortAccessMicroseconds = 1;

    void useTestTime(uint64_t startMs = 0);
    void useRealTime();
    bool onTestTime() const { return testTime_.load(std::memory_order_relaxed); }
    void setMs(uint64_t ms);
    void advanceMicroseconds(uint64_t us);
    uint64_t nowMicroseconds() const;
    void sleepMicroseconds(uint64_t us);
    void chargePortAccess() {
        if (onTestTime()) advanceMicroseconds(kPortAccessMicroseconds);
    }

private:
    std::atomic<bool> testTime_{false};
    std::atomic<uint64_t> testMicroseconds_{0};
};

class StandIn {
public:
    static StandIn &instance();

    // Attaches a device to ports [base, base + span). Unmapped ports read 0xFF.
    void attach(Device &device, uint32_t base, uint32_t span);
    void detach(Device &device);

    // Every request of that kind fails until cleared.
    void fail(Request request, bool failing = true);

    std::vector<CardRecord> cards() const;
    Clock &clock() { return clock_; }

    // Back to the state of a fresh process: no devices, no cards, no failures, real time.
    void reset();

    // Served for kernel.h.
    bool failing(Request request) const;
    Device *deviceAt(uint32_t port, uint32_t &offset) const;
    void registerCard(CardRegistration &card);
    void unregisterCard(uint32_t handle);

private:
    struct Mapping {
        Device *device;
        uint32_t base;
        uint32_t span;
    };

    mutable std::mutex lock_;
    std::vector<Mapping> mappings_;
    std::vector<CardRecord> cards_;
    std::set<Request> failing_;
    uint32_t nextHandle_ = 1;
    Clock clock_;
};

}  // namespace vrx::kernel
