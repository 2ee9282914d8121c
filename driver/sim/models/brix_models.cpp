/*
 * Simulates a data acquisition board through handlers on its registers, with input scans, D/A
 * outputs, counters and PWM. A convert command or a pacer tick runs start(), which converts one
 * channel or a scan into the FIFO that the data register empties. runFor() turns simulated time
 * into counter pulses and externalPulses() supplies them directly; both set the pulse origin
 * before pacing the line, since tick() decides by it. Pending flags stay set until the command
 * register acknowledges them. The public setters, queries and tick() take the register file's
 * mutex.
 */
#include "sim/models/brix_models.h"

#include <mutex>

#include "kernel/stand_in.h"

namespace vrx::sim {

namespace {

// Offsets and bits, from the board's register table.
constexpr uint32_t kInputConfig = 1;
constexpr uint32_t kLowChannel = 2;
constexpr uint32_t kHighChannel = 3;
constexpr uint32_t kGainStatus = 4;
constexpr uint32_t kDAChannel = 5;
constexpr uint32_t kDALow = 6;
constexpr uint32_t kDAHigh = 7;
constexpr uint32_t kClockControl = 12;
constexpr uint32_t kIntControl = 13;
constexpr uint32_t kIntStatus = 14;
constexpr uint32_t kCommand = 15;
constexpr uint32_t kCounterData = 24;
constexpr uint32_t kCounterCommand = 27;
constexpr uint32_t kRevisionLow = 28;
constexpr uint32_t kRevisionHigh = 29;
constexpr int kRevisionPage = 2;

constexpr uint8_t kUnipolar = 0x01;
constexpr uint8_t kLoopback = 0x02;
constexpr uint8_t kDABipolar = 0x04;
constexpr uint8_t kGainMask = 0x03;

constexpr uint8_t kDABusyBit = 5;
constexpr uint8_t kInputBusyBit = 6;
constexpr uint8_t kADBusyBit = 7;

constexpr uint8_t kCounter0Fast = 0x01;
constexpr uint8_t kCounter1Fast = 0x02;

// Both bits must be set for the A/D to interrupt; adInterrupts() therefore compares with the whole
// mask.
constexpr uint8_t kADIntEnable = 0x11;  // bits 0 and 4 together
constexpr uint8_t kScanMode = 0x04;
constexpr uint8_t kFifoMode = 0x08;
constexpr uint8_t kExternalSource = 0x20;
constexpr uint8_t kTimerSource = 0x40;
constexpr uint8_t kOverflowShown = 0x10;

constexpr uint8_t kFifoThresholdBit = 0x04;
constexpr uint8_t kSampleReadyBit = 0x10;
constexpr uint8_t kTimerTickBit = 0x40;

constexpr uint8_t kConvert = 0x01;
constexpr uint8_t kAckAD = 0x02;
constexpr uint8_t kAckTimer = 0x08;
constexpr uint8_t kResetFifo = 0x20;

constexpr uint8_t kPwmStart = 0x81;
constexpr uint8_t kPwmLoadClear = 0x9E;  // a PWM load has these bits clear
constexpr uint8_t kPwmSlowBase = 0x18;
constexpr uint8_t kPwmOption = 0x04;
constexpr int kPwmCircuitShift = 5;
constexpr uint8_t kPwmCircuitMask = 0x03;

constexpr uint16_t kUnipolarToSigned = 0x8000;
// A fast clock makes 10 ticks per microsecond and a slow one a tick every 10 microseconds, a ratio
// of 100.
constexpr uint64_t kFastTicksPerMicrosecond = 10;
constexpr uint64_t kMicrosecondsPerSlowTick = 10;

}  // namespace

BrixModel::BrixModel(uint32_t base, uint8_t irq, uint16_t fpgaRevision)
    : line_(irq), da_(kDAChannels, DAOutput(12)), references_(kInputs, 0.0) {
    page_.reg().readsWord([this] { return fifo_.pop(); });
    // Gain and polarity live in different registers. Each of the two write handlers joins its new
    // value with the other register's stored one, so they can be written in either order.
    regs_.define(kInputConfig, "input configuration").writes([this](uint8_t v) {
        analog_.setSettings({static_cast<uint8_t>(regs_.stored(kGainStatus) & kGainMask), 1,
                             static_cast<uint8_t>(v & kUnipolar)});
        inputBusy_.trigger();
    });
    regs_.define(kLowChannel, "low channel").writes([this](uint8_t v) {
        inputBusy_.trigger();
        // The busy bit sticks only when this channel number is written here, so a test can hang
        // the board at a chosen step.
        if (v == hangChannel_) inputBusy_.stick(true);
    });
    regs_.define(kHighChannel, "high channel").writes([this](uint8_t) { inputBusy_.trigger(); });
    regs_.define(kGainStatus, "gain / status")
        .reads([this] {
            return static_cast<uint8_t>(daBusy_.at(kDABusyBit) | inputBusy_.at(kInputBusyBit) | adBusy_.at(kADBusyBit));
        })
        .writes([this](uint8_t v) {
            analog_.setSettings({static_cast<uint8_t>(v & kGainMask), 1,
                                 static_cast<uint8_t>(regs_.stored(kInputConfig) & kUnipolar)});
            inputBusy_.trigger();
        });
    regs_.define(kDAChannel, "D/A channel").writes([this](uint8_t v) {
        // Must come before setDA(), which starts the busy time itself; the other way round, each
        // channel write would count as one made while busy.
        noteDAWrite();
        setDA(v);
    });
    regs_.define(kDALow, "D/A low byte").writes([this](uint8_t) { noteDAWrite(); });
    regs_.define(kDAHigh, "D/A high bits").writes([this](uint8_t) { noteDAWrite(); });
    regs_.define(kClockControl, "clock control").readsStored();
    regs_.define(kIntControl, "interrupt control").reads([this] { return interruptControl(); });
    regs_.define(kIntStatus, "interrupt status").reads([this] { return status(); });
    regs_.define(kCommand, "command").writes([this](uint8_t v) { command(v); });
    for (unsigned i = 0; i < data_.size(); ++i)
        regs_.define(kCounterData + i, "counter data")
            .reads([this, i] { return pacer_.readData(i); })
            .writes([this, i](uint8_t v) {
                // The byte goes to two places: data_ stages it for a PWM load, and the pacer takes
                // it as counter data.
                data_[i] = v;
                pacer_.writeData(i, v);
            });
    regs_.define(kCounterCommand, "counter and PWM command").writes([this](uint8_t v) { counterCommand(v); });
    // The 16-bit revision is split over two registers: 0x1234 reads as 0x34 here and 0x12 at the
    // next offset.
    regs_.define(kRevisionLow, "FPGA revision low", kRevisionPage).readsValue(static_cast<uint8_t>(fpgaRevision));
    regs_.define(kRevisionHigh, "FPGA revision high", kRevisionPage)
        .readsValue(static_cast<uint8_t>(fpgaRevision >> 8));
    analog_.setSettings({0, 1, 0});
    analog_.setReferences(references_);
    regs_.plug(base);
    line_.onTick([this] { return tick(); });
}

uint8_t BrixModel::interruptControl() const {
    const uint8_t stored = regs_.stored(kIntControl);
    // Bit 4 means different things by direction. Written, it is half of the A/D interrupt enable;
    // read, it shows FIFO overflow. A stored 0x11 thus reads back as 0x01 while nothing has
    // overflowed.
    return static_cast<uint8_t>((stored & ~kOverflowShown) | (fifo_.overflowed() ? kOverflowShown : 0));
}

uint8_t BrixModel::status() const {
    const bool fifoMode = regs_.stored(kIntControl) & kFifoMode;
    // The threshold bit is worked out anew from the FIFO at each read, while the other two are
    // latched and need an acknowledge.
    return static_cast<uint8_t>((fifoMode && fifo_.atThreshold() ? kFifoThresholdBit : 0) |
                                (adPending_ ? kSampleReadyBit : 0) | (timerPending_ ? kTimerTickBit : 0));
}

bool BrixModel::adInterrupts() const { return (regs_.stored(kIntControl) & kADIntEnable) == kADIntEnable; }

void BrixModel::command(uint8_t value) {
    // Several bits may be set at once, so the order matters. 0x23 empties the FIFO, acknowledges
    // the A/D and then converts; resetting last would discard the new sample.
    if (value & kResetFifo) fifo_.reset();
    if (value & kAckAD) adPending_ = false;
    if (value & kAckTimer) timerPending_ = false;
    if (value & kConvert) start();
}

// Least significant byte first: 0x10, 0x27, 0x00 make 0x002710, which is 10000.
uint32_t BrixModel::staged() const { return data_[0] | data_[1] << 8 | static_cast<uint32_t>(data_[2]) << 16; }

void BrixModel::counterCommand(uint8_t value) {
    const auto circuit = static_cast<size_t>((value >> kPwmCircuitShift) & kPwmCircuitMask);
    // A start needs bits 7 and 0 together. 0xB9 starts circuit 1 with the slow base, as bits 3 and
    // 4 are both set, and option 0. It returns early so that the pacer does not see the byte.
    if ((value & kPwmStart) == kPwmStart) {
        pwm_.start(circuit, (value & kPwmSlowBase) == kPwmSlowBase, (value & kPwmOption) ? 1 : 0);
        return;
    }
    // Only bits 0, 5 and 6 may be set in a load: 0x21 loads value 1 of circuit 1 from the staged
    // bytes. The pacer still receives the same byte afterwards.
    if ((value & kPwmLoadClear) == 0) pwm_.load(circuit, value & 1, staged());
    pacer_.writeCommand(value);
}

void BrixModel::convert(uint8_t channel) {
    // Works on a copy, so the loopback voltage stands in for reference 0 during this conversion
    // without overwriting the one set by the test.
    std::vector<double> inputs = references_;
    if (regs_.stored(kInputConfig) & kLoopback) inputs[0] = daVolts(0);
    analog_.setReferences(inputs);
    analog_.selectReference(channel);
    adBusy_.trigger();
    const uint16_t word = analog_.convert(channel);
    fifo_.push(analog_.settings().polarity ? static_cast<uint16_t>(word ^ kUnipolarToSigned) : word);
}

void BrixModel::start() {
    const uint8_t low = regs_.stored(kLowChannel);
    const uint8_t high = regs_.stored(kHighChannel);
    // A low channel that does not exist starts nothing. The high channel is not checked here.
    if (low >= kInputs) return;
    if (!(regs_.stored(kIntControl) & kScanMode)) {
        convert(low);
        return;
    }
    // The scan wraps from the last channel to channel 0.
    uint8_t channel = low;
    // The count bounds the scan: if the high channel is out of range and never matches, the loop
    // ends after one pass over the inputs.
    for (size_t i = 0; i < kInputs; ++i) {
        convert(channel);
        if (channel == high) break;
        channel = static_cast<uint8_t>((channel + 1) % kInputs);
    }
}

void BrixModel::noteDAWrite() {
    if (daBusy_.value()) ++daWritesWhileBusy_;
}

size_t BrixModel::daWritesWhileBusy() const {
    std::lock_guard lock(regs_.mutex());
    return daWritesWhileBusy_;
}

void BrixModel::setDA(uint8_t channel) {
    daBusy_.trigger();
    // Takes effect at the next write of the D/A channel register, not when hangDA() is called.
    if (hangDA_) daBusy_.stick(true);
    if (channel >= kDAChannels) return;
    // The channel write commits the code, so both data bytes must be written first. High 0x0A and
    // low 0xBC give 0xABC; the upper four bits of the high byte are ignored.
    daCodes_[channel] = static_cast<uint16_t>((regs_.stored(kDAHigh) & 0x0F) << 8 | regs_.stored(kDALow));
}

uint16_t BrixModel::daCode(int channel) const {
    std::lock_guard lock(regs_.mutex());
    return daCodes_.at(static_cast<size_t>(channel));
}

double BrixModel::daVolts(int channel) const {
    // tick() can arrive here through convert() with the lock already held, so this depends on the
    // mutex being recursive.
    std::lock_guard lock(regs_.mutex());
    // A copy, because setRange() is applied for this calculation only and the method is const.
    DAOutput output = da_.at(static_cast<size_t>(channel));
    output.setRange(daFullScale_, !(regs_.stored(kInputConfig) & kDABipolar));
    return output.volts(daCodes_.at(static_cast<size_t>(channel)));
}

void BrixModel::setDAFullScale(double volts) {
    std::lock_guard lock(regs_.mutex());
    daFullScale_ = volts;
}

void BrixModel::setInputVolts(size_t channel, double volts) {
    std::lock_guard lock(regs_.mutex());
    analog_.setVolts(channel, volts);
}

void BrixModel::setReferences(const std::vector<double> &volts) {
    std::lock_guard lock(regs_.mutex());
    for (size_t i = 0; i < kReferences && i < volts.size(); ++i) references_[i] = volts[i];
    analog_.setReferences(references_);
}

bool BrixModel::calMux() const {
    std::lock_guard lock(regs_.mutex());
    return analog_.calMux();
}

void BrixModel::hangOnChannel(uint8_t channel) {
    std::lock_guard lock(regs_.mutex());
    hangChannel_ = channel;
}

void BrixModel::hangDA() {
    std::lock_guard lock(regs_.mutex());
    hangDA_ = true;
}

void BrixModel::overflowFifo() {
    std::lock_guard lock(regs_.mutex());
    while (fifo_.push(0)) {
    }
}

bool BrixModel::tick() {
    std::lock_guard lock(regs_.mutex());
    const uint8_t control = regs_.stored(kIntControl);
    // External pulses convert nothing and set no pending flag; they interrupt only if their source
    // bit is enabled.
    if (origin_ == Origin::External) return control & kExternalSource;
    if (adInterrupts()) {
        start();
        // In FIFO mode the sample-ready flag stays untouched, and the interrupt waits for the
        // threshold that status() reports.
        if (control & kFifoMode) return fifo_.atThreshold();
        adPending_ = true;
        return true;
    }
    // The timer gets its turn only when A/D interrupts are off.
    if (control & kTimerSource) {
        timerPending_ = true;
        return true;
    }
    return false;
}

bool BrixModel::runFor(uint64_t microseconds) {
    uint64_t pulses = 0;
    {
        std::lock_guard lock(regs_.mutex());
        const uint8_t clocks = regs_.stored(kClockControl);
        std::array<uint64_t, 2> counted{};
        for (int counter = 0; counter < 2; ++counter) {
            const bool fast = clocks & (counter ? kCounter1Fast : kCounter0Fast);
            uint64_t ticks = microseconds * kFastTicksPerMicrosecond;
            if (!fast) {
                // The remainder carries microseconds too few for a slow tick into the next call.
                // Two calls of 25 give 2 ticks with 5 left over, then 30 / 10 = 3, so 50
                // microseconds make 5 ticks in all.
                ticks = (remainder_[counter] + microseconds) / kMicrosecondsPerSlowTick;
                remainder_[counter] = (remainder_[counter] + microseconds) % kMicrosecondsPerSlowTick;
            }
            counted[counter] = pacer_.clock(counter, ticks);
        }
        // Counter 0 paces the A/D and counter 1 the timer. Both are clocked above in any case, but
        // only one supplies the pulses, with the A/D first.
        pulses = adInterrupts() ? counted[0] : (regs_.stored(kIntControl) & kTimerSource) ? counted[1] : 0;
        origin_ = Origin::Pacer;
    }
    // The block above has released the lock, so it is not held while time advances and the line is
    // paced.
    kernel::StandIn::instance().clock().advanceMicroseconds(microseconds);
    return line_.pace(static_cast<unsigned>(pulses));
}

bool BrixModel::externalPulses(unsigned pulses) {
    {
        std::lock_guard lock(regs_.mutex());
        // Stays in force until runFor() sets it back to the pacer.
        origin_ = Origin::External;
    }
    return line_.pace(pulses);
}

}  // namespace vrx::sim
