/*
 * Drives a data acquisition board (A/D, D/A, digital ports, counters, watchdog, PWM) through byte
 * registers at its base address. Calls arrive at the dispatch routine with a handle, an operation
 * code and an untyped block; it finds the board record and hands both to a handler that checks the
 * block and then programs the registers. Interrupt operations also store their kind, status mask
 * and service routine in that record before the shared start code runs, and the start, stop and
 * rate routines here read it back. Initialisation has to come first, because it installs those
 * hooks. Offsets 28-31 change meaning with the selected page, so their users select a page before
 * touching them.
 */
#include "brix.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "boards/module_support.h"
#include "boards/modules.h"
#include "core/blocks.h"
#include "core/errors.h"
#include "core/handlers.h"
#include "core/hardware.h"
#include "core/interrupts.h"
#include "kernel/plugin.h"

namespace {

// --- Registers (offsets from the base address) ---------------------------------
constexpr uint8_t kPage = 0;         // W: page of offsets 28-31
// Shares offset 0 with kPage: a word read takes a conversion result, while a byte write selects
// the page.
constexpr uint8_t kADData = 0;       // R word: A/D result, from the FIFO when it is on
constexpr uint8_t kInputConfig = 1;  // bit 0 A/D unipolar, bit 1 the settings' model byte, bit 2 D/A bipolar
constexpr uint8_t kLowChannel = 2;
constexpr uint8_t kHighChannel = 3;
constexpr uint8_t kGain = 4;         // W: gain code; R: status
constexpr uint8_t kStatus = 4;
constexpr uint8_t kDAChannel = 5;    // written after the code
constexpr uint8_t kDALow = 6;
constexpr uint8_t kDAHigh = 7;
constexpr uint8_t kFifoCountLow = 8;  // also the presence probe
constexpr uint8_t kFifoCountHigh = 9;
constexpr uint8_t kClockControl = 12;
constexpr uint8_t kIntControl = 13;
constexpr uint8_t kIntStatus = 14;
constexpr uint8_t kCommand = 15;
constexpr uint8_t kFirstPort = 16;
constexpr uint8_t kDigitalControl = 22;
constexpr uint8_t kCounterData = 24;  // low, middle, high byte
constexpr uint8_t kCounterCommand = 27;
constexpr uint8_t kPaged28 = 28;
constexpr uint8_t kPaged29 = 29;
constexpr uint8_t kPaged30 = 30;
constexpr uint8_t kPaged31 = 31;

// Pages of offsets 28-31. The watchdog, the EEPROM and trim hardware, and the revision bytes reuse
// the same four offsets, so a write with the wrong page selected reaches a different register.
constexpr uint8_t kWatchdogPage = 0;
constexpr uint8_t kCalibrationPage = 1;
constexpr uint8_t kRevisionPage = 2;
constexpr uint8_t kLastPage = 3;

// Input configuration (offset 1)
constexpr uint8_t kModelByteShift = 1;
constexpr uint8_t kDABipolar = 0x04;

// Status (offset 4)
constexpr uint8_t kDABusyBit = 5;
constexpr uint8_t kInputBusyBit = 6;
constexpr uint8_t kADBusyBit = 7;

// Clock control (offset 12)
constexpr uint8_t kCounter0Fast = 0x01;
constexpr uint8_t kCounter1Fast = 0x02;
constexpr uint8_t kUserClock2 = 0x04;
constexpr uint8_t kScanIntervalBit = 0x08;

// Interrupt control (offset 13)
constexpr uint8_t kADIntEnable = 0x11;
constexpr uint8_t kPacedByCounter = 0x02;
constexpr uint8_t kScanMode = 0x04;
constexpr uint8_t kFifoMode = 0x08;
constexpr uint8_t kExternalSource = 0x20;
constexpr uint8_t kTimerSource = 0x40;
// Same bit position as the upper bit of kADIntEnable in this register: written as part of the A/D
// enable, and tested as the overflow flag when BRIX_CheckFIFO reads the register.
constexpr uint8_t kFifoOverflow = 0x10;
// What an A/D start keeps of offset 13: the D/A and user sources. The scan and
// FIFO bits of the last operation go, or a sample operation after a FIFO one
// would wait for a threshold it never reads.
constexpr uint8_t kADIntKeep = 0xE0;

// Interrupt status (offset 14)
constexpr uint8_t kFifoThreshold = 0x04;
constexpr uint8_t kSampleReady = 0x10;
constexpr uint8_t kTimerTick = 0x40;

// Command (offset 15)
constexpr uint8_t kStartConversion = 0x01;
constexpr uint8_t kResetFifo = 0x20;

// Counter and PWM commands (offset 27)
constexpr uint8_t kLoadCounter0 = 0x02;
// The counter 1 commands are the counter 0 ones with bit 7 set: load 0x02 becomes 0x82, latch 0x40
// becomes 0xC0, stop 0x28 becomes 0xA8.
constexpr uint8_t kLoadCounter1 = 0x82;
constexpr uint8_t kLatchCounter0 = 0x40;
constexpr uint8_t kLatchCounter1 = 0xC0;
constexpr uint8_t kStartCounter0 = 0x04;
constexpr uint8_t kStartCounter1 = 0x84;
constexpr uint8_t kStopCounter0 = 0x28;
constexpr uint8_t kStopCounter1 = 0xA8;
constexpr uint8_t kADTriggerOption = 0x10;
constexpr uint8_t kDACommand = 0x80;
constexpr uint8_t kDATriggerOption = 0x90;
constexpr uint8_t kPwmCircuitShift = 5;
constexpr uint8_t kPwmStart = 0x81;
constexpr uint8_t kPwmSlowBase = 0x18;
constexpr uint8_t kPwmOptionShift = 2;
constexpr uint8_t kPwmLastOption = 1;
constexpr uint8_t kPwmClear = 0x80;

// Digital control (offset 22)
constexpr uint8_t kBitWrite = 0x80;
constexpr uint8_t kBitWritePortShift = 4;
constexpr uint8_t kBitWriteBitShift = 1;

// Watchdog (page 0, offset 31)
constexpr uint8_t kWatchdogEnable = 0x20;
constexpr uint8_t kWatchdogRetrigger = 0x80;

// These offsets reach the calibration hardware while kCalibrationPage is selected, so the callers
// set that page before they pass this to a KTB16AT helper.
constexpr KTBCALPORTS kCalPorts{kPaged28, kPaged29, kPaged30, kPaged31, 0, 0};
constexpr uint32_t kTrimSettleMs = 5;
constexpr uint32_t kCalMuxSettleMs = 10;

// Where the record keeps the user-interrupt source flag: configuration byte 11.
constexpr size_t kSourceFlag = 0;

// --- Limits -----------------------------------------------------------------------
constexpr uint8_t kChannels = 32;
constexpr uint8_t kDAChannels = 4;
constexpr uint8_t kPorts = 5;
// Codes are 12 bits wide, 0 to 4095; the high data byte then carries just the top four bits.
constexpr uint32_t kDACodeLimit = 4096;
constexpr uint32_t kBoardClockHz = 10'000'000;
constexpr double kFastHz = 10'000'000.0;
constexpr double kSlowHz = 100'000.0;
// 10 MHz / 32,000 is 312.5 Hz. Below that rate counter 1 counts 100 kHz instead, where the divisor
// starts near 320 and still fits 16 bits down to about 1.53 Hz.
constexpr double kCounter1FastLimit = 32'000.0;  // divisors above it take the slow base
constexpr uint32_t kSlowestDivisor = 2;          // a rate generator needs at least 2
constexpr uint32_t kCounter1Limit = 0xFFFF;
constexpr float kADMaxRateHz = 200'000.0f;
// Upper bound for D/A and user interrupt rates. When counter 1 paces, BRIX_CounterSetRate is
// stricter: above 5 MHz the divisor truncates to 1 and is refused.
constexpr float kDAMaxRateHz = 10'000'000.0f;
constexpr uint32_t kCounter0Bits = 24;
constexpr uint32_t kPwmDataLimit = 1u << kCounter0Bits;
constexpr uint8_t kPwmCircuits = 4;
constexpr uint8_t kPwmCounters = 2;
constexpr double kPwmFullCount = 16'777'215.0;
// Keeps the slow-base period within 24 bits: 100,000 / 0.006 is about 16,666,667, just under
// 16,777,215.
constexpr double kPwmMinHz = 0.006;
constexpr uint8_t kProbePattern = 0x0A;
constexpr uint8_t kLowNibble = 0x0F;
constexpr uint8_t kUserSourceExternal = 1;
constexpr uint8_t kUserClockFast = 0;
constexpr uint8_t kUserClockSlow = 1;
constexpr uint8_t kUserClockOption2 = 2;
// A count of reads rather than a time, so that the wait inside the interrupt needs no clock.
constexpr uint32_t kDAWaitPolls = 100'000;  // the interrupt-time D/A wait on a board that stays busy

// The block of vrxPulseWidthModulation.
#pragma pack(push, 1)
struct BRIXPWMBLOCK {
    double frequency;
    float duty;
    uint8_t option;
    uint8_t circuit;
};
#pragma pack(pop)
// Callers hand this block over as an untyped pointer, so its layout is part of the interface:
// padding or a reordered field would make the handler read the wrong bytes.
static_assert(offsetof(BRIXPWMBLOCK, duty) == 8 && offsetof(BRIXPWMBLOCK, option) == 12 &&
              offsetof(BRIXPWMBLOCK, circuit) == 13);

uint8_t in(const VRXBOARD *board, uint8_t offset) { return KTB_In(board, offset); }
void out(const VRXBOARD *board, uint8_t offset, uint8_t value) { KTB_Out(board, offset, value); }
// Needs a register that reads back its control bits, as offset 13 does. Offset 4 would not do: it
// takes the gain on a write but gives the status on a read.
void orInto(const VRXBOARD *board, uint8_t offset, uint8_t bits) {
    out(board, offset, static_cast<uint8_t>(in(board, offset) | bits));
}

// Gives the hardware kHardwareWaitMs to drop a busy bit. A nonzero result is the wait's error
// code, which callers pass straight up.
uint8_t waitClear(const VRXBOARD *board, uint8_t bit) {
    return vrxWaitForBit(KTB_Port(board, kStatus), bit, 0, kHardwareWaitMs);
}

// Sends the low byte first, to offsets 24 upwards: 0x0186A0 in three bytes goes out as 0xA0, 0x86,
// 0x01. The bytes have no target until a command at offset 27 names the counter, so the data has
// to be written before the command.
void writeCounterData(const VRXBOARD *board, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out(board, static_cast<uint8_t>(kCounterData + i), static_cast<uint8_t>(value >> (8 * i)));
}

// Returns a reference into the board record, so the choice outlasts the call and is still there
// when the start and stop routines ask for it.
uint8_t &sourceFlag(VRXBOARD *board) { return board->config.options[kSourceFlag]; }
// The external source paces a user interrupt that chose it; everything else runs from the timer.
bool externalSource(const VRXBOARD *board) {
    // The kind is tested as well because the flag stays in the record after a user interrupt;
    // BRIX_ADInt does not reset it.
    return board->opKind == kOpKindUser && board->config.options[kSourceFlag] == kUserSourceExternal;
}

// Pages 0 to 3 exist. Callers here pass constants within that range and so ignore the result.
uint8_t BRIX_SetPage(const VRXBOARD *board, uint8_t page) {
    if (page > kLastPage) return VRX_ERR_PARAM;
    out(board, kPage, page);
    return VRX_ERR_NONE;
}

// Empties the FIFO so that the next word read belongs to the next conversion and not to an earlier
// operation.
void BRIX_ResetFIFO(const VRXBOARD *board) { out(board, kCommand, kResetFifo); }

}  // namespace

void BRIX_WriteInputConfig(const VRXBOARD *board, uint8_t value) { out(board, kInputConfig, value); }

namespace {

// Loads four trim DACs from `firstTrim` on with the EEPROM bytes from `address`
// on. All four are read first: a trim left from a failed read would be 0 or
// another setting's.
uint8_t loadTrims(VRXBOARD *board, uint8_t address, uint8_t firstTrim) {
    // One array size and one loop serve both the A/D and the D/A trims, which works only while the
    // two counts are equal.
    static_assert(kBRIXADTrims == kBRIXDATrims);
    std::array<uint8_t, kBRIXADTrims> values{};
    for (uint8_t i = 0; i < values.size(); ++i)
        if (uint8_t error = BRIX_GetEEPROM(board, static_cast<uint8_t>(address + i), &values[i])) return error;
    // A failed trim write is reported as VRX_ERR_SOFTWARE, whatever code the helper gave. Trims
    // written before it keep their new values.
    for (uint8_t i = 0; i < values.size(); ++i)
        if (BRIX_SetTrimDac(board, static_cast<uint8_t>(firstTrim + i), values[i])) return VRX_ERR_SOFTWARE;
    return VRX_ERR_NONE;
}

}  // namespace

// --- A/D ---------------------------------------------------------------------------

uint8_t BRIX_ADSetChannel(VRXBOARD *board, uint8_t low, uint8_t high) {
    // Each limit is written on its own and followed by a wait for the input stage, so the second
    // write does not arrive while the first is still settling.
    out(board, kLowChannel, low);
    if (uint8_t error = waitClear(board, kInputBusyBit)) return error;
    out(board, kHighChannel, high);
    if (uint8_t error = waitClear(board, kInputBusyBit)) return error;
    // convertScan compares against this pair to skip the two writes and waits for an unchanged
    // range, so it is updated only after both waits succeed.
    board->cachedLow = low;
    board->cachedHigh = high;
    return VRX_ERR_NONE;
}

// Polarity, gain and scan interval are checked before the first register write, so a refused block
// leaves the board's settings as they were.
uint8_t BRIX_ADSetSettings(VRXBOARD *board, const VRXADSETTINGS *s) {
    if (s->polarity > 1) return vrxParamError("INVALID POLARITY SPECIFIED");
    if (s->gain > 3) return vrxParamError("INVALID GAIN SPECIFIED");
    // The time-base bits of both counters live in the same register, so it is read first and only
    // the scan interval bit is changed.
    const uint8_t clocks = in(board, kClockControl);
    uint8_t interval = 0;
    if (s->scan_interval == kBRIXScanIntervalSet)
        interval = clocks | kScanIntervalBit;
    else if (s->scan_interval == kBRIXScanIntervalClear)
        interval = clocks & ~kScanIntervalBit;
    else
        return vrxParamError("INVALID SCAN SETTINGS SPECIFIED");
    out(board, kClockControl, interval);
    // Numbers the eight calibration sets, 0-3 for polarity 0 and 4-7 for polarity 1. Polarity 1
    // with gain 2 is mode 6, whose four trims start 24 bytes after kBRIXModeTrimBase.
    const auto mode = static_cast<uint8_t>(s->polarity * 4 + s->gain);
    out(board, kGain, s->gain);
    BRIX_WriteInputConfig(board, static_cast<uint8_t>(s->model_byte << kModelByteShift | s->polarity));
    if (uint8_t error = waitClear(board, kInputBusyBit)) return error;
    if (uint8_t error = BRIX_ADSetChannel(board, s->channel, s->channel)) return error;
    // Clears the interrupt sources together with the scan and FIFO modes, so that later samples
    // are single conversions.
    out(board, kIntControl, 0);
    BRIX_ResetFIFO(board);
    // Without this flag the trims keep the values of the previous setting.
    if (!s->load_calibration) return VRX_ERR_NONE;
    return loadTrims(board, static_cast<uint8_t>(kBRIXModeTrimBase + kBRIXADTrims * mode), 0);
}

// Starts a conversion by software, waits for it and reads one word. The sample is left unwritten
// on a timeout. It does not empty the FIFO, so a caller that may have stale words there resets it
// first, as BRIX_ADSampleAvg does.
uint8_t BRIX_ADSample(VRXBOARD *board, int16_t *sample) {
    out(board, kCommand, kStartConversion);
    if (uint8_t error = waitClear(board, kADBusyBit)) return error;
    *sample = static_cast<int16_t>(vrxPortReadWord(KTB_Port(board, kADData)));
    return VRX_ERR_NONE;
}

uint8_t BRIX_ADSampleAvg(VRXBOARD *board, int count, float *mean) {
    BRIX_ResetFIFO(board);
    // 64 bits hold the sum for any int count of 16-bit samples (at most 2^46 in size); 32 bits
    // could overflow beyond 65,536 full-scale samples.
    int64_t sum = 0;
    if (uint8_t error = KTB_SumSamples(board, BRIX_ADSample, count, &sum)) return error;
    *mean = static_cast<float>(static_cast<double>(sum) / count);
    return VRX_ERR_NONE;
}

namespace {

// One start command converts the whole channel range, which works only with the scan bit already
// set by BRIX_ADScan. The count must match the range, since it decides how many words leave the
// FIFO.
uint8_t convertScan(VRXBOARD *board, const VRXADSCANPARAMS *scan, int count) {
    BRIX_ResetFIFO(board);
    // Initialisation stores kNoCachedChannel in both fields, so that the first scan writes its
    // range.
    if (scan->low_channel != board->cachedLow || scan->high_channel != board->cachedHigh)
        if (uint8_t error = BRIX_ADSetChannel(board, scan->low_channel, scan->high_channel)) return error;
    out(board, kCommand, kStartConversion);
    if (uint8_t error = waitClear(board, kADBusyBit)) return error;
    // Repeated reads of the same offset take successive words from the FIFO, in scan order from
    // the low channel upwards.
    for (int i = 0; i < count; ++i) scan->samples[i] = static_cast<int16_t>(vrxPortReadWord(KTB_Port(board, kADData)));
    return VRX_ERR_NONE;
}

// A high channel below the low one is valid here and means a wrapped scan: low 30 and high 1 give
// 1 - 30 + 33 = 4 words, for channels 30, 31, 0 and 1. The caller's buffer needs room for that
// many samples.
uint8_t BRIX_ADScan(VRXBOARD *board, const VRXADSCANPARAMS *scan) {
    const uint8_t low = scan->low_channel;
    const uint8_t high = scan->high_channel;
    // The caller's own channels decide how many words land in its buffer.
    if (low >= kChannels || high >= kChannels) return vrxParamError("CHANNEL OUT OF RANGE");
    if (!scan->samples) return vrxParamError("INVALID SAMPLE BUFFER POINTER");
    // The hardware scan wraps from channel 31 to channel 0.
    const int count = high >= low ? high - low + 1 : high - low + kChannels + 1;
    orInto(board, kIntControl, kScanMode);
    // The error is held back until the scan bit has been cleared, so a timed-out scan also leaves
    // single-sample mode behind.
    const uint8_t error = convertScan(board, scan, count);
    // Left set, the scan bit would make every later sample convert the whole
    // range and leave the rest of it in the FIFO.
    out(board, kIntControl, static_cast<uint8_t>(in(board, kIntControl) & ~kScanMode));
    return error;
}

// --- D/A ---------------------------------------------------------------------------

uint8_t BRIX_DAConvertScan(VRXBOARD *board, const VRXDASCAN *scan) {
    if (!scan->codes) return vrxParamError("INVALID OUTPUT CODE POINTER SPECIFIED");
    // A code out of range does not stop the other channels: with all four enabled and codes 100,
    // 5000, 200, 300, channels 0, 2 and 3 are updated and the call still returns a parameter
    // error. A hardware error ends the loop at once.
    bool skipped = false;
    for (uint8_t channel = 0; channel < kDAChannels; ++channel) {
        // A disabled channel keeps its output, and its code is not even checked.
        if (!scan->enable[channel]) continue;
        if (scan->codes[channel] >= kDACodeLimit) {
            skipped = true;
            continue;
        }
        if (uint8_t error = BRIX_DAConvert(board, channel, scan->codes[channel])) return error;
    }
    return skipped ? vrxParamError("INVALID D/A CODE") : VRX_ERR_NONE;
}

}  // namespace

uint8_t BRIX_DAConvert(VRXBOARD *board, uint8_t channel, uint32_t code) {
    if (channel >= kDAChannels) return vrxParamError("INVALID CHANNEL SPECIFIED");
    if (code >= kDACodeLimit) return vrxParamError("INALID OUTPUT CODE SPECIFIED");
    // Waits for an earlier update to finish before its data bytes are overwritten.
    if (uint8_t error = waitClear(board, kDABusyBit)) return error;
    // Code 0xABC goes out as 0xBC and then 0x0A. The channel number follows both bytes, as it
    // tells the board where the code belongs.
    out(board, kDALow, static_cast<uint8_t>(code));
    out(board, kDAHigh, static_cast<uint8_t>(code >> 8));
    out(board, kDAChannel, channel);
    // Success therefore means that the update is complete, not merely started.
    return waitClear(board, kDABusyBit);
}

uint8_t BRIX_DASetSettings(VRXBOARD *board, uint8_t polarity, uint8_t loadCalibration) {
    // Trims of another code would come from unrelated EEPROM bytes.
    if (polarity > 1) return vrxParamError("INVALID POLARITY SPECIFIED");
    // Polarity 0 is bipolar and sets the bit; polarity 1 is unipolar and leaves it clear.
    BRIX_WriteInputConfig(board, polarity == 1 ? 0 : kDABipolar);
    // Only the value 1 loads trims here, while the A/D settings accept any nonzero flag. Polarity
    // then picks the first or second group of D/A trims in the EEPROM.
    if (loadCalibration != 1) return VRX_ERR_NONE;
    return loadTrims(board, static_cast<uint8_t>(kBRIXDATrimBase + kBRIXDATrims * polarity), kBRIXFirstDATrim);
}

// --- EEPROM, trim DACs, multiplexer (page 1) ------------------------------------------

uint8_t BRIX_GetEEPROM(VRXBOARD *board, uint8_t address, uint8_t *data) {
    // The page is put back to the watchdog's after a successful read. An error returns with the
    // calibration page still selected, so code that uses offsets 28-31 cannot count on page 0.
    BRIX_SetPage(board, kCalibrationPage);
    if (uint8_t error = KTB16AT_ReadEEPROMByte(board, kCalPorts, address, data)) return error;
    BRIX_SetPage(board, kWatchdogPage);
    return VRX_ERR_NONE;
}

uint8_t BRIX_SetEEPROM(VRXBOARD *board, uint8_t address, uint8_t data) {
    BRIX_SetPage(board, kCalibrationPage);
    if (uint8_t error = KTB16AT_WriteEEPROMByte(board, kCalPorts, address, data)) return error;
    BRIX_SetPage(board, kWatchdogPage);
    return VRX_ERR_NONE;
}

uint8_t BRIX_SetTrimDac(VRXBOARD *board, uint8_t number, uint8_t value) {
    BRIX_SetPage(board, kCalibrationPage);
    if (uint8_t error = KTB16AT_WriteTrimDac(board, kCalPorts, number, value)) return error;
    // Lets the trim output settle before the caller converts anything with it. Loading a set of
    // four takes at least 20 ms for this reason.
    vrxDelay(kTrimSettleMs);
    BRIX_SetPage(board, kWatchdogPage);
    return VRX_ERR_NONE;
}

uint8_t BRIX_SetCalMux(VRXBOARD *board, uint8_t on) {
    BRIX_SetPage(board, kCalibrationPage);
    KTB16AT_WriteCalMux(board, kCalPorts, on != 0);
    // The input has to settle on the calibration source before a sample is worth taking. The
    // calibration page stays selected on return.
    vrxDelay(kCalMuxSettleMs);
    return VRX_ERR_NONE;
}

namespace {

// --- Counters ---------------------------------------------------------------------------

uint8_t BRIX_CounterDirectSet(VRXBOARD *board, uint8_t counter, uint32_t value) {
    if (counter > 1) return vrxParamError("INVALID COUNTER NUMBER SPECIFIED");
    // Counter 0 is 24 bits wide and counter 1 is 16. Higher bits are dropped: 0x12345 for counter
    // 1 loads 0x2345.
    writeCounterData(board, value, counter == 0 ? 3 : 2);
    out(board, kCounterCommand, counter == 0 ? kLoadCounter0 : kLoadCounter1);
    return VRX_ERR_NONE;
}

uint8_t BRIX_CounterRead(VRXBOARD *board, VRXCOUNTERPARAMS *block) {
    const bool counter1 = block->counter != 0;
    // Latching freezes the count, so the byte reads that follow belong to one moment. Without it a
    // carry between two reads could mix an old byte with a new one.
    out(board, kCounterCommand, counter1 ? kLatchCounter1 : kLatchCounter0);
    const uint8_t low = in(board, kCounterData);
    const uint8_t middle = in(board, kCounterData + 1);
    const uint8_t high = in(board, kCounterData + 2);
    // Counter 1 has 16 bits, so its result leaves out the third byte. Each counter has its own
    // slot, and the other slot is left alone.
    if (counter1)
        block->latched[1].value = static_cast<uint32_t>(middle << 8 | low);
    else
        block->latched[0].value = static_cast<uint32_t>(high << 16 | middle << 8 | low);
    return VRX_ERR_NONE;
}

// Counter 1 paces the D/A and the timer's user interrupts; counter 0 the A/D.
bool counter1Paces(const VRXBOARD *board) {
    // Depends on the operation kind, source flag and in-progress mark being in the record before
    // the rate is set. With nothing running, a rate that counter 1 cannot hold is clamped instead
    // of refused.
    return board->inProgress.load() && board->opKind != kOpKindAD && !externalSource(board);
}

// Programs both counters for one rate, each from its own time base. At 1000 Hz the divisor is
// 10,000 on the 10 MHz base or 100 on the 100 kHz base; fractions are cut off, so the real rate
// can be slightly higher than asked.
uint8_t BRIX_CounterSetRate(VRXBOARD *board, float rate) {
    // Written as a negated comparison so that NaN is refused too.
    if (!(rate >= 1.0f)) return vrxParamError("INVALID CLOCK RATE SPECIFIED");
    const double fast = kFastHz / rate;
    const double slow = kSlowHz / rate;
    uint8_t clocks = in(board, kClockControl);
    // Counter 0 keeps the base already selected. Even 1 Hz on the fast base needs just 10,000,000,
    // which fits its 24 bits.
    const auto divisor0 = static_cast<uint32_t>(clocks & kCounter0Fast ? fast : slow);
    // The fast bit is cleared here but not set, so a caller that wants the fast base selects it
    // beforehand. At 200 Hz the fast divisor would be 50,000, so counter 1 moves to the slow base
    // with 500.
    if (fast > kCounter1FastLimit) clocks &= ~kCounter1Fast;
    const auto divisor1 = static_cast<uint32_t>(clocks & kCounter1Fast ? fast : slow);
    // A divisor wider than the 16-bit counter would wrap, and one below 2 stops
    // it: either would pace at a rate nobody asked for.
    if (counter1Paces(board) && (divisor1 > kCounter1Limit || divisor1 < kSlowestDivisor))
        return vrxParamError("INVALID CLOCK RATE SPECIFIED");
    // First write of the routine: a refused rate returns above and leaves the clocks and counters
    // unchanged.
    out(board, kClockControl, clocks);
    if (uint8_t error = BRIX_CounterDirectSet(board, 0, divisor0)) return error;
    // The counter that does not pace gets the nearest divisor it can hold.
    return BRIX_CounterDirectSet(board, 1, std::min(divisor1, kCounter1Limit));
}

// --- Interrupt operations ------------------------------------------------------------------

uint32_t channelCount(const VRXKPINTPARAMS *p) { return p->highChannel - p->lowChannel + 1u; }
// Interrupt-time code works from the parameter block and its raw base port, not from the board
// record that the other helpers take.
bool pending(const VRXKPINTPARAMS *p, uint8_t bit) { return vrxPortReadByte(p->base + kIntStatus) & bit; }
// Relies on transfers not exceeding conversions; the unsigned difference would otherwise wrap to a
// huge count.
uint32_t remaining(const VRXKPINTPARAMS *p) { return p->conversions - p->transfers; }

// Cuts the last block down to what the caller's buffer still expects: with 100 conversions, 96 of
// them transferred and a block of 16, it reads 4 words. The return value is the number of words
// moved.
uint32_t readWords(VRXKPINTPARAMS *p, uint32_t count) {
    count = std::min(count, remaining(p));
    vrxPortReadWords(p->base + kADData, p->bufferCurrent, count);
    return count;
}

// The three A/D routines differ in the status bit they wait for and in the words they take per
// interrupt: one sample, one pass over the channels, or one FIFO block. A result of 0 means that
// nothing was pending.
uint32_t BRIX_ADSampleISR(VRXKPINTPARAMS *p) { return pending(p, kSampleReady) ? readWords(p, 1) : 0; }
uint32_t BRIX_ADScanISR(VRXKPINTPARAMS *p) { return pending(p, kSampleReady) ? readWords(p, channelCount(p)) : 0; }
uint32_t BRIX_ADFIFOISR(VRXKPINTPARAMS *p) { return pending(p, kFifoThreshold) ? readWords(p, p->fifoBlock) : 0; }

uint32_t BRIX_DAScanISR(VRXKPINTPARAMS *p) {
    if (!pending(p, kTimerTick)) return 0;
    // One timer tick updates the whole channel range from consecutive buffer entries, so entry i
    // goes to channel low + i.
    const uint32_t count = std::min(channelCount(p), remaining(p));
    for (uint32_t i = 0; i < count; ++i) {
        vrxPortWriteByte(p->base + kDALow, static_cast<uint8_t>(p->bufferCurrent[i]));
        vrxPortWriteByte(p->base + kDAHigh, static_cast<uint8_t>(p->bufferCurrent[i] >> 8));
        vrxPortWriteByte(p->base + kDAChannel, static_cast<uint8_t>(p->lowChannel + i));
        // The next code must not overwrite one still being converted, but a busy bit that stays
        // set must not hold the interrupt for good, so the wait gives up after kDAWaitPolls reads.
        for (uint32_t poll = 0; poll < kDAWaitPolls && (vrxPortReadByte(p->base + kStatus) >> kDABusyBit & 1); ++poll) {
        }
    }
    return count;
}

// Picks the interrupt source from the recorded operation: counter 0 for the A/D, counter 1 for the
// D/A and timed user interrupts, and no counter for an external source.
uint8_t BRIX_IntStart(VRXBOARD *board) {
    BRIX_ResetFIFO(board);
    out(board, kCommand, kResetFifo);
    if (board->opKind == kOpKindAD) {
        // The enable goes in before the counter starts, so that its first tick finds the interrupt
        // on. ORing cannot remove a pacing bit from the last operation; BRIX_ADInt has already
        // masked it off with kADIntKeep.
        orInto(board, kIntControl, static_cast<uint8_t>(kADIntEnable | (board->clockSource ? 0 : kPacedByCounter)));
        out(board, kCounterCommand, kStartCounter0);
    } else if (!externalSource(board)) {
        orInto(board, kIntControl, kTimerSource);
        out(board, kCounterCommand, kStartCounter1);
    } else {
        orInto(board, kIntControl, kExternalSource);
    }
    return VRX_ERR_NONE;
}

// Takes the same branches as BRIX_IntStart, so the operation kind and source flag must not change
// between the two. The branch removes its own enable bits from the control byte and leaves the
// other sources alone.
uint8_t BRIX_IntStop(VRXBOARD *board) {
    uint8_t control = in(board, kIntControl);
    if (board->opKind == kOpKindAD) {
        control &= ~kADIntEnable;
        out(board, kCounterCommand, kStopCounter0);
    } else if (!externalSource(board)) {
        control &= ~kTimerSource;
        out(board, kCounterCommand, kStopCounter1);
    } else {
        control &= ~kExternalSource;
    }
    out(board, kIntControl, control);
    return VRX_ERR_NONE;
}

uint8_t BRIX_CheckFIFO(VRXBOARD *board) {
    if (!(in(board, kIntControl) & kFifoOverflow)) return VRX_ERR_NONE;
    // Words still queued after an overflow no longer form an unbroken sequence, so they are
    // discarded before the error is reported.
    BRIX_ResetFIFO(board);
    return vrxSetLastError(VRX_ERR_OVERFLOW, "FIFO OVERFLOW");
}

constexpr float kNoMinimumRate = -INFINITY;  // the rate routine refuses rates below 1 Hz itself

// Checked before the FIFO depth of 0 becomes 1 in the caller's block, then after.
constexpr KTBINTCHECK kADIntFirstChecks[] = {
    {KTBIntRule::Buffer, "INVALID SAMPLE BUFFER POINTER"},
    {KTBIntRule::NotRunning, kMsgAltIntOp},
    {KTBIntRule::Rate, "INVALID CONVERSION RATE SPECIFIED"},
    {KTBIntRule::ThresholdAboveConversions, "INVALID DUMP THRESHOLD SPECIFIED"},
    // A high channel below the low one would make every channel count wrap.
    {KTBIntRule::ChannelOrder, "INVALID CHANNEL SPECIFIED"},
};
// Divisibility rules, so that the transfers end exactly at the last conversion. For example, 1024
// conversions with depth 256, threshold 512 and 4 channels satisfy them all. They come after the
// depth is raised to 1, since a depth of 0 would be no usable divisor.
constexpr KTBINTCHECK kADIntSecondChecks[] = {
    {KTBIntRule::ConversionsFifoMultiple, "NUMBER OF CONVERSIONS NOT A MULTIPLE OF FIFO DEPTH"},
    {KTBIntRule::ConversionsScanMultiple, "NUM CONVERSIONS NOT A MULTIPLE OF NUMBER OF CHANNELS IN SCAN RANGE"},
    {KTBIntRule::ThresholdFifoMultiple, "DUMP THRESHOLD MUST BE A MULTIPLE OF FIFO DEPTH"},
    {KTBIntRule::ThresholdChannelMultiple, "DUMP THRESHOLD MUST BE A MULTIPLE OF THE NUMBER OF CHANNELS"},
    {KTBIntRule::ConversionsThresholdMultiple, "NUM CONVERSIONS NOT A MULTIPLE OF DUMP THRESHOLD"},
};
// The channel limit matters because BRIX_DAScanISR writes low channel + i to the board without a
// check of its own.
constexpr KTBINTCHECK kDAIntChecks[] = {
    {KTBIntRule::Buffer, "INVALID SAMPLE BUFFER POINTER SPECIFIED"},
    {KTBIntRule::NotRunning, kMsgAltIntOp},
    {KTBIntRule::Rate, "INVALID CONVERSION RATE SPECIFIED"},
    {KTBIntRule::ChannelLimit, "INVALID CHANNELS SPECIFIED"},
    {KTBIntRule::ChannelOrder, "INVALID CHANNELS SPECIFIED"},
    {KTBIntRule::ConversionsScanMultiple, "NUMBER OF CONVERSIONS NOT A MULTIPLE OF NUMBER OF CHANNELS IN SCAN RANGE"},
};

// The 100 kHz base cannot pace above half its rate: a divisor below 2 stops
// the counter. Faster rates take the 10 MHz base.
void chooseTimeBase(const VRXBOARD *board, uint8_t fastBit, float rate) {
    // Has to run before BRIX_CounterSetRate, which computes its divisors from the bits left here.
    const uint8_t clocks = in(board, kClockControl);
    // Compared before truncation: 50 kHz gives exactly 2 and stays on the slow base, while 60 kHz
    // gives 1.67 and moves to the fast one, where the divisor is 166.
    const bool fast = kSlowHz / rate < kSlowestDivisor;
    out(board, kClockControl, static_cast<uint8_t>(fast ? clocks | fastBit : clocks & ~fastBit));
}

// Both rounds of checks finish before any register is written. After that the order is channels,
// modes, FIFO threshold, trigger and time base, then the record, and last the start, which relies
// on all of them.
uint8_t BRIX_ADInt(VRXBOARD *board, VRXINTOPPARAMS *block, bool scan) {
    const KTBINTLIMITS first{kNoMinimumRate, kADMaxRateHz, kChannels, 0};
    if (uint8_t error = KTB16AT_CheckIntParams(board, block, scan, kADIntFirstChecks, first)) return error;
    if (block->fifo_depth == 0) block->fifo_depth = 1;
    const uint16_t depth = block->fifo_depth;
    const KTBINTLIMITS second{kNoMinimumRate, kADMaxRateHz, kChannels, depth};
    if (uint8_t error = KTB16AT_CheckIntParams(board, block, scan, kADIntSecondChecks, second)) return error;

    if (uint8_t error = BRIX_ADSetChannel(board, block->low_channel, block->high_channel)) return error;
    // Mode bits are rebuilt from this block, so neither FIFO nor scan mode carries over from an
    // earlier run.
    out(board, kIntControl, static_cast<uint8_t>((in(board, kIntControl) & kADIntKeep) | (block->fifo ? kFifoMode : 0) |
                                                 (scan ? kScanMode : 0)));
    BRIX_ResetFIFO(board);
    if (block->fifo) {
        // The threshold register pair takes 12 bits: depth 0x300 is written as 0x00 and 0x03.
        out(board, kFifoCountLow, static_cast<uint8_t>(depth));
        out(board, kFifoCountHigh, static_cast<uint8_t>(depth >> 8 & kLowNibble));
    }
    out(board, kCounterCommand, block->trigger_option ? kADTriggerOption : 0);
    chooseTimeBase(board, kCounter0Fast, block->rate_hz);

    KTB16AT_RecordOperation(board, block, kOpKindAD, scan);
    // The number of words BRIX_ADFIFOISR takes per threshold interrupt, so it has to equal the
    // depth programmed above.
    board->fifoBlock = depth;
    board->statusRegister = kIntControl;
    board->statusMask = 1;
    // FIFO mode wins over scan: with the FIFO on, data is fetched per threshold and not per pass
    // over the channels.
    board->serviceRoutine = block->fifo ? BRIX_ADFIFOISR : scan ? BRIX_ADScanISR : BRIX_ADSampleISR;
    return KTB16AT_StartOperation(board, block->rate_hz, BRIX_CounterSetRate, nullptr);
}

uint8_t BRIX_DAConvertScanInt(VRXBOARD *board, VRXINTOPPARAMS *block) {
    const KTBINTLIMITS limits{kNoMinimumRate, kDAMaxRateHz, kDAChannels, 0};
    if (uint8_t error = KTB16AT_CheckIntParams(board, block, true, kDAIntChecks, limits)) return error;
    // Takes the timer source down while the trigger option and time base change; BRIX_IntStart
    // sets it again.
    out(board, kIntControl, static_cast<uint8_t>(in(board, kIntControl) & ~kTimerSource));
    out(board, kCounterCommand, block->trigger_option ? kDATriggerOption : kDACommand);
    chooseTimeBase(board, kCounter1Fast, block->rate_hz);
    KTB16AT_RecordOperation(board, block, kOpKindDA, true);
    // D/A updates come from the timer, whatever source the last user interrupt chose.
    sourceFlag(board) = 0;
    // Status register and mask name the enable bit that belongs to this operation, here the timer
    // bit of offset 13.
    board->statusRegister = kIntControl;
    board->statusMask = kTimerSource;
    board->serviceRoutine = BRIX_DAScanISR;
    return KTB16AT_StartOperation(board, block->rate_hz, BRIX_CounterSetRate, nullptr);
}

uint8_t BRIX_UserInt(VRXBOARD *board, const VRXUSERINTPARAMS *block) {
    // Checks the upper end only. A rate below 1 Hz, or NaN, passes this comparison and is left to
    // BRIX_CounterSetRate.
    if (block->rate_hz > kDAMaxRateHz) return vrxParamError("INVALID HERTZ SPECIFIED");
    if (!board->userFunction.load()) return vrxParamError("INVALID USER FUNCTION SPECIFIED");
    // Only source 1 is external; any other value is stored as 0 and runs from the timer.
    sourceFlag(board) = block->source == kUserSourceExternal ? kUserSourceExternal : 0;
    if (block->source == 0) {
        uint8_t clocks = in(board, kClockControl);
        // Fast and slow set or clear the counter 1 time base and switch kUserClock2 off. Option 2
        // turns that bit on and keeps the time base; other values change nothing. For rates under
        // 312.5 Hz BRIX_CounterSetRate still drops the fast base afterwards.
        if (block->clock_source == kUserClockFast) clocks = static_cast<uint8_t>((clocks & ~kUserClock2) | kCounter1Fast);
        if (block->clock_source == kUserClockSlow) clocks &= static_cast<uint8_t>(~(kCounter1Fast | kUserClock2));
        if (block->clock_source == kUserClockOption2) clocks |= kUserClock2;
        out(board, kClockControl, clocks);
    }
    board->userMode.store(VRX_USER_MODE_DEDICATED);
    // A user interrupt moves no samples, so the record is filled in here with a null service
    // routine and zeroed counts instead of through KTB16AT_RecordOperation.
    board->opKind = kOpKindUser;
    board->serviceRoutine = nullptr;
    board->transfers.store(0);
    board->previousCount.store(0);
    board->total.store(0);
    board->statusRegister = kIntControl;
    // externalSource looks at both the kind and the flag, so this line must come after the two
    // assignments above.
    board->statusMask = externalSource(board) ? kExternalSource : kTimerSource;
    return KTB16AT_StartOperation(board, block->rate_hz, BRIX_CounterSetRate, nullptr);
}

// --- Digital I/O ---------------------------------------------------------------------------

uint8_t checkPort(uint8_t port) { return port < kPorts ? VRX_ERR_NONE : vrxParamError("INVALID PORT SPECIFIED"); }

// The port is checked by the caller.
uint8_t BRIX_DIOOutputBit(VRXBOARD *board, const VRXPORTBLOCK *block) {
    // Each field of the encoded write is only as wide as its range.
    if (block->bit >= kBitsPerPort) return vrxParamError("INVALID BIT SPECIFIED");
    if (block->value > 1) return vrxParamError("INVALID VALUE SPECIFIED");
    // Packs the whole request into one byte: port 2, bit 5, value 1 gives 0x80 | 0x20 | 0x0A |
    // 0x01 = 0xAB. The board changes that single output itself, so the port need not be read
    // first.
    out(board, kDigitalControl,
        static_cast<uint8_t>(kBitWrite | block->port << kBitWritePortShift | block->bit << kBitWriteBitShift |
                             block->value));
    return VRX_ERR_NONE;
}

uint8_t BRIX_DIOOp(VRXBOARD *board, uint16_t op, VRXPORTBLOCK *block) {
    // Checked ahead of the switch because the port number forms a register offset and an index
    // into dioShadow.
    if (uint8_t error = checkPort(block->port)) return error;
    const auto port = static_cast<uint8_t>(kFirstPort + block->port);
    switch (op) {
    case VRX_OP_DIO_INPUT_BYTE:
        block->value = in(board, port);
        return VRX_ERR_NONE;
    case VRX_OP_DIO_OUTPUT_BYTE:
        out(board, port, block->value);
        board->dioShadow[block->port] = block->value;
        return VRX_ERR_NONE;
    case VRX_OP_DIO_INPUT_BIT:
        block->value = vrxPortBit(in(board, port), block->bit);
        return VRX_ERR_NONE;
    // Only VRX_OP_DIO_OUTPUT_BIT gets here, since the dispatch routine sends just the four byte
    // and bit operations.
    default:
        return BRIX_DIOOutputBit(board, block);
    }
}

// --- Watchdog ---------------------------------------------------------------------------

uint8_t BRIX_WatchdogEnable(VRXBOARD *board, const VRXWATCHDOGBLOCK *block) {
    BRIX_SetPage(board, kWatchdogPage);
    // The 16-bit value and the first option go in before offset 31, whose write carries the enable
    // bit, so the watchdog starts with its settings in place.
    out(board, kPaged28, static_cast<uint8_t>(block->value));
    out(board, kPaged29, static_cast<uint8_t>(block->value >> 8));
    out(board, kPaged30, block->option1);
    out(board, kPaged31, static_cast<uint8_t>(block->option2 | kWatchdogEnable));
    return VRX_ERR_NONE;
}

uint8_t BRIX_WatchdogDisable(VRXBOARD *board) {
    // Offset 31 of another page is another register.
    BRIX_SetPage(board, kWatchdogPage);
    out(board, kPaged31, static_cast<uint8_t>(in(board, kPaged31) & ~kWatchdogEnable));
    return VRX_ERR_NONE;
}

uint8_t BRIX_WatchdogTrigger(VRXBOARD *board) {
    // A calibration call may have left page 1 selected, where offset 31 is a calibration port, so
    // the page is set again on every trigger.
    BRIX_SetPage(board, kWatchdogPage);
    out(board, kPaged31, kWatchdogRetrigger);
    return VRX_ERR_NONE;
}

// --- PWM ---------------------------------------------------------------------------------

uint8_t pwmCommand(uint8_t circuit, uint8_t bits) { return static_cast<uint8_t>(circuit << kPwmCircuitShift | bits); }

uint8_t BRIX_PWMLoad(VRXBOARD *board, const VRXPWMLOADBLOCK *block) {
    if (block->counter >= kPwmCounters) return vrxParamError("INVALID COUNTER NUMBER");
    // A circuit number beyond 3 would land in the command's other bits.
    if (block->circuit >= kPwmCircuits) return vrxParamError("INVALID CIRCUIT, MUST BE 0-3");
    if (block->value >= kPwmDataLimit) return vrxParamError("COUNTER DATA CAN'T EXCEED 24 BITS");
    // Data first, then the command that names its target: circuit 2, counter 1 is 0x40 | 0x01 =
    // 0x41.
    writeCounterData(board, block->value, 3);
    out(board, kCounterCommand, pwmCommand(block->circuit, block->counter));
    return VRX_ERR_NONE;
}

uint8_t BRIX_PWMClear(VRXBOARD *board, uint8_t circuit) {
    if (circuit >= kPwmCircuits) return vrxParamError("INVALID COUNTER NUMBER");
    // Loads zero into both the period and the width counter of the circuit before the clear
    // command is sent.
    for (uint8_t counter = 0; counter < kPwmCounters; ++counter) {
        writeCounterData(board, 0, 3);
        out(board, kCounterCommand, pwmCommand(circuit, counter));
    }
    out(board, kCounterCommand, static_cast<uint8_t>(circuit | kPwmClear));
    return VRX_ERR_NONE;
}

// Counter 0 of the circuit holds the period and counter 1 the high or low time, both in ticks of
// one time base. At 1000 Hz and 25 percent on the 10 MHz base they are 10,000 and 2,500.
uint8_t BRIX_PulseWidthModulation(VRXBOARD *board, const BRIXPWMBLOCK *block) {
    const uint8_t circuit = block->circuit;
    const double frequency = block->frequency;
    const float duty = block->duty;
    if (circuit >= kPwmCircuits) return vrxParamError("INVALID CIRCUIT, MUST BE 0-3");
    // The negated range tests here and for the duty cycle also refuse NaN, which would otherwise
    // reach the integer conversions below.
    if (!(frequency <= kFastHz && frequency >= kPwmMinHz))
        return vrxParamError("INVALID OUTPUT FREQUENCY, MUST BE 0.006Hz - 10MHz");
    if (!(duty >= 0 && duty <= 100)) return vrxParamError("INVALID DUTY CYCLE PERCENTAGE, MUST BE 0.0-100.0");
    // The start command has one bit for the option; a wider one would set the
    // time-base, circuit or start bits.
    if (block->option > kPwmLastOption) return vrxParamError("INVALID OUTPUT OPTION, MUST BE 0-1");
    double base = kFastHz;
    bool slow = false;
    // Tests whether the fast-base period would fill or exceed 24 bits, which happens at about
    // 0.596 Hz and below. At 0.5 Hz the fast period would be 20,000,000, so the slow base is used
    // with 200,000.
    if (frequency * kPwmFullCount <= kFastHz) {
        if (!(frequency * kPwmFullCount > kSlowHz)) return vrxParamError("DESIRED OUTPUT FREQUENCY IS TOO LOW");
        base = kSlowHz;
        slow = true;
    }
    const auto period = static_cast<uint32_t>(base / frequency);
    writeCounterData(board, period, 3);
    out(board, kCounterCommand, pwmCommand(circuit, 0));
    // Computed in double, because a period near 2^24 times the percentage would exceed the exact
    // range of a float.
    writeCounterData(board, static_cast<uint32_t>(period * static_cast<double>(duty) / 100), 3);
    out(board, kCounterCommand, pwmCommand(circuit, 1));
    // Sent after both counters are loaded. Circuit 1 on the slow base with option 1 gives 0x20 |
    // 0x81 | 0x18 | 0x04 = 0xBD.
    out(board, kCounterCommand,
        static_cast<uint8_t>(pwmCommand(circuit, kPwmStart) | (slow ? kPwmSlowBase : 0) |
                             block->option << kPwmOptionShift));
    return VRX_ERR_NONE;
}

// --- Initialisation ---------------------------------------------------------------------

uint8_t BRIX_InitBoard(VRXBOARDCONFIG *config) {
    // Set before the record is built from this configuration.
    config->base_clock_hz = kBoardClockHz;
    VRXBOARD *board;
    if (uint8_t error = vrxReserveBoardFor(config, &board)) return error;
    if (uint8_t error = vrxSetUpBoardRecord(board, config)) return error;
    // Presence probe: a pattern written to the FIFO count register must read back in its low
    // nibble. The old value is restored if it does; if not, the reserved record is released and
    // the call fails.
    const uint8_t kept = in(board, kFifoCountLow);
    out(board, kFifoCountLow, kProbePattern);
    if ((in(board, kFifoCountLow) & kLowNibble) != kProbePattern)
        return KTB_FreeWithError(board, VRX_ERR_HARDWARE, kMsgHardwareFailure);
    out(board, kFifoCountLow, kept);
    // From here on the record receives the hooks through which shared code reaches this board;
    // interrupt operations depend on them.
    board->ackRegister = kCommand;
    board->start = BRIX_IntStart;
    board->stop = BRIX_IntStop;
    board->fifoCheck = BRIX_CheckFIFO;
    board->setChannel = BRIX_ADSetChannel;
    board->statusRegister = kIntControl;
    board->cachedLow = board->cachedHigh = kNoCachedChannel;
    BRIX_SetPage(board, kRevisionPage);
    // The high byte is at offset 29 and the low byte at 28, so 0x01 and 0x02 there give 0x0102.
    board->config.fpga_revision = static_cast<uint16_t>(in(board, kPaged29) << 8 | in(board, kPaged28));
    BRIX_SetPage(board, kCalibrationPage);
    BRIX_ResetFIFO(board);
    // Set last, once the hooks, the channel cache and the revision are in place.
    board->initialised = 1;
    return VRX_ERR_NONE;
}

// Hands this board's routines to the shared calibration code. The entries are matched by position,
// so their order must follow the fields of KTBCALIBRATION.
constexpr KTBCALIBRATION kCalibration{BRIX_ADAutoCal, BRIX_ADCalVerify, BRIX_DAAutoCal, BRIX_DACalVerify,
                                      BRIX_SetCalMux,  BRIX_GetEEPROM,   BRIX_SetEEPROM, BRIX_SetTrimDac,
                                      kBRIXReferences};

}  // namespace

// Each operation code fixes the type the block is cast to. Nothing here can verify that type, so
// the caller must pass the block that belongs to the code.
uint8_t BRIX_Dispatch(uint16_t handle, uint16_t op, void *block) {
    // Initialisation and release come before the handle lookup: the first has no board record yet,
    // and the second is done by handle.
    if (op == VRX_OP_INIT_BOARD) return BRIX_InitBoard(static_cast<VRXBOARDCONFIG *>(block));
    if (op == VRX_OP_FREE_BOARD) return KTB48_FreeBoard(handle);
    uint8_t error = VRX_ERR_NONE;
    VRXBOARD *board = KTB16AT_BoardForOp(handle, op, &error);
    if (!board) return error;

    switch (op) {
    case VRX_OP_AD_SET_SETTINGS:
        return BRIX_ADSetSettings(board, static_cast<const VRXADSETTINGS *>(block));
    case VRX_OP_AD_SAMPLE:
        return BRIX_ADSample(board, static_cast<int16_t *>(block));
    case VRX_OP_AD_SCAN:
        return BRIX_ADScan(board, static_cast<const VRXADSCANPARAMS *>(block));
    case VRX_OP_AD_SAMPLE_INT:
    case VRX_OP_AD_SCAN_INT:
        // Both codes share one handler; the comparison tells it whether to scan.
        return BRIX_ADInt(board, static_cast<VRXINTOPPARAMS *>(block), op == VRX_OP_AD_SCAN_INT);
    case VRX_OP_DA_CONVERT: {
        const auto *convert = static_cast<const VRXDACONVERTBLOCK *>(block);
        return BRIX_DAConvert(board, convert->channel, convert->code);
    }
    case VRX_OP_DA_CONVERT_SCAN:
        return BRIX_DAConvertScan(board, static_cast<const VRXDASCAN *>(block));
    case VRX_OP_DA_CONVERT_SCAN_INT:
        return BRIX_DAConvertScanInt(board, static_cast<VRXINTOPPARAMS *>(block));
    case VRX_OP_DA_SET_SETTINGS: {
        // The block is two plain bytes: the polarity, then the flag that loads the trims.
        const auto *settings = static_cast<const uint8_t *>(block);
        return BRIX_DASetSettings(board, settings[0], settings[1]);
    }
    case VRX_OP_DIO_SET_CONFIG:
        // Offset 22 also takes the encoded single-bit writes, which are marked by bit 7, so a
        // configuration byte with that bit set has the form of a bit write.
        out(board, kDigitalControl, *static_cast<const uint8_t *>(block));
        return VRX_ERR_NONE;
    case VRX_OP_DIO_INPUT_BYTE:
    case VRX_OP_DIO_OUTPUT_BYTE:
    case VRX_OP_DIO_INPUT_BIT:
    case VRX_OP_DIO_OUTPUT_BIT:
        return BRIX_DIOOp(board, op, static_cast<VRXPORTBLOCK *>(block));
    case VRX_OP_COUNTER_SET_RATE:
        return BRIX_CounterSetRate(board, *static_cast<const float *>(block));
    case VRX_OP_COUNTER_DIRECT_SET: {
        const auto *counter = static_cast<const VRXCOUNTERPARAMS *>(block);
        return BRIX_CounterDirectSet(board, counter->counter, counter->value);
    }
    case VRX_OP_COUNTER_READ:
        return BRIX_CounterRead(board, static_cast<VRXCOUNTERPARAMS *>(block));
    case VRX_OP_USER_INT:
        return BRIX_UserInt(board, static_cast<const VRXUSERINTPARAMS *>(block));
    case VRX_OP_WATCHDOG_ENABLE:
        return BRIX_WatchdogEnable(board, static_cast<const VRXWATCHDOGBLOCK *>(block));
    case VRX_OP_WATCHDOG_DISABLE:
        return BRIX_WatchdogDisable(board);
    case VRX_OP_WATCHDOG_TRIGGER:
        return BRIX_WatchdogTrigger(board);
    case VRX_OP_PWM_LOAD:
        return BRIX_PWMLoad(board, static_cast<const VRXPWMLOADBLOCK *>(block));
    case VRX_OP_PWM_CONFIG:
        // The caller's byte goes to the command register unchanged, so it must already hold the
        // circuit and option bits.
        out(board, kCounterCommand, *static_cast<const uint8_t *>(block));
        return VRX_ERR_NONE;
    case VRX_OP_PWM_CLEAR:
        return BRIX_PWMClear(board, *static_cast<const uint8_t *>(block));
    case VRX_OP_PULSE_WIDTH_MODULATION:
        return BRIX_PulseWidthModulation(board, static_cast<const BRIXPWMBLOCK *>(block));
    default:
        break;
    }
    // Codes without a case above are offered to the calibration code and then to the shared
    // handlers. A true result means the operation was taken and error holds its outcome, which may
    // be success; a code that both decline is reported as unsupported.
    if (KTB16AT_CalibrationOp(board, op, block, kCalibration, &error)) return error;
    if (KTB_SharedOp(board, op, block, &error)) return error;
    return vrxSetLastError(VRX_ERR_SW_UNSUPPORTED, kMsgNotSupportedBySoftware);
}
