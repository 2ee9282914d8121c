// KTB32 calibration of the current interface (FPGA revision 48 and above): the
// A/D mode table, reference voltages, trim searches, A/D and D/A
// auto-calibration and their checks. Older revisions take the path of
// ktb32_legacy_calibration.cpp.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "boards/ktb/ktb32.h"
#include "boards/ktb/ktb_family.h"
#include "core/errors.h"
#include "core/hardware.h"

namespace {

// Columns: mode, valid, polarity, range, gain, low V, high V, low reference,
// high reference, direction of the offset search, a second direction (which
// no routine reads).
constexpr VRXMODEENTRY kModeTable[kKTB32Modes] = {
    {0, 1, 0, 0, 0, -5, 5, 5, 0, 1, 0},         {1, 1, 0, 0, 1, -2.5, 2.5, 5, 1, 1, 0},
    {2, 1, 0, 0, 2, -1.25, 1.25, 5, 2, 1, 0},   {3, 1, 0, 0, 3, -0.625, 0.625, 5, 3, 1, 0},
    {4, 0, 1, 0, 0, -5, 5, 0, 0, 1, 0},         {5, 0, 1, 0, 1, -5, 5, 0, 0, 1, 0},
    {6, 0, 1, 0, 2, -5, 5, 0, 0, 1, 0},         {7, 0, 1, 0, 3, -5, 5, 0, 0, 1, 0},
    {8, 1, 0, 1, 0, -10, 10, 5, 0, 1, 0},       {9, 1, 0, 1, 1, -5, 5, 5, 0, 1, 0},
    {10, 1, 0, 1, 2, -2.5, 2.5, 5, 1, 1, 0},    {11, 1, 0, 1, 3, -1.25, 1.25, 5, 2, 1, 0},
    {12, 1, 1, 1, 0, 0, 10, 0, 4, 1, 1},        {13, 1, 1, 1, 1, 0, 5, 1, 0, 1, 0},
    {14, 1, 1, 1, 2, 0, 2.5, 2, 1, 1, 0},       {15, 1, 1, 1, 3, 0, 1.25, 3, 2, 1, 0},
};

// Asks KTB32_ADAutoCal for all the valid modes in turn. It lies above 15, so it cannot be mistaken
// for a row of the table.
constexpr uint8_t kAllModes = 0xFF;
constexpr uint8_t kTrimMid = 128;
constexpr uint8_t kTrimMax = 255;
// These numbers serve as the DAC number, as the index into calibrateMode's trims, and as the
// offset within a mode's EEPROM block, so changing one changes what stored trims mean.
constexpr uint8_t kCoarseOffsetTrim = 0;
constexpr uint8_t kFineOffsetTrim = 1;
constexpr uint8_t kCoarseGainTrim = 2;
constexpr uint8_t kFineGainTrim = 3;
constexpr int kPasses = 5;
constexpr double kCodesTolerated = 1.0;

constexpr uint32_t kModeSettleMs = 5;
constexpr uint32_t kOffsetChannelSettleMs = 15;
constexpr uint32_t kOffsetTrimSettleMs = 15;
constexpr uint32_t kGainChannelSettleMs = 10;
constexpr uint32_t kCheckSettleMs = 10;
constexpr uint32_t kVerifySettleMs = 20;
constexpr int kDiscardedSamples = 50;
constexpr int kOffsetSamples = 400;
constexpr int kGainLowSamples = 400;
constexpr int kGainHighSamples = 500;
constexpr int kCheckSamples = 300;
constexpr int kVerifyDiscardedSamples = 100;
constexpr int kVerifySamples = 400;

// A mode's input span maps onto 65535 steps, shifted down by 32768: its low voltage gives -32768
// and its high voltage 32767.
constexpr double kCodeSpan = 65535.0;
constexpr double kCodeOffset = 32768.0;

using References = std::array<double, kKTB32References>;

// No bounds check: the mode must be below 16. The table is indexed by position, so row n must
// describe mode n.
const VRXMODEENTRY &row(uint8_t mode) { return kModeTable[mode]; }

// A mode the table holds and the board can run: modes 4-7 do not exist, and
// no mode above 15 has a row.
bool calibratable(uint8_t mode) { return mode < kKTB32Modes && row(mode).valid; }

// Bits 0-1 of the mode are the gain, bit 2 the polarity and bit 3 the range. Mode 13 (binary 1101)
// gives gain 1, polarity 1 and range 1, as its table row says.
VRXADSETTINGS settingsOf(uint8_t mode, uint8_t channel, uint8_t load) {
    return {channel, static_cast<uint8_t>(mode & 3), static_cast<uint8_t>(mode >> 3 & 1),
            static_cast<uint8_t>(mode >> 2 & 1), load, 0, 0};
}

// A load of 1 asks for the mode's stored trims. The trim searches and their checks leave it at 0,
// because they must read with the trims being tried.
uint8_t applyMode(VRXBOARD *board, uint8_t mode, uint8_t channel, uint8_t load = 0) {
    const VRXADSETTINGS settings = settingsOf(mode, channel, load);
    return KTB32_ADSetSettings(board, &settings);
}

// A reference number is both an index into the reference voltages and the A/D channel that carries
// that reference while the calibration multiplexer is on.
uint8_t lowReference(uint8_t mode) { return static_cast<uint8_t>(row(mode).offsetReference); }
uint8_t highReference(uint8_t mode) { return static_cast<uint8_t>(row(mode).gainReference); }

uint8_t selectChannel(VRXBOARD *board, uint8_t channel, uint32_t settleMs) {
    if (uint8_t error = KTB32_ADSetChannel(board, channel, channel)) return error;
    vrxDelay(settleMs);
    return VRX_ERR_NONE;
}

// A failing trim-DAC write ends an A/D calibration with VRX_ERR_SOFTWARE; the
// last error stays the time-out's.
uint8_t setTrim(VRXBOARD *board, uint8_t dac, uint8_t value) {
    return KTB32_SetTrimDac(board, dac, value) ? VRX_ERR_SOFTWARE : VRX_ERR_NONE;
}

// The mean of `count` samples after `discarded` more that are thrown away.
uint8_t settledMean(VRXBOARD *board, int discarded, int count, float *mean) {
    // The first average goes into the same variable and is overwritten by the second, so readings
    // taken while the input still settles don't count.
    if (uint8_t error = KTB32_ADSampleAvg(board, mean, discarded)) return error;
    return KTB32_ADSampleAvg(board, mean, count);
}

// Finds one offset trim by comparing the mean reading on the mode's low reference with the code
// that reference should give. The channel is selected once, before the search, as the trials
// change nothing but the DAC. The other trims keep their present values.
uint8_t KTB32_OffsetTrimSearch(VRXBOARD *board, uint8_t mode, uint8_t dac, const double *refs, uint8_t *value) {
    const uint8_t channel = lowReference(mode);
    const double target = KTB32_VoltsToCode(refs[channel], mode);
    const bool raises = row(mode).offsetDirection != 0;
    if (uint8_t error = selectChannel(board, channel, kOffsetChannelSettleMs)) return error;
    auto tryValue = [&](uint8_t v, KTBTRIAL &trial) -> uint8_t {
        if (uint8_t error = setTrim(board, dac, v)) return error;
        vrxDelay(kOffsetTrimSettleMs);
        float mean = 0;
        if (uint8_t error = settledMean(board, kDiscardedSamples, kOffsetSamples, &mean)) return error;
        trial.distance = std::fabs(mean - target);
        // Tells the search which way to go. Where a higher trim raises the reading, a mean of 95
        // against a target of 100 asks for a higher value; with the direction reversed it asks for
        // a lower one.
        trial.up = raises ? target > mean : target < mean;
        return VRX_ERR_NONE;
    };
    if (uint8_t error = KTB16AT_SuccessiveApproximation(tryValue, value)) return error;
    // The DAC still holds the last value tried, which need not be the one chosen, so the result is
    // written once more.
    return setTrim(board, dac, *value);
}

// A higher gain trim narrows the span between the mode's two references.
uint8_t KTB32_GainTrimSearch(VRXBOARD *board, uint8_t mode, uint8_t dac, const double *refs, uint8_t *value) {
    const double low = KTB32_VoltsToCode(refs[lowReference(mode)], mode);
    const double high = KTB32_VoltsToCode(refs[highReference(mode)], mode);
    // Two 16-bit signed codes can lie up to 65535 apart, which fits uint16_t but would overflow
    // int16_t.
    const auto span = static_cast<uint16_t>(std::fabs(high - low));
    auto meanOn = [&](uint8_t channel, int samples, float *mean) -> uint8_t {
        if (uint8_t error = selectChannel(board, channel, kGainChannelSettleMs)) return error;
        return settledMean(board, kDiscardedSamples, samples, mean);
    };
    auto tryValue = [&](uint8_t v, KTBTRIAL &trial) -> uint8_t {
        if (uint8_t error = setTrim(board, dac, v)) return error;
        float a = 0;
        float b = 0;
        // Both references are read anew in each trial, since the gain is judged by the distance
        // between them. An offset common to both readings cancels out.
        if (uint8_t error = meanOn(lowReference(mode), kGainLowSamples, &a)) return error;
        if (uint8_t error = meanOn(highReference(mode), kGainHighSamples, &b)) return error;
        const double measured = std::fabs(b - a);
        trial.distance = std::fabs(measured - span);
        // The direction compares whole codes while the distance keeps the fraction. With a span of
        // 60000, a measured 60000.7 has distance 0.7 but does not ask for a higher trim; 60001.2
        // does.
        trial.up = static_cast<uint16_t>(std::trunc(measured)) > span;
        return VRX_ERR_NONE;
    };
    if (uint8_t error = KTB16AT_SuccessiveApproximation(tryValue, value)) return error;
    return setTrim(board, dac, *value);
}

// Whether the reading on a reference lies within a code of its target.
uint8_t readsTarget(VRXBOARD *board, uint8_t mode, uint8_t channel, const double *refs, bool *passes) {
    if (uint8_t error = applyMode(board, mode, channel)) return error;
    vrxDelay(kCheckSettleMs);
    float mean = 0;
    if (uint8_t error = KTB32_ADSampleAvg(board, &mean, kCheckSamples)) return error;
    *passes = std::fabs(mean - KTB32_VoltsToCode(refs[channel], mode)) <= kCodesTolerated;
    return VRX_ERR_NONE;
}

// Calibrates one mode in up to five passes. A pass searches the offset trims, then the gain trims,
// then checks both references. The trims are kept in memory and reach the EEPROM only after a pass
// has converged. The caller must have switched the multiplexer on and checked the mode.
uint8_t calibrateMode(VRXBOARD *board, uint8_t mode, const double *refs) {
    // The channel last used: the multiplexer puts the references on whatever channel.
    const uint8_t channel = board->cachedLow == kNoCachedChannel ? 0 : board->cachedLow;
    if (uint8_t error = applyMode(board, mode, channel)) return error;
    vrxDelay(kModeSettleMs);
    std::array<uint8_t, kKTB32ADTrims> trims{};
    for (uint8_t i = 0; i < kKTB32ADTrims; ++i) {
        trims[i] = kTrimMid;
        if (uint8_t error = setTrim(board, i, kTrimMid)) return error;
    }
    bool converged = false;
    for (int pass = 0; pass < kPasses && !converged; ++pass) {
        // Coarse comes before fine, so the fine trim takes up what the coarse steps leave over.
        // From the second pass on, the offsets are searched with the gain trims found by the pass
        // before.
        for (uint8_t dac : {kCoarseOffsetTrim, kFineOffsetTrim})
            if (uint8_t error = KTB32_OffsetTrimSearch(board, mode, dac, refs, &trims[dac])) return error;
        // Both gain trims return to the middle before either is searched, so the coarse search
        // runs with the fine trim centred and leaves it room in both directions.
        for (uint8_t dac : {kCoarseGainTrim, kFineGainTrim}) {
            trims[dac] = kTrimMid;
            if (uint8_t error = setTrim(board, dac, kTrimMid)) return error;
        }
        for (uint8_t dac : {kCoarseGainTrim, kFineGainTrim})
            if (uint8_t error = KTB32_GainTrimSearch(board, mode, dac, refs, &trims[dac])) return error;
        bool low = false;
        bool high = false;
        // The low reference is checked again although the offset search already aimed at it,
        // because the gain trims have been changed since. Both readings must be within one code in
        // the same pass.
        if (uint8_t error = readsTarget(board, mode, lowReference(mode), refs, &low)) return error;
        if (uint8_t error = readsTarget(board, mode, highReference(mode), refs, &high)) return error;
        converged = low && high;
    }
    // The stored trims of the last good calibration stay, and run the board again.
    if (!converged) {
        // The DACs hold the trims of the failed attempt at this point. If reloading the stored
        // ones fails too, that error is returned in place of the convergence error.
        if (KTB32_LoadTrimDacs(board, mode)) return VRX_ERR_SOFTWARE;
        return vrxSetLastError(VRX_ERR_HARDWARE, "A/D CALIBRATION DID NOT CONVERGE");
    }
    // Each mode owns four consecutive addresses: fine gain (trim 3) of mode 13 goes to 64 + 4 * 13
    // + 3 = 119.
    for (uint8_t i = 0; i < kKTB32ADTrims; ++i)
        if (uint8_t error = KTB32_SetEEPROM(board, KTB32_ModeTrimAddress(mode, i), trims[i])) return error;
    return VRX_ERR_NONE;
}

}  // namespace

// Gives the code an ideal converter would read for a voltage in this mode; the searches and checks
// use it as their target. The mode must be below 16.
int16_t KTB32_VoltsToCode(double volts, uint8_t mode) {
    const VRXMODEENTRY &r = row(mode);
    // Truncation is toward zero. In mode 0 (-5 to 5 V), 2.5 V gives 0.75 * 65535 - 32768 =
    // 16383.25, hence 16383, and 0 V gives -0.5, hence 0.
    const double code = std::trunc((volts - r.lowVolts) / (r.highVolts - r.lowVolts) * kCodeSpan - kCodeOffset);
    // The clamp must come before the cast, since converting a double outside the int16_t range is
    // undefined. In mode 0, 6 V would give 39320 and becomes 32767.
    return static_cast<int16_t>(std::clamp(code, -kCodeOffset, kCodeOffset - 1));
}

// KTB32_ReadEEPROM picks the protocol of the board's revision, so this serves older boards as
// well.
uint8_t KTB32_GetReferenceVoltages(VRXBOARD *board, void *volts) {
    return KTB_ReadReferenceVoltages(board, KTB32_ReadEEPROM, kKTB32References, volts);
}

uint8_t KTB32_ReadCalReferences(VRXBOARD *board, VRXADCALPARAMS *block, double *refs) {
    // The block's references are touched only after the whole read has succeeded.
    if (uint8_t error = KTB32_GetReferenceVoltages(board, refs)) return error;
    std::memcpy(reinterpret_cast<char *>(block) + offsetof(VRXADCALPARAMS, references), refs,
                kKTB32References * sizeof *refs);
    return VRX_ERR_NONE;
}

// Written with the protocol of the board's revision; the first failing write ends it.
uint8_t KTB32_SetReferenceVoltages(VRXBOARD *board, const void *volts) {
    return KTB_WriteReferenceVoltages(board, KTB32_WriteEEPROM, kKTB32References, volts);
}

// The mode is checked before the revision is looked at, so the older path too receives only a
// valid mode or 0xFF. The first mode that fails ends the run; modes finished before it keep their
// new trims in the EEPROM.
uint8_t KTB32_ADAutoCal(VRXBOARD *board, VRXADCALPARAMS *block) {
    const bool all = block->mode == kAllModes;
    if (!all && !calibratable(block->mode)) return vrxParamError("INVALID MODE SPECIFIED");
    if (KTB32_Older(board)) return KTB32_LegacyADAutoCal(board, block);
    References refs{};
    if (uint8_t error = KTB32_ReadCalReferences(board, block, refs.data())) return error;
    // Lives until the function returns, so the multiplexer stays on through all modes and early
    // returns need no clean-up of their own.
    KTBCalMuxOn mux(board, KTB32_SetCalMux, 0);
    const uint8_t first = all ? 0 : block->mode;
    const uint8_t last = all ? kKTB32Modes - 1 : block->mode;
    // The counter cannot wrap, as `last` is at most 15: a mode of 0xFF has already been turned
    // into the range 0 to 15.
    for (uint8_t mode = first; mode <= last; ++mode)
        if (calibratable(mode))
            if (uint8_t error = calibrateMode(board, mode, refs.data())) return error;
    // The trims are loaded only for a mode this call has covered. After calibrating mode 9 alone,
    // a load_mode of 9 reloads it, while 2 leaves the DACs as the calibration set them.
    const uint8_t load = block->load_mode;
    if (load >= first && load <= last && calibratable(load))
        if (KTB32_LoadTrimDacs(board, load)) return VRX_ERR_SOFTWARE;
    return VRX_ERR_NONE;
}

// Measures one mode with its stored trims and changes none of them. The value 0xFF for all modes
// is refused here.
uint8_t KTB32_ADCalVerify(VRXBOARD *board, VRXADCALPARAMS *block) {
    const uint8_t mode = block->mode;
    if (!calibratable(mode)) return vrxParamError("INVALID AD MODE SPECIFIED");
    if (KTB32_Older(board)) return KTB32_LegacyADCalVerify(board, block);
    References refs{};
    if (uint8_t error = KTB32_ReadCalReferences(board, block, refs.data())) return error;
    // Off again however the check ends.
    KTBCalMuxOn mux(board, KTB32_SetCalMux, 0);
    if (applyMode(board, mode, lowReference(mode), 1)) return VRX_ERR_SOFTWARE;
    // Reads whichever channel is selected, so the caller must switch the channel first; `channel`
    // here only picks the target.
    auto errorOn = [&](uint8_t channel, float *out) -> uint8_t {
        vrxDelay(kVerifySettleMs);
        float mean = 0;
        if (uint8_t error = settledMean(board, kVerifyDiscardedSamples, kVerifySamples, &mean)) return error;
        *out = static_cast<float>(mean - KTB32_VoltsToCode(refs[channel], mode));
        return VRX_ERR_NONE;
    };
    float offsetError = 0;
    float gainError = 0;
    if (uint8_t error = errorOn(lowReference(mode), &offsetError)) return error;
    if (KTB32_ADSetChannel(board, highReference(mode), highReference(mode))) return VRX_ERR_SOFTWARE;
    if (uint8_t error = errorOn(highReference(mode), &gainError)) return error;
    // Both errors are set together, after both readings succeeded. They are in A/D codes, and
    // gain_error is the whole error at the high reference: readings off by 2 and 5 codes give 2
    // and 5, not 2 and 3.
    block->offset_error = offsetError;
    block->gain_error = gainError;
    return VRX_ERR_NONE;
}

// --- D/A calibration: with the multiplexer on, A/D channel 7 reads D/A output 0 --------

namespace {

constexpr uint8_t kDALoopChannel = 7;
constexpr uint8_t kDAChannel = 0;
constexpr uint8_t kCoarseGainDATrim = 4;  // the programmable range
constexpr uint8_t kFineGainDATrim = 5;
constexpr uint8_t kCoarseOffsetDATrim = 6;
constexpr uint8_t kFineOffsetDATrim = 7;
constexpr uint8_t kFirstDATrim = 4;
constexpr uint8_t kLastDATrim = 7;
constexpr double kMaxRangeVolts = 10.0;
// 65536 codes spread over 20 V.
constexpr double kADCodesPerVolt = 3276.8;  // the ±10 V input
constexpr uint32_t kQuarterCode = 1024;
constexpr uint32_t kRangeProbeCode = 3072;
// The trims are fitted five codes inside each end of the 12-bit scale, where an output slightly
// off can still be seen to move both ways.
constexpr uint32_t kTopCode = 4091;
constexpr uint32_t kBottomCode = 5;
constexpr uint32_t kVerifyTopCode = 4086;
constexpr uint32_t kMiddleCode = 2048;
// About 0.01 V below zero, so a unipolar output with a small negative offset still counts as
// unipolar. A ±5 V output would read about -8192 here.
constexpr double kUnipolarAbove = -32.0;
constexpr double kFixedRangeMaxSwing = 100.0;
// At code 3072 a 0-5 V output gives 3.75 V (12288 codes) and a ±10 V one 5 V (16384 codes). These
// are the closest readings of the two range sizes, and the limit lies between them.
constexpr double kTenVoltRangeAbove = 14'000.0;
// One D/A code of a ±10 V output is 20 V / 4096, which makes 16 codes on the ±10 V input.
constexpr double kADCodesPerDACode = 16.0;
constexpr int kDASamples = 20;
constexpr uint32_t kDASettleMs = 10;

uint8_t applyLoopSettings(VRXBOARD *board) {
    const VRXADSETTINGS settings{kDALoopChannel, 0, 1, 0, 1, 0, 0};  // mode 8, ±10 V, stored trims
    return KTB32_ADSetSettings(board, &settings);
}

// Leaves the D/A code alone, for readings where only a trim has changed.
uint8_t meanAfterSettling(VRXBOARD *board, float *mean) {
    vrxDelay(kDASettleMs);
    return KTB32_ADSampleAvg(board, mean, kDASamples);
}

uint8_t meanWithCode(VRXBOARD *board, uint32_t code, float *mean) {
    if (uint8_t error = KTB32_DAConvert(board, kDAChannel, code)) return error;
    return meanAfterSettling(board, mean);
}

// A unipolar output reads a quarter-scale code above zero volts, a bipolar one below.
uint8_t measureUnipolar(VRXBOARD *board, bool *unipolar) {
    float mean = 0;
    if (uint8_t error = meanWithCode(board, kQuarterCode, &mean)) return error;
    *unipolar = mean >= kUnipolarAbove;
    return VRX_ERR_NONE;
}

uint8_t measureRange(VRXBOARD *board, double *range) {
    float mean = 0;
    if (uint8_t error = meanWithCode(board, kRangeProbeCode, &mean)) return error;
    *range = mean >= kTenVoltRangeAbove ? 10.0 : 5.0;
    return VRX_ERR_NONE;
}

double toCodes(double volts) { return std::trunc(volts * kADCodesPerVolt); }

// Fits one D/A trim so that the output at `code` reads `target`, then writes it to the DAC and at
// once to the EEPROM. `raises` says whether a higher trim raises the reading.
uint8_t KTB32_DATrimSearch(VRXBOARD *board, uint32_t code, double target, uint8_t dac, bool raises) {
    auto tryValue = [&](uint8_t v, KTBTRIAL &trial) -> uint8_t {
        if (uint8_t error = KTB32_SetTrimDac(board, dac, v)) return error;
        float mean = 0;
        if (uint8_t error = meanWithCode(board, code, &mean)) return error;
        trial.distance = std::fabs(mean - target);
        trial.up = raises ? target > mean : target <= mean;
        return VRX_ERR_NONE;
    };
    uint8_t best = 0;
    if (uint8_t error = KTB16AT_SuccessiveApproximation(tryValue, &best)) return error;
    if (uint8_t error = KTB32_SetTrimDac(board, dac, best)) return error;
    // A D/A trim is stored at the EEPROM address of its own number.
    return KTB32_SetEEPROM(board, dac, best);
}

}  // namespace

// Finds out the kind of output first (polarity, fixed or programmable range), then fits the trims
// near the two ends of the scale. The range test also refuses a NaN full scale, which a plain
// greater-than comparison would let through.
uint8_t KTB32_DAAutoCal(VRXBOARD *board, VRXDACALPARAMS *block) {
    if (KTB32_Older(board)) return KTB32_LegacyDAAutoCal(board, block);
    // Checked before anything is written: a refused call keeps the stored trims.
    if (!(block->full_scale <= kMaxRangeVolts)) return vrxParamError("INVALID DARANGE SPECIFIED");
    if (uint8_t error = applyLoopSettings(board)) return error;
    KTBCalMuxOn mux(board, KTB32_SetCalMux, 0);
    for (uint8_t dac = kFirstDATrim; dac <= kLastDATrim; ++dac) {
        if (uint8_t error = KTB32_SetTrimDac(board, dac, kTrimMid)) return error;
        // The stored trims are replaced before the searches begin, so after an error the trims not
        // yet searched stay at 128 in the EEPROM.
        if (uint8_t error = KTB32_SetEEPROM(board, dac, kTrimMid)) return error;
    }
    bool unipolar = false;
    if (uint8_t error = measureUnipolar(board, &unipolar)) return error;

    // The coarse gain trim moves a programmable range and leaves a fixed one alone.
    float withMax = 0;
    float withMin = 0;
    // The output still carries the quarter-scale code from measureUnipolar, so the two readings
    // differ by the effect of the trim alone.
    if (uint8_t error = KTB32_SetTrimDac(board, kCoarseGainDATrim, kTrimMax)) return error;
    if (uint8_t error = meanAfterSettling(board, &withMax)) return error;
    if (uint8_t error = KTB32_SetTrimDac(board, kCoarseGainDATrim, 0)) return error;
    if (uint8_t error = meanAfterSettling(board, &withMin)) return error;
    // A swing of up to 100 A/D codes, about 0.03 V, counts as a fixed range. The caller's
    // full_scale is then set aside and the range is measured.
    const bool measured = std::fabs(withMin - withMax) <= kFixedRangeMaxSwing;
    double range = block->full_scale;
    if (measured)
        if (uint8_t error = measureRange(board, &range)) return error;
    block->fixed_range = measured ? 1 : 0;
    block->unipolar = unipolar ? 1 : 0;

    // The voltages belong to codes 4091 and 5: code / 4096 of the range if unipolar, (code - 2048)
    // / 2048 if bipolar. For ±10 V the targets are about 32688 and -32688 A/D codes, for 0-10 V
    // about 32728 and 40.
    const double high = toCodes(range * (unipolar ? 4091.0 / 4096 : 2043.0 / 2048));
    const double low = toCodes(range * (unipolar ? 5.0 / 4096 : -2043.0 / 2048));
    if (!measured)
        if (uint8_t error = KTB32_DATrimSearch(board, kTopCode, high, kCoarseGainDATrim, true)) return error;
    if (uint8_t error = KTB32_DATrimSearch(board, kTopCode, high, kFineGainDATrim, false)) return error;
    if (uint8_t error = KTB32_DATrimSearch(board, kBottomCode, low, kCoarseOffsetDATrim, true)) return error;
    if (uint8_t error = KTB32_DATrimSearch(board, kBottomCode, low, kFineOffsetDATrim, true)) return error;
    // The offset searches have shifted the top of the scale as well, so the fine gain is fitted a
    // second time.
    return KTB32_DATrimSearch(board, kTopCode, high, kFineGainDATrim, false);
}

// Compares the output with its ideal at two codes and writes no trims. The fixed_range and
// unipolar fields are set along the way, so they may have changed even when an error is returned.
uint8_t KTB32_DACalVerify(VRXBOARD *board, VRXDACALPARAMS *block) {
    if (KTB32_Older(board)) return KTB32_LegacyDACalVerify(board, block);
    KTBCalMuxOn mux(board, KTB32_SetCalMux, 0);
    vrxDelay(kDASettleMs);
    if (uint8_t error = applyLoopSettings(board)) return error;
    // A full_scale of exactly zero asks for the range to be measured; any other value is taken as
    // the range.
    const bool measure = block->full_scale == 0.0;
    block->fixed_range = measure ? 1 : 0;
    bool unipolar = false;
    if (uint8_t error = measureUnipolar(board, &unipolar)) return error;
    block->unipolar = unipolar ? 1 : 0;
    double range = block->full_scale;
    if (measure)
        if (uint8_t error = measureRange(board, &range)) return error;
    // Code 10 is never put out. Its ideal value mirrors that of code 4086 about code 2048, so half
    // their sum is the target for the middle: about 16384 for 0-10 V, and 0 for a bipolar output.
    const double low = toCodes(range * (unipolar ? 10.0 / 4096 : -2038.0 / 2048));
    const double high = toCodes(range * (unipolar ? 4086.0 / 4096 : 2038.0 / 2048));
    float mean = 0;
    if (uint8_t error = meanWithCode(board, kVerifyTopCode, &mean)) return error;
    // Expressed in D/A codes: on a ±10 V output, a reading of 32640 against a target of 32608
    // gives an error of 2.
    block->gain_error = static_cast<float>((mean - high) / kADCodesPerDACode);
    if (uint8_t error = meanWithCode(board, kMiddleCode, &mean)) return error;
    // The half is taken in integers, truncated toward zero.
    const auto middle = static_cast<int32_t>(high + low) / 2;
    block->offset_error = static_cast<float>((mean - middle) / kADCodesPerDACode);
    return VRX_ERR_NONE;
}
