/*
 * Simulates two related A/D boards by attaching behaviour to register reads and writes. The shared
 * base defines the registers both have and leaves starting a conversion, reading data and the
 * pacer tick to each board. A conversion starts from a write to offset 0 or from a tick, takes its
 * channels from the channel register, and leaves its result in a FIFO on one board and in a single
 * word on the other. Pending flags set by ticks show in the status byte until a status write
 * clears them. The setters and ticks hold the register file's mutex, which guards the shared
 * state.
 */
#include "ktb16_models.h"

#include <mutex>

#include "boards/ktb/ktb_family.h"  // the EEPROM access key our boards are built with

namespace vrx::sim {

namespace {

// Offsets and bits, from the boards' register tables.
constexpr uint32_t kData = 0;
constexpr uint32_t kDALow = 1;
constexpr uint32_t kChannels = 2;
constexpr uint32_t kDigital = 3;
constexpr uint32_t kDAHigh = 4;
constexpr uint32_t kStatus = 8;
constexpr uint32_t kIntControl = 9;
constexpr uint32_t kControl10 = 10;
constexpr uint32_t kAnalog = 11;
constexpr uint32_t kCounter0 = 12;
constexpr uint32_t kCounterControl = 15;
// The calibration registers reuse offsets 12 to 15 of the 8254; the page bit in offset 10 decides
// which set answers.
constexpr uint32_t kCalData = 12;
constexpr uint32_t kCalAddress = 13;
constexpr uint32_t kCalCommand = 14;
constexpr uint32_t kCalKey = 15;

constexpr uint8_t kBusyBit = 7;
constexpr uint8_t kDAPendingBit = 6;
constexpr uint8_t kSixteenBit = 5;
constexpr uint8_t kADPendingBit = 4;

constexpr uint8_t kADEnable = 0x80;
constexpr uint8_t kPacer = 0x02;
constexpr uint8_t kDAEnable = 0x08;

constexpr uint8_t kFifoReset = 0x80;
constexpr uint8_t kPageBit = 0x40;
constexpr uint8_t kFifoEnable = 0x20;
constexpr uint8_t kScanEnable = 0x10;
constexpr uint8_t kOverflowBit = 2;
constexpr uint8_t kSettlingBit = 7;

constexpr uint8_t kMux = 0x10;
// Bits 7, 6 and 3 select the command. The multiplexer bit 0x10 is outside the mask, so it can
// accompany a command or be written alone.
constexpr uint8_t kCommandMask = 0xC8;
constexpr uint8_t kEepromRead = 0xC0;
constexpr uint8_t kEepromWrite = 0x80;
constexpr uint8_t kTrimWrite = 0x08;
constexpr uint8_t kEepromBusyBit = 5;
constexpr uint8_t kTrimBusyBit = 6;

constexpr uint8_t kKtb16DAUnipolar = 0x10;
constexpr uint8_t kKtb16ReadBack = 0x1F;

constexpr AnalogCoding kCoding{};  // gain bits 0-1, bit 2 unipolar, bit 3 10 V
constexpr uint16_t kUnipolarToSigned = 0x8000;  // the data register is a signed code in every mode
constexpr double kDAFullScaleVolts = 10.0;
constexpr double kDAMidCode = 2048.0;

}  // namespace

Ktb16FamilyModel::Ktb16FamilyModel(std::string name, uint32_t base, uint8_t irq)
    : regs_(std::move(name), kSpan), line_(irq) {
    regs_.plug(base);
    // tick() is pure virtual at this level, so the line must not be paced until the derived
    // constructor has finished.
    line_.onTick([this] { return tick(); });
}

// Called from the derived constructors, because the page of the 8254 registers differs: page 0 on
// the board with pages, any page on the other.
void Ktb16FamilyModel::defineCommon(int counterPage) {
    regs_.define(kData, "A/D data / start").readsWord([this] { return readData(); }).writes([this](uint8_t) {
        startConversion();
    });
    regs_.define(kDALow, "D/A low byte").writes([this](uint8_t v) { daLow_ = v; });
    regs_.define(kDigital, "digital input / output").reads([this] { return digitalIn_; });
    for (int channel = 0; channel < kDAChannels; ++channel) {
        auto &reg = regs_.define(kDAHigh + channel, "D/A high nibble").writes([this, channel](uint8_t v) {
            // The four channels share one low-byte latch, so the low byte must be written before
            // the high nibble. Low 0x34 followed by high 0x02 latches 0x234; nothing reaches the
            // output yet.
            daLatched_[channel] = static_cast<uint16_t>((v & 0x0F) << 8 | daLow_);
        });
        if (channel == 0) reg.reads([this] {
            // One read of offset 4 moves the four latched codes to the outputs together, so
            // channels loaded one after another change at the same moment. The read itself returns
            // no data, just the floating bus value.
            daOutput_ = daLatched_;
            return RegisterFile::kFloatingBus;
        });
    }
    regs_.define(kIntControl, "interrupt control").readsStored();
    for (int i = 0; i < Counter8254::kCounters; ++i)
        regs_.define(kCounter0 + i, "8254 counter", counterPage)
            .reads([this, i] { return counters_.readCounter(i); })
            .writes([this, i](uint8_t v) { counters_.writeCounter(i, v); });
    regs_.define(kCounterControl, "8254 control", counterPage).writes([this](uint8_t v) {
        counters_.writeControl(v);
    });
}

// With the busy bit off, sixteen inputs and a pending A/D request give 0x20 | 0x10 = 0x30. The A/D
// flag is passed in, while the D/A flag is read from the member.
uint8_t Ktb16FamilyModel::statusByte(bool adPending) const {
    return static_cast<uint8_t>(busy_.at(kBusyBit) | (daPending_ ? 1u << kDAPendingBit : 0u) |
                                (sixteen_ ? 1u << kSixteenBit : 0u) | (adPending ? 1u << kADPendingBit : 0u));
}

uint16_t Ktb16FamilyModel::convert(size_t channel) {
    busy_.trigger();
    const uint16_t word = analog_.word(channel);
    // Flipping the top bit turns a straight unipolar code into a signed one: 0x0000 becomes 0x8000
    // (-32768) and 0xFFFF becomes 0x7FFF (32767).
    return analog_.settings().polarity ? static_cast<uint16_t>(word ^ kUnipolarToSigned) : word;
}

void Ktb16FamilyModel::setInputVolts(size_t channel, double volts) {
    std::lock_guard lock(regs_.mutex());
    analog_.setVolts(channel, volts);
}

void Ktb16FamilyModel::setDigitalInput(uint8_t value) {
    std::lock_guard lock(regs_.mutex());
    digitalIn_ = value;
}

uint8_t Ktb16FamilyModel::digitalOutput() const { return regs_.stored(kDigital); }

uint16_t Ktb16FamilyModel::daOutput(int channel) const {
    std::lock_guard lock(regs_.mutex());
    // at() throws for a channel outside 0 to 3; a negative one turns into a huge index and throws
    // too.
    return daOutput_.at(static_cast<size_t>(channel));
}

void Ktb16FamilyModel::setSixteenChannels(bool sixteen) {
    std::lock_guard lock(regs_.mutex());
    sixteen_ = sixteen;
}

bool Ktb16FamilyModel::pace(unsigned ticks) { return line_.pace(ticks); }

// --- KTB16AT ---------------------------------------------------------------------------

Ktb16AtModel::Ktb16AtModel(uint32_t base, uint8_t irq, uint8_t fpgaRevision)
    : Ktb16FamilyModel("KTB16AT", base, irq),
      eeprom_(kEepromSize, kKTBEEPROMAccessKey, 100),
      references_(kReferences + 1, 0.0),
      fpgaRevision_(fpgaRevision) {
    regs_.selectPageWith([this] { return page(); });
    defineCommon(0);
    regs_.define(kChannels, "channel register").writes([this](uint8_t) { settling_.trigger(); });
    // The value written does not matter: any write to the status register drops both requests.
    regs_.define(kStatus, "status").reads([this] { return statusByte(adPending_); }).writes([this](uint8_t) {
        adPending_ = daPending_ = false;
    });
    regs_.define(kControl10, "FIFO and mode control")
        .reads([this] {
            return static_cast<uint8_t>(settling_.at(kSettlingBit) | (fifo_.overflowed() ? 1u << kOverflowBit : 0u));
        })
        .writes([this](uint8_t v) {
            if (v & kFifoReset) fifo_.reset();
        });
    // Reads combine two registers. With 0x0A stored here and 0x05 in offset 10, the result is 0x0A
    // | 0x05 << 5 = 0xAA.
    regs_.define(kAnalog, "analog configuration")
        .reads([this] { return static_cast<uint8_t>((regs_.stored(kAnalog) & 0x0F) | (fifoControl() & 0x07) << 5); })
        .writes([this](uint8_t v) {
            analog_.setSettings(kCoding.decode(v));
            settling_.trigger();
        });
    regs_.define(kCalData, "calibration data", 1).reads([this] { return eepromData_; });
    regs_.define(kCalAddress, "calibration address", 1);
    regs_.define(kCalCommand, "calibration command", 1)
        .reads([this] {
            return static_cast<uint8_t>((analog_.calMux() ? kMux : 0) | eeprom_.busyBit().at(kEepromBusyBit) |
                                        trims_.busyBit().at(kTrimBusyBit));
        })
        .writes([this](uint8_t v) { command(v); });
    regs_.define(kCalKey, "access key / FPGA revision", 1)
        .reads([this] { return fpgaRevision_; })
        .writes([this](uint8_t v) { eeprom_.presentKey(v); });
    analog_.setReferences(references_);
}

uint8_t Ktb16AtModel::fifoControl() const { return regs_.stored(kControl10); }

int Ktb16AtModel::page() const { return fifoControl() & kPageBit ? 1 : 0; }

bool Ktb16AtModel::calMux() const {
    std::lock_guard lock(regs_.mutex());
    return analog_.calMux();
}

void Ktb16AtModel::setReferences(const std::vector<double> &volts) {
    std::lock_guard lock(regs_.mutex());
    // Stops at six entries so that the seventh, which holds the D/A loop voltage, is never
    // overwritten from here. A shorter list leaves the remaining references as they were.
    for (size_t i = 0; i < kReferences && i < volts.size(); ++i) references_[i] = volts[i];
    analog_.setReferences(references_);
}

double Ktb16AtModel::daVolts(int channel) const {
    // Code 0 gives -10 V, 2048 gives 0 V and 3072 gives 5 V; the top code 4095 stays just below
    // +10 V.
    return (daOutput_.at(static_cast<size_t>(channel)) - kDAMidCode) / kDAMidCode * kDAFullScaleVolts;
}

void Ktb16AtModel::command(uint8_t value) {
    // Applied before the command is decoded, so each write sets the multiplexer, even one that
    // selects no command.
    analog_.setCalMux(value & kMux);
    // Data and address come from what was last written on page 1, so both must be in place before
    // the command byte.
    const uint8_t data = regs_.stored(kCalData, 1);
    const uint8_t address = regs_.stored(kCalAddress, 1);
    switch (value & kCommandMask) {
    case kEepromRead:
        eeprom_.read(address, eepromData_);
        break;
    case kEepromWrite:
        eeprom_.write(address, data);
        break;
    case kTrimWrite:
        trims_.set(address, data);
        break;
    default:
        break;
    }
}

void Ktb16AtModel::convertScan() {
    const uint8_t channels = regs_.stored(kChannels);
    const uint8_t low = channels & 0x0F;
    const uint8_t high = channels >> 4;
    // Channel 6 on the multiplexer is the D/A loop: refresh what it reads.
    references_[kDALoopChannel] = daVolts(0);
    analog_.setReferences(references_);
    // The end test follows the conversion, so low equal to high converts one channel. The step
    // wraps at 16: a channel register of 0x2E scans 14, 15, 0, 1, 2. Both limits are four bits
    // wide, so the high channel is always reached.
    for (uint8_t channel = low;; channel = (channel + 1) % kInputs) {
        analog_.selectReference(channel);
        fifo_.push(convert(channel));
        if (channel == high) break;
    }
}

void Ktb16AtModel::startConversion() {
    // Without the FIFO, the data register holds the last conversion or scan only.
    if (!(fifoControl() & kFifoEnable)) fifo_.reset();
    if (fifoControl() & kScanEnable) {
        convertScan();
        return;
    }
    // Without scanning only the low nibble counts; the high channel is ignored.
    const uint8_t channel = regs_.stored(kChannels) & 0x0F;
    references_[kDALoopChannel] = daVolts(0);
    analog_.setReferences(references_);
    analog_.selectReference(channel);
    fifo_.push(convert(channel));
}

uint16_t Ktb16AtModel::readData() { return fifo_.pop(); }

bool Ktb16AtModel::tick() {
    std::lock_guard lock(regs_.mutex());
    const uint8_t control = regs_.stored(kIntControl);
    // Both bits are needed; the enable bit alone does not let the pacer start conversions.
    if ((control & (kADEnable | kPacer)) == (kADEnable | kPacer)) {
        startConversion();
        // With the FIFO on, samples gather without a request until the threshold is reached. With
        // it off, each tick requests an interrupt.
        if ((fifoControl() & kFifoEnable) && !fifo_.atThreshold()) return false;
        adPending_ = true;
        return true;
    }
    // Reached only when the pacer is not driving the A/D. The tick raises the request but leaves
    // the outputs alone.
    if (control & kDAEnable) {
        daPending_ = true;
        return true;
    }
    return false;
}

void Ktb16AtModel::overflowFifo() {
    std::lock_guard lock(regs_.mutex());
    // Relies on push() returning false once the FIFO refuses a word; that refused push is what
    // ends the loop.
    while (fifo_.push(0)) {
    }
}

// --- KTB16 -----------------------------------------------------------------------------------

Ktb16Model::Ktb16Model(uint32_t base, uint8_t irq) : Ktb16FamilyModel("KTB16", base, irq) {
    defineCommon(RegisterFile::kAnyPage);
    // Writing the channel register also restarts the sequence at the new low channel.
    regs_.define(kChannels, "channel register").writes([this](uint8_t v) { current_ = v & 0x0F; });
    regs_.define(kStatus, "status").reads([this] { return statusByte(adPending_); }).writes([this](uint8_t) {
        adPending_ = false;
    });
    regs_.define(kControl10, "trigger options");  // write-only: reads float
    regs_.define(kAnalog, "analog configuration")
        .reads([this] {
            const uint8_t stored = regs_.stored(kAnalog) & kKtb16ReadBack;
            // Inverting the five readable bits makes each of them differ from what was written:
            // 0x0B reads as 0x14.
            return brokenReadBack_ ? static_cast<uint8_t>(~stored & kKtb16ReadBack) : stored;
        })
        .writes([this](uint8_t v) { analog_.setSettings(kCoding.decode(v)); });
}

bool Ktb16Model::daUnipolar() const { return regs_.stored(kAnalog) & kKtb16DAUnipolar; }

void Ktb16Model::startConversion() {
    data_ = convert(current_);
    const uint8_t channels = regs_.stored(kChannels);
    const uint8_t low = channels & 0x0F;
    const uint8_t high = channels >> 4;
    // Advances after converting, so each start handles one channel. A channel register of 0x31
    // gives 1, 2, 3, then 1 again.
    current_ = current_ == high ? low : static_cast<uint8_t>((current_ + 1) % kInputs);
}

uint16_t Ktb16Model::readData() { return data_; }

bool Ktb16Model::tick() {
    std::lock_guard lock(regs_.mutex());
    const uint8_t control = regs_.stored(kIntControl);
    // This board has no FIFO to wait for, so each tick that passes this test converts once and
    // interrupts.
    if ((control & (kADEnable | kPacer)) != (kADEnable | kPacer)) return false;
    startConversion();
    adPending_ = true;
    return true;
}

}  // namespace vrx::sim
