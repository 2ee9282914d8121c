/*
 * Simulates two related 16-bit A/D boards on top of a common board class. Each constructor
 * attaches the register handlers, and the overrides derive clock, trigger and pacer choices from
 * the stored control bytes, so no second copy of the mode is kept. A software start and a paced
 * work() share startConversion(); work() then decides whether the pulse becomes an interrupt
 * request. The first board queues its samples in a FIFO and can scan a channel range per start,
 * while the second holds one sample and steps one channel per start.
 */
#include "sim/models/ktb16_models.h"

#include <mutex>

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
constexpr uint8_t kExternalClock = 0x01;

// KTB16AT offset 10
constexpr uint8_t kFifoReset = 0x80;
constexpr uint8_t kPageBit = 0x40;
constexpr uint8_t kFifoEnable = 0x20;
constexpr uint8_t kScanEnable = 0x10;
constexpr uint8_t kExternalTrigger = 0x04;
constexpr uint8_t kCounter0Source = 0x02;
constexpr uint8_t kTriggerPerConversion = 0x01;
constexpr uint8_t kOverflowBit = 2;
constexpr uint8_t kSettlingBit = 7;
constexpr uint8_t kMirroredControl = 0x07;
constexpr uint8_t kMirrorShift = 5;

// KTB16 offset 10
constexpr uint8_t kKtb16ExternalTrigger = 0x04;
constexpr uint8_t kKtb16TriggerPerConversion = 0x02;
constexpr uint8_t kKtb16DAExternalClock = 0x01;

constexpr uint8_t kLowNibble = 0x0F;
constexpr uint8_t kKtb16DAUnipolar = 0x10;
constexpr uint8_t kKtb16ReadBack = 0x1F;

constexpr AnalogCoding kCoding{};  // gain bits 0-1, bit 2 unipolar, bit 3 10 V
constexpr uint16_t kUnipolarToSigned = 0x8000;  // the data register is a signed code in every mode
constexpr unsigned kADBits = 16;
constexpr unsigned kDABits = 12;
constexpr int kDAChannels = 4;

}  // namespace

// --- KTB16AT ---------------------------------------------------------------------------

Ktb16AtModel::Ktb16AtModel(uint32_t base, uint8_t irq, uint8_t fpgaRevision)
    : KtbCalibratingModel("KTB16AT", base, irq, kADBits, kDAChannels, fpgaRevision) {
    // Offsets 12 to 15 serve two register sets: the counters answer on page 0 and the calibration
    // registers on page 1, so the selector has to follow bit 6 of offset 10.
    regs_.selectPageWith([this] { return page(); });
    // Each word read removes a sample from the FIFO, so reading twice gives two different samples.
    regs_.define(kData, "A/D data / start").readsWord([this] { return fifo_.pop(); }).writes([this](uint8_t) {
        startConversion();
    });
    defineSharedLowByteDA(kDALow, kDAHigh, kDAChannels);
    defineDigital(kDigital);
    defineCounters(kCounter0, kCounterControl, 0);
    regs_.define(kIntControl, "interrupt control").readsStored();
    // A new channel selection makes the input settle again; a conversion started too early stores
    // kUnsettledWord.
    regs_.define(kChannels, "channel register").writes([this](uint8_t) { settling_.trigger(); });
    regs_.define(kStatus, "status")
        .reads([this] {
            return static_cast<uint8_t>(busy_.at(kBusyBit) | (daPending_ ? 1u << kDAPendingBit : 0u) |
                                        (sixteen() ? 1u << kSixteenBit : 0u) |
                                        (adPending_ ? 1u << kADPendingBit : 0u));
        })
        .writes([this](uint8_t) { adPending_ = daPending_ = false; });
    regs_.define(kControl10, "FIFO and mode control")
        .reads([this] {
            return static_cast<uint8_t>(settling_.at(kSettlingBit) | (fifo_.overflowed() ? 1u << kOverflowBit : 0u));
        })
        .writes([this](uint8_t v) {
            // Only bit 7 empties the FIFO, but every write here rearms the trigger, even one that
            // just changes the page.
            if (v & kFifoReset) fifo_.reset();
            rearmTrigger();
        });
    regs_.define(kAnalog, "analog configuration")
        .reads([this] {
            // The shift binds tighter than the OR. Analog byte 0x0B with FIFO control 0x05 reads
            // 0x0B | 0xA0 = 0xAB.
            return static_cast<uint8_t>((regs_.stored(kAnalog) & kLowNibble) |
                                        (fifoControl() & kMirroredControl) << kMirrorShift);
        })
        .writes([this](uint8_t v) {
            // Later conversions use the decoded range and polarity, and the change starts a new
            // settling time.
            analog_.setSettings(kCoding.decode(v));
            settling_.trigger();
        });
    defineCalibration(kCalData, kCalAddress, kCalCommand, kCalKey, 1);
}

uint8_t Ktb16AtModel::fifoControl() const { return regs_.stored(kControl10); }

int Ktb16AtModel::page() const { return fifoControl() & kPageBit ? 1 : 0; }

// Converts one channel into the FIFO. The conversion runs even when the input is unsettled; only
// the word that is pushed differs.
void Ktb16AtModel::convertOne(uint8_t channel) {
    const bool unsettled = selectInput(channel);
    const uint16_t word = convert(channel);
    // Flipping the top bit turns a unipolar code into a signed one: 0x0000 becomes 0x8000 (-32768)
    // and 0xFFFF becomes 0x7FFF (32767).
    const uint16_t signedWord = analog_.settings().polarity ? static_cast<uint16_t>(word ^ kUnipolarToSigned) : word;
    fifo_.push(unsettled ? kUnsettledWord : signedWord);
}

void Ktb16AtModel::startConversion() {
    const uint8_t channels = regs_.stored(kChannels);
    const uint8_t low = channels & kLowNibble;
    // Without scan enable the high channel is ignored and one sample is taken.
    if (!(fifoControl() & kScanEnable)) {
        convertOne(low);
        return;
    }
    const uint8_t high = channels >> 4;
    // The test for the high channel comes after the conversion, so equal limits give one sample.
    // Low 2 and high 5 give channels 2, 3, 4, 5; a low above the high wraps through channel 0.
    for (uint8_t channel = low;; channel = (channel + 1) % kInputs) {
        convertOne(channel);
        if (channel == high) break;
    }
}

KtbBoardModel::ClockInput Ktb16AtModel::clockInput() const {
    return regs_.stored(kIntControl) & kExternalClock ? ClockInput::External : ClockInput::OnBoard;
}

KtbBoardModel::TriggerMode Ktb16AtModel::triggerMode() const {
    return triggerFrom(fifoControl(), kTriggerPerConversion, kExternalTrigger);
}

KtbBoardModel::PacerCounter Ktb16AtModel::pacerCounter() const {
    const uint8_t control = regs_.stored(kIntControl);
    const bool adPaced = (control & (kADEnable | kPacer)) == (kADEnable | kPacer);
    // Paced A/D takes precedence over the counter 0 option: interrupt control 0x82 or 0x8A uses
    // the cascade, while 0x08 with bit 1 of offset 10 set uses counter 0.
    return !adPaced && (fifoControl() & kCounter0Source) ? PacerCounter::Counter0 : PacerCounter::Cascade;
}

bool Ktb16AtModel::work() {
    const uint8_t control = regs_.stored(kIntControl);
    // Both bits are needed; 0x80 alone does not let a pulse convert.
    if ((control & (kADEnable | kPacer)) == (kADEnable | kPacer)) {
        startConversion();
        // With the FIFO enabled, pulses keep adding samples silently until the threshold is
        // reached. Without it, each pulse raises a request, after a whole range if scanning is on.
        if ((fifoControl() & kFifoEnable) && !fifo_.atThreshold()) return false;
        adPending_ = true;
        return true;
    }
    // Reached only when the pacer is not driving the A/D, so one pulse never sets both requests.
    if (control & kDAEnable) {
        daPending_ = true;
        return true;
    }
    return false;
}

// --- KTB16 -----------------------------------------------------------------------------------

Ktb16Model::Ktb16Model(uint32_t base, uint8_t irq) : KtbBoardModel("KTB16", base, irq, kADBits, kDAChannels, kDABits) {
    // The last sample stays in data_, so repeated reads return the same word until the next
    // conversion.
    regs_.define(kData, "A/D data / start").readsWord([this] { return data_; }).writes([this](uint8_t) {
        startConversion();
    });
    defineSharedLowByteDA(kDALow, kDAHigh, kDAChannels);
    defineDigital(kDigital);
    // This board has no pages, so the counters answer whatever page is selected.
    defineCounters(kCounter0, kCounterControl, RegisterFile::kAnyPage);
    regs_.define(kIntControl, "interrupt control").readsStored();
    // Writing the channel register restarts the sequence at the low channel, even in mid-range.
    regs_.define(kChannels, "channel register").writes([this](uint8_t v) { current_ = v & kLowNibble; });
    regs_.define(kStatus, "status")
        .reads([this] {
            return static_cast<uint8_t>(busy_.at(kBusyBit) | (sixteen() ? 1u << kSixteenBit : 0u) |
                                        (adPending_ ? 1u << kADPendingBit : 0u));
        })
        .writes([this](uint8_t) { adPending_ = false; });
    regs_.define(kControl10, "trigger options").writes([this](uint8_t) { rearmTrigger(); });  // reads float
    regs_.define(kAnalog, "analog configuration")
        .reads([this] {
            const uint8_t stored = regs_.stored(kAnalog) & kKtb16ReadBack;
            // Inverting all five bits guarantees a mismatch with what was written: 0x05 reads as
            // 0x1A. The mask removes the upper bits that the inversion sets.
            return brokenReadBack_ ? static_cast<uint8_t>(~stored & kKtb16ReadBack) : stored;
        })
        .writes([this](uint8_t v) { analog_.setSettings(kCoding.decode(v)); });
}

bool Ktb16Model::daUnipolar() const { return regs_.stored(kAnalog) & kKtb16DAUnipolar; }

void Ktb16Model::startConversion() {
    // The current channel is converted before the counter steps. With channel register 0x52,
    // successive starts convert 2, 3, 4, 5 and then 2 again.
    const uint16_t word = convert(current_);
    data_ = analog_.settings().polarity ? static_cast<uint16_t>(word ^ kUnipolarToSigned) : word;
    const uint8_t channels = regs_.stored(kChannels);
    const uint8_t low = channels & kLowNibble;
    const uint8_t high = channels >> 4;
    current_ = current_ == high ? low : static_cast<uint8_t>((current_ + 1) % kInputs);
}

KtbBoardModel::ClockInput Ktb16Model::clockInput() const {
    // Either register can select the external clock, and the choice then holds for the board as a
    // whole.
    const bool external = (regs_.stored(kIntControl) & kExternalClock) || (regs_.stored(kControl10) & kKtb16DAExternalClock);
    return external ? ClockInput::External : ClockInput::OnBoard;
}

KtbBoardModel::TriggerMode Ktb16Model::triggerMode() const {
    return triggerFrom(regs_.stored(kControl10), kKtb16TriggerPerConversion, kKtb16ExternalTrigger);
}

bool Ktb16Model::work() {
    const uint8_t control = regs_.stored(kIntControl);
    if (!pacerRuns(control)) return false;
    startConversion();
    // The sample is taken even if the interrupt level does not match; only the request and the
    // line depend on it. The assignment also drops an earlier request on a mismatch.
    adPending_ = levelRouted(control);
    return adPending_;
}

}  // namespace vrx::sim
