/*
 * Two board models are built here by attaching callbacks to a register file, so that register
 * accesses drive simulated conversions, D/A outputs and interrupt requests. One passes its samples
 * through a FIFO and can scan a channel range on a single start; the other holds one result word
 * and steps its channel after each conversion. Paced operation enters through work(), which the
 * base class calls for an accepted pulse and whose result says whether the line is raised. Both
 * paths read the stored control registers at the moment of use, so a register write affects the
 * next conversion without further setup.
 */
#include "sim/models/ktbat_models.h"

#include <mutex>

namespace vrx::sim {

namespace {

// Offsets and bits, from the boards' register tables.
constexpr uint32_t kData = 0;
constexpr uint32_t kReset = 1;
constexpr uint32_t kChannels = 2;
constexpr uint32_t kDigital = 3;
constexpr uint32_t kDALow = 4;  // channel c at 4 + 2c and 5 + 2c
constexpr uint32_t kStatus = 8;
constexpr uint32_t kIntControl = 9;
constexpr uint32_t kControl10 = 10;
constexpr uint32_t kAnalog = 11;
constexpr uint32_t kCounter0 = 12;
constexpr uint32_t kCounterControl = 15;
// These four offsets coincide with the counter registers at 12 to 15; the page bit in offset 10
// decides which set answers.
constexpr uint32_t kCalData = 12;
constexpr uint32_t kCalAddress = 13;
constexpr uint32_t kCalCommand = 14;
constexpr uint32_t kCalKey = 15;

constexpr uint8_t kStartScan = 0xFF;
constexpr uint8_t kResetRequests = 0xFF;

constexpr uint8_t kBusyBit = 7;
constexpr uint8_t kDAPendingBit = 6;
constexpr uint8_t kSixteenBit = 5;
constexpr uint8_t kADPendingBit = 4;

constexpr uint8_t kADEnable = 0x80;
constexpr uint8_t kPacer = 0x02;
constexpr uint8_t kDAEnable = 0x08;
constexpr uint8_t kExternalClock = 0x01;

// KTBAT offset 10
constexpr uint8_t kTriggerPerConversion = 0x01;
constexpr uint8_t kCounter0Source = 0x02;
constexpr uint8_t kExternalTrigger = 0x04;
constexpr uint8_t kScanEnable = 0x10;
constexpr uint8_t kFifoEnable = 0x20;
constexpr uint8_t kPageBit = 0x80;

// KTBAT offset 11
constexpr uint8_t kSettlingBit = 7;
constexpr uint8_t kOverflowBit = 6;
constexpr uint8_t kLowNibble = 0x0F;

// KTB offsets 10 and 11
constexpr uint8_t kKtbExternalTrigger = 0x04;
constexpr uint8_t kKtbTriggerPerConversion = 0x01;
constexpr uint8_t kKtbSettlingBit = 4;

constexpr AnalogCoding kCoding{};  // gain bits 0-1, bit 2 unipolar, bit 3 ±10 V
constexpr unsigned kADBits = 12;
constexpr unsigned kDABits = 12;
constexpr int kDAChannels = 2;
constexpr uint16_t kBipolarToOffsetBinary = 0x800;
constexpr uint8_t kCodeShift = 4;
constexpr double kUnipolarVolts = 10.0;

// D/A channel c: bits 0-7 at 4 + 2c, bits 8-11 at 5 + 2c; the output follows the second.
void defineDA(RegisterFile &regs, int channels, const std::function<void(int, uint16_t)> &output) {
    for (int c = 0; c < channels; ++c) {
        const uint32_t low = kDALow + 2 * static_cast<uint32_t>(c);
        regs.define(low, "D/A low byte");
        // Only the high-nibble write delivers a code, so the low byte must be written first. Low
        // 0x34 followed by high 0x12 gives 0x234, because the upper four bits of the second byte
        // are dropped.
        regs.define(low + 1, "D/A high nibble").writes([&regs, low, c, output](uint8_t v) {
            output(c, static_cast<uint16_t>((v & kLowNibble) << 8 | regs.stored(low)));
        });
    }
}

// Bipolar codes get their top bit flipped into offset binary before moving to bits 4-15: code
// 0x000 becomes 0x800 and reads as 0x8000, while 0x7FF reads as 0xFFF0. Unipolar codes are only
// shifted.
uint16_t dataWord(const AnalogFrontEnd &analog, uint16_t code) {
    const uint16_t binary = analog.settings().polarity ? code : static_cast<uint16_t>(code ^ kBipolarToOffsetBinary);
    return static_cast<uint16_t>(binary << kCodeShift);
}

}  // namespace

// --- KTBAT ---------------------------------------------------------------------------

KtbAtModel::KtbAtModel(uint32_t base, uint8_t irq, uint8_t fpgaRevision)
    : KtbCalibratingModel("KTBAT", base, irq, kADBits, kDAChannels, fpgaRevision) {
    analog_.setUnipolarFullScale(kUnipolarVolts);
    regs_.selectPageWith([this] { return control() & kPageBit ? 1 : 0; });
    // Each read removes a sample from the FIFO, so reading twice does not return the same word.
    // Any written value other than 0xFF converts just the low channel.
    regs_.define(kData, "A/D data / start")
        .readsWord([this] { return fifo_.pop(); })
        .writes([this](uint8_t v) { convertRange(v == kStartScan); });
    // The FIFO is reset whatever value is written; pending requests survive unless that value is
    // 0xFF.
    regs_.define(kReset, "FIFO and interrupt reset").writes([this](uint8_t v) {
        fifo_.reset();
        if (v == kResetRequests) adPending_ = daPending_ = false;
    });
    regs_.define(kChannels, "channel register").readsStored().writes([this](uint8_t) { settling_.trigger(); });
    defineDigital(kDigital);
    // The code is latched before updating because updateDA copies the latched value to the output.
    defineDA(regs_, kDAChannels, [this](int c, uint16_t code) {
        latchDA(c, code);
        updateDA(c);
    });
    // Reading leaves the requests pending; a write of any value drops both the A/D and the D/A
    // request.
    regs_.define(kStatus, "status")
        .reads([this] {
            return static_cast<uint8_t>(busy_.at(kBusyBit) | (daPending_ ? 1u << kDAPendingBit : 0u) |
                                        (sixteen() ? 1u << kSixteenBit : 0u) |
                                        (adPending_ ? 1u << kADPendingBit : 0u));
        })
        .writes([this](uint8_t) { adPending_ = daPending_ = false; });
    regs_.define(kIntControl, "interrupt control").readsStored();
    // The page bit shares this register, so even a write that only switches pages makes
    // start-on-edge pacing wait for a new trigger edge.
    regs_.define(kControl10, "trigger, scan, FIFO and page").readsStored().writes([this](uint8_t) { rearmTrigger(); });
    regs_.define(kAnalog, "A/D configuration")
        .reads([this] {
            // The broken flag affects only what is read back; the written mode still reaches the
            // front end.
            const uint8_t mode = brokenModeReadBack_ ? 0 : regs_.stored(kAnalog) & kLowNibble;
            return static_cast<uint8_t>(settling_.at(kSettlingBit) | (fifo_.overflowed() ? 1u << kOverflowBit : 0u) | mode);
        })
        .writes([this](uint8_t v) {
            // Changing gain or polarity restarts the settling time just as a channel change does,
            // so a conversion started too early gets the rail code.
            analog_.setSettings(kCoding.decode(v));
            settling_.trigger();
        });
    defineCounters(kCounter0, kCounterControl, 0);
    defineCalibration(kCalData, kCalAddress, kCalCommand, kCalKey, 1);
}

uint8_t KtbAtModel::control() const { return regs_.stored(kControl10); }

// The input must be selected before converting, since selection points the front end at the
// channel, reference or D/A output. An unsettled input still goes through a full conversion, but
// 0xFFF0 is queued in place of its result.
void KtbAtModel::convertOne(uint8_t channel) {
    const bool unsettled = selectInput(channel);
    const uint16_t code = convert(channel);
    fifo_.push(unsettled ? static_cast<uint16_t>(kUnsettledCode << kCodeShift) : dataWord(analog_, code));
}

// The range is inclusive and wraps past channel 15: a channel register of 0x1E has low 14 and high
// 1, so a scan converts 14, 15, 0, 1. Both limits are nibbles, so the loop always meets the high
// channel.
void KtbAtModel::convertRange(bool scan) {
    const uint8_t channels = regs_.stored(kChannels);
    const uint8_t low = channels & kLowNibble;
    const uint8_t high = channels >> 4;
    for (uint8_t channel = low;; channel = (channel + 1) % kInputs) {
        convertOne(channel);
        if (!scan || channel == high) break;
    }
}

KtbBoardModel::ClockInput KtbAtModel::clockInput() const {
    return regs_.stored(kIntControl) & kExternalClock ? ClockInput::External : ClockInput::OnBoard;
}

KtbBoardModel::TriggerMode KtbAtModel::triggerMode() const {
    return triggerFrom(control(), kTriggerPerConversion, kExternalTrigger);
}

// A/D pacing uses the cascade even when the counter 0 bit is set; that bit counts only while bits
// 7 and 1 of the interrupt control are not both set.
KtbBoardModel::PacerCounter KtbAtModel::pacerCounter() const {
    const bool adPaced = (regs_.stored(kIntControl) & (kADEnable | kPacer)) == (kADEnable | kPacer);
    return !adPaced && (control() & kCounter0Source) ? PacerCounter::Counter0 : PacerCounter::Cascade;
}

// A/D pacing takes precedence over the D/A or timer interrupt when both are enabled. With neither
// enabled the pulse has no effect.
bool KtbAtModel::work() {
    const uint8_t interrupts = regs_.stored(kIntControl);
    if ((interrupts & (kADEnable | kPacer)) == (kADEnable | kPacer)) {
        convertRange(control() & kScanEnable);
        // Samples below the threshold stay queued without a request. Scanning four channels into
        // an empty, unread FIFO takes 64 pulses to gather the 256 samples for one interrupt.
        if ((control() & kFifoEnable) && !fifo_.atThreshold()) return false;
        adPending_ = true;
        return true;
    }
    if (interrupts & kDAEnable) {
        daPending_ = true;
        return true;
    }
    return false;
}

// --- KTB ---------------------------------------------------------------------------------------

KtbModel::KtbModel(uint32_t base, uint8_t irq, bool showsSettling)
    : KtbBoardModel("KTB", base, irq, kADBits, kDAChannels, kDABits), showsSettling_(showsSettling) {
    // Reading returns the latest result without consuming it, and any written value starts a
    // conversion.
    regs_.define(kData, "A/D data / start").readsWord([this] { return data_; }).writes([this](uint8_t) {
        startConversion();
    });
    regs_.define(kChannels, "channel register")
        .reads([this] {
            // The complement differs from the stored byte in every bit, so a read-back comparison
            // fails for any value: 0x70 reads as 0x8F.
            const uint8_t stored = regs_.stored(kChannels);
            return brokenReadBack_ ? static_cast<uint8_t>(~stored) : stored;
        })
        .writes([this](uint8_t v) {
            // Writing the range also restarts the sequence at its low channel.
            current_ = v & kLowNibble;
            settling_.trigger();
        });
    defineDigital(kDigital);
    defineDA(regs_, kDAChannels, [this](int c, uint16_t code) {
        latchDA(c, code);
        updateDA(c);
    });
    regs_.define(kStatus, "status")
        .reads([this] {
            return static_cast<uint8_t>(busy_.at(kBusyBit) | (sixteen() ? 1u << kSixteenBit : 0u) |
                                        (adPending_ ? 1u << kADPendingBit : 0u));
        })
        .writes([this](uint8_t) { adPending_ = false; });
    regs_.define(kIntControl, "interrupt control").reads([this] {
        constexpr uint8_t kLevelBits = 0x70;
        const uint8_t stored = regs_.stored(kIntControl);
        // Only the value read is masked; work() still uses the stored level bits.
        return brokenLevel_ ? static_cast<uint8_t>(stored & ~kLevelBits) : stored;
    });
    regs_.define(kControl10, "trigger options").writes([this](uint8_t) { rearmTrigger(); });  // reads float
    regs_.define(kAnalog, "settling").reads([this] {
        return showsSettling_ ? settling_.at(kKtbSettlingBit) : uint8_t{0};
    });
    defineCounters(kCounter0, kCounterControl, RegisterFile::kAnyPage);
}

// Settling is sampled before the conversion begins, so the state at the start decides whether the
// rail code is stored.
void KtbModel::startConversion() {
    const bool unsettled = settling_.active();
    const uint16_t code = convert(current_);
    data_ = unsettled ? static_cast<uint16_t>(kUnsettledCode << kCodeShift) : dataWord(analog_, code);
    const uint8_t channels = regs_.stored(kChannels);
    const uint8_t low = channels & kLowNibble;
    const uint8_t high = channels >> 4;
    // The channel advances after the result is stored. A register of 0x52 yields 2, 3, 4, 5, then
    // 2 again; a range with high below low wraps through 15 to 0.
    current_ = current_ == high ? low : static_cast<uint8_t>((current_ + 1) % kInputs);
}

KtbBoardModel::ClockInput KtbModel::clockInput() const {
    return regs_.stored(kIntControl) & kExternalClock ? ClockInput::External : ClockInput::OnBoard;
}

KtbBoardModel::TriggerMode KtbModel::triggerMode() const {
    return triggerFrom(regs_.stored(kControl10), kKtbTriggerPerConversion, kKtbExternalTrigger);
}

bool KtbModel::work() {
    const uint8_t control = regs_.stored(kIntControl);
    if (!pacerRuns(control)) return false;
    startConversion();
    // The conversion and channel step happen even if the level is not routed; the request is then
    // cleared and the line stays quiet.
    adPending_ = levelRouted(control);
    return adPending_;
}

}  // namespace vrx::sim
