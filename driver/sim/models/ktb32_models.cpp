/*
 * Simulates one board behind a register file: the constructor attaches handlers to the offsets,
 * and driver accesses then act on the FIFO, D/A latches, timed busy bits and pending flags. A
 * conversion starts from a write to the data register or from a pacer pulse, which reaches work()
 * through the base class; both run startConversion(), which pushes words into the FIFO for later
 * word reads. The mode queries near the end decode offsets 9 and 10 to tell the base class which
 * pulses count. The handlers capture this, so a model must stay at one address.
 */
#include "sim/models/ktb32_models.h"

#include <mutex>

#include "kernel/stand_in.h"

namespace vrx::sim {

namespace {

// Offsets and bits, from the board's register table.
constexpr uint32_t kData = 0;
constexpr uint32_t kAuxiliary = 1;
constexpr uint32_t kLowChannel = 2;
constexpr uint32_t kHighChannel = 3;
constexpr uint32_t kDALow = 4;  // reads the status
constexpr uint32_t kDAHigh = 5;
constexpr uint32_t kFifoThreshold = 6;
constexpr uint32_t kFifoControl = 7;
constexpr uint32_t kPage = 8;
constexpr uint32_t kIntControl = 9;
constexpr uint32_t kOptions = 10;
constexpr uint32_t kAnalog = 11;
constexpr uint32_t kPaged = 12;  // 12 to 15
constexpr uint32_t kCounterControl = 15;

constexpr int kCounterPage = 0;
constexpr int kDigitalPage = 1;
constexpr int kCalibrationPage = 3;
constexpr uint8_t kPageBits = 0x03;
constexpr uint8_t kClearRequests = 0x08;

constexpr uint8_t kStartConversion = 0xFF;

// Status at 4
constexpr uint8_t kDABusyBit = 7;
constexpr uint8_t kKeyCheckBit = 6;
// Status at 8
constexpr uint8_t kADBusyBit = 7;
constexpr uint8_t kChannelJumpers = 0x60;

// 7: FIFO control
constexpr uint8_t kFifoReset = 0x02;
constexpr uint8_t kScanEnable = 0x04;
constexpr uint8_t kFifoEnable = 0x08;
// The reset bit is left out, so a read of offset 7 does not show it after a reset was written.
constexpr uint8_t kFifoReadBack = kScanEnable | kFifoEnable;
constexpr uint8_t kOverflowBit = 4;

// 9: interrupt control
constexpr uint8_t kADEnable = 0x82;
constexpr uint8_t kTimerEnable = 0x20;
constexpr uint8_t kInputEnable = 0x40;
constexpr uint8_t kExternalClock = 0x01;
constexpr uint8_t kADPendingBit = 7;
constexpr uint8_t kTimerPendingBit = 5;

// 10: clock and trigger options
constexpr uint8_t kADTrigger = 0x01;
constexpr uint8_t kCounter0Paces = 0x02;
constexpr uint8_t kDATrigger = 0x04;
constexpr uint8_t kSlowCounter0 = 0x40;
constexpr uint64_t kSlowCounter0Hz = 10'000;
constexpr uint64_t kBoardClockHz = 10'000'000;

// 11: A/D configuration
constexpr uint8_t kSettlingBit = 7;
constexpr uint8_t kLowNibble = 0x0F;
constexpr uint8_t kIntervalShift = 4;
constexpr uint8_t kIntervalMask = 0x03;
constexpr uint64_t kScanIntervalMicroseconds[] = {3, 10, 20, 40};

constexpr uint8_t kDACodeHigh = 0x0F;
constexpr uint8_t kDAChannelShift = 6;

constexpr AnalogCoding kCoding{};  // gain bits 0-1, bit 2 unipolar, bit 3 10 V
constexpr uint16_t kUnipolarToSigned = 0x8000;
constexpr unsigned kADBits = 16;
constexpr unsigned kDABits = 12;
constexpr uint8_t kHighByteShift = 8;

// The byte the board's EEPROM controller wants before each access, as its
// programming notes give it.
constexpr uint8_t kEepromAccessKey = 0x5A;
constexpr uint64_t kEepromBusyMicroseconds = 100;
constexpr uint64_t kKeyCheckMicroseconds = 20;

}  // namespace

// regs_ belongs to the base class and is therefore constructed before pageRegister_ and ports_,
// which take it here.
Ktb32Model::Ktb32Model(uint32_t base, uint8_t irq, uint8_t fpgaRevision)
    : KtbBoardModel("KTB32", base, irq, kADBits, kDAChannels, kDABits, kChannels),
      pageRegister_(regs_, kPage, kPageBits),
      eeprom_(kEepromSize, kEepromAccessKey, kEepromBusyMicroseconds),
      ports_(regs_, kPaged, kDigitalPage),
      references_(kChannels, 0.0) {
    const bool newer = fpgaRevision >= kFirstNewerRevision;
    if (newer) eeprom_.checkKeyFor(kKeyCheckMicroseconds);
    calibration_ = std::make_unique<CalibrationInterface>(
        regs_, CalibrationInterface::Registers{kPaged, kPaged + 1, kPaged + 2, kPaged + 3, kCalibrationPage},
        newer ? CalibrationInterface::Protocol::Newer : CalibrationInterface::Protocol::Older, eeprom_, trims_, analog_,
        fpgaRevision);
    analog_.setReferences(references_);

    // A word read pops the FIFO, while the byte reads here and at offset 1 return halves of the
    // word read last and pop nothing.
    regs_.define(kData, "A/D data / start")
        .readsWord([this] { return fifo_.pop(); })
        .reads([this] { return static_cast<uint8_t>(fifo_.lastRead()); })
        .writes([this](uint8_t v) {
            if (v == kStartConversion) startConversion();
        });
    regs_.define(kAuxiliary, "auxiliary output / A/D high byte")
        .reads([this] { return static_cast<uint8_t>(fifo_.lastRead() >> kHighByteShift); })
        .writes([this](uint8_t v) { auxiliary_.latch(v); });
    regs_.define(kLowChannel, "low channel").writes([this](uint8_t v) {
        current_ = v;
        settling_.trigger();
    });
    regs_.define(kHighChannel, "high channel").writes([this](uint8_t) { settling_.trigger(); });
    regs_.define(kDALow, "D/A low byte / status")
        .reads([this] {
            const uint8_t interface = calibration_->protocol() == CalibrationInterface::Protocol::Newer
                                          ? eeprom_.keyCheckBit().at(kKeyCheckBit)
                                          : calibration_->statusBits();
            return static_cast<uint8_t>(daBusy_.at(kDABusyBit) | interface | auxiliary_.inputBits());
        })
        .writes([this](uint8_t v) { daLow_ = v; });
    regs_.define(kDAHigh, "D/A high bits and channel / update")
        .reads([this] {
            // Reading is the update strobe and carries no data. A read during the busy time is
            // counted but still updates the outputs.
            if (daBusy_.value()) ++daUpdatesWhileBusy_;
            updateAllDA();
            return RegisterFile::kFloatingBus;
        })
        .writes([this](uint8_t v) {
            // With 0x21 written to offset 4, writing 0xC3 here latches code 0x321 for channel 3.
            // The low byte must come first, because this write joins it with the high bits at
            // once.
            latchDA(v >> kDAChannelShift, static_cast<uint16_t>((v & kDACodeHigh) << kHighByteShift | daLow_));
            daBusy_.trigger();
        });
    defineHalfDepthThreshold(regs_, fifo_, kFifoThreshold);
    regs_.define(kFifoControl, "FIFO control")
        .reads([this] {
            return static_cast<uint8_t>((regs_.stored(kFifoControl) & kFifoReadBack) |
                                        (fifo_.overflowed() ? 1u << kOverflowBit : 0u));
        })
        .writes([this](uint8_t v) {
            if (v & kFifoReset) fifo_.reset();
        });
    pageRegister_.reg()
        .reads([this] { return static_cast<uint8_t>(busy_.at(kADBusyBit) | channelConfiguration_); })
        .writes([this](uint8_t v) {
            // One bit clears both requests; they cannot be acknowledged separately through this
            // register.
            if (v & kClearRequests) adPending_ = daPending_ = false;
        });
    // Reads show the pending requests, not the enables written; control() takes those from the
    // stored byte.
    regs_.define(kIntControl, "interrupt control / pending").reads([this] {
        return static_cast<uint8_t>((adPending_ ? 1u << kADPendingBit : 0u) |
                                    (daPending_ ? 1u << kTimerPendingBit : 0u));
    });
    regs_.define(kOptions, "clock and trigger options").readsStored().writes([this](uint8_t) { rearmTrigger(); });
    regs_.define(kAnalog, "A/D configuration")
        .reads([this] {
            return static_cast<uint8_t>(settling_.at(kSettlingBit) | (regs_.stored(kAnalog) & kLowNibble));
        })
        .writes([this](uint8_t v) {
            analog_.setSettings(kCoding.decode(v));
            settling_.trigger();
        });
    defineCounters(kPaged, kCounterControl, kCounterPage);
}

bool Ktb32Model::calMux() const {
    std::lock_guard lock(regs_.mutex());
    return analog_.calMux();
}

void Ktb32Model::setChannelConfiguration(uint8_t bits) {
    std::lock_guard lock(regs_.mutex());
    channelConfiguration_ = bits & kChannelJumpers;
}

void Ktb32Model::setReferences(const std::vector<double> &volts) {
    std::lock_guard lock(regs_.mutex());
    // Missing entries keep their earlier voltage and extra ones are ignored. Slot 7 is out of
    // reach because selectInput() fills it from D/A output 0.
    for (size_t i = 0; i < kReferences && i < volts.size(); ++i) references_[i] = volts[i];
    analog_.setReferences(references_);
}

void Ktb32Model::setAuxiliaryInputs(uint8_t lines) {
    std::lock_guard lock(regs_.mutex());
    auxiliary_.setInputs(lines);
}

uint8_t Ktb32Model::auxiliaryOutput() const {
    std::lock_guard lock(regs_.mutex());
    return auxiliary_.output();
}

size_t Ktb32Model::auxiliaryWrites() const {
    std::lock_guard lock(regs_.mutex());
    return auxiliary_.writes();
}

void Ktb32Model::overflowFifo() {
    std::lock_guard lock(regs_.mutex());
    while (fifo_.push(0)) {
    }
}

uint64_t Ktb32Model::conversions() const {
    std::lock_guard lock(regs_.mutex());
    return conversions_;
}

size_t Ktb32Model::daUpdatesWhileBusy() const {
    std::lock_guard lock(regs_.mutex());
    return daUpdatesWhileBusy_;
}

// Returns true when the input is disabled, since no interrupt was raised that could be missed. The
// mutex is released before the wait so that code handling the interrupt can take it.
bool Ktb32Model::interruptInput() {
    bool enabled = false;
    {
        std::lock_guard lock(regs_.mutex());
        enabled = control() & kInputEnable;
    }
    if (!enabled) return true;
    line().raise();
    return line().waitUntilHandled();
}

// Refreshes the loopback voltage before each conversion, so that channel 7 follows the current D/A
// output. daVolts() locks regs_.mutex() while pulse() may already hold it, so that mutex must let
// one thread lock it twice. The result is true while the input is still settling.
bool Ktb32Model::selectInput(uint8_t channel) {
    references_[kDALoopChannel] = daVolts(0);
    analog_.setReferences(references_);
    analog_.selectReference(channel);
    return settling_.active();
}

void Ktb32Model::convertOne(uint8_t channel) {
    const bool unsettled = selectInput(channel);
    const uint16_t word = convert(channel);
    // Flipping the top bit turns offset binary into two's complement: 0x0000 becomes 0x8000,
    // 0x8000 becomes 0x0000 and 0xFFFF becomes 0x7FFF.
    const uint16_t signedWord = analog_.settings().polarity ? static_cast<uint16_t>(word ^ kUnipolarToSigned) : word;
    // An unsettled input still goes through convert() and is counted; just the word is replaced,
    // whatever the polarity.
    fifo_.push(unsettled ? kUnsettledWord : signedWord);
    ++conversions_;
}

void Ktb32Model::startConversion() {
    const uint8_t low = regs_.stored(kLowChannel) % kChannels;
    const uint8_t high = regs_.stored(kHighChannel) % kChannels;
    if (!(regs_.stored(kFifoControl) & kScanEnable)) {
        const uint8_t channel = current_ % kChannels;
        convertOne(channel);
        // With low 2 and high 4 the counter runs 2, 3, 4, 2. A counter outside the range steps up,
        // wrapping from 31 to 0, until it meets high.
        current_ = channel == high ? low : static_cast<uint8_t>((channel + 1) % kChannels);
        return;
    }
    uint64_t count = 0;
    // The test follows the conversion so that low equal to high gives one conversion. Low 30 and
    // high 1 scan 30, 31, 0 and 1. A scan neither uses nor moves current_.
    for (uint8_t channel = low;; channel = (channel + 1) % kChannels) {
        convertOne(channel);
        ++count;
        if (channel == high) break;
    }
    const uint8_t interval = (regs_.stored(kAnalog) >> kIntervalShift) & kIntervalMask;
    // Channels 0 to 3 with interval code 1 give 4 * 10 = 40 µs. This comes after the loop because
    // each convert() triggers busy_ as well.
    busy_.trigger(count * kScanIntervalMicroseconds[interval]);
}

bool Ktb32Model::adPaced() const { return (control() & kADEnable) == kADEnable; }

KtbBoardModel::ClockInput Ktb32Model::clockInput() const {
    return control() & kExternalClock ? ClockInput::External : ClockInput::OnBoard;
}

KtbBoardModel::TriggerMode Ktb32Model::triggerMode() const {
    const uint8_t trigger = adPaced() ? kADTrigger : kDATrigger;
    return options() & trigger ? TriggerMode::StartOnEdge : TriggerMode::Free;
}

// Counter 0 can pace D/A and timer work but not the A/D, which stays on the cascade whatever bit 1
// says.
KtbBoardModel::PacerCounter Ktb32Model::pacerCounter() const {
    return !adPaced() && (options() & kCounter0Paces) ? PacerCounter::Counter0 : PacerCounter::Cascade;
}

uint64_t Ktb32Model::counter0Hz() const { return options() & kSlowCounter0 ? kSlowCounter0Hz : kBoardClockHz; }

// Runs for a pulse that pulse() accepted, with the mutex held, and returns true when it should
// raise an interrupt. A paced A/D hides the timer branch, so with both enabled no timer request is
// made.
bool Ktb32Model::work() {
    if (adPaced()) {
        startConversion();
        // With the FIFO interrupt on, pulses below the threshold convert without a request; with
        // it off, each pulse makes one, even after a whole scan.
        if ((regs_.stored(kFifoControl) & kFifoEnable) && !fifo_.atThreshold()) return false;
        adPending_ = true;
        return true;
    }
    if (control() & kTimerEnable) {
        daPending_ = true;
        return true;
    }
    return false;
}

}  // namespace vrx::sim
