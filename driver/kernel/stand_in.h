// The simulated I/O space behind kernel.h, and the controls that tests use on it:
// devices attached at a base address, a clock that can run on test time, the
// cards registered so far, interrupt lines with the kernel plug-in's service of
// each interrupt, and failures injected into chosen requests.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "device.h"
#include "kernel.h"
#include "plugin.h"

namespace vrx::kernel {

// Requests whose failure a test can inject, and what a failure does:
enum class Request {
    DeviceOpen,       // no device handle
    Version,          // version 0
    PluginOpen,       // plug-in handle 0
    PluginClose,      // ignored: the plug-in stays open
    PluginCall,       // the call's result is non-zero and nothing happens
    CardRegister,     // card handle 0
    CardUnregister,   // the card stays registered
    Transfer,         // a read sees the floating bus (0xFF), a write is lost
    InterruptEnable,  // the enabled flag stays 0
    InterruptWait,    // the wait returns at once with neither an interrupt nor the
                      // stopped flag (a spurious wake); a waiting thread is woken for it
    Sleep,            // returns at once; no time passes
    ThreadCreate,     // startThread starts no thread
    ThreadStart,      // the new thread is held before it runs, until the next
                      // interrupt disable (or reset) lets it go
};
// The interrupt disable cannot be made to fail: the library relies on it to end
// its interrupt thread and has no way back if it does not.
inline constexpr int kRequestKinds = static_cast<int>(Request::ThreadStart) + 1;

struct CardRecord {
    uint32_t handle;
    std::vector<IoItem> io;
    bool hasInterrupt;
    uint8_t irq;
    uint32_t interruptHandle;
};

// What happened on one interrupt level, counted since the last reset.
struct LineStats {
    uint64_t raised = 0;         // interrupts raised by devices
    uint64_t lost = 0;           // raised while no interrupt was enabled at the level
    uint64_t serviced = 0;       // handed to the plug-in's service routine
    uint64_t delivered = 0;      // waits that ended with an interrupt
    uint64_t spuriousWaits = 0;  // waits that ended for an injected failure
    uint64_t enables = 0;
    uint64_t disables = 0;
    std::array<uint64_t, 5> messages{};  // plug-in calls by message number 0 to 4
};

// The library's clock. It runs on real time unless a test switches it to test
// time, which moves only when the library sleeps, when a port is accessed
// (kPortAccessMicroseconds each, about what an ISA bus cycle costs, unless the
// test makes an access cost more) or when the test advances it.
class Clock {
public:
    static constexpr uint64_t kPortAccessMicroseconds = 1;

    // Also makes a port access cost kPortAccessMicroseconds again.
    void useTestTime(uint64_t startMs = 0);
    void useRealTime();
    bool onTestTime() const { return testTime_.load(std::memory_order_relaxed); }
    void setMs(uint64_t ms);
    void advanceMicroseconds(uint64_t us);
    uint64_t nowMicroseconds() const;
    void sleepMicroseconds(uint64_t us);
    // A wait that polls a port until its time-out then takes that many times
    // fewer polls: for a test of a time-out that does not count the polls.
    void setPortAccessMicroseconds(uint64_t us) { portAccessMicroseconds_.store(us, std::memory_order_relaxed); }
    void chargePortAccess() {
        if (onTestTime()) advanceMicroseconds(portAccessMicroseconds_.load(std::memory_order_relaxed));
    }

private:
    std::atomic<uint64_t> portAccessMicroseconds_{kPortAccessMicroseconds};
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
    // The next `count` requests of that kind fail.
    void failNext(Request request, unsigned count = 1);

    std::vector<CardRecord> cards() const;
    Clock &clock() { return clock_; }
    // Lets cards register an interrupt level that another card holds, as boards
    // that share a line do; by default a level serves one card.
    void shareInterruptLevels(bool share);

    // A device raises its interrupt line. When an interrupt is enabled at that
    // level, the plug-in services it at once (it runs the operation's service
    // routine against the device, counts and wraps) and the library's interrupt
    // thread is woken; otherwise the interrupt is lost. Never blocks on the
    // library; must not be called while holding a lock that a device's port
    // access takes. Returns the interrupt's ticket for waitHandled.
    uint64_t raise(uint8_t irq);
    // Waits until the library has handled the interrupt with that ticket: its
    // handler ran and the thread came back for the next one, or the interrupt
    // was lost or dropped by a disable. False when the bound ran out first.
    bool waitHandled(uint8_t irq, uint64_t ticket, std::chrono::milliseconds bound);
    bool interruptEnabled(uint8_t irq) const;
    LineStats lineStats(uint8_t irq) const;
    // Waits until `count` new threads are held before they run (Request::ThreadStart).
    bool waitHeldThreads(size_t count, std::chrono::milliseconds bound);

    // Back to the state of a fresh process: no devices, no cards, no interrupts,
    // no failures, real time.
    void reset();

    // Served for kernel.h.
    bool failing(Request request);
    Device *portDevice(uint32_t port, uint32_t &offset, bool &failed);
    void registerCard(CardRegistration &card);
    void unregisterCard(uint32_t handle);
    void pluginOpened(bool open);
    bool pluginIsOpen() const;
    void interruptEnable(InterruptRecord &record);
    void interruptDisable(InterruptRecord &record);
    void interruptWait(InterruptRecord &record);
    void pluginCall(PluginCall &call);
    uint64_t holdGeneration() const;
    void holdThread(uint64_t generation);

private:
    struct Mapping {
        Device *device;
        uint32_t base;
        uint32_t span;
    };

    // One enabled interrupt of a board, from the enable to the disable, with the
    // plug-in's state of the board's operation (kept after the disable until the
    // operation-ended message or the next enable).
    struct Session {
        uint8_t irq = 0;
        uint32_t interruptHandle = 0;
        bool stopped = false;
        std::deque<uint64_t> queue;  // tickets raised, not yet taken by a wait
        uint64_t current = 0;        // ticket taken by the last wait, while its handler runs

        std::mutex pluginLock;  // the plug-in's part below
        bool hasParams = false;
        bool ended = false;          // a non-cycling operation reached its count
        bool operationOver = false;  // message 4 arrived
        VRXKPINTPARAMS params{};
    };

    struct Line {
        uint64_t raised = 0;
        uint64_t settled = 0;  // every ticket up to this one is handled, lost or dropped
        LineStats stats;
    };

    bool failingLocked(Request request);
    bool failureArmedLocked(Request request) const;
    void settleLocked(Line &line, uint64_t ticket);
    void disableLocked(const std::shared_ptr<Session> &session);
    static void service(Session &session);

    mutable std::mutex lock_;
    std::condition_variable changed_;  // interrupts raised, handled, disabled; threads released
    std::mutex raiseLock_;             // one interrupt is serviced at a time, in ticket order
    std::vector<Mapping> mappings_;
    std::vector<CardRecord> cards_;
    std::array<bool, kRequestKinds> failing_{};
    std::array<unsigned, kRequestKinds> failNext_{};
    uint32_t nextHandle_ = 1;
    bool pluginOpen_ = false;
    bool shareLevels_ = false;
    uint64_t holdGeneration_ = 0;
    size_t heldThreads_ = 0;
    std::map<uint8_t, Line> lines_;
    std::map<uint8_t, std::shared_ptr<Session>> enabled_;              // by interrupt level
    std::map<const InterruptRecord *, std::shared_ptr<Session>> waits_;  // by the record waited on
    std::map<uint32_t, std::shared_ptr<Session>> pluginBoards_;          // by interrupt handle
    Clock clock_;
};

}  // namespace vrx::kernel
