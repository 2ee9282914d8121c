// BRIX calibration: the A/D mode table, the trim searches, A/D and D/A
// auto-calibration and verification.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "boards/brix/brix.h"
#include "core/errors.h"
#include "core/hardware.h"

namespace {

// Columns: mode, valid, polarity, range, gain, low V, high V, offset reference,
// gain reference, offset direction, gain direction.
constexpr VRXMODEENTRY kModeTable[kBRIXModes] = {
    {0, 1, 0, 1, 0, -10, 10, 0, 3, 1, 0},     {1, 1, 0, 1, 1, -5, 5, 0, 3, 1, 0},
    {2, 1, 0, 1, 2, -2.5, 2.5, 0, 2, 1, 0},   {3, 1, 0, 1, 3, -1.25, 1.25, 0, 2, 1, 0},
    {4, 1, 1, 1, 0, 0, 10, 1, 3, 0, 0},       {5, 1, 1, 1, 1, 0, 5, 1, 3, 0, 0},
    {6, 1, 1, 1, 2, 0, 2.5, 1, 2, 0, 0},      {7, 1, 1, 1, 3, 0, 1.25, 1, 2, 0, 0},
};

// Lies outside the mode numbers 0 to 7, so BRIX_ADAutoCal can tell "every mode" from a single one
// in the same field.
constexpr uint8_t kAllModes = 0xFF;
constexpr uint8_t kTrimMid = 128;
// A/D trims 0 and 1 are searched against the offset reference, 2 and 3 against the gain reference.
constexpr uint8_t kFirstGainTrim = 2;
constexpr int kPasses = 5;
constexpr int kTrimSamples = 1000;
constexpr int kCheckSamples = 50;
constexpr int kVerifySamples = 1000;
constexpr int kDASamples = 40;
// Measured in 16-bit A/D codes: on the ±10 V mode one code is 20 V / 65536, about 0.3 mV.
constexpr double kCodesTolerated = 1.0;
constexpr uint32_t kSettleMs = 10;
constexpr uint32_t kShortSettleMs = 5;
constexpr uint8_t kScanInterval = kBRIXScanIntervalSet;
constexpr uint8_t kBootTrims = kBRIXADTrims;

// The input span of a mode maps to 65536 codes, shifted down by 32768 so that the low end gives
// -32768.
constexpr double kCodeSpan = 65536.0;
constexpr double kCodeOffset = 32768.0;

enum class Group { Offset, Gain };

const VRXMODEENTRY &row(uint8_t mode) { return kModeTable[mode]; }
// Mode 5, trim 2 gives 64 + 20 + 2 = 86. The eight modes fill bytes 64 to 95, clear of the boot
// trims at 0 to 3 and the D/A trims at 4 to 7 and 16 to 23.
uint8_t modeTrimAddress(uint8_t mode, uint8_t i) {
    return static_cast<uint8_t>(kBRIXModeTrimBase + kBRIXADTrims * mode + i);
}

using References = std::array<double, kBRIXReferences>;

// Scales the volts to the span of the mode and cuts the fraction off: 5 V gives 16384 in mode 0
// (-10 to 10 V) and 0 in mode 4 (0 to 10 V). The volts must be at least the low end and below the
// high end, since the high end itself would come to 32768, one more than int16_t holds.
int16_t BRIX_VoltsToCode(double volts, uint8_t mode) {
    const double low = row(mode).lowVolts;
    const double high = row(mode).highVolts;
    return static_cast<int16_t>(std::trunc((volts - low) / (high - low) * kCodeSpan - kCodeOffset));
}

// The number serves twice: as the index into References and as the A/D channel to select while the
// calibration mux is on. The two orders must stay the same.
uint8_t referenceOf(uint8_t mode, Group group) {
    return static_cast<uint8_t>(group == Group::Offset ? row(mode).offsetReference : row(mode).gainReference);
}

// The target follows from the reference voltages read for this board, not from nominal ones, and
// is a whole code, while the means compared with it have fractions.
double targetOf(uint8_t mode, Group group, const References &refs) {
    return BRIX_VoltsToCode(refs[referenceOf(mode, group)], mode);
}

// Splits the mode number into gain (low two bits) and polarity (mode / 4), which must agree with
// those columns of kModeTable: mode 6 is gain 2, polarity 1. Calibration passes 0 for load because
// it sets all four trims itself; verification and the D/A loop-back pass 1.
uint8_t applyMode(VRXBOARD *board, uint8_t mode, uint8_t load) {
    const VRXADSETTINGS settings{0, static_cast<uint8_t>(mode & 3), 1, static_cast<uint8_t>(mode / 4), load,
                                 kScanInterval, 0};
    return BRIX_ADSetSettings(board, &settings);
}

uint8_t selectChannel(VRXBOARD *board, uint8_t channel) { return BRIX_ADSetChannel(board, channel, channel); }

// Fills refs for the calculations and also copies them into the caller's block, whose references
// field must have room for four doubles. If the read fails, the block is left as it was.
uint8_t readReferences(VRXBOARD *board, VRXADCALPARAMS *block, References &refs) {
    if (uint8_t error = KTB_ReadReferenceVoltages(board, BRIX_GetEEPROM, kBRIXReferences, refs.data())) return error;
    std::memcpy(reinterpret_cast<char *>(block) + offsetof(VRXADCALPARAMS, references), refs.data(), sizeof refs);
    return VRX_ERR_NONE;
}

// Finds one trim value by successive approximation: each trial sets the trim, averages the
// reference channel and reports how far the mean is from the target and which way to go. The other
// trims stay as they are, so the result holds only for their present values. The mode must already
// be applied and the calibration mux on.
uint8_t BRIX_ADTrimSearch(VRXBOARD *board, Group group, uint8_t mode, uint8_t trim, const References &refs,
                          uint8_t *value) {
    const bool raises = (group == Group::Offset ? row(mode).offsetDirection : row(mode).gainDirection) != 0;
    const double target = targetOf(mode, group, refs);
    if (uint8_t error = selectChannel(board, referenceOf(mode, group))) return error;
    auto tryValue = [&](uint8_t v, KTBTRIAL &trial) -> uint8_t {
        // A trim that was not taken would be measured as if it had been.
        if (uint8_t error = BRIX_SetTrimDac(board, trim, v)) return error;
        float mean = 0;
        if (uint8_t error = BRIX_ADSampleAvg(board, kTrimSamples, &mean)) return error;
        trial.distance = std::fabs(mean - target);
        // The table says whether a higher trim raises the reading. In mode 0 the offset trims do,
        // so a mean below the target asks for a higher value; the gain trims work the other way,
        // so there a mean above the target does.
        trial.up = raises ? target > mean : target < mean;
        return VRX_ERR_NONE;
    };
    if (uint8_t error = KTB16AT_SuccessiveApproximation(tryValue, value)) return error;
    BRIX_SetTrimDac(board, trim, *value);
    return VRX_ERR_NONE;
}

// Measures one reference afresh, apart from the search, and accepts it within kCodesTolerated. On
// an error *passes is not written.
uint8_t readsTarget(VRXBOARD *board, uint8_t mode, Group group, const References &refs, bool *passes) {
    if (uint8_t error = selectChannel(board, referenceOf(mode, group))) return error;
    float mean = 0;
    if (uint8_t error = BRIX_ADSampleAvg(board, kCheckSamples, &mean)) return error;
    *passes = std::fabs(mean - targetOf(mode, group, refs)) <= kCodesTolerated;
    return VRX_ERR_NONE;
}

// Searches the four trims in turn, offset pair first, and repeats the round up to kPasses times
// until both references read right. The trims are written to the EEPROM only after that, so a
// failed mode keeps its stored ones.
uint8_t calibrateMode(VRXBOARD *board, uint8_t mode, const References &refs) {
    if (uint8_t error = applyMode(board, mode, 0)) return error;
    std::array<uint8_t, kBRIXADTrims> trims{};
    for (uint8_t i = 0; i < kBRIXADTrims; ++i) {
        // All four trims start from the middle, so that the first search does not depend on what
        // an earlier mode or calibration left in the DACs.
        trims[i] = kTrimMid;
        if (uint8_t error = BRIX_SetTrimDac(board, i, kTrimMid)) return error;
    }
    vrxDelay(kSettleMs);
    bool converged = false;
    for (int pass = 0; pass < kPasses && !converged; ++pass) {
        for (uint8_t i = 0; i < kBRIXADTrims; ++i) {
            const Group group = i < kFirstGainTrim ? Group::Offset : Group::Gain;
            if (uint8_t error = BRIX_ADTrimSearch(board, group, mode, i, refs, &trims[i])) return error;
        }
        // Both references are read again after all four searches: the offset was trimmed before
        // the gain trims moved, so it has to prove itself with the final set.
        bool offset = false;
        bool gain = false;
        if (uint8_t error = readsTarget(board, mode, Group::Offset, refs, &offset)) return error;
        if (uint8_t error = readsTarget(board, mode, Group::Gain, refs, &gain)) return error;
        converged = offset && gain;
    }
    // Trims that never brought the references to their codes would replace
    // those of the last calibration that did.
    if (!converged) return vrxSetLastError(VRX_ERR_HARDWARE, "A/D CALIBRATION DID NOT CONVERGE");
    for (uint8_t i = 0; i < kBRIXADTrims; ++i) {
        BRIX_SetEEPROM(board, modeTrimAddress(mode, i), trims[i]);
        vrxDelay(kSettleMs);
    }
    return VRX_ERR_NONE;
}

// The boot trims are the A/D trim DACs' bytes at their own addresses: all four
// come from the boot mode, so that its offset and gain trims stay a pair.
void BRIX_SaveBootTrims(VRXBOARD *board, uint8_t mode) {
    // Reads the trims back from the EEPROM, so calibrateMode must have stored that mode first.
    for (uint8_t i = 0; i < kBootTrims; ++i) {
        uint8_t value = 0;
        BRIX_GetEEPROM(board, modeTrimAddress(mode, i), &value);
        BRIX_SetEEPROM(board, i, value);
    }
}

}  // namespace

// Calibrates one mode, or all in ascending order, against the board's references. The first
// failure ends the run: if mode 3 fails, modes 0 to 2 already have their new trims stored, modes 3
// to 7 keep their old ones, and the boot trims are not touched.
uint8_t BRIX_ADAutoCal(VRXBOARD *board, VRXADCALPARAMS *block) {
    const bool all = block->mode == kAllModes;
    if (!all && block->mode >= kBRIXModes) return vrxParamError("INVALID AD MODE SPECIFIED");
    References refs{};
    if (uint8_t error = readReferences(board, block, refs)) return error;
    KTBCalMuxOn mux(board, BRIX_SetCalMux, kSettleMs);
    vrxDelay(kSettleMs);
    const uint8_t first = all ? 0 : block->mode;
    const uint8_t last = all ? kBRIXModes - 1 : block->mode;
    // A mode that fails stores nothing, and neither do the boot trims: the
    // EEPROM would hold the trims of an earlier calibration as if they were new.
    for (uint8_t mode = first; mode <= last; ++mode)
        if (uint8_t error = calibrateMode(board, mode, refs)) return error;
    // The boot trims change only if their mode was calibrated in this run: calibrating mode 2 with
    // load_mode 0 leaves them alone.
    if (block->load_mode >= first && block->load_mode <= last) BRIX_SaveBootTrims(board, block->load_mode);
    return VRX_ERR_NONE;
}

// Measures how far a mode is off at its two references without changing trims. It takes a single
// mode only; kAllModes is refused by the range check.
uint8_t BRIX_ADCalVerify(VRXBOARD *board, VRXADCALPARAMS *block) {
    const uint8_t mode = block->mode;
    if (mode >= kBRIXModes) return vrxParamError("INVALID AD MODE SPECIFIED");
    if (applyMode(board, mode, 1)) return VRX_ERR_SOFTWARE;
    References refs{};
    if (uint8_t error = readReferences(board, block, refs)) return error;
    // Off again on every way out, a failed channel selection included.
    KTBCalMuxOn mux(board, BRIX_SetCalMux, 0);
    auto errorOn = [&](Group group, float &out) -> uint8_t {
        if (selectChannel(board, referenceOf(mode, group))) return VRX_ERR_SOFTWARE;
        vrxDelay(kShortSettleMs);
        float mean = 0;
        // Errors of a converter that gave no samples would be made up.
        if (uint8_t error = BRIX_ADSampleAvg(board, kVerifySamples, &mean)) return error;
        // The error is in A/D codes and positive when the reading is high: in mode 0, a 5 V
        // reference has the target 16384, so a mean of 16386.5 gives 2.5.
        out = static_cast<float>(mean - targetOf(mode, group, refs));
        return VRX_ERR_NONE;
    };
    // Kept in locals until both measurements succeed, so the block never holds one new error
    // beside an old one.
    float offsetError = 0;
    float gainError = 0;
    if (uint8_t error = errorOn(Group::Offset, offsetError)) return error;
    if (uint8_t error = errorOn(Group::Gain, gainError)) return error;
    block->offset_error = offsetError;
    block->gain_error = gainError;
    return VRX_ERR_NONE;
}

// --- D/A calibration: D/A channel 0 looped back to A/D channel 0 on ±10 V ----------------

namespace {

constexpr uint8_t kDAChannel = 0;
constexpr uint8_t kLoopBipolarRange = 0x06;  // loop-back on, D/A bipolar
// Differs from the bipolar value only in bit 0x04; the loop-back bit 0x02 stays on.
constexpr uint8_t kLoopUnipolarRange = 0x02;
constexpr uint8_t kDAPasses = 3;
constexpr double kMaxRangeVolts = 10.0;
// 65536 codes over the 20 V span of mode 0, the mode in which the D/A output is read.
constexpr double kADCodesPerVolt = 3276.8;
// About -6.1 V. At D/A code 0 a bipolar 10 V range reads near -32768 and a unipolar one near 0.
constexpr double kUnipolarAbove = -20000;
constexpr double kUnipolarFullFraction = 0.989990234375;  // 4055 / 4096
constexpr double kBipolarFullFraction = 0.97998046875;    // (4055 - 2048) / 2048
constexpr uint32_t kUnipolarZeroCode = 0;
constexpr uint32_t kBipolarZeroCode = 2048;
constexpr uint32_t kFullCode = 4055;
constexpr uint32_t kVerifyHighCode = 4086;
constexpr uint32_t kVerifyLowCode = 10;
constexpr uint32_t kVerifyMidCode = 2048;
constexpr double kUnipolarVerifyLow = 0.00244140625;   // 10 / 4096
constexpr double kUnipolarVerifyHigh = 0.99755859375;  // 4086 / 4096
constexpr double kBipolarVerifyEnd = 0.9951171875;     // (4086 - 2048) / 2048
// One D/A step in A/D codes at 10 V full scale: 10 V / 4096 is 8 codes, and the bipolar 20 V /
// 4096 is 16. Verification divides by these to give its errors in D/A steps.
constexpr double kUnipolarStepCodes = 8;
constexpr double kBipolarStepCodes = 16;

// Both D/A polarities are measured in mode 0, so kADCodesPerVolt holds for either. The D/A entry
// points run this before their work and again as their last step.
uint8_t loopSettings(VRXBOARD *board) { return applyMode(board, 0, 1); }

using DATrims = std::array<uint8_t, kBRIXDATrims>;

// The trims 4 and 5 lower the output as they rise; 6 and 7 raise it.
uint8_t BRIX_DATrimSearch(VRXBOARD *board, uint32_t code, double target, uint8_t trim, uint8_t *value) {
    const bool lowers = trim < kBRIXFirstDATrim + 2;
    auto tryValue = [&](uint8_t v, KTBTRIAL &trial) -> uint8_t {
        // A trim or code that was not taken would be measured as if it had been.
        if (uint8_t error = BRIX_SetTrimDac(board, trim, v)) return error;
        // The code is converted again after each trim change and given time to settle before the
        // mean is taken.
        if (uint8_t error = BRIX_DAConvert(board, kDAChannel, code)) return error;
        vrxDelay(kSettleMs);
        float mean = 0;
        if (uint8_t error = BRIX_ADSampleAvg(board, kDASamples, &mean)) return error;
        trial.distance = std::fabs(mean - target);
        // Trims 4 and 5 lower the output, so a mean of 120 against a target of 0 asks for a higher
        // value; 6 and 7 raise it, so 32400 against 32440 does. An exact hit also counts as up,
        // unlike in the A/D search.
        trial.up = lowers ? !(target > mean) : !(target < mean);
        return VRX_ERR_NONE;
    };
    if (uint8_t error = KTB16AT_SuccessiveApproximation(tryValue, value)) return error;
    // The DAC may still hold the last value tried, which need not be the one chosen.
    return BRIX_SetTrimDac(board, trim, *value);
}

// Each trim's own byte and the byte of the polarity the pass found.
uint8_t storeDATrims(VRXBOARD *board, uint8_t polarity, const DATrims &trims) {
    // For polarity 1, the third trim goes to byte 6 and to 16 + 4 + 2 = 22. Bytes 4 to 7 are
    // shared by both polarities, so they end up with the trims of the pass stored last.
    for (uint8_t i = 0; i < kBRIXDATrims; ++i) {
        const auto trim = static_cast<uint8_t>(kBRIXFirstDATrim + i);
        if (uint8_t error = BRIX_SetEEPROM(board, trim, trims[i])) return error;
        const auto address = static_cast<uint8_t>(kBRIXDATrimBase + kBRIXDATrims * polarity + i);
        if (uint8_t error = BRIX_SetEEPROM(board, address, trims[i])) return error;
    }
    return VRX_ERR_NONE;
}

double fullScaleOf(const VRXDACALPARAMS *block) {
    return block->fixed_range ? kMaxRangeVolts : static_cast<double>(static_cast<float>(block->full_scale));
}

// Trims the D/A for one range: pass 0 asks for unipolar, pass 1 for bipolar. The polarity handed
// back is the one the output shows, and the targets, codes and EEPROM bytes follow from it. There
// is no convergence test, just kDAPasses rounds over the four trims.
uint8_t calibratePass(VRXBOARD *board, const VRXDACALPARAMS *block, uint8_t pass, uint8_t *polarity,
                      DATrims &trims) {
    BRIX_WriteInputConfig(board, pass ? kLoopBipolarRange : kLoopUnipolarRange);
    vrxDelay(kShortSettleMs);
    for (uint8_t trim = kBRIXFirstDATrim; trim < kBRIXFirstDATrim + kBRIXDATrims; ++trim)
        if (uint8_t error = BRIX_SetTrimDac(board, trim, kTrimMid)) return error;
    // Code 0 tells the ranges apart: it is 0 V when unipolar and the negative end when bipolar.
    // The trims are set to the middle first so that old values do not shift the probe.
    if (uint8_t error = BRIX_DAConvert(board, kDAChannel, 0)) return error;
    int16_t probe = 0;
    if (uint8_t error = BRIX_ADSample(board, &probe)) return error;
    const bool unipolar = probe >= kUnipolarAbove;
    *polarity = unipolar ? 1 : 0;
    const double fs = fullScaleOf(block);
    // With 10 V full scale this is 32440 when unipolar and 32112 when bipolar, both within the
    // A/D's range.
    const double fullTarget =
        std::trunc(fs * (unipolar ? kUnipolarFullFraction : kBipolarFullFraction) * kADCodesPerVolt);
    const uint32_t zeroCode = unipolar ? kUnipolarZeroCode : kBipolarZeroCode;
    for (uint8_t round = 0; round < kDAPasses; ++round) {
        for (uint8_t trim = kBRIXFirstDATrim; trim < kBRIXFirstDATrim + kBRIXDATrims; ++trim) {
            // Trims 4 and 5 are set at the code for 0 V, and 6 and 7 at kFullCode, so each pair is
            // searched where its own target applies.
            const bool offsetTrim = trim < kBRIXFirstDATrim + 2;
            if (uint8_t error = BRIX_DATrimSearch(board, offsetTrim ? zeroCode : kFullCode, offsetTrim ? 0 : fullTarget,
                                                  trim, &trims[trim - kBRIXFirstDATrim]))
                return error;
        }
        float mean = 0;
        for (uint32_t code : {zeroCode, kFullCode}) {
            if (uint8_t error = BRIX_DAConvert(board, kDAChannel, code)) return error;
            if (uint8_t error = BRIX_ADSampleAvg(board, kDASamples, &mean)) return error;
        }
    }
    return VRX_ERR_NONE;
}

}  // namespace

// Runs both passes through the loop-back, keeps their trims in memory, and stores them once both
// have succeeded. The last step sets the A/D up again, so an error from there can come back
// although the new trims are already stored.
uint8_t BRIX_DAAutoCal(VRXBOARD *board, VRXDACALPARAMS *block) {
    // A full scale the loop-back cannot read would drive the gain trims to their
    // limits and store them: refused before anything is written.
    const double fs = fullScaleOf(block);
    // Written as a negated condition so that a NaN full scale is refused as well as zero, negative
    // values and anything above 10 V.
    if (!(fs > 0 && fs <= kMaxRangeVolts)) return vrxParamError("INVALID DARANGE SPECIFIED");
    if (uint8_t error = loopSettings(board)) return error;
    // Indexed by pass, not by polarity; storeDATrims picks the EEPROM bytes from the polarity each
    // pass found.
    std::array<uint8_t, 2> polarities{};
    std::array<DATrims, 2> trims{};
    {
        // The inner scope ends the mux guard before the EEPROM is written and the A/D settings are
        // applied again.
        KTBCalMuxOn mux(board, BRIX_SetCalMux, kSettleMs);
        vrxDelay(kSettleMs);
        for (uint8_t pass = 0; pass < 2; ++pass)
            if (uint8_t error = calibratePass(board, block, pass, &polarities[pass], trims[pass])) return error;
    }
    // Stored only once both passes ran through: a pass cut short would leave
    // trims that belong to no calibration.
    for (uint8_t pass = 0; pass < 2; ++pass)
        if (uint8_t error = storeDATrims(board, polarities[pass], trims[pass])) return error;
    return loopSettings(board);
}

// Outputs a high, a low and a middle code through the loop-back and compares the means with the
// ideal ones. Only the value 1 selects the unipolar figures. The errors are written after all
// three measurements, so a failed one leaves the block's results unchanged.
uint8_t BRIX_DACalVerify(VRXBOARD *board, VRXDACALPARAMS *block) {
    const uint32_t polarity = block->unipolar;
    if (uint8_t error = loopSettings(board)) return error;
    BRIX_DASetSettings(board, static_cast<uint8_t>(polarity), 1);
    {
        KTBCalMuxOn mux(board, BRIX_SetCalMux, 0);
        BRIX_WriteInputConfig(board, polarity == 1 ? kLoopUnipolarRange : kLoopBipolarRange);
        vrxDelay(kSettleMs);
        const double fs = block->fixed_range ? kMaxRangeVolts : block->full_scale;
        const bool unipolar = polarity == 1;
        // At 10 V, codes 10 and 4086 should read 80 and 32688 when unipolar, and -32608 and 32608
        // when bipolar.
        const auto low = static_cast<int32_t>(fs * (unipolar ? kUnipolarVerifyLow : -kBipolarVerifyEnd) * kADCodesPerVolt);
        const auto high = static_cast<int32_t>(fs * (unipolar ? kUnipolarVerifyHigh : kBipolarVerifyEnd) * kADCodesPerVolt);
        const double divisor = unipolar ? kUnipolarStepCodes : kBipolarStepCodes;
        auto meanAt = [&](uint32_t code, float *mean) -> uint8_t {
            BRIX_DAConvert(board, kDAChannel, code);
            vrxDelay(kSettleMs);
            return BRIX_ADSampleAvg(board, kDASamples, mean);
        };
        float mean = 0;
        if (uint8_t error = meanAt(kVerifyHighCode, &mean)) return error;
        double gainError = (mean - high) / divisor;
        if (uint8_t error = meanAt(kVerifyLowCode, &mean)) return error;
        // The gain error is the mean of the errors at both ends: unipolar readings of 32704 and 80
        // give 2 and 0 steps, so 1.
        gainError = ((mean - low) / divisor + gainError) / 2;
        if (uint8_t error = meanAt(kVerifyMidCode, &mean)) return error;
        // Code 2048 is 0 V when bipolar, so the mean is the error itself. When unipolar it lies
        // midway between the end targets, (32688 + 80) / 2 = 16384 at 10 V, and a mean of 16400
        // gives 2 steps.
        const double offsetError = unipolar ? (mean - (high + low) / 2) / divisor : mean / divisor;
        block->offset_error = static_cast<float>(offsetError);
        block->gain_error = static_cast<float>(gainError);
    }
    return loopSettings(board);
}
