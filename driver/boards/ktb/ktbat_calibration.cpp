// KTBAT calibration: the A/D mode table, trim searches, A/D and D/A
// auto-calibration and verification.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "boards/ktb/ktbat.h"
#include "core/errors.h"
#include "core/hardware.h"

namespace {

// Columns: mode, valid, unipolar, range flag, gain, low V, high V, low
// reference, high reference, low-reference direction, high-reference direction.
constexpr VRXMODEENTRY kModeTable[] = {
    {0, 1, 0, 0, 0, -5, 5, 4, 0, 1, 0},        {1, 1, 0, 0, 1, -2.5, 2.5, 4, 1, 1, 0},
    {2, 1, 0, 0, 2, -1.25, 1.25, 4, 2, 1, 0},  {3, 1, 0, 0, 3, -0.625, 0.625, 4, 3, 1, 0},
    {4, 1, 1, 0, 0, 0, 10, 0, 0, 1, 0},        {5, 1, 1, 0, 1, 0, 5, 1, 0, 1, 0},
    {6, 1, 1, 0, 2, 0, 2.5, 2, 1, 1, 0},       {7, 1, 1, 1, 3, 0, 1.25, 3, 2, 1, 0},
    {8, 1, 0, 1, 0, -10, 10, 4, 0, 1, 0},      {9, 1, 0, 1, 1, -5, 5, 4, 0, 1, 0},
    {10, 1, 0, 1, 2, -2.5, 2.5, 4, 1, 1, 0},   {11, 1, 0, 1, 3, -1.25, 1.25, 4, 2, 1, 0},
};
// The table is indexed by mode number without a check, so it needs one row for each mode, in mode
// order.
static_assert(std::size(kModeTable) == kKTBATModes);

constexpr uint8_t kAllModes = 0xFF;
constexpr uint8_t kTrimMid = 128;
constexpr uint8_t kTrimMax = 255;
constexpr uint8_t kBipolarOffsetTrim = 0;
constexpr uint8_t kUnipolarOffsetTrim = 1;
constexpr uint8_t kFirstGainTrim = 2;
constexpr uint8_t kADTrims = 4;
constexpr uint8_t kModeTrimBase = 64;
constexpr int kPasses = 7;
// In A/D codes, compared inclusively: with a target of 2048, means from 2047.0 to 2049.0 pass.
constexpr double kCodesTolerated = 1.0;
constexpr int kTrimSamples = 70;
constexpr int kVerifySamples = 400;
constexpr uint32_t kVerifySettleMs = 10;

constexpr double kCodeHalf = 2048;
constexpr double kCodeFull = 4096;

enum class Reference { Low, High };

// The index is not checked: mode must be below 12. The A/D calibration and verification refuse
// larger modes at entry, while KTBAT_VoltsToCode leaves this to its caller.
const VRXMODEENTRY &row(uint8_t mode) { return kModeTable[mode]; }
bool unipolar(uint8_t mode) { return row(mode).polarity != 0; }
// Each mode owns four consecutive EEPROM bytes from 64 + 4 * mode: mode 2 uses 72 to 75, and mode
// 11 ends at 111. The D/A trims are stored at 4 to 7, so the two sets do not overlap.
uint8_t modeTrimAddress(uint8_t mode, uint8_t i) { return static_cast<uint8_t>(kModeTrimBase + kADTrims * mode + i); }

// Splits the mode number into its bits: 0 and 1 are the gain, 2 the polarity, 3 the range. Mode 9,
// binary 1001, gives gain 1, bipolar, range 1.
VRXADSETTINGS settingsOf(uint8_t mode, uint8_t channel, uint8_t load) {
    return {channel, static_cast<uint8_t>(mode & 3), static_cast<uint8_t>(mode >> 3 & 1),
            static_cast<uint8_t>(mode >> 2 & 1), load, 0, 0};
}

uint8_t applyMode(VRXBOARD *board, uint8_t mode, uint8_t channel, uint8_t load = 0) {
    const VRXADSETTINGS settings = settingsOf(mode, channel, load);
    return KTBAT_ADSetSettings(board, &settings);
}

// The result serves twice, as the index into the reference voltages and as the A/D channel on
// which that reference is read. Both numberings must stay the same.
uint8_t referenceIndex(uint8_t mode, Reference which) {
    return static_cast<uint8_t>(which == Reference::Low ? row(mode).offsetReference : row(mode).gainReference);
}

// The target is a whole code because the conversion drops the fraction: in mode 0 a reference of
// 2.501 V works out at 3072.4 and gives 3072.
double targetOf(uint8_t mode, Reference which, const double *refs) {
    return KTBAT_VoltsToCode(refs[referenceIndex(mode, which)], mode);
}

using References = std::array<double, kKTBATReferences>;

// Fills refs for the calculations and reports the same six voltages to the caller in the block. If
// the read fails, the block's references stay as they were.
uint8_t readReferences(VRXBOARD *board, VRXADCALPARAMS *block, References &refs) {
    if (uint8_t error = KTB_ReadReferenceVoltages(board, KTBAT_GetEEPROM, kKTBATReferences, refs.data())) return error;
    // A byte copy makes no demand on the alignment of the block. The references member must hold
    // at least six doubles.
    std::memcpy(reinterpret_cast<char *>(block) + offsetof(VRXADCALPARAMS, references), refs.data(), sizeof refs);
    return VRX_ERR_NONE;
}

// Offset: the trim of the mode's polarity against the low reference; gain:
// trim 2 + index against the high reference.
uint8_t KTBAT_ADTrimSearch(VRXBOARD *board, Reference which, uint8_t mode, uint8_t index, const double *refs,
                           uint8_t *value) {
    const bool offset = which == Reference::Low;
    const uint8_t trim = offset ? (unipolar(mode) ? kUnipolarOffsetTrim : kBipolarOffsetTrim)
                                : static_cast<uint8_t>(kFirstGainTrim + index);
    // Nonzero means that a larger trim value raises the reading. In the table the offset trims
    // raise it and the gain trims lower it.
    const bool raises = (offset ? row(mode).offsetDirection : row(mode).gainDirection) != 0;
    const double target = targetOf(mode, which, refs);
    const uint8_t channel = referenceIndex(mode, which);
    // Low and high channel are the same, so every sample of the average comes from the one
    // reference.
    if (uint8_t error = KTBAT_ADSetChannel(board, channel, channel)) return error;
    auto tryValue = [&](uint8_t v, KTBTRIAL &trial) -> uint8_t {
        KTBAT_SetTrimDac(board, trim, v);
        float mean = 0;
        if (uint8_t error = KTBAT_ADSampleAvg(board, &mean, kTrimSamples)) return error;
        trial.distance = std::fabs(mean - target);
        // Tells the search which way to move the trim value, not the reading. With a gain trim,
        // which lowers the reading, a mean of 3000 against a target of 3010 gives false: the trim
        // must go down for the reading to go up.
        trial.up = raises ? target > mean : target < mean;
        return VRX_ERR_NONE;
    };
    if (uint8_t error = KTB16AT_SuccessiveApproximation(tryValue, value)) return error;
    // The value tried last need not be the one chosen, so the result is written to the trim once
    // more.
    KTBAT_SetTrimDac(board, trim, *value);
    return VRX_ERR_NONE;
}

// Measures one reference afresh, with the trims as they stand. The result goes to passes, while
// the return value reports only whether the measurement worked.
uint8_t readsTarget(VRXBOARD *board, uint8_t mode, Reference which, const double *refs, bool *passes) {
    if (uint8_t error = applyMode(board, mode, referenceIndex(mode, which))) return error;
    float mean = 0;
    if (uint8_t error = KTBAT_ADSampleAvg(board, &mean, kTrimSamples)) return error;
    *passes = std::fabs(mean - targetOf(mode, which, refs)) <= kCodesTolerated;
    return VRX_ERR_NONE;
}

// Offset and gain affect each other, so both are searched in turn until the two references read
// right in the same pass, at most seven times. The EEPROM is written only after that, so a failed
// run leaves the stored trims of the mode untouched.
uint8_t calibrateMode(VRXBOARD *board, uint8_t mode, const double *refs) {
    // The channel as last used: the references come on with the multiplexer whatever it is.
    const uint8_t channel = board->cachedLow == kNoCachedChannel ? 0 : board->cachedLow;
    if (uint8_t error = applyMode(board, mode, channel)) return error;
    // Mirrors what the trim D/As hold, so that the final set can be stored. Only one of the two
    // offset trims is searched; the other is stored at its midpoint, 128.
    std::array<uint8_t, kADTrims> trims{};
    for (uint8_t i = 0; i < kADTrims; ++i) {
        trims[i] = kTrimMid;
        KTBAT_SetTrimDac(board, i, kTrimMid);
    }
    const uint8_t offsetTrim = unipolar(mode) ? kUnipolarOffsetTrim : kBipolarOffsetTrim;
    bool converged = false;
    for (int pass = 0; pass < kPasses && !converged; ++pass) {
        if (uint8_t error = KTBAT_ADTrimSearch(board, Reference::Low, mode, 0, refs, &trims[offsetTrim])) return error;
        // The second gain trim goes back to its midpoint before the first is searched. Otherwise
        // the first would be fitted around the last pass's correction, and the second could start
        // near an end of its travel with no room to adjust.
        trims[kFirstGainTrim + 1] = kTrimMid;
        KTBAT_SetTrimDac(board, kFirstGainTrim + 1, kTrimMid);
        for (uint8_t index = 0; index < 2; ++index)
            if (uint8_t error = KTBAT_ADTrimSearch(board, Reference::High, mode, index, refs, &trims[kFirstGainTrim + index]))
                return error;
        // Both checks come after all searches of the pass, because the gain searches may have
        // moved the low reading that the offset search had set.
        bool low = false;
        bool high = false;
        if (uint8_t error = readsTarget(board, mode, Reference::Low, refs, &low)) return error;
        if (uint8_t error = readsTarget(board, mode, Reference::High, refs, &high)) return error;
        converged = low && high;
    }
    // The stored trims of the last good calibration stay, and run the board again.
    if (!converged) {
        KTBAT_LoadTrimDacs(board, mode);
        return vrxSetLastError(VRX_ERR_HARDWARE, "A/D CALIBRATION DID NOT CONVERGE");
    }
    for (uint8_t i = 0; i < kADTrims; ++i) KTBAT_SetEEPROM(board, modeTrimAddress(mode, i), trims[i]);
    return VRX_ERR_NONE;
}

}  // namespace

// Unipolar modes map 0 to high volts onto 0 to 4096, bipolar ones -high to +high: 2.5 V is 1024 in
// mode 4 (0 to 10 V) and 3072 in mode 0 (±5 V). Nothing is clamped, so a voltage equal to high
// gives 4096, one above the top 12-bit code.
int16_t KTBAT_VoltsToCode(double volts, uint8_t mode) {
    const double high = row(mode).highVolts;
    const double code = unipolar(mode) ? volts / high * kCodeFull : (volts + high) / high * kCodeHalf;
    return static_cast<int16_t>(std::trunc(code));
}

// Copies the four stored trims of the mode to trim D/As 0 to 3. The D/A output trims, 4 to 7, are
// not touched.
void KTBAT_LoadTrimDacs(VRXBOARD *board, uint8_t mode) {
    for (uint8_t i = 0; i < kADTrims; ++i) {
        uint8_t value = 0;
        KTBAT_GetEEPROM(board, modeTrimAddress(mode, i), &value);
        KTBAT_SetTrimDac(board, i, value);
    }
}

// Calibrates one mode, or all twelve when the mode is 0xFF; 12 to 254 are refused before the board
// is touched. The first error ends the run, and modes finished before it keep their new stored
// trims.
uint8_t KTBAT_ADAutoCal(VRXBOARD *board, VRXADCALPARAMS *block) {
    const bool all = block->mode == kAllModes;
    if (!all && block->mode >= kKTBATModes) return vrxParamError("INVALID ADMODE SPECIFIED");
    References refs{};
    if (uint8_t error = readReferences(board, block, refs)) return error;
    // Used only for its lifetime: the object exists until the function returns, by whichever path.
    KTBCalMuxOn mux(board, KTBAT_SetCalMux, 0);
    const uint8_t first = all ? 0 : block->mode;
    const uint8_t last = all ? kKTBATModes - 1 : block->mode;
    for (uint8_t mode = first; mode <= last; ++mode)
        if (uint8_t error = calibrateMode(board, mode, refs.data())) return error;
    // Calibration leaves the trims of the last mode in place, so the mode wanted next is loaded
    // here. A load_mode outside the range just calibrated is ignored: after calibrating only mode
    // 3, a load_mode of 5 loads nothing.
    if (block->load_mode >= first && block->load_mode <= last) KTBAT_LoadTrimDacs(board, block->load_mode);
    return VRX_ERR_NONE;
}

// Takes a single mode, so 0xFF is refused here. The errors are signed, in codes: a positive one
// means the board reads too high. They reach the block only when both measurements have succeeded.
uint8_t KTBAT_ADCalVerify(VRXBOARD *board, VRXADCALPARAMS *block) {
    const uint8_t mode = block->mode;
    if (mode >= kKTBATModes) return vrxParamError("INVALID AD MODE SPECIFIED");
    KTBCalMuxOn mux(board, KTBAT_SetCalMux, 0);
    References refs{};
    if (uint8_t error = readReferences(board, block, refs)) return error;
    if (uint8_t error = applyMode(board, mode, 0, 1)) return error;
    auto errorOn = [&](Reference which, float &out) -> uint8_t {
        const uint8_t channel = referenceIndex(mode, which);
        if (uint8_t e = KTBAT_ADSetChannel(board, channel, channel)) return e;
        // The input has just been switched to another reference and gets time to settle before the
        // 400 samples.
        vrxDelay(kVerifySettleMs);
        float mean = 0;
        if (uint8_t e = KTBAT_ADSampleAvg(board, &mean, kVerifySamples)) return e;
        out = static_cast<float>(mean - targetOf(mode, which, refs.data()));
        return VRX_ERR_NONE;
    };
    float offsetError = 0;
    float gainError = 0;
    if (uint8_t error = errorOn(Reference::Low, offsetError)) return error;
    if (uint8_t error = errorOn(Reference::High, gainError)) return error;
    block->offset_error = offsetError;
    block->gain_error = gainError;
    return VRX_ERR_NONE;
}

// --- D/A calibration: D/A channel c loops back to A/D channel 6 + c, read on ±10 V --------

namespace {

constexpr uint8_t kLoopChannel = 6;
constexpr uint8_t kFirstDAGainTrim = 4;  // 4 + c: gain of D/A channel c
constexpr uint8_t kDAOffsetTrim = 6;
constexpr uint8_t kDAFullScaleTrim = 7;
constexpr uint8_t kDAFirstTrim = 4;
constexpr uint8_t kDALastTrim = 7;
constexpr double kMaxRangeVolts = 10.0;
// Chosen to tell the polarities apart on the loop. With a 5 V range, code 500 is about 0.61 V
// unipolar and reads near 2173; on ±5 V it is about -3.78 V and reads near 1274. The limit of 1500
// lies between.
constexpr uint32_t kPolarityProbeCode = 500;
constexpr double kUnipolarAbove = 1500;
constexpr double kFixedRangeMaxSwing = 100;
constexpr double kFixedRangeFraction = 0.5;
constexpr uint32_t kZeroCode = 0;
constexpr uint32_t kMidCode = 2048;
constexpr uint32_t kTopCode = 4092;
constexpr double kUnipolarTopFraction = 0.9990234375;  // 4092 / 4096
constexpr double kBipolarTopCodes = 2044;               // (4092 - 2048) of 2048
constexpr int kDASamples = 20;
constexpr int kDASearchSamples = 40;
constexpr uint32_t kDASettleMs = 10;
constexpr uint32_t kFullScaleProbeMs = 5;
constexpr uint32_t kVerifyDASettleMs = 20;
// Indexes into a channel's row of the block. Auto-calibration writes the first two and
// verification reads them. kSkipGain is set by the caller: auto-calibration then passes over the
// whole channel, verification only over its gain.
enum DAField { kUnipolar, kProgrammable, kSkipGain };

// The same settings as A/D mode 8: gain 0, bipolar, ±10 V. On this range 0 V reads 2048 and one
// volt is 204.8 codes.
uint8_t loopSettings(VRXBOARD *board, uint8_t channel) {
    const VRXADSETTINGS settings{static_cast<uint8_t>(kLoopChannel + channel), 0, 1, 0, 1, 0, 0};
    return KTBAT_ADSetSettings(board, &settings);
}

// Samples whatever channel is selected, so loopSettings must have run for the output being
// measured.
uint8_t meanAfter(VRXBOARD *board, uint32_t settleMs, int samples, float *mean) {
    vrxDelay(settleMs);
    return KTBAT_ADSampleAvg(board, mean, samples);
}

// The A/D code that D/A code 4092 should read at fraction r of the ±10 V loop.
double topTarget(bool unipolarOutput, double r) {
    // At r = 0.5, a 5 V range, the unipolar target is 1023 + 2048 = 3071 and the bipolar one 1022
    // + 2048 = 3070. They differ because code 4092 is 4 steps of 4096 below the top of one range
    // and 4 steps of 2048 below the top of the other.
    return unipolarOutput ? std::trunc(r * kMidCode * kUnipolarTopFraction) + kMidCode
                          : std::trunc(r * kBipolarTopCodes) + kMidCode;
}

// A programmable output is calibrated to the full scale the caller asks for, 5 V giving 0.5. A
// fixed one is taken as 5 V, whatever full_scale says.
double rangeFraction(const VRXDACALPARAMS *block, bool programmable) {
    return programmable ? block->full_scale / kMaxRangeVolts : kFixedRangeFraction;
}

// Holds the output at one code and moves the trim until the loop reads the target. The best value
// is both set and stored, and its EEPROM address is the trim number itself.
uint8_t KTBAT_DATrimSearch(VRXBOARD *board, uint32_t code, double target, uint8_t dac, uint8_t channel) {
    KTBAT_DAConvert(board, channel, code);
    vrxDelay(kDASettleMs);
    const auto loop = static_cast<uint8_t>(kLoopChannel + channel);
    auto tryValue = [&](uint8_t v, KTBTRIAL &trial) -> uint8_t {
        KTBAT_SetTrimDac(board, dac, v);
        if (uint8_t error = KTBAT_ADSetChannel(board, loop, loop)) return error;
        float mean = 0;
        if (uint8_t error = KTBAT_ADSampleAvg(board, &mean, kDASearchSamples)) return error;
        trial.distance = std::fabs(mean - target);
        // There is no direction flag here: a larger value of any D/A trim is taken to raise the
        // reading.
        trial.up = target > mean;
        return VRX_ERR_NONE;
    };
    uint8_t best = 0;
    if (uint8_t error = KTB16AT_SuccessiveApproximation(tryValue, &best)) return error;
    KTBAT_SetTrimDac(board, dac, best);
    KTBAT_SetEEPROM(board, dac, best);
    return VRX_ERR_NONE;
}

// Finds out what kind of output the channel has, records that in the block, then trims offset
// before gain. Both flags are written before the searches, so they remain in the block even if a
// search fails.
uint8_t calibrateDAChannel(VRXBOARD *board, VRXDACALPARAMS *block, uint8_t channel) {
    if (uint8_t error = loopSettings(board, channel)) return error;
    float probe = 0;
    KTBAT_DAConvert(board, channel, kPolarityProbeCode);
    if (uint8_t error = meanAfter(board, kDASettleMs, kDASamples, &probe)) return error;
    const bool unipolarOutput = probe >= kUnipolarAbove;
    // The full-scale trim moves a programmable range and leaves the fixed one alone.
    float high = 0;
    float low = 0;
    // The output still holds code 500 while the full-scale trim goes to both ends. If the reading
    // moves by more than 100 codes, the range is programmable.
    KTBAT_SetTrimDac(board, kDAFullScaleTrim, kTrimMax);
    if (uint8_t error = meanAfter(board, kFullScaleProbeMs, kDASamples, &high)) return error;
    KTBAT_SetTrimDac(board, kDAFullScaleTrim, 0);
    if (uint8_t error = meanAfter(board, kFullScaleProbeMs, kDASamples, &low)) return error;
    uint8_t stored = kTrimMid;
    // Undoes the probe. For the first channel calibrated this is the midpoint that KTBAT_DAAutoCal
    // has just stored; for the second it may be the value found for the first.
    KTBAT_GetEEPROM(board, kDAFullScaleTrim, &stored);
    KTBAT_SetTrimDac(board, kDAFullScaleTrim, stored);
    const bool programmable = std::fabs(low - high) > kFixedRangeMaxSwing;
    block->channel[channel][kProgrammable] = programmable;
    block->channel[channel][kUnipolar] = unipolarOutput;

    const double target = topTarget(unipolarOutput, rangeFraction(block, programmable));
    const uint8_t gainTrim = static_cast<uint8_t>(kFirstDAGainTrim + channel);
    // Zero volts is code 0 on a unipolar output and code 2048 on a bipolar one, and either should
    // read 2048 on the loop.
    if (uint8_t error = KTBAT_DATrimSearch(board, unipolarOutput ? kZeroCode : kMidCode, kMidCode, kDAOffsetTrim, 0))
        return error;
    // The full-scale trim brings a programmable range to its target first, and the channel's own
    // gain trim then corrects what is left.
    if (programmable)
        if (uint8_t error = KTBAT_DATrimSearch(board, kTopCode, target, kDAFullScaleTrim, channel)) return error;
    return KTBAT_DATrimSearch(board, kTopCode, target, gainTrim, channel);
}

}  // namespace

uint8_t KTBAT_DAAutoCal(VRXBOARD *board, VRXDACALPARAMS *block) {
    // Checked before anything is written: a refused call keeps the stored trims.
    if (!(block->full_scale <= kMaxRangeVolts)) return vrxParamError("INVALID DARANGE SPECIFIED");
    KTBCalMuxOn mux(board, KTBAT_SetCalMux, 0);
    // The midpoints go to the EEPROM as well, because the range probe reads the full-scale trim
    // back from there. From here on the earlier D/A trims are gone, even those of a skipped
    // channel.
    for (uint8_t trim = kDAFirstTrim; trim <= kDALastTrim; ++trim) {
        KTBAT_SetTrimDac(board, trim, kTrimMid);
        KTBAT_SetEEPROM(board, trim, kTrimMid);
    }
    for (uint8_t channel = 0; channel < kKTBATDAChannels; ++channel)
        if (!block->channel[channel][kSkipGain])
            if (uint8_t error = calibrateDAChannel(board, block, channel)) return error;
    return VRX_ERR_NONE;
}

// Relies on the polarity and range flags in the block, as KTBAT_DAAutoCal leaves them, and does
// not probe the outputs again. It changes no trims but overwrites the codes on the outputs it
// measures.
uint8_t KTBAT_DACalVerify(VRXBOARD *board, VRXDACALPARAMS *block) {
    float offsetError = 0;
    float gainError = 0;
    int offsetsMeasured = 0;
    int gainsMeasured = 0;
    KTBCalMuxOn mux(board, KTBAT_SetCalMux, 0);
    // Two programmable outputs share one full-scale trim: channel 0 speaks for both.
    const bool bothProgrammable = block->channel[0][kProgrammable] && block->channel[1][kProgrammable];
    const uint8_t channels = bothProgrammable ? 1 : kKTBATDAChannels;
    for (uint8_t channel = 0; channel < channels; ++channel) {
        const bool unipolarOutput = block->channel[channel][kUnipolar] != 0;
        if (uint8_t error = loopSettings(board, channel)) return error;
        float mean = 0;
        KTBAT_DAConvert(board, channel, unipolarOutput ? kZeroCode : kMidCode);
        if (uint8_t error = meanAfter(board, kVerifyDASettleMs, kDASearchSamples, &mean)) return error;
        // Absolute values are summed, so errors of +2 and -2 codes average to 2 rather than
        // cancel. The results therefore carry no sign, unlike those of KTBAT_ADCalVerify.
        offsetError += std::fabs(mean - static_cast<float>(kMidCode));
        ++offsetsMeasured;
        if (block->channel[channel][kSkipGain]) continue;
        const double target = topTarget(unipolarOutput, rangeFraction(block, block->channel[channel][kProgrammable] != 0));
        KTBAT_DAConvert(board, channel, kTopCode);
        if (uint8_t error = meanAfter(board, kVerifyDASettleMs, kDASearchSamples, &mean)) return error;
        gainError += static_cast<float>(std::fabs(mean - target));
        ++gainsMeasured;
    }
    // The mean of what was measured: halving a single channel's error would hide half of it.
    block->offset_error = offsetError / static_cast<float>(offsetsMeasured);
    // Every channel may have its gain skipped, which would make this a division by zero; the error
    // is then reported as 0. The offset needs no such test, as at least one channel is always
    // measured.
    block->gain_error = gainsMeasured ? gainError / static_cast<float>(gainsMeasured) : 0.0f;
    return VRX_ERR_NONE;
}
