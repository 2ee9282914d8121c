#include "stand_in.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace vrx::kernel {

namespace {

const auto processStart = std::chrono::steady_clock::now();

constexpr uint32_t kStandInVersion = 1000;
constexpr uint32_t kPluginHandle = 1;
constexpr uint8_t kFloatingBus = 0xFF;

StandIn &bus() { return StandIn::instance(); }

}  // namespace

void Clock::useTestTime(uint64_t startMs) {
    testMicroseconds_.store(startMs * 1000, std::memory_order_relaxed);
    testTime_.store(true, std::memory_order_relaxed);
}

void Clock::useRealTime() { testTime_.store(false, std::memory_order_relaxed); }

void Clock::setMs(uint64_t ms) { testMicroseconds_.store(ms * 1000, std::memory_order_relaxed); }

void Clock::advanceMicroseconds(uint64_t us) { testMicroseconds_.fetch_add(us, std::memory_order_relaxed); }

uint64_t Clock::nowMicroseconds() const {
    if (onTestTime()) return testMicroseconds_.load(std::memory_order_relaxed);
    auto elapsed = std::chrono::steady_clock::now() - processStart;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

void Clock::sleepMicroseconds(uint64_t us) {
    if (onTestTime()) {
        advanceMicroseconds(us);
        std::this_thread::yield();
    } else {
        std::this_thread::sleep_for(std::chrono::microseconds(us));
    }
}

StandIn &StandIn::instance() {
    static StandIn standIn;
    return standIn;
}

void StandIn::attach(Device &device, uint32_t base, uint32_t span) {
    std::lock_guard lock(lock_);
    mappings_.push_back({&device, base, span});
}

void StandIn::detach(Device &device) {
    std::lock_guard lock(lock_);
    std::erase_if(mappings_, [&](const Mapping &m) { return m.device == &device; });
}

void StandIn::fail(Request request, bool failing) {
    std::lock_guard lock(lock_);
    if (failing)
        failing_.insert(request);
    else
        failing_.erase(request);
}

bool StandIn::failing(Request request) const {
    std::lock_guard lock(lock_);
    return failing_.contains(request);
}

std::vector<CardRecord> StandIn::cards() const {
    std::lock_guard lock(lock_);
    return cards_;
}

void StandIn::reset() {
    std::lock_guard lock(lock_);
    mappings_.clear();
    cards_.clear();
    failing_.clear();
    clock_.useRealTime();
}

Device *StandIn::deviceAt(uint32_t port, uint32_t &offset) const {
    std::lock_guard lock(lock_);
    for (const Mapping &m : mappings_) {
        if (port >= m.base && port - m.base < m.span) {
            offset = port - m.base;
            return m.device;
        }
    }
    return nullptr;
}

void StandIn::registerCard(CardRegistration &card) {
    std::lock_guard lock(lock_);
    card.cardHandle = 0;
    card.interruptHandle = 0;
    if (failing_.contains(Request::CardRegister)) return;
    // An interrupt level serves one card at a time.
    if (card.hasInterrupt && std::ranges::any_of(cards_, [&](const CardRecord &c) {
            return c.hasInterrupt && c.irq == card.irq;
        }))
        return;
    card.cardHandle = nextHandle_++;
    if (card.hasInterrupt) card.interruptHandle = card.cardHandle;
    cards_.push_back({card.cardHandle, card.io, card.hasInterrupt, card.irq});
}

void StandIn::unregisterCard(uint32_t handle) {
    std::lock_guard lock(lock_);
    std::erase_if(cards_, [&](const CardRecord &c) { return c.handle == handle; });
}

// kernel.h, served by the stand-in.

bool openDevice() { return !bus().failing(Request::DeviceOpen); }

void closeDevice() {}

uint32_t version() { return bus().failing(Request::Version) ? 0 : kStandInVersion; }

uint32_t pluginOpen(const char *) { return bus().failing(Request::PluginOpen) ? 0 : kPluginHandle; }

void pluginClose(uint32_t) {}

void registerCard(CardRegistration &card) { bus().registerCard(card); }

void unregisterCard(uint32_t cardHandle) { bus().unregisterCard(cardHandle); }

uint8_t readByte(uint32_t port) {
    bus().clock().chargePortAccess();
    uint32_t offset;
    Device *device = bus().deviceAt(port, offset);
    return device ? device->read(offset) : kFloatingBus;
}

uint16_t readWord(uint32_t port) {
    bus().clock().chargePortAccess();
    uint32_t offset;
    Device *device = bus().deviceAt(port, offset);
    return device ? device->readWord(offset) : static_cast<uint16_t>(kFloatingBus << 8 | kFloatingBus);
}

void writeByte(uint32_t port, uint8_t value) {
    bus().clock().chargePortAccess();
    uint32_t offset;
    if (Device *device = bus().deviceAt(port, offset)) device->write(offset, value);
}

void writeWord(uint32_t port, uint16_t value) {
    bus().clock().chargePortAccess();
    uint32_t offset;
    if (Device *device = bus().deviceAt(port, offset)) device->writeWord(offset, value);
}

void readWords(uint32_t port, uint16_t *buffer, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) buffer[i] = readWord(port);
}

void writeWords(uint32_t port, const uint16_t *buffer, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) writeWord(port, buffer[i]);
}

void sleepMicroseconds(uint32_t microseconds) { bus().clock().sleepMicroseconds(microseconds); }

uint32_t clockMs() { return static_cast<uint32_t>(bus().clock().nowMicroseconds() / 1000); }

}  // namespace vrx::kernel
