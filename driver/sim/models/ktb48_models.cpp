/*
 * Models a board whose pacer pair and calibration interface share offsets 12 to 15, the page bit
 * of offset 10 choosing between them. Conversions come from a write to offset 8 or from a pulse
 * handled by work(); both go through convertRange() into the FIFO. runFor() clocks the pacer
 * counters and hands the resulting pulses to the base class, which calls back into work().
 * Interrupt enables and requests live in two fields of their own, because a write to offset 11 can
 * mean an acknowledgement or new enables.
 */
#include "sim/models/ktb48_models.h"

#include <mutex>

#include "kernel/stand_in.h"

namespace vrx::sim {

namespace {

// Offsets and bits, from the board's register table.
constexpr uint32_t kData = 0;
constexpr uint32_t kDAHigh = 1;
// A register offset here, not a channel count; convertRange() wraps at kInputs.
constexpr uint32_t kChannels = 2;
constexpr uint32_t kRelays = 3;
constexpr uint32_t kDigitalConfig = 4;
constexpr uint32_t kDigital = 5;
constexpr uint32_t kOptoEdges = 6;
constexpr uint32_t kOptoInputs = 7;
constexpr uint32_t kStartAndPolarity = 8;
constexpr uint32_t kStatus = 9;
constexpr uint32_t kControl = 10;
constexpr uint32_t kInterrupts = 11;
constexpr uint32_t kPacerData = 12;
constexpr uint32_t kPacerCommand = 15;
constexpr uint32_t kCalData = 12;
constexpr uint32_t kCalAddress = 13;
constexpr uint32_t kCalCommand = 14;
constexpr uint32_t kCalKey = 15;

constexpr uint8_t kPolarityShift = 4;
constexpr uint8_t kConvert = 0x01;
constexpr uint8_t kFifoReset = 0x02;

constexpr uint8_t kADBusyBit = 7;
constexpr uint8_t kDABusyBit = 6;
constexpr uint8_t kCounter0Slow = 0x08;
constexpr uint8_t kCounter1Slow = 0x10;
constexpr uint8_t kControlBits = 0x07;
constexpr uint8_t kExternalClock = 0x01;
constexpr uint8_t kADRuns = 0x02;

constexpr uint8_t kScan = 0x01;
constexpr uint8_t kFifoOn = 0x02;
constexpr uint8_t kDepth256 = 0x04;
constexpr uint8_t kPage = 0x08;
constexpr uint8_t kControlReadBack = 0x0F;
constexpr uint8_t kOverflow = 0x80;

constexpr uint8_t kEnables = 0x0F;
constexpr uint8_t kRequests = 0xF0;
constexpr uint8_t kADEnable = 0x01;
constexpr uint8_t kDAEnable = 0x08;
constexpr uint8_t kADRequest = 0x10;
constexpr uint8_t kDARequest = 0x80;

constexpr unsigned kADBits = 16;
constexpr size_t kLoopedDAChannels = 1;  // D/A output 0 reaches the calibration multiplexer
constexpr uint16_t kUnipolarToTwosComplement = 0x8000;
constexpr size_t kSmallDepth = 256;
constexpr size_t kLargeDepth = 1024;
constexpr uint8_t kLowNibble = 0x0F;
constexpr uint64_t kFastTicksPerMicrosecond = 10;   // 10 MHz
constexpr uint64_t kCounter0SlowTicksPerMicrosecond = 1;  // 1 MHz
// Held as microseconds per tick because the rate is a tenth of a tick per microsecond, which an
// integer cannot express.
constexpr uint64_t kCounter1SlowMicrosecondsPerTick = 10;  // 100 kHz

}  // namespace

Ktb48Model::Ktb48Model(uint32_t base, uint8_t irq, uint8_t fpgaRevision)
    : KtbCalibratingModel("KTB48", base, irq, kADBits, kLoopedDAChannels, fpgaRevision),
      pacer_(regs_, kPacerData, kPacerCommand, 0),
      relays_(regs_, kRelays, kRelays),
      optos_(regs_, kOptoInputs, kOptoEdges, kStartAndPolarity, kPolarityShift, kOptos) {
    // This is the depth control10() picks while kDepth256 is clear, so a first write without that
    // bit keeps the FIFO and its samples.
    fifo_ = Fifo(kLargeDepth, kLargeDepth);
    daConverter(0).setRange(kDAFullScale, true);
    regs_.selectPageWith([this] { return regs_.stored(kControl) & kPage ? 1 : 0; });
    regs_.define(kData, "A/D data").readsWord([this] { return fifo_.pop(); });
    // The eight codes live in this class's own da_, which hides the base class's member of that
    // name. Output 0 is also copied to the base class's converter, where daVolts(0) finds it for
    // the calibration loopback; the other channels just start the busy time.
    defineTransferRegisterDa(regs_, da_, kData, kDAHigh, kOptoInputs, [this](size_t channel) {
        daBusy_.trigger();
        if (channel != 0) return;
        latchDA(0, da_.output(0));
        updateDA(0);
    });
    regs_.define(kChannels, "channel register").readsStored().writes([this](uint8_t) { busy_.trigger(); });
    regs_.define(kDigitalConfig, "digital I/O configuration");
    defineDigital(kDigital);
    regs_.define(kStartAndPolarity, "start / FIFO reset").writes([this](uint8_t v) {
        // The reset comes before the conversion, so a write of 3 empties the FIFO and leaves the
        // new result in it.
        if (v & kFifoReset) fifo_.reset();
        if (v & kConvert) convertRange(regs_.stored(kControl) & kScan);
    });
    regs_.define(kStatus, "status and control").reads([this] {
        return static_cast<uint8_t>(busy_.at(kADBusyBit) | daBusy_.at(kDABusyBit) | (slow0_ ? kCounter0Slow : 0) |
                                    (slow1_ ? kCounter1Slow : 0) | (regs_.stored(kStatus) & kControlBits));
    });
    regs_.define(kControl, "scan, FIFO and page")
        .reads([this] {
            return static_cast<uint8_t>((regs_.stored(kControl) & kControlReadBack) |
                                        (fifo_.overflowed() ? kOverflow : 0));
        })
        .writes([this](uint8_t v) { control10(v); });
    regs_.define(kInterrupts, "interrupt enables and requests")
        .reads([this] { return static_cast<uint8_t>(enables_ | requests_); })
        .writes([this](uint8_t v) { interrupts(v); });
    defineCalibration(kCalData, kCalAddress, kCalCommand, kCalKey, 1);
    setMode(8);
}

void Ktb48Model::control10(uint8_t value) {
    const size_t depth = value & kDepth256 ? kSmallDepth : kLargeDepth;
    // A new Fifo starts without the old samples, so it is built on a change of depth alone; a
    // write that just turns the page must not lose data.
    if (depth != fifo_.depth()) fifo_ = Fifo(depth, depth);
}

// With enables 0x01 and request 0x10 pending, writing 0x10 clears the request and keeps the
// enables, writing 0x18 clears it and sets the enables to 0x08, and writing 0 disables everything
// but acknowledges nothing.
void Ktb48Model::interrupts(uint8_t value) {
    requests_ &= static_cast<uint8_t>(~(value & kRequests));
    const bool acknowledgeOnly = (value & kEnables) == 0 && (value & kRequests) != 0;
    if (!acknowledgeOnly) enables_ = value & kEnables;
}

void Ktb48Model::showInterruptBits(uint8_t bits) {
    std::lock_guard lock(regs_.mutex());
    requests_ = bits & kRequests;
    enables_ = bits & kEnables;
}

// Mode 13 is binary 1101: gain code 1, polarity 1, range 1. unipolar_ is kept separately so that
// convertRange() can choose the word format.
void Ktb48Model::setMode(uint8_t mode) {
    std::lock_guard lock(regs_.mutex());
    AnalogSettings settings;
    settings.gainCode = mode & 3;
    settings.polarity = mode >> 2 & 1;
    settings.range = mode >> 3 & 1;
    analog_.setSettings(settings);
    unipolar_ = settings.polarity != 0;
}

void Ktb48Model::setSlowClocks(bool counter0, bool counter1) {
    std::lock_guard lock(regs_.mutex());
    slow0_ = counter0;
    slow1_ = counter1;
}

uint16_t Ktb48Model::daOutput(int channel) const {
    std::lock_guard lock(regs_.mutex());
    return da_.output(static_cast<size_t>(channel));
}

uint8_t Ktb48Model::digitalOutput() const { return regs_.stored(kDigital); }

size_t Ktb48Model::fifoDepth() const {
    std::lock_guard lock(regs_.mutex());
    return fifo_.depth();
}

uint8_t Ktb48Model::interruptEnables() const {
    std::lock_guard lock(regs_.mutex());
    return enables_;
}

void Ktb48Model::convertRange(bool scan) {
    const uint8_t channels = regs_.stored(kChannels);
    const uint8_t low = channels & kLowNibble;
    const uint8_t high = channels >> 4;
    // A channel register of 0x41 scans 1, 2, 3 and 4. Each call starts again at the low channel,
    // and without scanning it stops after that one.
    for (uint8_t channel = low;; channel = (channel + 1) % kInputs) {
        selectInput(channel);
        const uint16_t word = convert(channel);
        fifo_.push(unipolar_ ? static_cast<uint16_t>(word ^ kUnipolarToTwosComplement) : word);
        if (!scan || channel == high) break;
    }
}

KtbBoardModel::ClockInput Ktb48Model::clockInput() const {
    return regs_.stored(kStatus) & kExternalClock ? ClockInput::External : ClockInput::OnBoard;
}

KtbBoardModel::TriggerMode Ktb48Model::triggerMode() const { return TriggerMode::Free; }

// The A/D enable is tested first, and runFor() picks its counter by the same test; with both
// enables set, no D/A request is made.
bool Ktb48Model::work() {
    if (enables_ & kADEnable) {
        if (!(regs_.stored(kStatus) & kADRuns)) return false;
        const uint8_t control = regs_.stored(kControl);
        convertRange(control & kScan);
        if ((control & kFifoOn) && !fifo_.atThreshold()) return false;
        requests_ |= kADRequest;
        return true;
    }
    if (enables_ & kDAEnable) {
        requests_ |= kDARequest;
        return true;
    }
    return false;
}

bool Ktb48Model::runFor(uint64_t microseconds) {
    uint64_t pulses = 0;
    {
        std::lock_guard lock(regs_.mutex());
        const uint64_t ticks0 = microseconds * (slow0_ ? kCounter0SlowTicksPerMicrosecond : kFastTicksPerMicrosecond);
        uint64_t ticks1 = microseconds * kFastTicksPerMicrosecond;
        if (slow1_) {
            // The remainder carries partial ticks between calls: two calls of 15 µs give 1 and 2
            // ticks, 3 in all, where dropping it would give 2.
            ticks1 = (counter1Remainder_ + microseconds) / kCounter1SlowMicrosecondsPerTick;
            counter1Remainder_ = (counter1Remainder_ + microseconds) % kCounter1SlowMicrosecondsPerTick;
        }
        // Both counters advance although one of them paces, so the other keeps its place in its
        // count.
        const uint64_t counter0 = pacer_.clock(0, ticks0);
        const uint64_t counter1 = pacer_.clock(1, ticks1);
        pulses = enables_ & kADEnable ? counter0 : counter1;
    }
    kernel::StandIn::instance().clock().advanceMicroseconds(microseconds);
    return pace(static_cast<unsigned>(pulses));
}

}  // namespace vrx::sim
