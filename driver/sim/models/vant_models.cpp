/*
 * Simulates an A/D board with its FIFO, D/A outputs, pacer and interrupt requests, and a watchdog
 * that sits on the bus as a separate device. Register handlers turn writes into conversions,
 * cleared requests and D/A updates, and conversions pass through the FIFO that offset 0 pops.
 * Calls such as runFor() turn time or outside pulses into a pulse count; deliver() notes their
 * origin, and the interrupt line then calls tick(), which converts or latches a request and
 * answers whether to interrupt. The watchdog guards its register state with the register file's
 * mutex and the holding of writers with a second one.
 */
#include "sim/models/vant_models.h"

#include <mutex>
#include <utility>

#include "kernel/stand_in.h"
#include "sim/kit/fifo_registers.h"

namespace vrx::sim {

namespace {

// Offsets and bits, from the board's register table.
constexpr uint32_t kCommand = 0;
constexpr uint32_t kChannels = 2;
constexpr uint32_t kADControl = 3;
constexpr uint32_t kIntClock = 4;
constexpr uint32_t kThreshold = 5;
constexpr uint32_t kDALow = 6;
constexpr uint32_t kDAHigh = 7;
constexpr uint32_t kRequests = 7;
constexpr uint32_t kDIOConfig = 11;
constexpr uint32_t kPacerData = 12;
constexpr uint32_t kPacerCommand = 15;

constexpr uint8_t kConvert = 0x80;
constexpr uint8_t kEmptyFifo = 0x10;
constexpr uint8_t kBoardReset = 0x06;
constexpr uint8_t kClearBits = 0x0F;
constexpr unsigned kRequestShift = 4;

constexpr uint8_t kGain = 0x03;
constexpr uint8_t kScan = 0x04;
constexpr uint8_t kOverflow = 0x08;
constexpr unsigned kChannelBusyBit = 5;
constexpr unsigned kConversionBusyBit = 7;

constexpr uint8_t kEnableFifo = 0x01;
constexpr uint8_t kEnableExternal = 0x02;
constexpr uint8_t kEnableTimer = 0x04;
constexpr uint8_t kConvertOnCounter0 = 0x10;
constexpr uint8_t kCounter0From1MHz = 0x20;
constexpr uint8_t kCounter1From100kHz = 0x40;
constexpr uint8_t kCounter1Alternative = 0x80;

// Each request bit is its enable bit shifted left by four: 0x01, 0x02 and 0x04 become 0x10, 0x20
// and 0x40. The clear bits in command() use the same shift.
constexpr uint8_t kFifoRequest = 0x10;
constexpr uint8_t kExternalRequest = 0x20;
constexpr uint8_t kTimerRequest = 0x40;

constexpr uint8_t kThresholdBits = 0x3F;
constexpr uint8_t kLowNibble = 0x0F;
constexpr unsigned kDAChannelShift = 6;

constexpr uint64_t kFastTicksPerMicrosecond = 10;  // 10 MHz
constexpr uint64_t kSlowTicksPerMicrosecond = 1;   // 1 MHz
constexpr uint64_t kMicrosecondsPer100kHzTick = 10;

constexpr uint8_t kWatchdogTimerLow = 12;
constexpr uint8_t kWatchdogTimerHigh = 13;
constexpr uint8_t kWatchdogControl = 16;

}  // namespace

// The pacer and the ports register themselves on regs_, so regs_ has to stay declared before them
// in the class.
VantModel::VantModel(uint32_t base, uint8_t irq, uint8_t fpgaRevision)
    : regs_("VANT", kSpan), pacer_(regs_, kPacerData, kPacerCommand, RegisterFile::kAnyPage),
      ports_(regs_, {8, 9, 10}, {kDIOConfig}), line_(irq) {
    regs_.define(kCommand, "command / A/D data")
        .readsWord([this] { return fifo_.pop(); })
        .writes([this](uint8_t v) { command(v); });
    regs_.define(kChannels, "channel range").readsStored().writes([this](uint8_t) { channelBusy_.trigger(); });
    // Only the gain code goes to the analog part. The scan bit stays in the stored byte, where
    // command() and conversionPulse() look it up, and is left out of the read: 0x05 written reads
    // back as 0x01 while nothing is busy or overflowed.
    regs_.define(kADControl, "A/D control / status")
        .reads([this] {
            return static_cast<uint8_t>((regs_.stored(kADControl) & kGain) | (fifo_.overflowed() ? kOverflow : 0) |
                                        channelBusy_.at(kChannelBusyBit) | conversionBusy_.at(kConversionBusyBit));
        })
        .writes([this](uint8_t v) { analog_.setSettings({static_cast<uint8_t>(v & kGain), 1, 0}); });
    regs_.define(kIntClock, "interrupt and clock control").readsStored();
    regs_.define(kThreshold, "FIFO threshold").reads([this] {
        return static_cast<uint8_t>(regs_.stored(kThreshold) & kThresholdBits);
    });
    regs_.define(kDALow, "D/A low byte");
    defineFifoCount(regs_, kDALow, fifo_);
    regs_.define(kDAHigh, "D/A channel and high bits / requests")
        .reads([this] { return requests_; })
        .writes([this](uint8_t v) {
            // The low byte has to be written first, since this write joins it to the high bits.
            // With 0x34 stored at offset 6, writing 0x92 here gives channel 2 and code 0x234. Two
            // bits of channel cannot exceed 3, so at() stays in range.
            const int channel = v >> kDAChannelShift;
            const auto code = static_cast<uint16_t>((v & kLowNibble) << 8 | regs_.stored(kDALow));
            da_.at(static_cast<size_t>(channel)) = code;
            daUpdates_.emplace_back(channel, code);
        });
    regs_.define(kPacerCommand, "pacer command / FPGA revision").readsValue(fpgaRevision);
    analog_.setSettings({0, 1, 0});
    line_.onTick([this] { return tick(); });
    // Plugged in last, when the handlers above are in place.
    regs_.plug(base);
}

void VantModel::command(uint8_t value) {
    // Compared as a whole value before the bits are looked at, because 0x06 also carries two clear
    // bits. 0x86 is therefore no reset: it clears requests 0x60 and starts a conversion.
    if (value == kBoardReset) {
        ++boardResets_;
        fifo_.reset();
        requests_ = 0;
        return;
    }
    requests_ &= static_cast<uint8_t>(~((value & kClearBits) << kRequestShift));
    // Emptying comes before converting, so 0x90 leaves just the new samples in the FIFO.
    if (value & kEmptyFifo) fifo_.reset();
    if (value & kConvert) {
        conversionBusy_.trigger();
        convertRange(regs_.stored(kADControl) & kScan);
    }
}

void VantModel::convertRange(bool scan) {
    const uint8_t channels = regs_.stored(kChannels);
    const uint8_t low = channels & kLowNibble;
    const uint8_t high = channels >> 4;
    // The end test sits after the conversion so that the high channel is included. The range may
    // wrap: 0x1E means low 14 and high 1, which converts 14, 15, 0 and 1. Both ends are below 16,
    // so the loop reaches its end; without scan it stops after the low channel.
    for (uint8_t channel = low;; channel = static_cast<uint8_t>((channel + 1) % kInputs)) {
        fifo_.push(analog_.convert(channel));
        if (!scan || channel == high) break;
    }
}

// The request stays latched until a clear bit of offset 0 takes it; a FIFO reset leaves it.
void VantModel::latchThresholdRequest() {
    // A threshold of 0 counts as 1, otherwise an empty FIFO would already raise the request.
    const size_t threshold = std::max<size_t>(regs_.stored(kThreshold) & kThresholdBits, 1);
    if (fifo_.size() >= threshold) requests_ |= kFifoRequest;
}

bool VantModel::conversionPulse() {
    convertRange(regs_.stored(kADControl) & kScan);
    latchThresholdRequest();
    // Tests the latched request, not the moment the threshold was crossed: until the request is
    // cleared, each further pulse answers true again while the enable is on. With the enable off
    // the request is still latched and can be polled at offset 7.
    return (requests_ & kFifoRequest) && (regs_.stored(kIntClock) & kEnableFifo);
}

bool VantModel::tick() {
    std::lock_guard lock(regs_.mutex());
    const uint8_t control = regs_.stored(kIntClock);
    // Bit 4 of offset 4 picks one conversion source, so pulses from the other convert nothing.
    // Timer and external source requests are latched whatever their enables say; the enables
    // decide just the interrupt.
    switch (origin_) {
    case Origin::Counter0:
        return (control & kConvertOnCounter0) && conversionPulse();
    case Origin::ExternalClock:
        return !(control & kConvertOnCounter0) && conversionPulse();
    case Origin::Counter1:
        requests_ |= kTimerRequest;
        return control & kEnableTimer;
    case Origin::ExternalSource:
        requests_ |= kExternalRequest;
        return control & kEnableExternal;
    }
    return false;
}

bool VantModel::deliver(Origin origin, unsigned pulses) {
    {
        // The lock must be released before pace(), because tick() takes it for each pulse. One
        // origin_ serves the whole batch, so batches from different origins must not overlap.
        std::lock_guard lock(regs_.mutex());
        origin_ = origin;
    }
    return line_.pace(pulses);
}

bool VantModel::runFor(uint64_t microseconds) {
    uint64_t pulses0 = 0;
    uint64_t pulses1 = 0;
    {
        std::lock_guard lock(regs_.mutex());
        // The control byte is read once, so a handler that changes the clock source during
        // delivery affects later calls, not the tick counts worked out here.
        const uint8_t control = regs_.stored(kIntClock);
        const uint64_t rate0 = control & kCounter0From1MHz ? kSlowTicksPerMicrosecond : kFastTicksPerMicrosecond;
        pulses0 = pacer_.clock(0, microseconds * rate0);
        uint64_t ticks1 = 0;
        if (!(control & kCounter1Alternative)) {
            if (control & kCounter1From100kHz) {
                // Carries the part of a 10 microsecond tick left over between calls. Two calls of
                // 25 give 2 ticks with 5 left, then 30 / 10 = 3 ticks: 5 in all, where dropping
                // the rest would give 4.
                ticks1 = (counter1Remainder_ + microseconds) / kMicrosecondsPer100kHzTick;
                counter1Remainder_ = (counter1Remainder_ + microseconds) % kMicrosecondsPer100kHzTick;
            } else {
                ticks1 = microseconds * kFastTicksPerMicrosecond;
            }
        }
        // On the alternative input ticks1 is still 0, so passing time does not move counter 1;
        // alternativeClock() does.
        pulses1 = pacer_.clock(1, ticks1);
    }
    kernel::StandIn::instance().clock().advanceMicroseconds(microseconds);
    // Counter 0's pulses are all delivered before counter 1's, not interleaved by time. If the
    // first delivery fails, the second is not tried.
    return deliver(Origin::Counter0, static_cast<unsigned>(pulses0)) &&
           deliver(Origin::Counter1, static_cast<unsigned>(pulses1));
}

bool VantModel::externalClock(unsigned pulses) { return deliver(Origin::ExternalClock, pulses); }

bool VantModel::externalSource(unsigned pulses) { return deliver(Origin::ExternalSource, pulses); }

bool VantModel::alternativeClock(unsigned pulses) {
    uint64_t counted = 0;
    {
        std::lock_guard lock(regs_.mutex());
        // These pulses are divided by counter 1 and not delivered one for one. With bit 7 clear
        // they are not counted at all.
        if (regs_.stored(kIntClock) & kCounter1Alternative) counted = pacer_.clock(1, pulses);
    }
    return deliver(Origin::Counter1, static_cast<unsigned>(counted));
}

void VantModel::setInputVolts(size_t channel, double volts) {
    std::lock_guard lock(regs_.mutex());
    analog_.setVolts(channel, volts);
}

int16_t VantModel::expectedSample(size_t channel) const {
    std::lock_guard lock(regs_.mutex());
    return static_cast<int16_t>(analog_.code(channel));
}

uint16_t VantModel::daOutput(int channel) const {
    std::lock_guard lock(regs_.mutex());
    return da_.at(static_cast<size_t>(channel));
}

std::vector<std::pair<int, uint16_t>> VantModel::daUpdates() const {
    std::lock_guard lock(regs_.mutex());
    return daUpdates_;
}

size_t VantModel::fifoCount() const {
    std::lock_guard lock(regs_.mutex());
    return fifo_.size();
}

unsigned VantModel::boardResets() const {
    std::lock_guard lock(regs_.mutex());
    return boardResets_;
}

void VantModel::overflowFifo() {
    std::lock_guard lock(regs_.mutex());
    // Samples already queued stay ahead of the zeros; the first push refused ends the loop.
    while (fifo_.push(0)) {
    }
    latchThresholdRequest();
}

// --- Watchdog ---------------------------------------------------------------------------

VantWatchdog::VantWatchdog() {
    constexpr uint8_t kStop = 0;
    constexpr uint8_t kArm = 0x10;
    constexpr uint8_t kArmWithOption = 0x30;
    constexpr uint8_t kRun = 1;
    constexpr uint8_t kRunWithOption = 3;
    // A run value counts only after an arm value and uses it up: 0x10, 1 starts the watchdog and
    // counts one retrigger, a second 1 alone does nothing, and 0x10, 1 again counts another.
    // Arming does not stop a running watchdog.
    bank_.onWrite([this](uint8_t index, uint8_t value) {
        if (index != kWatchdogControl) return;
        if (value == kStop) {
            running_ = false;
            armedWith_ = 0;
        } else if (value == kArm || value == kArmWithOption) {
            armedWith_ = value;
        } else if ((value == kRun || value == kRunWithOption) && armedWith_) {
            running_ = true;
            armedWith_ = 0;
            ++retriggers_;
        }
    });
    kernel::StandIn::instance().attach(*this, kPort, regs_.span());
}

// Detaches before the members are destroyed, so the bus no longer refers to them.
VantWatchdog::~VantWatchdog() { kernel::StandIn::instance().detach(*this); }

void VantWatchdog::write(uint32_t offset, uint8_t value) {
    // Done before holdLock_ is taken, so a held writer does not keep others from the registers.
    regs_.write(offset, value);
    std::unique_lock lock(holdLock_);
    // Every write takes a new number, and that is what frees a held writer: one waiting with seen
    // = 7 goes on as soon as another write makes it 8.
    const uint64_t seen = ++writes_;
    holdChanged_.notify_all();
    if (offset != 0 || holdBound_.count() == 0) return;
    // Taking the bound out makes the hold work once; the next index write passes unless a test
    // asks again.
    const auto bound = std::exchange(holdBound_, std::chrono::milliseconds{0});
    holding_ = true;
    holdChanged_.notify_all();
    // The wait gives up holdLock_, which lets the other writer in to raise writes_.
    holdChanged_.wait_for(lock, bound, [&] { return writes_ != seen; });
    holding_ = false;
}

void VantWatchdog::holdAfterNextIndexWrite(std::chrono::milliseconds bound) {
    std::lock_guard lock(holdLock_);
    holdBound_ = bound;
}

// Call it from a thread other than the writer's, which is blocked inside write() while holding_ is
// true.
bool VantWatchdog::waitUntilHeld(std::chrono::milliseconds bound) {
    std::unique_lock lock(holdLock_);
    return holdChanged_.wait_for(lock, bound, [&] { return holding_; });
}

bool VantWatchdog::running() const {
    std::lock_guard lock(regs_.mutex());
    return running_;
}

uint16_t VantWatchdog::timer() const {
    // High byte 0x01 and low byte 0x2C give 0x012C, or 300.
    return static_cast<uint16_t>(bank_.value(kWatchdogTimerHigh) << 8 | bank_.value(kWatchdogTimerLow));
}

unsigned VantWatchdog::retriggers() const {
    std::lock_guard lock(regs_.mutex());
    return retriggers_;
}

}  // namespace vrx::sim
