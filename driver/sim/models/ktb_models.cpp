/*
 * Holds what the boards share: registers, analog inputs, D/A codes, 8254 counters and an interrupt
 * line. Pulses enter through runFor(), pace(), externalClock() or externalTrigger(); deliver()
 * records their origin, the line calls pulse(), and pulse() asks the board's own mode methods
 * whether the pulse counts before it runs work(). The second class adds an EEPROM, trim DACs and
 * reference voltages, and a board built on it must call defineCalibration() to create its
 * calibration interface.
 */
#include "sim/models/ktb_models.h"

#include <mutex>

#include "kernel/stand_in.h"

namespace vrx::sim {

namespace {

constexpr int kCascadeFirst = 2;  // clocked by the board clock
constexpr int kCascadeOutput = 1;
constexpr int kSlowCounter = 0;

}  // namespace

KtbBoardModel::KtbBoardModel(std::string name, uint32_t base, uint8_t irq, unsigned adBits, size_t daChannels,
                             unsigned daBits, size_t inputs)
    : regs_(std::move(name), kSpan), analog_(inputs, adBits), line_(irq), da_(daChannels, DAOutput(daBits)) {
    regs_.plug(base);
    // pulse() calls methods that the board overrides, so no tick may arrive before the derived
    // constructor has finished.
    line_.onTick([this] { return pulse(); });
}

KtbBoardModel::TriggerMode KtbBoardModel::triggerFrom(uint8_t options, uint8_t eachEdgeBit, uint8_t startOnEdgeBit) {
    // With both bits set, the each-edge mode wins.
    if (options & eachEdgeBit) return TriggerMode::EachEdge;
    return options & startOnEdgeBit ? TriggerMode::StartOnEdge : TriggerMode::Free;
}

bool KtbBoardModel::pacerRuns(uint8_t control) {
    constexpr uint8_t kEnableAndPacer = 0x82;
    return (control & kEnableAndPacer) == kEnableAndPacer;
}

bool KtbBoardModel::levelRouted(uint8_t control) const {
    constexpr int kLevelShift = 4;
    constexpr uint8_t kLevelMask = 0x07;
    // Control 0x50 gives level 5, which matches a board on IRQ 5.
    return ((control >> kLevelShift) & kLevelMask) == irq();
}

void KtbBoardModel::defineCounters(uint32_t counter0, uint32_t control, int page) {
    for (int i = 0; i < Counter8254::kCounters; ++i)
        regs_.define(counter0 + i, "8254 counter", page)
            .reads([this, i] { return counters_.readCounter(i); })
            .writes([this, i](uint8_t v) { counters_.writeCounter(i, v); });
    regs_.define(control, "8254 control", page).writes([this](uint8_t v) { counters_.writeControl(v); });
}

void KtbBoardModel::defineDigital(uint32_t offset) {
    regs_.define(offset, "digital input / output").reads([this] { return digitalIn_; });
}

void KtbBoardModel::defineSharedLowByteDA(uint32_t low, uint32_t firstHigh, int channels) {
    regs_.define(low, "D/A low byte").writes([this](uint8_t v) { daLow_ = v; });
    for (int channel = 0; channel < channels; ++channel) {
        auto &reg = regs_.define(firstHigh + channel, "D/A high nibble").writes([this, channel](uint8_t v) {
            // With 0x34 in the low byte, writing 0x12 here latches 0x234. The low byte is shared
            // and kept, so a channel that needs a different one must have it written first.
            latchDA(channel, static_cast<uint16_t>((v & 0x0F) << 8 | daLow_));
        });
        if (channel == 0) reg.reads([this] {
            updateAllDA();
            return RegisterFile::kFloatingBus;
        });
    }
}

uint16_t KtbBoardModel::convert(size_t channel) {
    busy_.trigger();
    return analog_.convert(channel);
}

void KtbBoardModel::setInputVolts(size_t channel, double volts) {
    std::lock_guard lock(regs_.mutex());
    analog_.setVolts(channel, volts);
}

void KtbBoardModel::setDigitalInput(uint8_t value) {
    std::lock_guard lock(regs_.mutex());
    digitalIn_ = value;
}

// Reads offset 3, so it suits boards with their digital port there; Ktb48Model, whose port is at
// 5, has its own version.
uint8_t KtbBoardModel::digitalOutput() const { return regs_.stored(3); }

uint16_t KtbBoardModel::daOutput(int channel) const {
    std::lock_guard lock(regs_.mutex());
    return daOutput_.at(static_cast<size_t>(channel));
}

// Works from the output code, so a code that is latched but not yet updated does not change the
// voltage.
double KtbBoardModel::daVolts(int channel) const {
    std::lock_guard lock(regs_.mutex());
    return da_.at(static_cast<size_t>(channel)).volts(daOutput_.at(static_cast<size_t>(channel)));
}

void KtbBoardModel::setSixteenChannels(bool sixteen) {
    std::lock_guard lock(regs_.mutex());
    sixteen_ = sixteen;
}

bool KtbBoardModel::pulse() {
    std::lock_guard lock(regs_.mutex());
    const TriggerMode mode = triggerMode();
    // An edge does work itself in the each-edge mode alone; otherwise it opens the gate for later
    // clock pulses and asks for no interrupt.
    if (origin_ == Origin::Trigger) {
        if (mode == TriggerMode::EachEdge) return work();
        triggered_ = true;
        return false;
    }
    const ClockInput wanted = origin_ == Origin::ExternalClock ? ClockInput::External : ClockInput::OnBoard;
    if (clockInput() != wanted || mode == TriggerMode::EachEdge) return false;
    // Pulses before the edge are dropped, not queued. The flag is not cleared here, so one edge
    // admits the pulses that follow as well.
    if (mode == TriggerMode::StartOnEdge && !triggered_) return false;
    return work();
}

bool KtbBoardModel::deliver(Origin origin, unsigned pulses) {
    // Must be set before pace(), because pulse() reads it on the ticks that follow.
    origin_ = origin;
    return line_.pace(pulses);
}

bool KtbBoardModel::pace(unsigned pulses) { return deliver(Origin::Pacer, pulses); }

bool KtbBoardModel::externalClock(unsigned pulses) { return deliver(Origin::ExternalClock, pulses); }

bool KtbBoardModel::externalTrigger() { return deliver(Origin::Trigger, 1); }

bool KtbBoardModel::runFor(uint64_t microseconds) {
    uint64_t pulses = 0;
    {
        std::lock_guard lock(regs_.mutex());
        // Counter 2's output is counter 1's clock, hence the nested call: if counter 2 divides
        // 1000 ticks by 10 and counter 1 divides by 20, they give 100 and then 5 pulses.
        const uint64_t cascade =
            counters_.clock(kCascadeOutput, counters_.clock(kCascadeFirst, microseconds * kBoardClockPerMicrosecond));
        constexpr uint64_t kMicrosecondsPerSecond = 1'000'000;
        // Counts in millionths of a tick so that a slow clock loses nothing: at 10 kHz, two calls
        // of 150 µs give 1 and 2 ticks, with 500,000 carried between them.
        const uint64_t elapsed = counter0Remainder_ + microseconds * counter0Hz();
        counter0Remainder_ = elapsed % kMicrosecondsPerSecond;
        const uint64_t slow = counters_.clock(kSlowCounter, elapsed / kMicrosecondsPerSecond);
        pulses = pacerCounter() == PacerCounter::Counter0 ? slow : cascade;
    }
    // The lock has ended by here, because pulse() takes the mutex itself for the pulses delivered
    // next.
    kernel::StandIn::instance().clock().advanceMicroseconds(microseconds);
    return pace(static_cast<unsigned>(pulses));
}

// --- Calibrating boards -----------------------------------------------------------------

namespace {

// The byte the boards' EEPROM controller wants before each access, as their
// programming notes give it.
constexpr uint8_t kEepromAccessKey = 0x5A;
constexpr size_t kLoopChannel = 6;

}  // namespace

KtbCalibratingModel::KtbCalibratingModel(std::string name, uint32_t base, uint8_t irq, unsigned adBits,
                                         size_t daChannels, uint8_t fpgaRevision)
    : KtbBoardModel(std::move(name), base, irq, adBits, daChannels, 12),
      eeprom_(kEepromSize, kEepromAccessKey, 100),
      references_(kInputs, 0.0),
      daChannels_(daChannels),
      fpgaRevision_(fpgaRevision) {
    analog_.setReferences(references_);
}

void KtbCalibratingModel::defineCalibration(uint32_t data, uint32_t address, uint32_t command, uint32_t key, int page) {
    calibration_ = std::make_unique<CalibrationInterface>(
        regs_, CalibrationInterface::Registers{data, address, command, key, page}, CalibrationInterface::Protocol::Newer,
        eeprom_, trims_, analog_, fpgaRevision_);
}

bool KtbCalibratingModel::selectInput(uint8_t channel) {
    // The index is not checked, so kLoopChannel + daChannels_ must not exceed kInputs, the size of
    // references_.
    for (size_t c = 0; c < daChannels_; ++c) references_[kLoopChannel + c] = daVolts(static_cast<int>(c));
    analog_.setReferences(references_);
    analog_.selectReference(channel);
    return settling_.active();
}

bool KtbCalibratingModel::calMux() const {
    std::lock_guard lock(regs_.mutex());
    return analog_.calMux();
}

void KtbCalibratingModel::setReferences(const std::vector<double> &volts) {
    std::lock_guard lock(regs_.mutex());
    // A shorter list leaves the remaining references as they were.
    for (size_t i = 0; i < kReferences && i < volts.size(); ++i) references_[i] = volts[i];
    analog_.setReferences(references_);
}

void KtbCalibratingModel::overflowFifo() {
    std::lock_guard lock(regs_.mutex());
    while (fifo_.push(0)) {
    }
}

}  // namespace vrx::sim
