// KTB32 boards whose FPGA revision is below 48 (older revisions): their EEPROM
// and trim-DAC protocol and their calibration path. Their
// calibration interface shows its busy bits in the status at offset 4, takes
// 0x90 to write the EEPROM, and hands a read byte over only after a pause.
#include <array>
#include <cmath>
#include <utility>

#include "boards/ktb/ktb32.h"
#include "boards/ktb/ktb_family.h"
#include "core/errors.h"
#include "core/hardware.h"

namespace {

constexpr uint8_t kADData = 0;
constexpr uint8_t kLowChannel = 2;
constexpr uint8_t kHighChannel = 3;
constexpr uint8_t kDALow = 4;  // R: status; bits 5 and 6 the calibration interface's busy bits
constexpr uint8_t kDAHigh = 5;
constexpr uint8_t kFifoControl = 7;
constexpr uint8_t kPage = 8;
constexpr uint8_t kIntControl = 9;
constexpr uint8_t kOptions = 10;
constexpr uint8_t kAnalog = 11;
constexpr uint8_t kCalData = 12;
constexpr uint8_t kCalAddress = 13;
constexpr uint8_t kCalCommand = 14;
constexpr uint8_t kCalKey = 15;

constexpr uint8_t kCalibrationPage = 3;
constexpr uint8_t kPageBits = 0x03;
constexpr uint8_t kInterfaceBusy = 0x60;
// Bits 5 and 6 together. The poll ends when both are clear, so either one keeps the interface
// busy.
constexpr uint8_t kDABusy = 0x80;
constexpr uint8_t kReadCommand = 0xC0;
constexpr uint8_t kWriteCommand = 0x90;
constexpr uint8_t kTrimCommand = 0x08;
constexpr uint8_t kMux = 0x10;
constexpr uint8_t kMuxFromData = 0x10;  // bit 4 of offset 0 keeps the multiplexer on during a trim load
constexpr uint8_t kScanInterval1 = 0x10;
constexpr uint8_t kModeBits = 0x0F;
constexpr uint8_t kFifoReset = 0x02;
constexpr uint8_t kSettlingBit = 7;
constexpr uint8_t kDAChannelShift = 6;
constexpr uint8_t kDAChannels = 4;
constexpr uint8_t kChannels = 32;
// Masks a DAC number to 0 to 7. DACs 0 to 3 are the A/D trims and 4 to 7 the D/A trims.
constexpr uint8_t kTrimDacNumbers = 0x07;
constexpr uint8_t kADTrimNumbers = 0x03;
// EEPROM addresses 0 to 7 hold trim values under the number of the DAC they belong to.
constexpr uint8_t kDATrimAddressesBelow = 8;

// Polls of the status before an access counts as failed.
constexpr int kInterfacePolls = 10'000;
constexpr int kDAPolls = 25'000;

constexpr uint32_t kReadSettleMs = 2;
constexpr uint32_t kWriteSettleMs = 2;
constexpr uint32_t kTrimStepMs = 1;
constexpr uint32_t kAverageSettleMs = 10;
constexpr uint32_t kDATrimSettleMs = 10;
constexpr uint32_t kDASetUpMs = 100;

uint8_t in(const VRXBOARD *board, uint8_t offset) { return KTB_In(board, offset); }
void out(const VRXBOARD *board, uint8_t offset, uint8_t value) { KTB_Out(board, offset, value); }

// Waits until the EEPROM and trim-DAC interface is idle. After 10,000 busy polls it records the
// time-out as the last error and returns it, so callers need only pass the code on.
uint8_t pollInterface(const VRXBOARD *board) {
    for (int i = 0; i < kInterfacePolls; ++i)
        if (!(in(board, kDALow) & kInterfaceBusy)) return VRX_ERR_NONE;
    return vrxSetLastError(VRX_ERR_TIMEOUT, kMsgTimedOut);
}

// Chooses a pause by code: 50 ms for 2 and 3, 10 ms for 5 and for 8 upward, 1 ms for 0, 1, 4, 6
// and 7.
void KTB32_SettleDelay(uint8_t code) {
    if (code == 2 || code == 3)
        vrxDelay(50);
    else if (code == 5 || code >= 8)
        vrxDelay(10);
    else
        vrxDelay(1);
}

// The legacy routines address the channel registers directly: the module's
// record of the programmed range no longer holds.
void forgetChannels(VRXBOARD *board) { board->cachedLow = board->cachedHigh = kNoCachedChannel; }

}  // namespace

// The byte is fetched after the poll and the read pause, and the command is cleared on the
// time-out path too. `value` is written even then, so it counts only when the result is
// VRX_ERR_NONE. The calibration page stays selected; callers that need the old page save it
// themselves.
uint8_t KTB32_LegacyGetEEPROM(VRXBOARD *board, uint8_t address, uint8_t *value) {
    KTB32_SetPage(board, kCalibrationPage);
    out(board, kCalKey, kKTBEEPROMAccessKey);
    in(board, kCalCommand);
    out(board, kCalAddress, address);
    out(board, kCalCommand, kReadCommand);
    const uint8_t error = pollInterface(board);
    vrxDelay(kReadSettleMs);
    *value = in(board, kCalData);
    out(board, kCalCommand, 0);
    return error;
}

// Loads a trim DAC without touching the EEPROM, so a value set here is lost at the next reload of
// the stored trims. The calibration page stays selected afterwards.
uint8_t KTB32_LegacySetTrimDac(VRXBOARD *board, uint8_t dac, uint8_t value) {
    KTB32_SetPage(board, kCalibrationPage);
    out(board, kCalData, value);
    vrxDelay(kTrimStepMs);
    out(board, kCalAddress, dac & kTrimDacNumbers);
    vrxDelay(kTrimStepMs);
    // This write replaces the whole command register, so a trim load drops the multiplexer bit
    // unless bit 4 of offset 0 is set. That is why the averaging switches the multiplexer on again
    // for each measurement.
    out(board, kCalCommand, in(board, kADData) & kMuxFromData ? kTrimCommand | kMux : kTrimCommand);
    const uint8_t error = pollInterface(board);
    vrxDelay(kTrimStepMs);
    return error;
}

// Stores a byte and, where the address belongs to a trim, loads the matching DAC as well. The DAC
// load is skipped when the EEPROM write timed out, but the key and the command are cleared on both
// paths.
uint8_t KTB32_LegacySetEEPROM(VRXBOARD *board, uint8_t address, uint8_t value) {
    KTB32_SetPage(board, kCalibrationPage);
    in(board, kCalCommand);
    out(board, kCalKey, kKTBEEPROMAccessKey);
    out(board, kCalData, value);
    out(board, kCalAddress, address);
    out(board, kCalCommand, kWriteCommand);
    uint8_t error = pollInterface(board);
    vrxDelay(kWriteSettleMs);
    // Trim values take effect as they are stored.
    if (!error && address < kDATrimAddressesBelow) {
        error = KTB32_LegacySetTrimDac(board, address, value);
        vrxDelay(kWriteSettleMs);
    }
    // A mode's four trims lie at consecutive addresses from a multiple of four, so the low two
    // bits are the DAC number. Trim 2 of mode 9 is at 64 + 36 + 2 = 102, and 102 & 3 gives 2.
    if (!error && address >= kKTB32ModeTrimBase) {
        error = KTB32_LegacySetTrimDac(board, address & kADTrimNumbers, value);
        vrxDelay(kWriteSettleMs);
    }
    vrxDelay(kTrimStepMs);
    KTB32_SetPage(board, kCalibrationPage);
    out(board, kCalKey, 0);
    out(board, kCalCommand, 0);
    return error;
}

namespace {

// The mean of n samples of a channel in a mode, the multiplexer on for them.
uint8_t KTB32_LegacyADAverage(VRXBOARD *board, uint8_t channel, uint8_t mode, int n, double *mean) {
    // The page is saved before it changes and put back at the end, since callers may have another
    // one selected.
    const uint8_t saved = in(board, kPage);
    KTB32_SetPage(board, kCalibrationPage);
    out(board, kCalCommand, kMux);
    // With the low and high channel equal, the scan stays on one input and each sample comes from
    // it.
    out(board, kLowChannel, channel);
    out(board, kHighChannel, channel);
    forgetChannels(board);
    out(board, kAnalog, static_cast<uint8_t>((mode & kModeBits) | kScanInterval1));
    uint8_t error = vrxWaitForBit(KTB_Port(board, kAnalog), kSettlingBit, 0, kHardwareWaitMs);
    double sum = 0;
    if (!error) {
        // An extra pause after the settling bit clears, before the first sample. It is paid once
        // per call, so once for each trim value a search tries.
        vrxDelay(kAverageSettleMs);
        for (int i = 0; i < n && !error; ++i) {
            int16_t sample = 0;
            error = KTB32_ADSample(board, &sample);
            sum += sample;
        }
    }
    // Runs after a failure too, so the multiplexer is off however the averaging ended. The command
    // is cleared before the page is put back because it is reached through the calibration page.
    out(board, kCalCommand, 0);
    out(board, kPage, saved & kPageBits);
    *mean = sum / n;
    return error;
}

// A search's outcome: the trim value, its distance from the target in A/D codes, and the mean that
// was read with it.
struct TrimResult {
    uint8_t value = 0;
    double error = 0;
    double mean = 0;
};

// Builds the trim value from bit 7 down: a bit stays set when the reading is
// on its side of the target (flag set: at or above it; clear: at or below it).
uint8_t KTB32_LegacyTrimSearch(VRXBOARD *board, uint8_t dac, uint8_t mode, uint8_t channel, int n, bool flag,
                               double target, TrimResult *result) {
    // Larger than an ordinary distance between a code and a target, so the first measured
    // candidate normally replaces it.
    constexpr double kNoError = 65535;
    uint8_t kept = 0;
    uint8_t last = 0;
    // The nearest candidate is remembered apart from the bits kept, because the two can differ. If
    // a trim step moves the reading by one code and the ideal value is 127.6, 128 reads too high
    // and is dropped, the search ends on 127 at a distance of 0.6, yet 128 was only 0.4 away and
    // is the result.
    TrimResult best{0, kNoError, 0};
    for (int bit = 7; bit >= 0; --bit) {
        const auto candidate = static_cast<uint8_t>(kept | 1u << bit);
        if (uint8_t error = KTB32_LegacySetTrimDac(board, dac, candidate)) return error;
        last = candidate;
        double mean = 0;
        if (uint8_t error = KTB32_LegacyADAverage(board, channel, mode, n, &mean)) return error;
        const double distance = std::fabs(mean - target);
        // The strict comparison keeps the earlier candidate when two are equally near.
        if (distance < best.error) best = {candidate, distance, mean};
        // `flag` has to match the direction of the trim: set when a rising trim lowers the
        // reading, clear when it raises it. For a raising trim with its ideal value at 118, 128 is
        // dropped, 64, 96 and 112 are kept, 120 is dropped, 116 and 118 are kept and 119 is
        // dropped.
        if ((flag && target <= mean) || (!flag && target >= mean)) kept = candidate;
    }
    // The DAC still holds the last candidate tried, so the best one is written back. The next
    // search or check then measures with the value that is reported.
    if (best.value != last)
        if (uint8_t error = KTB32_LegacySetTrimDac(board, dac, best.value)) return error;
    *result = best;
    return VRX_ERR_NONE;
}

}  // namespace

// Copies a mode's four A/D trims from the EEPROM into DACs 0 to 3 and stops at the first error.
// The settling pause, the cleared command and the page restore follow in either case, so the
// multiplexer is off on return.
uint8_t KTB32_LegacyLoadTrimDacs(VRXBOARD *board, uint8_t mode) {
    const uint8_t saved = in(board, kPage);
    KTB32_SetPage(board, kCalibrationPage);
    uint8_t error = VRX_ERR_NONE;
    for (uint8_t i = 0; i < kKTB32ADTrims && !error; ++i) {
        uint8_t value = 0;
        error = KTB32_LegacyGetEEPROM(board, KTB32_ModeTrimAddress(mode & kModeBits, i), &value);
        if (!error) error = KTB32_LegacySetTrimDac(board, i, value);
    }
    KTB32_SettleDelay(2);
    out(board, kCalCommand, 0);
    out(board, kPage, saved & kPageBits);
    return error;
}

namespace {

// Selects one channel and a mode, built as range in bit 3, polarity in bit 2 and gain in bits 0
// and 1. Range 1, polarity 0 and gain 0 make mode 8. With `load` set, that mode's stored trims are
// loaded too.
uint8_t KTB32_LegacySetADConfig(VRXBOARD *board, uint8_t channel, uint8_t gain, uint8_t range, uint8_t polarity,
                                bool load) {
    if (channel >= kChannels || gain > 3 || range > 1) return VRX_ERR_PARAM;
    out(board, kLowChannel, channel);
    out(board, kHighChannel, channel);
    forgetChannels(board);
    const auto mode = static_cast<uint8_t>(range << 3 | polarity << 2 | gain);
    out(board, kAnalog, mode);
    return load ? KTB32_LegacyLoadTrimDacs(board, mode) : VRX_ERR_NONE;
}

uint8_t KTB32_LegacyDAWrite(VRXBOARD *board, uint8_t channel, uint32_t code) {
    if (channel >= kDAChannels) return VRX_ERR_PARAM;
    out(board, kDALow, static_cast<uint8_t>(code));
    // The upper byte carries code bits 8 to 11 and, in bits 6 and 7, the channel, so a code has to
    // stay within 4095. Code 4086 on channel 0 goes out as 0xF6, then 0x0F.
    out(board, kDAHigh, static_cast<uint8_t>(code >> 8 | channel << kDAChannelShift));
    for (int i = 0; i < kDAPolls; ++i)
        if (!(in(board, kDALow) & kDABusy)) break;
    in(board, kDAHigh);
    return VRX_ERR_NONE;
}

// Puts the stored D/A trims back into DACs 4 to 7, whose numbers are also their EEPROM addresses.
// The verification needs this after the range detection, which overwrites all four.
uint8_t KTB32_LegacyLoadDATrims(VRXBOARD *board) {
    const uint8_t saved = in(board, kPage);
    KTB32_SetPage(board, kCalibrationPage);
    uint8_t error = VRX_ERR_NONE;
    for (uint8_t dac = 4; dac <= 7 && !error; ++dac) {
        uint8_t value = 0;
        error = KTB32_LegacyGetEEPROM(board, dac, &value);
        vrxDelay(kDATrimSettleMs);
        if (!error) error = KTB32_LegacySetTrimDac(board, dac, value);
        vrxDelay(kDATrimSettleMs);
    }
    out(board, kPage, saved & kPageBits);
    return error;
}

// Joins the stored bytes with the highest first and lets the shared conversion turn the result
// into volts. `volts` is left untouched when a read fails.
uint8_t readVoltage(VRXBOARD *board, uint8_t first, double *volts) {
    uint32_t value = 0;
    for (uint8_t i = 0; i < kKTBReferenceBytes; ++i) {
        uint8_t byte = 0;
        if (uint8_t error = KTB32_LegacyGetEEPROM(board, static_cast<uint8_t>(first + i), &byte)) return error;
        value = value << 8 | byte;
    }
    *volts = KTBAT_EEPROMToVolts(value);
    return VRX_ERR_NONE;
}

// The programmable D/A range stored in EEPROM bytes 21 to 23.
uint8_t KTB32_LegacyStoredDARange(VRXBOARD *board, double *volts) { return readVoltage(board, 21, volts); }

// The mean of the four offset readings in EEPROM bytes 24 to 27, or 0.0 (and
// `valid` false) when any of them is not a reading.
uint8_t KTB32_LegacyOffsetAverage(VRXBOARD *board, double *volts, bool *valid) {
    constexpr uint8_t kFirst = 24;
    constexpr int kReadings = 4;
    // The largest reading is 0xF9, or 249, which stands for -7.9 mV. An erased byte, 0xFF, is
    // therefore rejected.
    constexpr uint8_t kInvalidFrom = 250;
    double sum = 0;
    *valid = true;
    // An invalid byte does not end the loop. The remaining bytes are still read, so a read error
    // among them is returned in preference to `valid` being false.
    for (int i = 0; i < kReadings; ++i) {
        uint8_t byte = 0;
        if (uint8_t error = KTB32_LegacyGetEEPROM(board, static_cast<uint8_t>(kFirst + i), &byte)) return error;
        if (byte >= kInvalidFrom) *valid = false;
        // Bit 7 is the sign, bits 4 to 6 whole millivolts and the low nibble tenths. 0x79 gives 7
        // + 0.9 = 7.9 mV, or 0.0079 V.
        const double magnitude = (((byte >> 4) & 7) + (byte & 0x0F) / 10.0) / 1000.0;
        sum += byte & 0x80 ? -magnitude : magnitude;
    }
    *volts = *valid ? sum / kReadings : 0.0;
    return VRX_ERR_NONE;
}

// What the detection found. `volts` is 0 for a programmable range, whose size comes from the
// EEPROM through rangeOf.
struct DARange {
    bool programmable = false;
    bool unipolar = false;
    double volts = 0;
};

// Finds the output's polarity and range by measuring D/A channel 0 on A/D channel 7 in mode 8,
// where 1 V is 3276.8 codes. It leaves trim 4 at 0, trim 5 at 255 and trims 6 and 7 at 128, so
// callers must set or reload them before they rely on the output.
uint8_t KTB32_LegacyDetectDARange(VRXBOARD *board, DARange *range) {
    constexpr uint8_t kLoopChannel = 7;
    constexpr uint8_t kLoopMode = 8;
    constexpr int kSamples = 10;
    for (auto [dac, value] : {std::pair<uint8_t, uint8_t>{4, 255}, {5, 128}, {6, 128}, {7, 128}})
        if (uint8_t error = KTB32_LegacySetTrimDac(board, dac, value)) return error;
    // Code 1365 is a third of the span, which separates the polarities by sign: on a 10 V output
    // about +3.3 V if unipolar, and (1365 - 2048) / 2048 * 10, about -3.3 V, if bipolar.
    KTB32_LegacyDAWrite(board, 0, 1365);
    double mean = 0;
    if (uint8_t error = KTB32_LegacyADAverage(board, kLoopChannel, kLoopMode, kSamples, &mean)) return error;
    range->unipolar = mean > 0;
    // These settings pull a programmable range far down, while a fixed range stays near its
    // nominal value at the top code.
    if (uint8_t error = KTB32_LegacySetTrimDac(board, 4, 0)) return error;
    if (uint8_t error = KTB32_LegacySetTrimDac(board, 5, 255)) return error;
    KTB32_LegacyDAWrite(board, 0, 4095);
    if (uint8_t error = KTB32_LegacyADAverage(board, kLoopChannel, kLoopMode, kSamples, &mean)) return error;
    // The limit is about 2.5 V. A fixed range reads above it, and 26214.4 codes, or 8 V, then
    // divides 10 V from 5 V.
    range->programmable = mean < 8191.75;
    range->volts = range->programmable ? 0.0 : mean >= 26214.4 ? 10.0 : 5.0;
    return VRX_ERR_NONE;
}

// The A/D means expected for D/A codes 10 and 4086, the two codes the calibration and the
// verification write.
struct DATargets {
    double low;
    double high;
};

// Both codes lie ten or so steps inside the ends, so the output can err either way without leaving
// the range. For 9 V and no offset a unipolar output gives 0.9 * 10 * 8 = 72 and 0.9 * 4086 * 8 =
// 29419.2. A bipolar one gives -29347.2 and 29347.2, since both codes are 2038 steps from the
// middle code 2048.
DATargets KTB32_LegacyDATargets(double offsetVolts, bool unipolar, double r) {
    const double off = -offsetVolts / 10 * 32768;
    if (unipolar) return {off + r / 10 * 10 / 4096 * 32768, off + r / 10 * 4086 / 4096 * 32768};
    return {-off + r / 10 * -2038 * 16, -off + r / 10 * 2038 * 16};
}

// --- A/D -------------------------------------------------------------------------------

constexpr uint8_t kNone = 0xFF;
// One mode's references, polarity and range. Reference A is used for the offset and reference B
// for the gain, and each number is also the A/D channel that reads it. `partner` is the bipolar
// mode that a unipolar one starts from.
struct LegacyMode {
    uint8_t referenceA;
    uint8_t referenceB;
    bool unipolar;
    uint8_t partner;
    double fullScale;
};
// Indexed by mode number. Rows 4 to 7 only fill the gap: their full scale is 0 and their
// references are kNone, so they must not reach targetOf.
constexpr LegacyMode kModes[kKTB32Modes] = {
    {5, 0, false, kNone, 5.0},      {5, 1, false, kNone, 2.5},      {5, 2, false, kNone, 1.25},
    {5, 3, false, kNone, 0.625},    {kNone, kNone, true, kNone, 0}, {kNone, kNone, true, kNone, 0},
    {kNone, kNone, true, kNone, 0}, {kNone, kNone, true, kNone, 0}, {5, 0, false, kNone, 10.0},
    {5, 0, false, kNone, 5.0},      {5, 1, false, kNone, 2.5},      {5, 2, false, kNone, 1.25},
    {0, 4, true, 0, 10.0},          {1, 4, true, 1, 5.0},           {2, 4, true, 2, 2.5},
    {3, 4, true, 3, 1.25},
};
// The bipolar modes come before the unipolar ones because modes 12 to 15 need the results of modes
// 0 to 3.
constexpr uint8_t kVisitingOrder[] = {0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15};

bool modeExists(uint8_t mode) { return mode < 4 || mode > 7; }

double targetOf(uint8_t mode, double volts) {
    const LegacyMode &m = kModes[mode];
    return m.unipolar ? volts / m.fullScale * 65536 - 32768 : volts / m.fullScale * 32768;
}

using References = std::array<double, kKTB32References>;

constexpr int kIterations = 20;
constexpr int kCalibratedBelow = 10;
constexpr int kSearchSamples = 40;
// Five times the samples of a search step, as the check has to decide whether a mean is within one
// code.
constexpr int kCheckSamples = 200;
constexpr int kVerifySamples = 100;

// Calibrates one mode; `calibrated` tells whether it settled in fewer than ten iterations.
uint8_t calibrateLegacyMode(VRXBOARD *board, uint8_t mode, const References &refs, uint8_t loadMode,
                            bool *calibrated) {
    const LegacyMode &m = kModes[mode];
    std::array<uint8_t, kKTB32ADTrims> trims{128, 128, 128, 128};
    // A unipolar mode starts with its partner's stored gain trims, so the first offset search
    // already runs with a calibrated gain. The partner's trims must have been stored before this.
    if (m.unipolar) {
        for (uint8_t i = 2; i < 4; ++i)
            if (uint8_t error = KTB32_LegacyGetEEPROM(board, KTB32_ModeTrimAddress(m.partner, i), &trims[i]))
                return error;
    }
    for (uint8_t i = 2; i < 4; ++i)
        if (uint8_t error = KTB32_LegacySetTrimDac(board, i, trims[i])) return error;
    const double targetA = targetOf(mode, refs[m.referenceA]);
    const double targetB = targetOf(mode, refs[m.referenceB]);
    int withinA = 0;
    int withinB = 0;
    int iterations = 0;
    // Even passes search the offset trims 0 and 1 at reference A, odd ones the gain trims 2 and 3
    // at reference B. They alternate because each adjustment can shift the other reading.
    while (iterations < kIterations) {
        const bool offset = iterations % 2 == 0;
        const uint8_t first = offset ? 0 : 2;
        // The fine trim goes to mid-scale before the coarse search, so that it can correct in both
        // directions afterwards.
        if (uint8_t error = KTB32_LegacySetTrimDac(board, first + 1, 128)) return error;
        for (uint8_t dac = first; dac <= first + 1; ++dac) {
            TrimResult result;
            // A rising trim raises the reading for both offset trims and for the unipolar gain.
            // The bipolar gain trims lower it, so only they are searched with the flag set.
            const bool flag = !offset && !m.unipolar;
            const uint8_t channel = offset ? m.referenceA : m.referenceB;
            if (uint8_t error = KTB32_LegacyTrimSearch(board, dac, mode, channel, kSearchSamples, flag,
                                                       offset ? targetA : targetB, &result))
                return error;
            trims[dac] = result.value;
        }
        ++iterations;
        double a = 0;
        double b = 0;
        if (uint8_t error = KTB32_LegacyADAverage(board, m.referenceA, mode, kCheckSamples, &a)) return error;
        if (uint8_t error = KTB32_LegacyADAverage(board, m.referenceB, mode, kCheckSamples, &b)) return error;
        // Counts consecutive checks within one code; a miss starts the count again. Both
        // references must pass twice running, so the earliest exit is after two passes, one of
        // offset and one of gain.
        withinA = std::fabs(a - targetA) <= 1 ? withinA + 1 : 0;
        withinB = std::fabs(b - targetB) <= 1 ? withinB + 1 : 0;
        if (withinA > 1 && withinB > 1) break;
    }
    *calibrated = iterations < kCalibratedBelow;
    // The trims are stored even when the mode did not settle; `calibrated` alone carries that
    // news. The load mode's trims also go to addresses 0 to 3, outside its own block.
    for (uint8_t i = 0; i < kKTB32ADTrims; ++i) {
        if (uint8_t error = KTB32_LegacySetEEPROM(board, KTB32_ModeTrimAddress(mode, i), trims[i])) return error;
        if (mode == loadMode)
            if (uint8_t error = KTB32_LegacySetEEPROM(board, i, trims[i])) return error;
    }
    return VRX_ERR_NONE;
}

}  // namespace

// Every mode, whatever the block asks for.
uint8_t KTB32_LegacyADAutoCal(VRXBOARD *board, VRXADCALPARAMS *block) {
    References refs{};
    if (uint8_t error = KTB32_ReadCalReferences(board, block, refs.data())) return error;
    std::array<bool, kKTB32Modes> calibrated{};
    for (uint8_t mode : kVisitingOrder) {
        if (!modeExists(mode)) continue;
        // A unipolar mode is skipped without an error when its partner did not settle: mode 12 is
        // left alone if mode 0 needed ten passes or more. Its stored trims stay as they were.
        if (kModes[mode].unipolar && !calibrated[kModes[mode].partner]) continue;
        if (uint8_t error = KTB32_ReadCalReferences(board, block, refs.data())) return error;
        bool done = false;
        if (uint8_t error = calibrateLegacyMode(board, mode, refs, block->load_mode, &done)) return error;
        calibrated[mode] = done;
    }
    return VRX_ERR_NONE;
}

// Measures with the mode's stored trims and reports the distance at reference A as the offset
// error and at reference B as the gain error. Both are magnitudes in A/D codes, without a
// direction. The mode indexes kModes directly, so it has to be one that modeExists accepts.
uint8_t KTB32_LegacyADCalVerify(VRXBOARD *board, VRXADCALPARAMS *block) {
    const uint8_t mode = block->mode;
    if (uint8_t error = KTB32_LegacyLoadTrimDacs(board, mode)) return error;
    References refs{};
    if (uint8_t error = KTB32_ReadCalReferences(board, block, refs.data())) return error;
    const LegacyMode &m = kModes[mode];
    double a = 0;
    double b = 0;
    if (uint8_t error = KTB32_LegacyADAverage(board, m.referenceA, mode, kVerifySamples, &a)) return error;
    if (uint8_t error = KTB32_LegacyADAverage(board, m.referenceB, mode, kVerifySamples, &b)) return error;
    block->offset_error = static_cast<float>(std::fabs(a - targetOf(mode, refs[m.referenceA])));
    block->gain_error = static_cast<float>(std::fabs(b - targetOf(mode, refs[m.referenceB])));
    return VRX_ERR_NONE;
}

// --- D/A -------------------------------------------------------------------------------

namespace {

constexpr uint8_t kLoopChannel = 7;
constexpr uint8_t kLoopMode = 8;

// The registers a D/A calibration changes, put back as they were however it ends.
class SavedRegisters {
public:
    explicit SavedRegisters(VRXBOARD *board)
        : board_(board),
          control_(in(board, kIntControl)),
          options_(in(board, kOptions)),
          mode_(in(board, kAnalog) & kModeBits) {
        // The command register is read on the calibration page, so the page is selected first. The
        // page itself is not among the saved values: the calibration page is still selected after
        // the destructor.
        KTB32_SetPage(board, kCalibrationPage);
        command_ = in(board, kCalCommand);
    }
    ~SavedRegisters() {
        out(board_, kIntControl, control_);
        out(board_, kOptions, options_);
        out(board_, kAnalog, mode_);
        KTB32_SetPage(board_, kCalibrationPage);
        out(board_, kCalCommand, command_);
    }
    SavedRegisters(const SavedRegisters &) = delete;
    SavedRegisters &operator=(const SavedRegisters &) = delete;
    uint8_t mode() const { return mode_; }

private:
    VRXBOARD *board_;
    uint8_t control_;
    uint8_t options_;
    uint8_t mode_;
    uint8_t command_ = 0;
};

// Gives the full scale for the targets: the measured 5 or 10 V of a fixed range, or the stored
// voltage of a programmable one.
uint8_t rangeOf(VRXBOARD *board, const DARange &detected, double *r) {
    if (!detected.programmable) {
        *r = detected.volts;
        return VRX_ERR_NONE;
    }
    return KTB32_LegacyStoredDARange(board, r);
}

uint8_t searchDA(VRXBOARD *board, uint8_t dac, bool flag, double target, uint8_t *value) {
    TrimResult result;
    if (uint8_t error = KTB32_LegacyTrimSearch(board, dac, kLoopMode, kLoopChannel, kSearchSamples, flag, target, &result))
        return error;
    *value = result.value;
    return VRX_ERR_NONE;
}

uint8_t legacyDAAutoCal(VRXBOARD *board) {
    // The targets are moved by the stored offset readings; without them the
    // trims would be set for an offset of 0 V. Checked before any trim moves.
    double offset = 0;
    bool valid = false;
    if (uint8_t error = KTB32_LegacyOffsetAverage(board, &offset, &valid)) return error;
    if (!valid) return vrxSetLastError(VRX_ERR_HARDWARE, "STORED D/A OFFSET READINGS ARE INVALID");
    // The output is judged through the A/D converter in mode 8, so that mode's own trims are
    // loaded first. Otherwise the converter's error would be trimmed into the output.
    if (uint8_t error = KTB32_LegacyLoadTrimDacs(board, kLoopMode)) return error;
    out(board, kLowChannel, 0);
    out(board, kHighChannel, 0);
    forgetChannels(board);
    vrxDelay(kDASetUpMs);
    out(board, kDALow, 0);
    std::array<uint8_t, 8> trims{};
    for (uint8_t dac = 4; dac <= 7; ++dac) {
        trims[dac] = 128;
        if (uint8_t error = KTB32_LegacySetTrimDac(board, dac, 128)) return error;
    }
    vrxDelay(kDASetUpMs);
    DARange detected;
    if (uint8_t error = KTB32_LegacyDetectDARange(board, &detected)) return error;
    // Records what the detection left in the DACs. Trim 4 is not searched on a fixed range, so
    // this 0 is the value stored for it.
    trims[4] = 0;
    trims[5] = 255;
    double r = 0;
    if (uint8_t error = rangeOf(board, detected, &r)) return error;
    const DATargets targets = KTB32_LegacyDATargets(offset, detected.unipolar, r);
    // The range and gain are set near the top code, where they have the most effect. Trim 4 is
    // searched with trim 5 still at 255, and trim 5 then takes up the rest; its flag is set
    // because a higher value lowers the output.
    KTB32_LegacyDAWrite(board, 0, 4086);
    if (detected.programmable)
        if (uint8_t error = searchDA(board, 4, false, targets.high, &trims[4])) return error;
    if (uint8_t error = searchDA(board, 5, true, targets.high, &trims[5])) return error;
    // The offset follows near the bottom code, the coarse trim 6 before the fine trim 7, which the
    // detection left at 128. There is a single pass: the gain is not searched again afterwards.
    KTB32_LegacyDAWrite(board, 0, 10);
    if (uint8_t error = searchDA(board, 6, false, targets.low, &trims[6])) return error;
    if (uint8_t error = searchDA(board, 7, false, targets.low, &trims[7])) return error;
    // Storing waits until every search has succeeded, so a failed search leaves the EEPROM trims
    // unchanged.
    for (uint8_t dac = 4; dac <= 7; ++dac)
        if (uint8_t error = KTB32_LegacySetEEPROM(board, dac, trims[dac])) return error;
    return VRX_ERR_NONE;
}

}  // namespace

uint8_t KTB32_LegacyDAAutoCal(VRXBOARD *board, VRXDACALPARAMS *) {
    uint8_t savedMode = 0;
    uint8_t error = VRX_ERR_NONE;
    {
        // The inner block makes the registers go back before the trims are reloaded. The reload
        // ends by clearing the command, so the multiplexer is off on return even if the saved
        // command had it on.
        SavedRegisters saved(board);
        savedMode = saved.mode();
        error = legacyDAAutoCal(board);
    }
    // The calibration replaced the A/D trims with those of mode 8, so the trims of the mode in use
    // before are loaded again, after a failure too. The calibration's own error takes precedence
    // over one from the reload.
    const uint8_t reload = KTB32_LegacyLoadTrimDacs(board, savedMode);
    return error ? error : reload;
}

uint8_t KTB32_LegacyDACalVerify(VRXBOARD *board, VRXDACALPARAMS *block) {
    SavedRegisters saved(board);
    out(board, kIntControl, 0);
    if (uint8_t error = KTB32_LegacySetADConfig(board, kLoopChannel, 0, 1, 0, true)) return error;
    out(board, kFifoControl, kFifoReset);
    KTB32_SetPage(board, kCalibrationPage);
    out(board, kCalCommand, kMux);
    DARange detected;
    if (uint8_t error = KTB32_LegacyDetectDARange(board, &detected)) return error;
    // Has to follow the detection, which overwrote the trims, and precede the measurements, which
    // are meant to show the stored ones.
    if (uint8_t error = KTB32_LegacyLoadDATrims(board)) return error;
    double r = 0;
    if (uint8_t error = rangeOf(board, detected, &r)) return error;
    // Zero offset: the errors are measured against the nominal output, not against targets moved
    // by the stored readings.
    const DATargets targets = KTB32_LegacyDATargets(0.0, detected.unipolar, r);
    double mean = 0;
    KTB32_LegacyDAWrite(board, 0, 4086);
    if (uint8_t error = KTB32_LegacyADAverage(board, kLoopChannel, kLoopMode, kSearchSamples, &mean)) return error;
    // Signed and in A/D codes, unlike the magnitudes of the A/D verification. One D/A code on a
    // bipolar 10 V output is 16 of them, as 65536 / 4096 = 16.
    block->gain_error = static_cast<float>(mean - targets.high);
    KTB32_LegacyDAWrite(board, 0, 10);
    if (uint8_t error = KTB32_LegacyADAverage(board, kLoopChannel, kLoopMode, kSearchSamples, &mean)) return error;
    block->offset_error = static_cast<float>(mean - targets.low);
    return VRX_ERR_NONE;
}
