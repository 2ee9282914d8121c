/*
 * Simulates an eight-channel A/D board with a cascaded pacer and an external clock. Register
 * handlers serve the driver's accesses, while runFor() and externalClock() note where the pulses
 * come from and pace the interrupt line, which calls tick() for the pulses. tick() checks the
 * control byte, converts and raises the request that a control write clears. The public methods
 * here and tick() take the register file's mutex around the shared state.
 */
#include "sim/models/jeb_model.h"

#include <mutex>

#include "kernel/stand_in.h"

namespace vrx::sim {

namespace {

constexpr uint32_t kData = 0;
constexpr uint32_t kStart = 2;
constexpr uint32_t kControl = 4;
constexpr uint32_t kConfig = 11;
constexpr uint32_t kCounter0 = 12;
constexpr uint32_t kCounterControl = 15;

constexpr uint8_t kChannelBits = 0x07;
constexpr uint8_t kExternalClock = 0x08;
constexpr uint8_t kExternalTrigger = 0x10;
constexpr uint8_t kReadBack = 0x1F;
constexpr uint8_t kRequest = 0x20;
constexpr unsigned kDoneBit = 7;

constexpr uint64_t kClockPerMicrosecond = 4;  // 4 MHz
constexpr int kFirstStage = 2;
constexpr int kPacerStage = 1;

}  // namespace

JebModel::JebModel(uint32_t base, uint8_t irq)
    : regs_("JEB", 16), ports_(regs_, {8, 9, 10}, {kConfig}), line_(irq) {
    regs_.define(kData, "A/D result / D/A code")
        .reads([this] { return adc_.result(); })
        .writes([this](uint8_t v) { daCodes_.push_back(v); });
    regs_.define(kStart, "start conversion").writes([this](uint8_t) {
        // The conversion is done at once; converting_ only holds back the done bit. A software
        // start raises no request.
        adc_.convert(regs_.stored(kControl) & kChannelBits);
        converting_.trigger();
    });
    regs_.define(kControl, "control / status")
        .reads([this] {
            const bool done = !converting_.active();
            // With 0x0B written, this reads 0x8B when idle and 0xAB with a request pending.
            return static_cast<uint8_t>((regs_.stored(kControl) & kReadBack) | (requested_ ? kRequest : 0) |
                                        (done ? 1u << kDoneBit : 0u));
        })
        .writes([this](uint8_t v) {
            // Rewriting control with bit 4 still set keeps the trigger, so clearing a request does
            // not stop a triggered run.
            if (!(v & kExternalTrigger)) triggered_ = false;
            requested_ = false;
        });
    for (int i = 0; i < Counter8254::kCounters; ++i)
        regs_.define(kCounter0 + i, "8254 counter")
            .reads([this, i] { return counters_.readCounter(i); })
            .writes([this, i](uint8_t v) { counters_.writeCounter(i, v); });
    regs_.define(kCounterControl, "8254 control").writes([this](uint8_t v) { counters_.writeControl(v); });
    regs_.plug(base);
    line_.onTick([this] { return tick(); });
}

bool JebModel::tick() {
    std::lock_guard lock(regs_.mutex());
    const uint8_t control = regs_.stored(kControl);
    const bool external = control & kExternalClock;
    // Pulses from the source that bit 3 does not select convert nothing.
    if (external != (origin_ == Origin::ExternalClock)) return false;
    // One edge is enough: triggered_ stays set for later pulses.
    if ((control & kExternalTrigger) && !triggered_) return false;
    adc_.convert(control & kChannelBits);
    requested_ = true;
    return true;
}

void JebModel::setCode(size_t channel, uint8_t code) {
    std::lock_guard lock(regs_.mutex());
    adc_.setCode(channel, code);
}

std::vector<size_t> JebModel::converted() const {
    std::lock_guard lock(regs_.mutex());
    return adc_.converted();
}

std::vector<uint8_t> JebModel::daCodes() const {
    std::lock_guard lock(regs_.mutex());
    return daCodes_;
}

bool JebModel::runFor(uint64_t microseconds) {
    uint64_t pulses = 0;
    {
        std::lock_guard lock(regs_.mutex());
        // Counter 2 runs first and its output feeds counter 1. With divisors 4 and 100, 1000
        // microseconds are 4000 clocks, 1000 periods and 10 pulses.
        pulses = counters_.clock(kPacerStage, counters_.clock(kFirstStage, microseconds * kClockPerMicrosecond));
        origin_ = Origin::Pacer;
    }
    // The lock has ended by here because tick() takes the same mutex.
    kernel::StandIn::instance().clock().advanceMicroseconds(microseconds);
    return line_.pace(static_cast<unsigned>(pulses));
}

bool JebModel::externalClock(unsigned pulses) {
    {
        std::lock_guard lock(regs_.mutex());
        origin_ = Origin::ExternalClock;
    }
    return line_.pace(pulses);
}

bool JebModel::externalTrigger() {
    std::lock_guard lock(regs_.mutex());
    triggered_ = true;
    return true;
}

}  // namespace vrx::sim
