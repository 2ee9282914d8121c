/*
 * Plays the kernel driver inside the process: port accesses reach attached Device objects,
 * interrupts become numbered tickets, and chosen requests can be made to fail. The free functions
 * at the end forward to the single StandIn. An interrupt passes from raise through service into
 * its Session's queue, and interruptWait takes it out; the thread's next wait settles the ticket,
 * which is what waitHandled looks for. lock_ guards the shared maps and counters, and changed_
 * wakes the threads that wait on them. Device accesses and the service routine run without lock_,
 * because each port access takes it.
 */
#include "stand_in.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

namespace vrx::kernel {

namespace {

// Real time counts from here, so clock readings start near zero instead of at the steady clock's
// arbitrary epoch.
const auto processStart = std::chrono::steady_clock::now();

constexpr uint32_t kStandInVersion = 1000;
constexpr uint32_t kDeviceHandle = 1;
constexpr uint32_t kPluginHandle = 1;
constexpr uint8_t kFloatingBus = 0xFF;

StandIn &bus() { return StandIn::instance(); }

// The enumerators run from 0 without gaps, so a Request indexes failing_ and failNext_ directly.
// Their size comes from ThreadStart, so that must stay the last enumerator.
constexpr int index(Request request) { return static_cast<int>(request); }

}  // namespace

// Overwrites any test time set before. Time is kept in microseconds: a start of 50 ms is stored as
// 50000.
void Clock::useTestTime(uint64_t startMs) {
    testMicroseconds_.store(startMs * 1000, std::memory_order_relaxed);
    portAccessMicroseconds_.store(kPortAccessMicroseconds, std::memory_order_relaxed);
    testTime_.store(true, std::memory_order_relaxed);
}

void Clock::useRealTime() { testTime_.store(false, std::memory_order_relaxed); }

void Clock::setMs(uint64_t ms) { testMicroseconds_.store(ms * 1000, std::memory_order_relaxed); }

// An atomic add, so port accesses charged from several threads at once all count.
void Clock::advanceMicroseconds(uint64_t us) { testMicroseconds_.fetch_add(us, std::memory_order_relaxed); }

uint64_t Clock::nowMicroseconds() const {
    if (onTestTime()) return testMicroseconds_.load(std::memory_order_relaxed);
    auto elapsed = std::chrono::steady_clock::now() - processStart;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

void Clock::sleepMicroseconds(uint64_t us) {
    if (onTestTime()) {
        advanceMicroseconds(us);
        // No real time passes, so the yield gives other threads a turn when a caller sleeps in a
        // loop.
        std::this_thread::yield();
    } else {
        std::this_thread::sleep_for(std::chrono::microseconds(us));
    }
}

StandIn &StandIn::instance() {
    static StandIn standIn;
    return standIn;
}

// Only the pointer is kept, so the device must outlive its mapping. Ranges are not compared: where
// two overlap, portDevice picks the one attached first.
void StandIn::attach(Device &device, uint32_t base, uint32_t span) {
    std::lock_guard lock(lock_);
    mappings_.push_back({&device, base, span});
}

// Removes every range of the device. It does not wait for an access that has already looked the
// device up, so such accesses must be over before the device is destroyed.
void StandIn::detach(Device &device) {
    std::lock_guard lock(lock_);
    std::erase_if(mappings_, [&](const Mapping &m) { return m.device == &device; });
}

void StandIn::fail(Request request, bool failing) {
    {
        std::lock_guard lock(lock_);
        failing_[index(request)] = failing;
        // Clearing a failure also drops the counted ones still pending from failNext.
        if (!failing) failNext_[index(request)] = 0;
        // Threads already held wait for a new generation, not for the flag, so clearing the flag
        // alone would leave them held.
        if (!failing && request == Request::ThreadStart) ++holdGeneration_;
    }
    changed_.notify_all();
}

void StandIn::failNext(Request request, unsigned count) {
    {
        std::lock_guard lock(lock_);
        // Counts add up: two calls with 2 make the next four requests fail.
        failNext_[index(request)] += count;
    }
    changed_.notify_all();
}

// Looks without using up a counted failure. The wait in interruptWait may evaluate its condition
// many times, and failingLocked there would spend a failure on each look.
bool StandIn::failureArmedLocked(Request request) const {
    return failing_[index(request)] || failNext_[index(request)] > 0;
}

// Uses up one counted failure per call, so after failNext with 2 it answers true, true, false.
// While the persistent flag is set, the count stays untouched.
bool StandIn::failingLocked(Request request) {
    if (failing_[index(request)]) return true;
    unsigned &next = failNext_[index(request)];
    if (next == 0) return false;
    --next;
    return true;
}

bool StandIn::failing(Request request) {
    std::lock_guard lock(lock_);
    return failingLocked(request);
}

std::vector<CardRecord> StandIn::cards() const {
    std::lock_guard lock(lock_);
    return cards_;
}

void StandIn::reset() {
    {
        std::lock_guard lock(lock_);
        mappings_.clear();
        cards_.clear();
        shareLevels_ = false;
        failing_.fill(false);
        failNext_.fill(0);
        // Threads still waiting (a test that failed midway) are let go.
        for (auto &[record, session] : waits_) session->stopped = true;
        // A thread inside interruptWait holds its own shared_ptr, so its Session outlives this
        // clear.
        waits_.clear();
        enabled_.clear();
        pluginBoards_.clear();
        // Line references taken earlier end here. Code that had released lock_ must look its line
        // up again or leave without using it, as the stopped path of interruptWait does. Tickets
        // start again at 1.
        lines_.clear();
        ++holdGeneration_;
        clock_.useRealTime();
    }
    changed_.notify_all();
}

Device *StandIn::portDevice(uint32_t port, uint32_t &offset, bool &failed) {
    std::lock_guard lock(lock_);
    // Asked before the search, so an access to an unmapped port uses up a counted failure too.
    failed = failingLocked(Request::Transfer);
    if (failed) return nullptr;
    for (const Mapping &m : mappings_) {
        // The first test keeps the subtraction from wrapping, and comparing the difference avoids
        // an overflow in base + span. With base 0x300 and span 4, port 0x303 gives offset 3 and
        // 0x304 does not match.
        if (port >= m.base && port - m.base < m.span) {
            offset = port - m.base;
            return m.device;
        }
    }
    return nullptr;
}

void StandIn::registerCard(CardRegistration &card) {
    std::lock_guard lock(lock_);
    // Zero means refused, so each early return below leaves a valid answer.
    card.cardHandle = 0;
    card.interruptHandle = 0;
    if (failingLocked(Request::CardRegister)) return;
    // An interrupt level serves one card at a time.
    if (card.hasInterrupt && !shareLevels_ && std::ranges::any_of(cards_, [&](const CardRecord &c) {
            return c.hasInterrupt && c.irq == card.irq;
        }))
        return;
    // reset does not rewind nextHandle_, so a handle kept from before a reset does not match a
    // card registered after it.
    card.cardHandle = nextHandle_++;
    if (card.hasInterrupt) card.interruptHandle = card.cardHandle;
    cards_.push_back({card.cardHandle, card.io, card.hasInterrupt, card.irq, card.interruptHandle});
}

void StandIn::shareInterruptLevels(bool share) {
    std::lock_guard lock(lock_);
    shareLevels_ = share;
}

void StandIn::unregisterCard(uint32_t handle) {
    {
        std::lock_guard lock(lock_);
        if (failingLocked(Request::CardUnregister)) return;
        auto card = std::ranges::find_if(cards_, [&](const CardRecord &c) { return c.handle == handle; });
        if (card == cards_.end()) return;
        // A card leaves with its interrupt: nothing waits on a level nobody owns.
        if (card->hasInterrupt) {
            auto session = enabled_.find(card->irq);
            // A copy: the disable erases the map entry the iterator points at.
            if (session != enabled_.end()) disableLocked(std::shared_ptr<Session>(session->second));
        }
        // The iterator is still valid: disableLocked changes the session maps but not cards_.
        cards_.erase(card);
    }
    changed_.notify_all();
}

void StandIn::pluginOpened(bool open) {
    std::lock_guard lock(lock_);
    pluginOpen_ = open;
}

bool StandIn::pluginIsOpen() const {
    std::lock_guard lock(lock_);
    return pluginOpen_;
}

// Interrupts

void StandIn::settleLocked(Line &line, uint64_t ticket) {
    // The maximum keeps the mark from moving back. If a disable drops tickets 4 and 5 while the
    // handler of 3 still runs, settling 3 later leaves the mark at 5.
    line.settled = std::max(line.settled, ticket);
}

void StandIn::disableLocked(const std::shared_ptr<Session> &session) {
    // A session that outlives its disable in waits_ can be disabled again; this keeps the count at
    // one per session.
    if (session->stopped) return;
    session->stopped = true;
    Line &line = lines_[session->irq];
    ++line.stats.disables;
    // Interrupts not yet taken are dropped with the interrupt. One whose handler
    // is running is handled when the thread comes back for its last wait, so the
    // session stays reachable from its record until then.
    for (uint64_t ticket : session->queue) settleLocked(line, ticket);
    session->queue.clear();
    auto enabled = enabled_.find(session->irq);
    if (enabled != enabled_.end() && enabled->second == session) enabled_.erase(enabled);
    // With no handler running there is no ticket left to settle, so the record's entry can go.
    // pluginBoards_ keeps the session, so its transfer count can still be asked for.
    if (!session->current) std::erase_if(waits_, [&](const auto &entry) { return entry.second == session; });
}

void StandIn::interruptEnable(InterruptRecord &record) {
    std::lock_guard lock(lock_);
    // Stays 0 on every refusal: an injected failure, an interrupt handle no card has, or a level
    // that is already enabled.
    record.enabled = 0;
    if (failingLocked(Request::InterruptEnable)) return;
    auto card = std::ranges::find_if(cards_, [&](const CardRecord &c) {
        return c.hasInterrupt && c.interruptHandle == record.interruptHandle;
    });
    if (card == cards_.end() || enabled_.contains(card->irq)) return;

    auto session = std::make_shared<Session>();
    session->irq = card->irq;
    session->interruptHandle = record.interruptHandle;
    const PluginCall &call = record.plugin;
    // If any of these does not hold, the interrupt is still enabled and delivered, but service
    // moves no data for it.
    if (pluginOpen_ && call.handle == kPluginHandle && call.message == kPluginMoveData && call.data) {
        // The plug-in keeps its own copy, as a kernel module copies what user mode hands it.
        session->params = *static_cast<const VRXKPINTPARAMS *>(call.data);
        session->hasParams = true;
    }
    enabled_[card->irq] = session;
    // The key is the record's address, so the same object must be passed to the waits and the
    // disable.
    waits_[&record] = session;
    pluginBoards_[record.interruptHandle] = session;
    ++lines_[card->irq].stats.enables;
    record.enabled = 1;
}

void StandIn::interruptDisable(InterruptRecord &record) {
    {
        std::lock_guard lock(lock_);
        auto wait = waits_.find(&record);
        if (wait != waits_.end()) disableLocked(std::shared_ptr<Session>(wait->second));  // a copy, as above
        // Done for a record without a session too, and held threads are released either way.
        markStopped(record);
        ++holdGeneration_;
    }
    changed_.notify_all();
}

void StandIn::interruptWait(InterruptRecord &record) {
    std::unique_lock lock(lock_);
    auto wait = waits_.find(&record);
    // Never enabled, or the disable has already removed the entry: the caller gets a stopped
    // record instead of blocking.
    if (wait == waits_.end()) {
        markStopped(record);
        return;
    }
    // An own reference, because the wait releases lock_ and a disable or reset may then erase the
    // map entries.
    std::shared_ptr<Session> session = wait->second;
    Line &line = lines_[session->irq];
    // Coming back for the next interrupt means the last one has been handled.
    if (session->current) {
        settleLocked(line, session->current);
        session->current = 0;
        changed_.notify_all();
    }
    changed_.wait(lock, [&] {
        return session->stopped || !session->queue.empty() || failureArmedLocked(Request::InterruptWait);
    });
    // Must come before the queue is read: a disable empties the queue, and front() needs an
    // element.
    if (session->stopped) {
        auto mine = waits_.find(&record);  // the entry may be gone by now
        if (mine != waits_.end() && mine->second == session) waits_.erase(mine);
        markStopped(record);
        return;
    }
    // lock_ has been held since the condition was true, so if no failure is armed here, the queue
    // has a ticket. A failure leaves queued tickets for the next wait.
    if (failingLocked(Request::InterruptWait)) {
        ++line.stats.spuriousWaits;
        return;
    }
    session->current = session->queue.front();
    session->queue.pop_front();
    ++line.stats.delivered;
    ++record.interrupts;
}

// The plug-in's work for one interrupt: the operation's service routine moves
// the data, the plug-in counts and wraps. A non-cycling operation that reached
// its count takes no more data; the library ends it.
void StandIn::service(Session &session) {
    // Keeps pluginCall from seeing half-updated counts. The mutex is not recursive, so a service
    // routine must not send a plug-in message for its own board.
    std::lock_guard lock(session.pluginLock);
    if (!session.hasParams || session.ended || session.operationOver) return;
    VRXKPINTPARAMS &p = session.params;
    if (!p.serviceRoutine) return;
    const uint32_t moved = p.serviceRoutine(&p);
    if (moved == 0) return;
    p.transfers += moved;
    p.runningCount += moved;
    p.bufferCurrent = p.bufferCurrent + moved;
    // With conversions 3 and one word per interrupt, a cycling operation shows transfers 1, 2, 0,
    // 1 over four interrupts, while runningCount goes on to 4.
    if (p.transfers < p.conversions) return;
    if (p.cycle) {
        p.transfers = 0;
        p.bufferCurrent = p.bufferStart;
    } else {
        session.ended = true;
    }
}

uint64_t StandIn::raise(uint8_t irq) {
    // Held for the whole call, so tickets are serviced and queued in order although lock_ is
    // released in between. The service must not raise an interrupt itself, as it would wait for
    // this lock.
    std::lock_guard order(raiseLock_);
    std::shared_ptr<Session> session;
    uint64_t ticket = 0;
    {
        std::lock_guard lock(lock_);
        Line &line = lines_[irq];
        ticket = ++line.raised;
        ++line.stats.raised;
        auto enabled = enabled_.find(irq);
        if (enabled == enabled_.end()) {
            ++line.stats.lost;
            // Nobody will take this ticket, so it settles at once and waitHandled does not wait
            // for it.
            settleLocked(line, ticket);
        } else {
            session = enabled->second;
        }
    }
    if (!session) {
        changed_.notify_all();
        return ticket;
    }
    // The service runs outside the stand-in's lock: it reaches the device through
    // the bus like any port access.
    service(*session);
    {
        std::lock_guard lock(lock_);
        // Looked up again, since a reset during the service may have cleared lines_.
        Line &line = lines_[irq];
        ++line.stats.serviced;
        // A disable may have come while the service ran. No wait would take the ticket then, so it
        // settles instead of being queued.
        if (session->stopped)
            settleLocked(line, ticket);
        else
            session->queue.push_back(ticket);
    }
    changed_.notify_all();
    return ticket;
}

bool StandIn::waitHandled(uint8_t irq, uint64_t ticket, std::chrono::milliseconds bound) {
    std::unique_lock lock(lock_);
    // The line is looked up at each check, so a reset during the wait leaves no stale reference. A
    // bound of zero checks the present state only.
    return changed_.wait_for(lock, bound, [&] { return lines_[irq].settled >= ticket; });
}

bool StandIn::interruptEnabled(uint8_t irq) const {
    std::lock_guard lock(lock_);
    return enabled_.contains(irq);
}

LineStats StandIn::lineStats(uint8_t irq) const {
    std::lock_guard lock(lock_);
    auto line = lines_.find(irq);
    return line == lines_.end() ? LineStats{} : line->second.stats;
}

void StandIn::pluginCall(PluginCall &call) {
    // Stands for failure until a case below succeeds.
    call.result = 1;
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(lock_);
        // Refused calls return before the message is counted, and so do calls for an unknown
        // board.
        if (failingLocked(Request::PluginCall)) return;
        if (!pluginOpen_ || call.handle != kPluginHandle) return;
        auto board = pluginBoards_.find(call.board);
        if (board == pluginBoards_.end()) return;
        session = board->second;
        Line &line = lines_[session->irq];
        if (call.message < line.stats.messages.size()) ++line.stats.messages[call.message];
        // The session copied above stays alive after the erase; a second message of this kind
        // finds no board and fails.
        if (call.message == kPluginOperationEnded) pluginBoards_.erase(board);
    }
    // Taken only after lock_ is released. The service routine runs under pluginLock and needs
    // lock_ for its port accesses, so waiting here with lock_ held would deadlock.
    std::lock_guard lock(session->pluginLock);
    switch (call.message) {
    case kPluginMoveData:
        // The data of each interrupt moved when the interrupt was serviced; the
        // message only has to name the operation's buffer.
        if (session->hasParams && call.data == session->params.bufferStart) call.result = 0;
        break;
    case kPluginTransferCount:
        if (!call.data) break;
        *static_cast<uint32_t *>(call.data) = session->hasParams ? session->params.transfers : 0;
        call.result = 0;
        break;
    case kPluginOperationEnded:
        // Makes service return before moving data, even while the interrupt is still enabled.
        session->operationOver = true;
        call.result = 0;
        break;
    default:
        break;
    }
}

uint64_t StandIn::holdGeneration() const {
    std::lock_guard lock(lock_);
    return holdGeneration_;
}

void StandIn::holdThread(uint64_t generation) {
    std::unique_lock lock(lock_);
    ++heldThreads_;
    // Wakes waitHeldThreads, which watches the count just raised.
    changed_.notify_all();
    // The generation was read before the thread was created. If a disable came in between, the
    // numbers already differ and the thread goes straight on.
    changed_.wait(lock, [&] { return holdGeneration_ != generation; });
    --heldThreads_;
}

bool StandIn::waitHeldThreads(size_t count, std::chrono::milliseconds bound) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, bound, [&] { return heldThreads_ >= count; });
}

// kernel.h, served by the stand-in.

uint32_t openDevice() { return bus().failing(Request::DeviceOpen) ? 0 : kDeviceHandle; }

void closeDevice(uint32_t) {}

uint32_t version() { return bus().failing(Request::Version) ? 0 : kStandInVersion; }

uint32_t pluginOpen(const char *) {
    // The name is ignored and each success returns the same handle. Opens are not counted, so a
    // single close ends them all.
    if (bus().failing(Request::PluginOpen)) return 0;
    bus().pluginOpened(true);
    return kPluginHandle;
}

void pluginClose(uint32_t handle) {
    // The handle is checked first, so a wrong one does not use up an injected failure.
    if (handle != kPluginHandle || bus().failing(Request::PluginClose)) return;
    bus().pluginOpened(false);
}

void pluginCall(PluginCall &call) { bus().pluginCall(call); }

void registerCard(CardRegistration &card) { bus().registerCard(card); }

void unregisterCard(uint32_t cardHandle) { bus().unregisterCard(cardHandle); }

uint8_t readByte(uint32_t port) {
    // Charged before the lookup, so failed and unmapped accesses cost time as well.
    bus().clock().chargePortAccess();
    uint32_t offset = 0;
    bool failed = false;
    Device *device = bus().portDevice(port, offset, failed);
    // A null device covers both an unmapped port and an injected failure.
    return device ? device->read(offset) : kFloatingBus;
}

uint16_t readWord(uint32_t port) {
    bus().clock().chargePortAccess();
    uint32_t offset = 0;
    bool failed = false;
    Device *device = bus().portDevice(port, offset, failed);
    // Both bytes float, which gives 0xFFFF.
    return device ? device->readWord(offset) : static_cast<uint16_t>(kFloatingBus << 8 | kFloatingBus);
}

void writeByte(uint32_t port, uint8_t value) {
    bus().clock().chargePortAccess();
    uint32_t offset = 0;
    bool failed = false;
    if (Device *device = bus().portDevice(port, offset, failed)) device->write(offset, value);
}

void writeWord(uint32_t port, uint16_t value) {
    bus().clock().chargePortAccess();
    uint32_t offset = 0;
    bool failed = false;
    if (Device *device = bus().portDevice(port, offset, failed)) device->writeWord(offset, value);
}

void readWords(uint32_t port, uint16_t *buffer, uint32_t count) {
    // The port does not advance. Each word is an access of its own: with two counted transfer
    // failures, the first two words read 0xFFFF and the rest come from the device.
    for (uint32_t i = 0; i < count; ++i) buffer[i] = readWord(port);
}

void writeWords(uint32_t port, const uint16_t *buffer, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) writeWord(port, buffer[i]);
}

void interruptEnable(InterruptRecord &record) { bus().interruptEnable(record); }

void interruptDisable(InterruptRecord &record) { bus().interruptDisable(record); }

void interruptWait(InterruptRecord &record) { bus().interruptWait(record); }

bool startThread(std::thread &thread, std::function<void()> body) {
    if (bus().failing(Request::ThreadCreate)) return false;
    // Decided by the starting thread, so a counted failure belongs to this call and not to
    // whichever thread runs first.
    const bool hold = bus().failing(Request::ThreadStart);
    const uint64_t generation = bus().holdGeneration();
    try {
        // The target must not be joinable, since assigning to a joinable std::thread terminates
        // the program.
        thread = std::thread([hold, generation, body = std::move(body)] {
            if (hold) bus().holdThread(generation);
            body();
        });
    } catch (const std::system_error &) {
        // The system could not create a thread; the caller sees the same result as for an injected
        // ThreadCreate failure.
        return false;
    }
    return true;
}

void sleepMicroseconds(uint32_t microseconds) {
    if (bus().failing(Request::Sleep)) return;
    bus().clock().sleepMicroseconds(microseconds);
}

// Wraps to 0 after 2^32 ms, about 49.7 days, so intervals should be taken as unsigned differences.
uint32_t clockMs() { return static_cast<uint32_t>(bus().clock().nowMicroseconds() / 1000); }

}  // namespace vrx::kernel
