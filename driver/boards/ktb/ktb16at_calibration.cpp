// KTB16AT calibration: the A/D mode tables, reference voltages, trim searches,
// auto-calibration and verification.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "boards/ktb/ktb16at.h"
#include "boards/ktb/ktb_family.h"
#include "core/errors.h"
#include "core/hardware.h"

namespace {

// Columns: mode, valid, polarity, range, gain, low V, high V, offset reference,
// gain reference, offset direction, gain direction.
constexpr VRXMODEENTRY kFirstModeTable[kKTB16ATModes] = {
    {0, 1, 0, 0, 0, -5, 5, 3, 0, 1, 0},      {1, 1, 0, 0, 1, -2.5, 2.5, 3, 1, 1, 0},
    {2, 1, 0, 0, 2, -1.25, 1.25, 3, 2, 1, 0}, {3, 0, 0, 0, 3, -0.625, 0.625, 3, 5, 0, 1},
    {4, 0, 1, 0, 0, -5, 5, 0, 0, 1, 0},      {5, 0, 1, 0, 1, -5, 5, 0, 0, 1, 0},
    {6, 0, 1, 0, 2, -5, 5, 0, 0, 1, 0},      {7, 0, 1, 0, 3, -5, 5, 0, 0, 1, 0},
    {8, 1, 0, 1, 0, -10, 10, 3, 0, 1, 0},    {9, 1, 0, 1, 1, -5, 5, 3, 0, 1, 0},
    {10, 1, 0, 1, 2, -2.5, 2.5, 3, 1, 1, 0}, {11, 1, 0, 1, 3, -1.25, 1.25, 3, 2, 1, 0},
    {12, 1, 1, 1, 0, 0, 10, 0, 2, 0, 1},     {13, 1, 1, 1, 1, 0, 5, 1, 4, 0, 1},
    {14, 1, 1, 1, 2, 0, 2.5, 1, 4, 0, 1},    {15, 0, 1, 1, 3, 0, 1.25, 0, 0, 0, 0},
};

// Row order must match the mode number, because KTB16AT_ModeEntry indexes the table directly and
// the number carries the range in bit 3, the polarity in bit 2 and the gain in bits 0 and 1. Mode
// 13, binary 1101, is therefore range 1, polarity 1, gain 1. Against the first table, modes 3 and
// 15 become valid, and several references and directions differ.
constexpr VRXMODEENTRY kSecondModeTable[kKTB16ATModes] = {
    {0, 1, 0, 0, 0, -5, 5, 3, 0, 1, 0},      {1, 1, 0, 0, 1, -2.5, 2.5, 3, 1, 1, 0},
    {2, 1, 0, 0, 2, -1.25, 1.25, 3, 2, 1, 0}, {3, 1, 0, 0, 3, -0.625, 0.625, 3, 4, 1, 1},
    {4, 0, 1, 0, 0, -5, 5, 0, 0, 0, 0},      {5, 0, 1, 0, 1, 0, 10, 0, 2, 1, 0},
    {6, 0, 1, 0, 2, 0, 5, 0, 4, 1, 0},       {7, 0, 1, 0, 3, 0, 2.5, 1, 4, 1, 0},
    {8, 1, 0, 1, 0, -10, 10, 3, 0, 1, 0},    {9, 1, 0, 1, 1, -5, 5, 3, 0, 1, 0},
    {10, 1, 0, 1, 2, -2.5, 2.5, 3, 1, 1, 0}, {11, 1, 0, 1, 3, -1.25, 1.25, 3, 2, 1, 0},
    {12, 1, 1, 1, 0, 0, 10, 0, 2, 1, 1},     {13, 1, 1, 1, 1, 0, 5, 0, 4, 1, 1},
    {14, 1, 1, 1, 2, 0, 2.5, 1, 4, 1, 1},    {15, 1, 1, 1, 3, 0, 1.25, 2, 4, 1, 0},
};

// Boards from this FPGA revision on run the second table (and unipolar gain 8).
constexpr uint16_t kSecondTableRevision = 39;

// Lies outside 0 to 15, so it can't collide with a real mode. Only auto-calibration accepts it;
// verification rejects it as an invalid mode.
constexpr uint8_t kAllModes = 0xFF;
constexpr uint8_t kTrimMid = 128;
constexpr uint8_t kTrimMax = 255;
// The two offset numbers double as the selector given to KTB16AT_ADTrimSearch. The gain search
// counts its selector from kGainCoarse instead, so selector 0 means trim 2 and 1 means trim 3.
constexpr uint8_t kOffsetFine = 0;
constexpr uint8_t kOffsetCoarse = 1;
constexpr uint8_t kGainCoarse = 2;
constexpr uint8_t kGainFine = 3;
constexpr uint8_t kSlowTrimMode = 14;  // its trims need a pause after each write
constexpr int kAttempts = 5;
constexpr double kCodesToleratedAfterCal = 1.0;

constexpr int kTrimSamples = 170;
constexpr int kSpanSamples = 150;
constexpr int kVerifySamples = 500;
constexpr int kDASamples = 20;
constexpr int kDAVerifyPolaritySamples = 10;
constexpr uint32_t kTrimSettleMs = 10;
constexpr uint32_t kChannelSettleMs = 15;
constexpr uint32_t kVerifySettleMs = 25;
constexpr uint32_t kSettingsSettleMs = 5;

// The low end of a range maps to -32768 and the high end to 32767, which are 65535 steps apart.
constexpr double kCodeSpan = 65535.0;
constexpr double kCodeOffset = 32768.0;

// D/A calibration: the multiplexer routes D/A channel 0 to A/D channel 6, read
// on the bipolar 10 V range.
constexpr uint8_t kDALoopChannel = 6;
constexpr uint8_t kDAChannel = 0;
// 65536 codes over the 20 V of the -10 to 10 V range. It holds only with the settings made by
// applyDALoopSettings.
constexpr double kADCodesPerVolt = 3276.8;
constexpr uint8_t kDAFixedGainTrim = 4;
constexpr uint8_t kDAOffsetTrim = 5;
constexpr uint8_t kDAGainCoarseTrim = 6;
constexpr uint8_t kDAGainFineTrim = 7;
constexpr uint8_t kDAFirstTrim = 4;
constexpr uint8_t kDALastTrim = 7;
// Three quarters of the 12-bit scale, which is a positive voltage on a unipolar output and on a
// bipolar one alike.
constexpr uint32_t kDAProbeCode = 3072;
constexpr uint32_t kDAQuarterCode = 1024;
constexpr uint32_t kDAHalfCode = 2048;
constexpr uint32_t kDAGainCode = 4091;
constexpr uint32_t kDAVerifyGainCode = 4086;
constexpr uint32_t kDAOffsetCode = 5;
constexpr double kFixedRangeMaxSwing = 4000;  // codes: the coarse gain trim barely moves a fixed range
// In A/D codes, about 10 mV below zero (32 / 3276.8), so a small negative error on a unipolar
// output isn't taken for a bipolar one.
constexpr double kUnipolarFloor = -32;
constexpr double kFixedRangeVolts = 5.0;
// A 12-bit step over a 20 V span is 20 / 4096 V, or 16 A/D codes at 3276.8 codes per volt.
constexpr double kVerifyCodesPerDACode = 16;

bool bipolar(const VRXMODEENTRY &row) { return row.polarity == 0; }

// Undoes KTB16AT_Mode: mode 14, binary 1110, gives gain 2, range 1 and polarity 1. The initialiser
// is positional, so its order must follow the members of VRXADSETTINGS.
VRXADSETTINGS settingsOf(uint8_t mode, uint8_t channel, uint8_t loadCalibration) {
    return {channel,
            static_cast<uint8_t>(mode & kKTB16ATGainMask),
            static_cast<uint8_t>((mode >> kKTB16ATRangeShift) & 1),
            static_cast<uint8_t>((mode >> kKTB16ATPolarityShift) & 1),
            loadCalibration,
            0,
            0};
}

uint8_t applyMode(VRXBOARD *board, uint8_t mode, uint8_t channel, uint8_t loadCalibration = 0) {
    const VRXADSETTINGS settings = settingsOf(mode, channel, loadCalibration);
    return KTB16AT_ADSetSettings(board, &settings);
}

// Low and high are the same channel, so the readings that follow come from that one alone. The
// gain, range and polarity must have been applied beforehand.
uint8_t selectChannel(VRXBOARD *board, uint32_t channel, uint32_t settleMs) {
    const auto c = static_cast<uint8_t>(channel);
    if (uint8_t error = KTB16AT_ADSetChannel(board, c, c)) return error;
    vrxDelay(settleMs);
    return VRX_ERR_NONE;
}

// Waits after the write so that the next reading sees the settled trim. Code that writes several
// trims in a row calls KTB16AT_SetTrimDac directly and waits once at the end.
uint8_t setTrim(VRXBOARD *board, uint8_t number, uint8_t value) {
    if (uint8_t error = KTB16AT_SetTrimDac(board, number, value)) return error;
    vrxDelay(kTrimSettleMs);
    return VRX_ERR_NONE;
}

// The A/D offset trim that a search with `selector` sets: newer boards have a
// coarse and a fine one; older ones trim bipolar modes with trim 1, unipolar with 0.
uint8_t offsetTrim(const VRXBOARD *board, const VRXMODEENTRY &row, uint8_t selector) {
    if (board->variant) return selector;
    return bipolar(row) ? kOffsetCoarse : kOffsetFine;
}

// The value tried last in a search need not be the best one, so the winner is written again before
// anything else is measured.
uint8_t settleOnBest(VRXBOARD *board, uint8_t trim, uint8_t best, uint8_t *value) {
    *value = best;
    return setTrim(board, trim, best);
}

// Trims the offset by reading one reference and steering its mean towards the ideal code. With the
// calibration multiplexer on, the reference number is also the A/D channel, so the caller must
// have switched it on and applied the mode. The result goes to the trim DAC and to value, not to
// the EEPROM.
uint8_t KTB16AT_ADTrimSearch(VRXBOARD *board, uint8_t mode, uint8_t selector, const double *refs, uint8_t *value) {
    const VRXMODEENTRY &row = KTB16AT_ModeEntry(board, mode);
    const uint8_t trim = offsetTrim(board, row, selector);
    const double target = KTB16AT_VoltsToCode(board, refs[row.offsetReference], mode);
    if (uint8_t error = selectChannel(board, row.offsetReference, kTrimSettleMs)) return error;
    auto tryValue = [&](uint8_t v, KTBTRIAL &trial) -> uint8_t {
        if (uint8_t error = setTrim(board, trim, v)) return error;
        float mean = 0;
        if (uint8_t error = KTB16AT_ADSampleAvg(board, &mean, kTrimSamples)) return error;
        trial.distance = std::fabs(mean - target);
        // A direction of 1 means that a higher trim raises the reading, so the search goes up
        // while the mean is below the target; 0 reverses this. The table holds the direction
        // because it differs between modes.
        trial.up = row.offsetDirection ? target > mean : target < mean;
        return VRX_ERR_NONE;
    };
    uint8_t best = 0;
    if (uint8_t error = KTB16AT_SuccessiveApproximation(tryValue, &best)) return error;
    return settleOnBest(board, trim, best, value);
}

// Trims the gain on the distance between two references rather than on either reading, so an
// offset that shifts both by the same amount cancels out. It needs the multiplexer on and the mode
// applied, like the offset search.
uint8_t KTB16AT_ADSpanSearch(VRXBOARD *board, uint8_t mode, uint8_t selector, const double *refs, uint8_t *value) {
    const VRXMODEENTRY &row = KTB16AT_ModeEntry(board, mode);
    const auto trim = static_cast<uint8_t>(kGainCoarse + selector);
    // The int16_t codes are promoted to int before the subtraction, so a span of up to 65535
    // doesn't overflow.
    const double target = std::abs(KTB16AT_VoltsToCode(board, refs[row.gainReference], mode) -
                                   KTB16AT_VoltsToCode(board, refs[row.offsetReference], mode));
    auto meanOn = [&](uint32_t channel, float &mean) -> uint8_t {
        if (uint8_t error = selectChannel(board, channel, kChannelSettleMs)) return error;
        return KTB16AT_ADSampleAvg(board, &mean, kSpanSamples);
    };
    // Each trial measures both references again, since the trim under test moves both readings.
    auto tryValue = [&](uint8_t v, KTBTRIAL &trial) -> uint8_t {
        if (uint8_t error = setTrim(board, trim, v)) return error;
        float low = 0;
        float high = 0;
        if (uint8_t error = meanOn(row.offsetReference, low)) return error;
        if (uint8_t error = meanOn(row.gainReference, high)) return error;
        const double span = std::fabs(high - low);
        trial.distance = std::fabs(span - target);
        // A higher gain trim narrows the span.
        trial.up = std::trunc(span) > target;
        return VRX_ERR_NONE;
    };
    uint8_t best = 0;
    if (uint8_t error = KTB16AT_SuccessiveApproximation(tryValue, &best)) return error;
    return settleOnBest(board, trim, best, value);
}

// Unlike the A/D searches, this one stores its result in the EEPROM straight away. The target is
// in A/D codes, and a higher trim is taken to raise the reading. The caller must have set up the
// loop from the D/A output to the A/D input.
uint8_t KTB16AT_DATrimSearch(VRXBOARD *board, uint32_t code, double target, uint8_t trim) {
    auto tryValue = [&](uint8_t v, KTBTRIAL &trial) -> uint8_t {
        if (uint8_t error = KTB16AT_SetTrimDac(board, trim, v)) return error;
        // The code is converted again after each trim write, and the single wait below covers both
        // the trim and the output.
        if (uint8_t error = KTB16AT_DAConvert(board, kDAChannel, code)) return error;
        vrxDelay(kTrimSettleMs);
        float mean = 0;
        if (uint8_t error = KTB16AT_ADSampleAvg(board, &mean, kDASamples)) return error;
        trial.distance = std::fabs(mean - target);
        trial.up = target > mean;
        return VRX_ERR_NONE;
    };
    uint8_t best = 0;
    if (uint8_t error = KTB16AT_SuccessiveApproximation(tryValue, &best)) return error;
    if (uint8_t error = setTrim(board, trim, best)) return error;
    // A D/A trim is stored at the EEPROM address of its own number.
    return KTB16AT_SetEEPROM(board, trim, best);
}

// Whether the reading on `channel` lies within a code of `target`.
uint8_t readsTarget(VRXBOARD *board, uint8_t mode, uint32_t channel, double target, bool *passes) {
    if (uint8_t error = applyMode(board, mode, static_cast<uint8_t>(channel))) return error;
    vrxDelay(kChannelSettleMs);
    float mean = 0;
    if (uint8_t error = KTB16AT_ADSampleAvg(board, &mean, kSpanSamples)) return error;
    *passes = std::fabs(mean - target) <= kCodesToleratedAfterCal;
    return VRX_ERR_NONE;
}

// Starts all four trims at the middle, then alternates offset and gain searches until both
// references read within a code of their targets. Only then are the trims stored, so an error
// during the searches leaves the EEPROM values of this mode as they were.
uint8_t calibrateMode(VRXBOARD *board, uint8_t mode, const double *refs) {
    const VRXMODEENTRY &row = KTB16AT_ModeEntry(board, mode);
    if (uint8_t error = applyMode(board, mode, 0)) return error;
    vrxDelay(kSettingsSettleMs);
    std::array<uint8_t, kKTB16ATTrimDacs> trims{};
    for (uint8_t i = 0; i < kKTB16ATTrimDacs; ++i) {
        trims[i] = kTrimMid;
        if (uint8_t error = KTB16AT_SetTrimDac(board, i, kTrimMid)) return error;
        if (mode == kSlowTrimMode) vrxDelay(kTrimSettleMs);
    }
    vrxDelay(kTrimSettleMs);
    const double offsetTarget = KTB16AT_VoltsToCode(board, refs[row.offsetReference], mode);
    const double gainTarget = KTB16AT_VoltsToCode(board, refs[row.gainReference], mode);

    // Changing the gain can move the offset reading, and the other way round, so the pair is
    // repeated up to five times. If no attempt passes, the trims of the last one are stored and
    // the result is still VRX_ERR_NONE.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (board->variant) {
            // Coarse goes first, so that the fine trim only has to remove what remains.
            if (uint8_t error = KTB16AT_ADTrimSearch(board, mode, kOffsetCoarse, refs, &trims[kOffsetCoarse])) return error;
            if (uint8_t error = KTB16AT_ADTrimSearch(board, mode, kOffsetFine, refs, &trims[kOffsetFine])) return error;
        } else {
            // The array is indexed by the trim that was really set, not by the selector: on a
            // bipolar mode that is trim 1, although the selector is 0. Otherwise the wrong entry
            // would reach the EEPROM.
            const uint8_t trim = offsetTrim(board, row, kOffsetFine);
            if (uint8_t error = KTB16AT_ADTrimSearch(board, mode, kOffsetFine, refs, &trims[trim])) return error;
        }
        // A repeated attempt would otherwise start with the fine trim where the last search left
        // it. At the middle it keeps room on both sides once the coarse trim is chosen.
        trims[kGainFine] = kTrimMid;
        if (uint8_t error = setTrim(board, kGainFine, kTrimMid)) return error;
        if (uint8_t error = KTB16AT_ADSpanSearch(board, mode, 0, refs, &trims[kGainCoarse])) return error;
        if (uint8_t error = KTB16AT_ADSpanSearch(board, mode, 1, refs, &trims[kGainFine])) return error;
        vrxDelay(kTrimSettleMs);
        bool offsetPasses = false;
        bool gainPasses = false;
        // The span search sees only a difference, so both references are now checked against their
        // absolute codes.
        if (uint8_t error = readsTarget(board, mode, row.offsetReference, offsetTarget, &offsetPasses)) return error;
        if (uint8_t error = readsTarget(board, mode, row.gainReference, gainTarget, &gainPasses)) return error;
        if (offsetPasses && gainPasses) break;
    }

    // Four consecutive bytes per mode: mode 8 uses addresses 96 to 99, and mode 15 ends at 127.
    // KTB16AT_LoadTrimDacs reads the same layout.
    for (uint8_t i = 0; i < kKTB16ATTrimDacs; ++i) {
        if (uint8_t error = KTB16AT_SetEEPROM(board, KTB16AT_ModeTrimAddress(mode, i), trims[i])) return error;
        vrxDelay(kTrimSettleMs);
    }
    return VRX_ERR_NONE;
}

using References = std::array<double, kKTB16ATReferences>;

// Reads the references into the caller's block and into an aligned copy for the searches.
uint8_t readReferences(VRXBOARD *board, VRXADCALPARAMS *block, References &refs) {
    if (uint8_t error = KTB16AT_GetReferenceVoltages(board, refs.data())) return error;
    std::memcpy(reinterpret_cast<char *>(block) + offsetof(VRXADCALPARAMS, references), refs.data(), sizeof refs);
    return VRX_ERR_NONE;
}

// The range test comes first and keeps a number such as kAllModes from indexing past the table.
bool calibratable(const VRXBOARD *board, uint8_t mode) {
    return mode < kKTB16ATModes && KTB16AT_ModeEntry(board, mode).valid;
}

}  // namespace

// Must run before anything that calls KTB16AT_ModeEntry, since it sets the table pointer. Revision
// 38 gets the first table and variant 0, revision 39 the second and variant 1; the variant also
// decides how many offset trims are searched.
void KTB16AT_SelectModeTable(VRXBOARD *board) {
    board->config.fpga_revision = KTB16AT_ReadFPGARevision(board);
    const bool second = board->config.fpga_revision >= kSecondTableRevision;
    board->variant = second ? 1 : 0;
    // The record's slot is untyped; the tables themselves are never written.
    board->modeTable = const_cast<VRXMODEENTRY *>(second ? kSecondModeTable : kFirstModeTable);
}

// There is no range check here, so the mode must be below 16 and the table already selected.
const VRXMODEENTRY &KTB16AT_ModeEntry(const VRXBOARD *board, uint8_t mode) {
    return static_cast<const VRXMODEENTRY *>(board->modeTable)[mode];
}

// Scales linearly over the mode's range and truncates towards zero. In mode 8, 5 V is 0.75 of the
// range: 0.75 * 65535 - 32768 = 16383.25, which gives 16383. The voltage must lie within the
// range, or the result doesn't fit an int16_t.
int16_t KTB16AT_VoltsToCode(const VRXBOARD *board, double volts, uint8_t mode) {
    const VRXMODEENTRY &row = KTB16AT_ModeEntry(board, mode);
    const double fraction = (volts - row.lowVolts) / (row.highVolts - row.lowVolts);
    return static_cast<int16_t>(std::trunc(fraction * kCodeSpan - kCodeOffset));
}

uint8_t KTB16AT_GetReferenceVoltages(VRXBOARD *board, void *volts) {
    return KTB_ReadReferenceVoltages(board, KTB16AT_GetEEPROM, kKTB16ATReferences, volts);
}

// Stops at the first error, which leaves the trims before it loaded and the rest unchanged. With
// the waits, a full load takes at least 80 ms.
uint8_t KTB16AT_LoadTrimDacs(VRXBOARD *board, uint8_t mode) {
    for (uint8_t i = 0; i < kKTB16ATTrimDacs; ++i) {
        uint8_t value = 0;
        if (uint8_t error = KTB16AT_GetEEPROM(board, KTB16AT_ModeTrimAddress(mode, i), &value)) return error;
        vrxDelay(kTrimSettleMs);
        if (uint8_t error = setTrim(board, i, value)) return error;
    }
    return VRX_ERR_NONE;
}

uint8_t KTB16AT_ADAutoCal(VRXBOARD *board, VRXADCALPARAMS *block) {
    const bool all = block->mode == kAllModes;
    // The board has always refused an invalid mode here without a message of its own.
    if (!all && !calibratable(board, block->mode)) return VRX_ERR_PARAM;
    References refs{};
    if (uint8_t error = readReferences(board, block, refs)) return error;
    // One inclusive span serves both cases: 0 to 15 for all modes, or the same number twice for a
    // single one.
    const uint8_t first = all ? 0 : block->mode;
    const uint8_t last = all ? kKTB16ATModes - 1 : block->mode;
    KTBCalMuxOn mux(board, KTB16AT_SetCalMux, kTrimSettleMs);
    vrxDelay(kTrimSettleMs);
    // Invalid modes are passed over silently when all are requested. An error ends the run, but
    // modes finished before it have already been stored.
    for (uint8_t mode = first; mode <= last; ++mode)
        if (calibratable(board, mode))
            if (uint8_t error = calibrateMode(board, mode, refs.data())) return error;
    // Calibration leaves the trims of the last mode in the DACs, so the requested mode is loaded
    // from the EEPROM. A load_mode outside the calibrated span loads nothing; after a single-mode
    // run only that same mode qualifies.
    if (block->load_mode >= first && block->load_mode <= last) return KTB16AT_LoadTrimDacs(board, block->load_mode);
    return VRX_ERR_NONE;
}

// Measures the offset and gain references without searching for trims, and reports how far each
// mean lies from its ideal code. It takes one valid mode at a time.
uint8_t KTB16AT_ADCalVerify(VRXBOARD *board, VRXADCALPARAMS *block) {
    const uint8_t mode = block->mode;
    if (!calibratable(board, mode)) return vrxParamError("INVALID AD MODE SPECIFIED");
    const VRXMODEENTRY &row = KTB16AT_ModeEntry(board, mode);
    if (uint8_t error = applyMode(board, mode, 0, 1)) return error;
    References refs{};
    if (uint8_t error = readReferences(board, block, refs)) return error;
    KTBCalMuxOn mux(board, KTB16AT_SetCalMux, kTrimSettleMs);
    vrxDelay(kTrimSettleMs);
    // The first mean after a channel change still carries the settling; it is discarded.
    auto errorOn = [&](uint32_t channel, float &out) -> uint8_t {
        if (uint8_t e = applyMode(board, mode, static_cast<uint8_t>(channel))) return e;
        vrxDelay(kVerifySettleMs);
        float mean = 0;
        if (uint8_t e = KTB16AT_ADSampleAvg(board, &mean, kVerifySamples)) return e;
        if (uint8_t e = KTB16AT_ADSampleAvg(board, &mean, kVerifySamples)) return e;
        // Signed and in A/D codes: positive when the board reads high. The channel also indexes
        // the reference, as in the searches.
        out = static_cast<float>(mean - KTB16AT_VoltsToCode(board, refs[channel], mode));
        return VRX_ERR_NONE;
    };
    float offsetError = 0;
    float gainError = 0;
    if (uint8_t error = errorOn(row.offsetReference, offsetError)) return error;
    if (uint8_t error = errorOn(row.gainReference, gainError)) return error;
    // Both errors are written only after both readings succeed, so a failure leaves the block's
    // earlier values. The references have been filled in by then.
    block->offset_error = offsetError;
    block->gain_error = gainError;
    return VRX_ERR_NONE;
}

namespace {

// Channel 6 with gain 0, range 1 and polarity 0, which is mode 8, -10 to 10 V. The calibration
// load flag is set, so the D/A is measured through a calibrated input.
uint8_t applyDALoopSettings(VRXBOARD *board) {
    const VRXADSETTINGS settings{kDALoopChannel, 0, 1, 0, 1, 0, 0};
    return KTB16AT_ADSetSettings(board, &settings);
}

uint8_t meanWithDACode(VRXBOARD *board, uint32_t code, int samples, float *mean) {
    if (uint8_t error = KTB16AT_DAConvert(board, kDAChannel, code)) return error;
    vrxDelay(kTrimSettleMs);
    return KTB16AT_ADSampleAvg(board, mean, samples);
}

double toADCodes(double volts) { return std::trunc(volts * kADCodesPerVolt); }

// Where the D/A codes used for calibration should land, as fractions of the
// full-scale voltage: the auto-calibration trims at codes 5 and 4091, the
// verification reads at 2048 and 4086.
struct DATargets {
    double offset;
    double gain;
};
// A unipolar code c stands for c / 4096 of full scale and a bipolar one for (c - 2048) / 2048.
// Codes 5 and 4091 thus become -2043 / 2048 and 2043 / 2048 on a bipolar output.
constexpr DATargets kAutoCalUnipolar{5.0 / 4096, 4091.0 / 4096};
constexpr DATargets kAutoCalBipolar{-2043.0 / 2048, 2043.0 / 2048};
// The gain fraction is code 4086 of 4096. The offset fraction equals code 10, its mirror image, so
// the average of the two is exactly half scale, which KTB16AT_DACalVerify uses as its expected
// midpoint.
constexpr DATargets kVerifyUnipolar{5.0 / 2048, 2043.0 / 2048};
constexpr DATargets kVerifyBipolar{-1019.0 / 1024, 1019.0 / 1024};

// A unipolar output shows a quarter-scale code above zero volts, a bipolar one below.
uint8_t detectUnipolar(VRXBOARD *board, VRXDACALPARAMS *block, int samples, bool *unipolar) {
    // Code 1024 on a 10 V output gives 2.5 V, about 8192 A/D codes, when unipolar, and -5 V, about
    // -16384, when bipolar. The two lie far enough apart to decide even before trimming. The
    // output is left at this code.
    float quarter = 0;
    if (uint8_t error = meanWithDACode(board, kDAQuarterCode, samples, &quarter)) return error;
    *unipolar = !(quarter < kUnipolarFloor);
    block->unipolar = *unipolar;
    return VRX_ERR_NONE;
}

// The targets in A/D codes for the block's full scale, which the fixed range sets to 5 V.
DATargets targetCodes(VRXDACALPARAMS *block, bool fixed, const DATargets &fractions) {
    // On an adjustable range full_scale is an input that the caller must supply; on the fixed
    // range it is overwritten. For a unipolar 10 V output, the auto-calibration targets come to 40
    // and 32728 codes.
    if (fixed) block->full_scale = kFixedRangeVolts;
    const double r = block->full_scale;
    return {toADCodes(r * fractions.offset), toADCodes(r * fractions.gain)};
}

}  // namespace

// Measures the D/A through the A/D: it finds out whether the range is fixed and whether the output
// is unipolar, then trims the gain and, on a bipolar output, the offset. Both answers are returned
// in the block and decide the targets and the trims used.
uint8_t KTB16AT_DAAutoCal(VRXBOARD *board, VRXDACALPARAMS *block) {
    if (uint8_t error = applyDALoopSettings(board)) return error;
    KTBCalMuxOn mux(board, KTB16AT_SetCalMux, kTrimSettleMs);
    // The EEPROM is reset along with the DACs, so a trim that isn't searched below stays stored as
    // 128. KTB16AT_DACalVerify depends on that to recognise a fixed range.
    for (uint8_t trim = kDAFirstTrim; trim <= kDALastTrim; ++trim) {
        if (uint8_t error = KTB16AT_SetTrimDac(board, trim, kTrimMid)) return error;
        if (uint8_t error = KTB16AT_SetEEPROM(board, trim, kTrimMid)) return error;
    }
    // On the fixed 5 V range the coarse gain trim hardly moves the output.
    float low = 0;
    float high = 0;
    if (uint8_t error = KTB16AT_DAConvert(board, kDAChannel, kDAProbeCode)) return error;
    // The output code stays put while the coarse gain trim goes from one end to the other, so the
    // difference between the two means is due to the trim alone. A swing of up to 4000 codes,
    // about 1.2 V, counts as fixed.
    if (uint8_t error = setTrim(board, kDAGainCoarseTrim, 0)) return error;
    if (uint8_t error = KTB16AT_ADSampleAvg(board, &low, kDASamples)) return error;
    if (uint8_t error = setTrim(board, kDAGainCoarseTrim, kTrimMax)) return error;
    if (uint8_t error = KTB16AT_ADSampleAvg(board, &high, kDASamples)) return error;
    const bool fixed = std::fabs(low - high) <= kFixedRangeMaxSwing;
    block->fixed_range = fixed;

    bool unipolar = false;
    if (uint8_t error = detectUnipolar(board, block, kDASamples, &unipolar)) return error;
    const DATargets codes = targetCodes(block, fixed, unipolar ? kAutoCalUnipolar : kAutoCalBipolar);
    const double offsetTarget = codes.offset;
    const double gainTarget = codes.gain;

    // A fixed range has its own gain trim, number 4. Otherwise coarse trim 6 is searched before
    // fine trim 7, with the same code and target.
    if (fixed) {
        if (uint8_t error = KTB16AT_DATrimSearch(board, kDAGainCode, gainTarget, kDAFixedGainTrim)) return error;
    } else {
        if (uint8_t error = KTB16AT_DATrimSearch(board, kDAGainCode, gainTarget, kDAGainCoarseTrim)) return error;
        if (uint8_t error = KTB16AT_DATrimSearch(board, kDAGainCode, gainTarget, kDAGainFineTrim)) return error;
    }
    // Only a bipolar output has its offset searched, after the gain; a unipolar one keeps trim 5
    // at the middle.
    if (!unipolar) return KTB16AT_DATrimSearch(board, kDAOffsetCode, offsetTarget, kDAOffsetTrim);
    return VRX_ERR_NONE;
}

// Reads the D/A back near full scale and at half scale, and reports the errors in units of 16 A/D
// codes. It writes no trims itself.
uint8_t KTB16AT_DACalVerify(VRXBOARD *board, VRXDACALPARAMS *block) {
    if (uint8_t error = applyDALoopSettings(board)) return error;
    KTBCalMuxOn mux(board, KTB16AT_SetCalMux, kTrimSettleMs);
    vrxDelay(kTrimSettleMs);
    uint8_t coarse = 0;
    uint8_t fine = 0;
    if (uint8_t error = KTB16AT_GetEEPROM(board, kDAGainCoarseTrim, &coarse)) return error;
    if (uint8_t error = KTB16AT_GetEEPROM(board, kDAGainFineTrim, &fine)) return error;
    // The EEPROM access left page 1 selected with the multiplexer bit as it was;
    // switching it on again restores the routing after the command.
    KTB16AT_SetCalMux(board, 1);
    // The range isn't probed again. Auto-calibration leaves both gain trims stored at 128 on a
    // fixed range, and that pair is the sign looked for here.
    const bool fixed = coarse == kTrimMid && fine == kTrimMid;
    block->fixed_range = fixed;

    bool unipolar = false;
    if (uint8_t error = detectUnipolar(board, block, kDAVerifyPolaritySamples, &unipolar)) return error;
    const DATargets codes = targetCodes(block, fixed, unipolar ? kVerifyUnipolar : kVerifyBipolar);
    const double offsetTarget = codes.offset;
    const double gainTarget = codes.gain;

    float mean = 0;
    // Code 4086 is the one the verification gain target stands for, so the two can be compared
    // directly. A mean 32 codes above the target gives a gain error of 2.
    if (uint8_t error = meanWithDACode(board, kDAVerifyGainCode, kDASamples, &mean)) return error;
    block->gain_error = static_cast<float>((mean - gainTarget) / kVerifyCodesPerDACode);
    if (uint8_t error = meanWithDACode(board, kDAHalfCode, kDASamples, &mean)) return error;
    // Code 2048 is zero volts on a bipolar output and half scale on a unipolar one. At 10 V
    // unipolar the targets are 80 and 32688, and their midpoint is 16384.
    const double expected = unipolar ? std::trunc((gainTarget + offsetTarget) / 2) : 0;
    block->offset_error = static_cast<float>((mean - expected) / kVerifyCodesPerDACode);
    return VRX_ERR_NONE;
}
