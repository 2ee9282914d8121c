// KTB48 calibration: the A/D mode table, trim searches, A/D and D/A
// auto-calibration and verification. Every step's error ends the calibration,
// and the multiplexer is switched off whichever way it ends.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "boards/ktb/ktb16at.h"
#include "boards/ktb/ktb48.h"
#include "core/errors.h"
#include "core/hardware.h"

namespace {

// Columns: mode, valid, unipolar, range flag, gain, low V, high V, low
// reference, high reference, low-reference direction, high-reference direction.
// The input range is a jumper: ±10 V (mode 8), ±5 V (mode 9) or 0 to 5 V (mode 13).
constexpr VRXMODEENTRY kModeTable[] = {
    {0, 0, 0, 0, 0, -5, 5, 4, 0, 1, 0},         {1, 0, 0, 0, 1, -2.5, 2.5, 4, 0, 1, 0},
    {2, 0, 0, 0, 2, -1.25, 1.25, 4, 0, 1, 0},   {3, 0, 0, 0, 3, -0.625, 0.625, 4, 0, 1, 0},
    {4, 0, 1, 0, 0, 0, 5, 4, 0, 1, 0},          {5, 0, 1, 0, 1, 0, 2.5, 4, 0, 1, 0},
    {6, 0, 1, 0, 2, 0, 1.25, 4, 0, 1, 0},       {7, 0, 1, 0, 3, 0, 0.625, 4, 0, 1, 0},
    {8, 1, 0, 1, 0, -10, 10, 4, 0, 1, 0},       {9, 1, 0, 1, 1, -5, 5, 4, 0, 1, 0},
    {10, 0, 0, 1, 2, -2.5, 2.5, 4, 0, 1, 0},    {11, 0, 0, 1, 3, -1.25, 1.25, 4, 0, 1, 0},
    {12, 0, 1, 1, 0, 0, 10, 4, 0, 1, 0},        {13, 1, 1, 1, 1, 0, 5, 4, 0, 1, 0},
    {14, 0, 1, 1, 2, 0, 2.5, 4, 0, 1, 0},       {15, 0, 1, 1, 3, 0, 1.25, 4, 0, 1, 0},
};
// row() indexes the table by mode number, so rows must also stay in mode order; this assertion
// checks only their count.
static_assert(std::size(kModeTable) == kKTB48Modes);

constexpr uint8_t kTrimMid = 128;
constexpr int kPasses = 5;
constexpr double kCodesTolerated = 1.0;
constexpr int kTrimSamples = 70;
constexpr int kCheckSamples = 50;
constexpr int kVerifySamples = 100;
constexpr uint32_t kSettleMs = 10;
// One less than 65536, so that a mode's high voltage maps to 32767 and still fits an int16_t,
// while its low voltage maps to -32768.
constexpr double kCodeSpan = 65'535;
constexpr double kCodeHalf = 32'768;

enum class Reference { Low, High };

// Has no bounds check: callers must have passed the mode through valid() or taken it from
// detectRange.
const VRXMODEENTRY &row(uint8_t mode) { return kModeTable[mode]; }
bool valid(uint8_t mode) { return mode < kKTB48Modes && row(mode).valid; }

// The result serves twice: as the index into the reference voltages and as the A/D channel on
// which that reference is read while the multiplexer is on.
uint8_t referenceIndex(uint8_t mode, Reference which) {
    return static_cast<uint8_t>(which == Reference::Low ? row(mode).offsetReference : row(mode).gainReference);
}

double targetOf(uint8_t mode, Reference which, const double *refs) {
    return KTB48_VoltsToCode(refs[referenceIndex(mode, which)], mode);
}

// With load 0 the trims now in the DACs stay in effect, which the search and its check depend on.
// Load 1 brings in the mode's stored trims, as verification and the D/A loop-back need.
uint8_t applyMode(VRXBOARD *board, uint8_t mode, uint8_t channel, uint8_t load, uint8_t scanInterval = 0) {
    const VRXMODEENTRY &r = row(mode);
    const VRXADSETTINGS settings{channel,
                                 static_cast<uint8_t>(r.gain),
                                 static_cast<uint8_t>(r.range),
                                 static_cast<uint8_t>(r.polarity),
                                 load,
                                 scanInterval,
                                 0};
    return KTB48_ADSetSettings(board, &settings);
}

using References = std::array<double, kKTB48References>;

uint8_t readReferences(VRXBOARD *board, VRXADCALPARAMS *block, References &refs) {
    if (uint8_t error = KTB_ReadReferenceVoltages(board, KTB48_GetEEPROM, kKTB48References, refs.data())) return error;
    // Copies all six doubles by byte offset, so the field needs no particular alignment within the
    // block; it must have room for sizeof refs bytes.
    std::memcpy(reinterpret_cast<char *>(block) + offsetof(VRXADCALPARAMS, references), refs.data(), sizeof refs);
    return VRX_ERR_NONE;
}

uint8_t meanAfter(VRXBOARD *board, uint32_t settleMs, int samples, float *mean) {
    vrxDelay(settleMs);
    return KTB48_ADSampleAvg(board, mean, samples);
}

// Offset trims search against the low reference, gain trims against the high one.
uint8_t KTB48_ADTrimSearch(VRXBOARD *board, Reference which, uint8_t mode, uint8_t dac, const double *refs,
                           uint8_t *value) {
    // Tells whether a higher trim raises the reading. In every row it does for the offset trims
    // and does not for the gain trims, where a higher value lowers the reading at the high
    // reference.
    const bool raises = (which == Reference::Low ? row(mode).offsetDirection : row(mode).gainDirection) != 0;
    const double target = targetOf(mode, which, refs);
    const uint8_t channel = referenceIndex(mode, which);
    // The same channel as low and high end keeps the scan on one input, so the average holds
    // readings of this reference alone.
    if (uint8_t error = KTB48_ADSetChannel(board, channel, channel)) return error;
    auto tryValue = [&](uint8_t v, KTBTRIAL &trial) -> uint8_t {
        if (uint8_t error = KTB48_SetTrimDac(board, dac, v)) return error;
        float mean = 0;
        if (uint8_t error = meanAfter(board, kSettleMs, kTrimSamples, &mean)) return error;
        trial.distance = std::fabs(mean - target);
        // The distance has no sign, so the direction is passed separately. For a gain trim with
        // target 14744 and mean 14760, the distance is 16 and up is true, because a higher gain
        // trim brings the reading down.
        trial.up = raises ? target > mean : target < mean;
        return VRX_ERR_NONE;
    };
    if (uint8_t error = KTB16AT_SuccessiveApproximation(tryValue, value)) return error;
    // The last value tried need not be the best one, so the winner is written again and given time
    // to settle before the next search or check samples.
    if (uint8_t error = KTB48_SetTrimDac(board, dac, *value)) return error;
    vrxDelay(kSettleMs);
    return VRX_ERR_NONE;
}

// Checks one reference with the trims as they stand. A mean exactly one code off still passes, and
// *passes is written only when no step failed.
uint8_t readsTarget(VRXBOARD *board, uint8_t mode, Reference which, const double *refs, bool *passes) {
    if (uint8_t error = applyMode(board, mode, referenceIndex(mode, which), 0)) return error;
    float mean = 0;
    if (uint8_t error = KTB48_ADSampleAvg(board, &mean, kCheckSamples)) return error;
    *passes = std::fabs(mean - targetOf(mode, which, refs)) <= kCodesTolerated;
    return VRX_ERR_NONE;
}

// Sets the trim DACs to the mode's stored trims without touching the power-up copies.
uint8_t restoreTrimDacs(VRXBOARD *board, uint8_t mode) {
    for (uint8_t i = 0; i < kKTB48ADTrims; ++i) {
        uint8_t value = 0;
        // Reads the same EEPROM bytes as KTB48_LoadTrimDacs, but the values go to the DACs and
        // nothing is stored.
        if (uint8_t error = KTB48_GetEEPROM(board, KTB16AT_ModeTrimAddress(mode, i), &value)) return error;
        if (uint8_t error = KTB48_SetTrimDac(board, i, value)) return error;
    }
    return VRX_ERR_NONE;
}

uint8_t searchTrims(VRXBOARD *board, uint8_t mode, const double *refs, std::array<uint8_t, kKTB48ADTrims> &trims) {
    for (uint8_t dac = 0; dac < kKTB48ADTrims; ++dac) {
        // Trims 0 and 1 are the coarse and fine offset, 2 and 3 the coarse and fine gain. Coarse
        // goes first so that the remaining error is within the fine trim's reach. A gain change
        // can move the low reading again, which is why the caller repeats the whole sequence.
        const Reference which = dac < 2 ? Reference::Low : Reference::High;
        if (uint8_t error = KTB48_ADTrimSearch(board, which, mode, dac, refs, &trims[dac])) return error;
    }
    return VRX_ERR_NONE;
}

}  // namespace

// Scales volts linearly over the mode's range and truncates toward zero. In mode 8, 0.25 V gives
// 10.25 / 20 * 65535 - 32768 = 818.69, so 818. The voltage must lie within the mode's range for
// the code to fit, and the mode must be below 16.
int16_t KTB48_VoltsToCode(double volts, uint8_t mode) {
    const double low = row(mode).lowVolts;
    const double high = row(mode).highVolts;
    return static_cast<int16_t>(std::trunc((volts - low) / (high - low) * kCodeSpan - kCodeHalf));
}

uint8_t KTB48_LoadTrimDacs(VRXBOARD *board, uint8_t mode) {
    for (uint8_t i = 0; i < kKTB48ADTrims; ++i) {
        uint8_t value = 0;
        // For mode 8 this copies bytes 96 to 99 to bytes 0 to 3. An error part way leaves the
        // bytes already copied in place.
        if (uint8_t error = KTB48_GetEEPROM(board, KTB16AT_ModeTrimAddress(mode, i), &value)) return error;
        vrxDelay(kSettleMs);
        if (uint8_t error = KTB48_SetEEPROM(board, i, value)) return error;
        vrxDelay(kSettleMs);
    }
    return VRX_ERR_NONE;
}

// Centres the trims, searches them in passes until both references read on target, and only then
// writes to the EEPROM. A failure during the search therefore leaves the stored trims as they
// were.
uint8_t KTB48_ADAutoCal(VRXBOARD *board, VRXADCALPARAMS *block) {
    References refs{};
    if (uint8_t error = readReferences(board, block, refs)) return error;
    // Must be a named object: a temporary would end with this statement, and the searches would
    // run without the references connected.
    KTBCalMuxOn mux(board, KTB48_SetCalMux, kSettleMs);
    vrxDelay(kSettleMs);
    const uint8_t mode = block->mode;
    if (mode >= kKTB48Modes || !valid(mode)) return vrxParamError("A/D MODE MUST BE EITHER 8, 9, OR 13");
    // Channel 0 is only a starting value; each search and each check selects the channel of its
    // own reference.
    if (uint8_t error = applyMode(board, mode, 0, 0)) return error;
    std::array<uint8_t, kKTB48ADTrims> trims{};
    // Each search moves one trim while the other three hold still, so all four start from the
    // middle, not from whatever the DACs held before.
    for (uint8_t dac = 0; dac < kKTB48ADTrims; ++dac) {
        trims[dac] = kTrimMid;
        if (uint8_t error = KTB48_SetTrimDac(board, dac, kTrimMid)) return error;
    }
    vrxDelay(kSettleMs);
    bool converged = false;
    for (int pass = 0; pass < kPasses && !converged; ++pass) {
        if (uint8_t error = searchTrims(board, mode, refs.data(), trims)) return error;
        bool low = false;
        bool high = false;
        // Both references are measured after all four searches, since the gain trims, set last,
        // may have shifted the low reading. Convergence needs both to pass in the same pass.
        if (uint8_t error = readsTarget(board, mode, Reference::Low, refs.data(), &low)) return error;
        if (uint8_t error = readsTarget(board, mode, Reference::High, refs.data(), &high)) return error;
        converged = low && high;
    }
    // The stored trims of the last good calibration stay, and run the board again.
    if (!converged) {
        // The DACs still hold the trims of the failed pass. If restoring them fails, that error is
        // returned in place of the convergence error.
        if (uint8_t error = restoreTrimDacs(board, mode)) return error;
        return vrxSetLastError(VRX_ERR_HARDWARE, "A/D CALIBRATION DID NOT CONVERGE");
    }
    for (uint8_t i = 0; i < kKTB48ADTrims; ++i) {
        if (uint8_t error = KTB48_SetEEPROM(board, KTB16AT_ModeTrimAddress(mode, i), trims[i])) return error;
        vrxDelay(kSettleMs);
    }
    // Runs last because it reads back the bytes just stored and makes them the power-up trims.
    return KTB48_LoadTrimDacs(board, mode);
}

uint8_t KTB48_ADCalVerify(VRXBOARD *board, VRXADCALPARAMS *block) {
    const uint8_t mode = block->mode;
    if (!valid(mode)) return vrxParamError("INVALID AD MODE SPECIFIED");
    References refs{};
    if (uint8_t error = readReferences(board, block, refs)) return error;
    KTBCalMuxOn mux(board, KTB48_SetCalMux, 0);
    vrxDelay(kSettleMs);
    auto errorOn = [&](Reference which, float &out) -> uint8_t {
        // Loads the stored trims, so the result describes the saved calibration and not values
        // left in the DACs.
        if (uint8_t e = applyMode(board, mode, referenceIndex(mode, which), 1)) return e;
        float mean = 0;
        if (uint8_t e = KTB48_ADSampleAvg(board, &mean, kVerifySamples)) return e;
        // Signed, reading minus target: a mean of 820 against a target of 818 gives +2, a board
        // that reads high.
        out = static_cast<float>(mean - targetOf(mode, which, refs.data()));
        return VRX_ERR_NONE;
    };
    float offsetError = 0;
    float gainError = 0;
    if (uint8_t error = errorOn(Reference::Low, offsetError)) return error;
    if (uint8_t error = errorOn(Reference::High, gainError)) return error;
    // The two errors are written only once both measurements have succeeded; the block's
    // references were already filled in before them.
    block->offset_error = offsetError;
    block->gain_error = gainError;
    return VRX_ERR_NONE;
}

// --- D/A calibration: D/A channel 0 loops back to A/D channel 6 -------------------------

namespace {

constexpr uint8_t kLoopChannel = 6;
constexpr uint8_t kFirstDATrim = 6;
constexpr uint8_t kSecondDATrim = 7;
constexpr uint8_t kWideMode = 8;
constexpr uint8_t kNarrowMode = 9;
constexpr uint8_t kUnipolarMode = 13;
// With reference 0 at 4.5 V, the ±10 V range reads about 14744, ±5 V about 29490 and 0 to 5 V
// about 26213, so this limit singles out the widest range. Reference 0 must stay above roughly
// 4.03 V for the 0 to 5 V range to exceed it.
constexpr int16_t kWideAtMost = 20'000;
// A 0 V output reads near 0 on ±5 V but near -32768 on 0 to 5 V, so this limit tells the two
// apart.
constexpr int16_t kUnipolarBelow = -20'000;
constexpr uint8_t kScanIntervalClear = 4;
constexpr uint32_t kTrimCode = 4090;
constexpr uint32_t kVerifyTopCode = 4091;
constexpr uint32_t kVerifyLowCode = 1000;
constexpr int kDASearchSamples = 20;
constexpr int kDAVerifySamples = 70;
constexpr int kSearchRounds = 2;

// What the loop-back reads, per jumpered range: the code at D/A code 4090 that
// the trims aim for, the code expected at D/A code 4091, codes per millivolt,
// and the code of 0 V.
struct DARange {
    uint8_t mode;
    double trimTarget;
    double expectedTop;
    // 65536 codes over the range in millivolts: 65536 / 20000 = 3.2768 for ±10 V, twice that for
    // ±5 V and four times for 0 to 5 V.
    double codesPerMillivolt;
    double zeroCode;
};
constexpr DARange kDARanges[] = {
    {kWideMode, 13'404, 13'408, 3.2768, 0},
    {kNarrowMode, 26'809, 26'816, 6.5536, 0},
    {kUnipolarMode, 20'852, 20'865, 13.1072, -kCodeHalf},
};

const DARange &rangeOf(uint8_t mode) {
    for (const DARange &r : kDARanges)
        if (r.mode == mode) return r;
    // Not reached with a mode from detectRange, which yields one of the three modes in the table.
    return kDARanges[0];
}

uint8_t sampleChannel(VRXBOARD *board, uint8_t channel, int16_t *sample) {
    if (uint8_t error = KTB48_ADSetChannel(board, channel, channel)) return error;
    // A single sample is enough for range detection, as the limits lie thousands of codes away
    // from the expected readings.
    return KTB48_ADSample(board, sample);
}

// The jumpered input range, from what reference 0 and a D/A output of 0 V read.
uint8_t detectRange(VRXBOARD *board, uint8_t *mode) {
    if (uint8_t error = KTB48_SetCalMux(board, 1)) return error;
    int16_t sample = 0;
    if (uint8_t error = sampleChannel(board, 0, &sample)) return error;
    if (sample <= kWideAtMost) {
        *mode = kWideMode;
        return VRX_ERR_NONE;
    }
    // Changes the board's output: D/A channel 0 is left at code 0 when the range is not ±10 V.
    if (uint8_t error = KTB48_DAConvert(board, 0, 0)) return error;
    if (uint8_t error = sampleChannel(board, kLoopChannel, &sample)) return error;
    *mode = sample < kUnipolarBelow ? kUnipolarMode : kNarrowMode;
    return VRX_ERR_NONE;
}

// Range detection, then the loop-back channel read with the range's trims.
uint8_t prepareLoopBack(VRXBOARD *board, uint8_t *mode) {
    if (uint8_t error = detectRange(board, mode)) return error;
    if (uint8_t error = KTB48_SetCalMux(board, 0)) return error;
    if (uint8_t error = applyMode(board, *mode, kLoopChannel, 1, kScanIntervalClear)) return error;
    // The loop-back is read through the multiplexer, so it has to be on again before sampling. If
    // a step above fails, the caller's KTBCalMuxOn still ends the sequence.
    return KTB48_SetCalMux(board, 1);
}

// Expects prepareLoopBack to have selected the loop-back channel, since it never sets the A/D
// channel itself.
uint8_t KTB48_DATrimSearch(VRXBOARD *board, uint32_t code, double target, uint8_t dac) {
    auto tryValue = [&](uint8_t v, KTBTRIAL &trial) -> uint8_t {
        if (uint8_t error = KTB48_SetTrimDac(board, dac, v)) return error;
        if (uint8_t error = KTB48_DAConvert(board, 0, code)) return error;
        float mean = 0;
        if (uint8_t error = meanAfter(board, kSettleMs, kDASearchSamples, &mean)) return error;
        trial.distance = std::fabs(mean - target);
        // Needs no direction flag: a higher trim widens the output and so raises the reading for
        // both D/A trims.
        trial.up = target > mean;
        return VRX_ERR_NONE;
    };
    uint8_t best = 0;
    if (uint8_t error = KTB16AT_SuccessiveApproximation(tryValue, &best)) return error;
    if (uint8_t error = KTB48_SetTrimDac(board, dac, best)) return error;
    // Each result is stored at once, in the byte with the DAC's own number, unlike the A/D trims,
    // which wait for convergence.
    return KTB48_SetEEPROM(board, dac, best);
}

}  // namespace

// The block is not used, so nothing is reported through it. Success means that every step ran; how
// close the output came is measured by KTB48_DACalVerify.
uint8_t KTB48_DAAutoCal(VRXBOARD *board, VRXDACALPARAMS *) {
    KTBCalMuxOn mux(board, KTB48_SetCalMux, 0);
    uint8_t mode = 0;
    if (uint8_t error = prepareLoopBack(board, &mode)) return error;
    for (uint8_t dac : {kFirstDATrim, kSecondDATrim}) {
        if (uint8_t error = KTB48_SetTrimDac(board, dac, kTrimMid)) return error;
        // Overwrites the earlier D/A trims before any search, so an error after this point leaves
        // mid-scale or partly searched values stored.
        if (uint8_t error = KTB48_SetEEPROM(board, dac, kTrimMid)) return error;
    }
    const double target = rangeOf(mode).trimTarget;
    // Each round searches trim 6, then 7, then 6 again, so that the coarse trim is chosen once
    // more with the fine one in place. That makes six searches, each ending in an EEPROM write.
    for (int round = 0; round < kSearchRounds; ++round)
        for (uint8_t dac : {kFirstDATrim, kSecondDATrim, kFirstDATrim})
            if (uint8_t error = KTB48_DATrimSearch(board, kTrimCode, target, dac)) return error;
    return VRX_ERR_NONE;
}

// Both errors in millivolts: the gain error at D/A code 4091, the offset error
// at D/A code 1000 against the line from 0 V through the expected top reading.
uint8_t KTB48_DACalVerify(VRXBOARD *board, VRXDACALPARAMS *block) {
    KTBCalMuxOn mux(board, KTB48_SetCalMux, 0);
    uint8_t mode = 0;
    if (uint8_t error = prepareLoopBack(board, &mode)) return error;
    vrxDelay(kSettleMs);
    const DARange &range = rangeOf(mode);
    float top = 0;
    if (uint8_t error = KTB48_DAConvert(board, 0, kVerifyTopCode)) return error;
    if (uint8_t error = meanAfter(board, kSettleMs, kDAVerifySamples, &top)) return error;
    float low = 0;
    if (uint8_t error = KTB48_DAConvert(board, 0, kVerifyLowCode)) return error;
    if (uint8_t error = meanAfter(board, kSettleMs, kDAVerifySamples, &low)) return error;
    // The arithmetic is in double, so the division keeps its fraction. For ±10 V this gives 13408
    // * 1000 / 4091 = 3277.4; for 0 to 5 V it gives -32768 + 53633 * 1000 / 4091 = -19658.
    const double expectedLow =
        range.zeroCode + (range.expectedTop - range.zeroCode) * kVerifyLowCode / kVerifyTopCode;
    // A top reading of 13441 on ±10 V is 33 codes high, or 33 / 3.2768 = 10.1 mV. A constant
    // offset is not removed first, so it shows up in both errors. The output stays at code 1000
    // afterwards.
    block->gain_error = static_cast<float>((top - range.expectedTop) / range.codesPerMillivolt);
    block->offset_error = static_cast<float>((low - expectedLow) / range.codesPerMillivolt);
    return VRX_ERR_NONE;
}
