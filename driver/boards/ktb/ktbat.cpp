/*
 * Drives one data acquisition board through its I/O ports: polled samples and scans, D/A output,
 * counters, calibration access and interrupt-paced transfers. KTBAT_Dispatch routes each operation
 * code to a handler here, then to the calibration and shared handlers. Initialisation probes the
 * board and, on a match, installs start, stop, FIFO-check and channel hooks in the board record.
 * Interrupt operations check their parameters, program the registers with interrupts off, record
 * the operation and start it; service routines then move codes between ports and buffer. Offsets
 * 12 to 15 serve counters or calibration depending on a page bit, so routines using them select
 * the page first.
 */
#include "ktbat.h"

#include <algorithm>
#include <cmath>

#include "boards/ktb/ktb.h"
#include "boards/ktb/ktb16at.h"
#include "boards/modules.h"
#include "core/blocks.h"
#include "core/errors.h"
#include "core/hardware.h"
#include "core/handlers.h"
#include "core/interrupts.h"
#include "kernel/plugin.h"

namespace {

// --- Registers (offsets from the base address) ---------------------------------
constexpr uint8_t kADData = 0;      // R: A/D word, the code in bits 4-15; W: starts a conversion or a scan
constexpr uint8_t kReset = 1;       // W: FIFO and interrupt reset
constexpr uint8_t kADChannels = 2;  // low channel bits 0-3, high channel bits 4-7
constexpr uint8_t kHighChannelShift = 4;
constexpr uint8_t kDALow = 4;       // channel c: code bits 0-7 at 4 + 2c, bits 8-11 at 5 + 2c
constexpr uint8_t kStatus = 8;      // R: status; W: clears it
constexpr uint8_t kIntControl = 9;
constexpr uint8_t kControl = 10;    // trigger, scan, FIFO, page; reads back
constexpr uint8_t kAnalog = 11;     // W: A/D configuration; R: settling, overflow, low nibble back
constexpr uint8_t kCounter0 = 12;   // page 0: counters 0 to 2, control at 15
constexpr uint8_t kCounterControl = 15;
constexpr uint8_t kCalData = 12;    // page 1: EEPROM data / trim-DAC value
constexpr uint8_t kCalAddress = 13;
constexpr uint8_t kCalCommand = 14;
constexpr uint8_t kCalKey = 15;     // page 1: W access key, R FPGA revision

// Reset (offset 1)
constexpr uint8_t kResetAll = 0xFF;
constexpr uint8_t kResetBeforeScan = 0x08;
constexpr uint8_t kResetBeforeAverage = 0x80;

// Start (offset 0)
constexpr uint8_t kStartConversion = 0x3F;
constexpr uint8_t kStartScan = 0xFF;

// Status (offset 8)
constexpr uint8_t kStatusADBusyBit = 7;
// These two are masks, while the busy constant above is a bit number for vrxWaitForBit; the forms
// are not interchangeable.
constexpr uint8_t kStatusDAPending = 0x40;
constexpr uint8_t kStatusADPending = 0x10;
constexpr uint8_t kClearStatus = 0xFF;

// Interrupt control (offset 9)
constexpr uint8_t kIntClockSource = 0x01;
constexpr uint8_t kIntPacer = 0x02;
// Comes to 0x82. The pacer bit inside it is also what an A/D operation stores as its statusMask.
constexpr uint8_t kIntADEnable = 0x80 | kIntPacer;
constexpr uint8_t kIntDAEnable = 0x08;

// Control (offset 10)
constexpr uint8_t kSecondTrigger = 0x01;
constexpr uint8_t kCounterSource = 0x02;  // D/A and user interrupts count from counter 0
constexpr uint8_t kExternalTrigger = 0x04;
constexpr uint8_t kScanEnable = 0x10;
constexpr uint8_t kFifoEnable = 0x20;
constexpr uint8_t kPage1 = 0x80;
constexpr uint8_t kScanAndFifo = 0x30;
// Sets bits 0, 1, 4 and 5 and leaves the page bit clear, so the probe does not switch offsets 12
// to 15 to the calibration registers.
constexpr uint8_t kSiblingProbe = 0x33;

// Analog (offset 11)
constexpr uint8_t kSettlingBit = 7;
constexpr uint8_t kFifoOverflowBit = 6;
// The mask serves the driver's own check; the plug-in is given the bit number instead.
constexpr uint8_t kFifoOverflow = 1u << kFifoOverflowBit;
constexpr uint8_t kPresencePattern = 0x0A;
constexpr uint8_t kLowNibble = 0x0F;

constexpr uint8_t kCodeShift = 4;
constexpr uint16_t kCodeMask = 0xFFF;
constexpr uint8_t kHighByteShift = 8;

constexpr KTBCOUNTERPORTS kCounterPorts{kCounter0, kCounterControl, 10};
// Same ports as the table above; only the last field differs, so writing and reading back counters
// each need their own table.
constexpr KTBCOUNTERPORTS kCounterReadPorts{kCounter0, kCounterControl, 5};
constexpr KTBCALPORTS kCalPorts{kCalData, kCalAddress, kCalCommand, kCalKey, 0, 1};

// --- Limits ----------------------------------------------------------------------
constexpr uint16_t kMinBase = 0x220;
constexpr uint16_t kMaxBase = 0x3E0;
constexpr uint8_t kChannels16 = 16;
// Exclusive limit: 4095 is the largest code accepted.
constexpr uint32_t kDACodeLimit = 4096;
constexpr uint16_t kFifoDepth = 256;
constexpr double kCounter0ClockHz = kKTBCounter0ClockHz;
constexpr float kMinClockRateHz = kKTBCounter0MinRateHz;
constexpr float kMaxRateHz = 100'000.0f;
constexpr uint32_t kCalMuxSettleMs = 10;

uint32_t base(const VRXBOARD *board) { return board->config.base_address; }

// Polls until the settling bit reads 0, for at most kHardwareWaitMs. A nonzero result is an error
// code that callers pass straight on.
uint8_t waitSettled(const VRXBOARD *board) {
    return vrxWaitForBit(KTB_Port(board, kAnalog), kSettlingBit, 0, kHardwareWaitMs);
}

uint8_t waitConversion(uint32_t port) { return vrxWaitForBit(port + kStatus, kStatusADBusyBit, 0, kHardwareWaitMs); }

// The code sits in the upper 12 bits of the word, so 0xABC5 becomes 0xABC and the low four bits
// are dropped.
uint16_t codeOf(uint16_t word) { return static_cast<uint16_t>((word >> kCodeShift) & kCodeMask); }

}  // namespace

// Changes only the page bit by reading the control register back first, so trigger, scan and FIFO
// settings survive. That matters when the counters are loaded after an interrupt operation has
// already written its control byte.
void KTBAT_SetPage(const VRXBOARD *board, int page) {
    const uint8_t control = KTB_In(board, kControl);
    KTB_Out(board, kControl, page ? control | kPage1 : control & ~kPage1);
}

// Packs both ends of the range into one byte: low 2 and high 5 give 0x52. The cached pair is
// updated only after the input has settled, because KTBAT_ADScan skips this call when the cache
// matches the range it wants.
uint8_t KTBAT_ADSetChannel(VRXBOARD *board, uint8_t low, uint8_t high) {
    if (uint8_t error = KTB16AT_CheckChannels(board, low, high)) return error;
    KTB_Out(board, kADChannels, static_cast<uint8_t>(high << kHighChannelShift | low));
    if (uint8_t error = waitSettled(board)) return error;
    board->cachedLow = low;
    board->cachedHigh = high;
    return VRX_ERR_NONE;
}

namespace {

// Clears the FIFO with interrupts masked, then puts the previous interrupt control value back. A
// caller that has already written 0 there, such as KTBAT_IntStop, therefore still has interrupts
// off afterwards.
void KTBAT_ResetFIFO(VRXBOARD *board) {
    const uint8_t saved = KTB_In(board, kIntControl);
    KTB_Out(board, kIntControl, 0);
    // A running operation gets its channel pair written again, taken from the range recorded for
    // the operation. The result is ignored so that the reset and the restore below still happen if
    // settling times out.
    if (board->inProgress.load()) KTBAT_ADSetChannel(board, board->lowChannel, board->highChannel);
    KTB_Out(board, kReset, kResetAll);
    KTB_Out(board, kIntControl, saved);
}

}  // namespace

// Offsets 12 to 15 reach the EEPROM only on page 1. The page is left selected on return, which is
// why the counter routines switch back to page 0 themselves.
uint8_t KTBAT_GetEEPROM(VRXBOARD *board, uint8_t address, uint8_t *data) {
    KTBAT_SetPage(board, 1);
    return KTB16AT_ReadEEPROMByte(board, kCalPorts, address, data);
}

uint8_t KTBAT_SetEEPROM(VRXBOARD *board, uint8_t address, uint8_t data) {
    KTBAT_SetPage(board, 1);
    return KTB16AT_WriteEEPROMByte(board, kCalPorts, address, data);
}

uint8_t KTBAT_SetTrimDac(VRXBOARD *board, uint8_t number, uint8_t value) {
    KTBAT_SetPage(board, 1);
    return KTB16AT_WriteTrimDac(board, kCalPorts, number, value);
}

// Any nonzero value switches the multiplexer on. The delay blocks the caller for 10 ms so that a
// sample taken right after the return sees the new source.
uint8_t KTBAT_SetCalMux(VRXBOARD *board, uint8_t on) {
    KTBAT_SetPage(board, 1);
    KTB16AT_WriteCalMux(board, kCalPorts, on != 0);
    vrxDelay(kCalMuxSettleMs);
    return VRX_ERR_NONE;
}

// Turns gain, polarity and range codes into one mode number, which is both the analog register
// value and the key for the stored trims. Both checks come before the first port write, so a
// rejected setting leaves the hardware untouched.
uint8_t KTBAT_ADSetSettings(VRXBOARD *board, const VRXADSETTINGS *s) {
    if (uint8_t error = KTB16AT_CheckSettingCodes(s)) return error;
    const uint8_t mode = KTB16AT_Mode(s->gain, s->polarity, s->range);
    if (mode >= kKTBATModes) return vrxParamError("INVALID INPUT RANGE AND RESOLUTION");
    KTB_Out(board, kAnalog, mode);
    if (uint8_t error = KTBAT_ADSetChannel(board, s->channel, s->channel)) return error;
    if (uint8_t error = waitSettled(board)) return error;
    // From here on the board is in plain polled mode: interrupts off, scan and FIFO bits cleared.
    KTB_Out(board, kIntControl, 0);
    // Page 1 is selected in the same write because the trim load below goes through the
    // calibration ports. A control value of 0x35 becomes 0x85.
    KTB_Out(board, kControl, static_cast<uint8_t>((KTB_In(board, kControl) & ~kScanAndFifo) | kPage1));
    // The stored trims are loaded as they come; a failing access leaves the trim as it was.
    if (s->load_calibration) KTBAT_LoadTrimDacs(board, mode);
    return VRX_ERR_NONE;
}

// Takes one polled conversion on the channel set earlier by KTBAT_ADSetSettings. The output is
// written only when the conversion finishes in time. The signature also lets KTB_SumSamples call
// it repeatedly for an average.
uint8_t KTBAT_ADSample(VRXBOARD *board, int16_t *sample) {
    // Clears the trigger, scan and FIFO bits that an earlier operation may have left, so the start
    // below yields a single conversion. It also returns to page 0.
    KTB_Out(board, kControl, 0);
    KTB_Out(board, kADData, kStartConversion);
    if (uint8_t error = waitConversion(base(board))) return error;
    *sample = static_cast<int16_t>(codeOf(vrxPortReadWord(KTB_Port(board, kADData))));
    return VRX_ERR_NONE;
}

uint8_t KTBAT_ADSampleAvg(VRXBOARD *board, float *mean, int count) {
    KTB_Out(board, kReset, kResetBeforeAverage);
    // A 64-bit sum leaves ample room: even 32-bit counts of 12-bit codes cannot overflow it.
    int64_t sum = 0;
    if (uint8_t error = KTB_SumSamples(board, KTBAT_ADSample, count, &sum)) return error;
    *mean = static_cast<float>(sum) / static_cast<float>(count);
    return VRX_ERR_NONE;
}

// Writes the 12-bit code as two bytes, low byte first. Channel 1 with code 0xABC puts 0xBC at
// offset 6 and 0x0A at offset 7. The range check keeps the upper four bits of the second byte
// zero.
uint8_t KTBAT_DAConvert(VRXBOARD *board, uint8_t channel, uint32_t code) {
    if (channel >= kKTBATDAChannels) return vrxParamError("INVALID CHANNEL SPECIFIED");
    if (code >= kDACodeLimit) return vrxParamError("INVALID OUTPUT CODE SPECIFIED");
    KTB_Out(board, static_cast<uint8_t>(kDALow + 2 * channel), static_cast<uint8_t>(code));
    KTB_Out(board, static_cast<uint8_t>(kDALow + 2 * channel + 1), static_cast<uint8_t>(code >> kHighByteShift));
    return VRX_ERR_NONE;
}

namespace {

// Runs one polled hardware scan and then drains its codes from the data port. The caller's buffer
// must hold the whole range: low 14 and high 1 cover channels 14, 15, 0 and 1, so the count is 1 +
// 16 - 14 + 1 = 4.
uint8_t KTBAT_ADScan(VRXBOARD *board, const VRXADSCANPARAMS *scan) {
    if (!scan->samples) return vrxParamError("INVALID SAMPLE BUFFER POINTER");
    const uint8_t low = scan->low_channel;
    const uint8_t high = scan->high_channel;
    // The hardware scan wraps from channel 15 to channel 0.
    const int count = high >= low ? high - low + 1 : high + kChannels16 - low + 1;
    KTB_Out(board, kReset, kResetBeforeScan);
    KTB_Out(board, kControl, kScanEnable);
    // Rewriting the range costs a settling wait, so it is skipped when the board already holds it.
    // Initialisation stores kNoCachedChannel in both fields to force the first write.
    if (low != board->cachedLow || high != board->cachedHigh)
        if (uint8_t error = KTBAT_ADSetChannel(board, low, high)) return error;
    KTB_Out(board, kADData, kStartScan);
    // The busy bit is awaited once for the whole scan, not per channel; on a timeout the sample
    // buffer has not been touched.
    if (uint8_t error = waitConversion(base(board))) return error;
    for (int i = 0; i < count; ++i)
        scan->samples[i] = static_cast<int16_t>(codeOf(vrxPortReadWord(KTB_Port(board, kADData))));
    return VRX_ERR_NONE;
}

// --- Counters ---------------------------------------------------------------------------

uint8_t KTBAT_CounterDirectSet(VRXBOARD *board, const VRXCOUNTERPARAMS *block) {
    if (block->counter >= k8254Counters) return vrxParamError("INVALID NUMBER OF COUNTES");
    KTBAT_SetPage(board, 0);
    KTB_WriteCounter(board, kCounterPorts, block);
    return VRX_ERR_NONE;
}

uint8_t KTBAT_CounterRead(VRXBOARD *board, VRXCOUNTERPARAMS *block) {
    KTBAT_SetPage(board, 0);
    KTB_CounterReadBack(board, kCounterReadPorts, block);
    return VRX_ERR_NONE;
}

// Programs counter 0 for the requested rate, then has the shared pacer code load the rest. Only
// the lower limit is checked here; the interrupt operations apply their upper limit before they
// get this far.
uint8_t KTBAT_CounterSetRate(VRXBOARD *board, float rate) {
    // Written as a negated comparison so that a NaN rate is refused too.
    if (!(rate >= kMinClockRateHz)) return vrxParamError("INVALID CLOCK RATE SPECIFIED");
    // The quotient is truncated, so 2.9 would load 2. Only 16 bits are kept, and the minimum rate
    // above is what bounds the quotient.
    const auto d0 = static_cast<uint16_t>(static_cast<uint32_t>(kCounter0ClockHz / rate));
    const VRXCOUNTERPARAMS counter0{k8254Counter0Mode2, 0, d0, {}};
    if (uint8_t error = KTBAT_CounterDirectSet(board, &counter0)) return error;
    // The pacer code needs somewhere to report the rate it reached; the value is dropped here.
    double achievedHz = 0;
    return KTB16AT_LoadPacer(board, rate, KTBAT_CounterDirectSet, &achievedHz);
}

// --- Service routines (run by the kernel plug-in for each interrupt) ------------------------

uint32_t remaining(const VRXKPINTPARAMS *p) { return p->conversions - p->transfers; }
bool pending(const VRXKPINTPARAMS *p, uint8_t bit) { return vrxPortReadByte(p->base + kStatus) & bit; }

// Stores at most the codes still owed, so with 100 left a 256-code FIFO block yields 100. It does
// not advance bufferCurrent or transfers; the returned count tells the caller how far to move
// them.
uint32_t readCodes(const VRXKPINTPARAMS *p, uint32_t count) {
    count = std::min(count, remaining(p));
    for (uint32_t i = 0; i < count; ++i) p->bufferCurrent[i] = codeOf(vrxPortReadWord(p->base + kADData));
    return count;
}

// Returning 0 means this source was not pending and nothing was moved. The other service routines
// follow the same convention.
uint32_t KTBAT_ADSampleISR(VRXKPINTPARAMS *p) { return pending(p, kStatusADPending) ? readCodes(p, 1) : 0; }

// The width is a plain difference, so the range must not wrap as it may in the polled scan:
// channels 2 to 5 give 4 codes.
uint32_t KTBAT_ADScanISR(VRXKPINTPARAMS *p) {
    return pending(p, kStatusADPending) ? readCodes(p, p->highChannel - p->lowChannel + 1u) : 0;
}

uint32_t KTBAT_ADFIFOISR(VRXKPINTPARAMS *p) { return pending(p, kStatusADPending) ? readCodes(p, p->fifoBlock) : 0; }

// Writes one code per channel, low byte before high byte as in KTBAT_DAConvert. The count is
// clamped to what remains, so a two-channel scan with one code left updates only the first
// channel.
uint32_t KTBAT_DAScanISR(VRXKPINTPARAMS *p) {
    if (!pending(p, kStatusDAPending)) return 0;
    const uint32_t count = std::min<uint32_t>(p->highChannel - p->lowChannel + 1u, remaining(p));
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t port = p->base + kDALow + 2 * (p->lowChannel + i);
        vrxPortWriteByte(port, static_cast<uint8_t>(p->bufferCurrent[i]));
        vrxPortWriteByte(port + 1, static_cast<uint8_t>(p->bufferCurrent[i] >> kHighByteShift));
    }
    return count;
}

// --- Interrupt operations -----------------------------------------------------------------

constexpr KTBINTLIMITS kIntLimits{kMinClockRateHz, kMaxRateHz, kKTBATDAChannels, kFifoDepth};

constexpr KTBINTCHECK kADIntChecks[] = {
    {KTBIntRule::Buffer, "INVALID SAMPLE BUFFER POINTER"},
    {KTBIntRule::NotRunning, kMsgAltIntOp},
    {KTBIntRule::Conversions, "INVALID NUMBER OF CONVERSIONS SPECIFIED"},
    {KTBIntRule::Rate, "INVALID CONVERSION RATE SPECIFIED"},
    {KTBIntRule::ChannelOrder, "INVALID CHANNEL SPECIFIED"},
    {KTBIntRule::ThresholdAboveConversions, "INVALID DUMP THRESHOLD SPECIFIED"},
    {KTBIntRule::ConversionsFifoMultiple, "NUMBER OF CONVERSIONS NOT A MULTIPLE OF FIFO DEPTH"},
    {KTBIntRule::ConversionsScanMultiple, "NUM CONVERSIONS NOT A MULTIPLE OF NUMBER OF CHANNELS IN SCAN RANGE"},
    {KTBIntRule::ThresholdFifoMultiple, "DUMP THRESHOLD MUST BE A MULTIPLE OF FIFO DEPTH"},
    {KTBIntRule::ThresholdChannelMultiple, "DUMP THRESHOLD MUST BE A MULTIPLE OF THE NUMBER OF CHANNELS"},
    {KTBIntRule::ConversionsThresholdMultiple, "NUM CONVERSIONS NOT A MULTIPLE OF DUMP THRESHOLD"},
};

// Installed as the board's start hook. The order matters: the clock source is chosen with both
// enables off, old status is cleared, and only then is the interrupt enabled, so an event left
// from before cannot raise it. User operations share the D/A enable, since only A/D is told apart.
uint8_t KTBAT_IntStart(VRXBOARD *board) {
    KTBAT_ResetFIFO(board);
    const uint8_t clock = board->clockSource ? kIntClockSource : 0;
    KTB_Out(board, kIntControl, clock);
    KTB_Out(board, kStatus, kClearStatus);
    KTB_Out(board, kIntControl, clock | (board->opKind == kOpKindAD ? kIntADEnable : kIntDAEnable));
    return VRX_ERR_NONE;
}

// Interrupts go off before the FIFO reset; the reset saves and restores that 0, so they stay off.
uint8_t KTBAT_IntStop(VRXBOARD *board) {
    KTB_Out(board, kIntControl, 0);
    KTBAT_ResetFIFO(board);
    return VRX_ERR_NONE;
}

// Installed as the FIFO-check hook. On overflow the FIFO is emptied before the error is reported,
// and the reset keeps the interrupt enables as they were.
uint8_t KTBAT_CheckFIFO(VRXBOARD *board) {
    if (!(KTB_In(board, kAnalog) & kFifoOverflow)) return VRX_ERR_NONE;
    KTBAT_ResetFIFO(board);
    return vrxSetLastError(VRX_ERR_OVERFLOW, "FIFO OVERFLOW");
}

// Sets up paced A/D sampling or scanning into a buffer. All parameter checks precede the first
// port write, so a refused request cannot disturb a running operation.
uint8_t KTBAT_ADInt(VRXBOARD *board, VRXINTOPPARAMS *block, bool scan) {
    // Filled in before the checks because the rules about multiples of the FIFO depth need it; the
    // caller's block is changed even when a check then fails.
    if (block->fifo) block->fifo_depth = kFifoDepth;
    if (uint8_t error = KTB16AT_CheckIntParams(board, block, scan, kADIntChecks, kIntLimits)) return error;
    if (uint8_t error = KTB16AT_CheckChannels(board, block->low_channel, block->high_channel)) return error;
    KTB_Out(board, kIntControl, 0);
    if (uint8_t error = KTBAT_ADSetChannel(board, block->low_channel, block->high_channel)) return error;
    KTB_Out(board, kReset, kResetAll);
    // Replaces the whole control byte, so bits from the previous operation are gone and page 0 is
    // selected.
    KTB_Out(board, kControl, static_cast<uint8_t>((block->external_trigger ? kExternalTrigger : 0) |
                                              (block->trigger_option ? kSecondTrigger : 0) |
                                              (block->fifo ? kFifoEnable : 0) | (scan ? kScanEnable : 0)));
    KTB16AT_RecordOperation(board, block, kOpKindAD, scan);
    board->fifoBlock = kFifoDepth;
    board->statusRegister = kIntControl;
    board->statusMask = kIntPacer;
    // The FIFO takes precedence: a scan through the FIFO is drained in blocks of kFifoDepth codes,
    // not one scan per interrupt.
    board->serviceRoutine = block->fifo ? KTBAT_ADFIFOISR : scan ? KTBAT_ADScanISR : KTBAT_ADSampleISR;
    return KTB16AT_StartOperation(board, block->rate_hz, KTBAT_CounterSetRate, nullptr);
}

// The D/A counterpart of KTBAT_ADInt, always treated as a scan. There is no channel register to
// program, since the service routine works out each channel's port itself.
uint8_t KTBAT_DAConvertScanInt(VRXBOARD *board, VRXINTOPPARAMS *block) {
    if (uint8_t error = KTB16AT_CheckIntParams(board, block, true, kKTBDAIntChecks, kIntLimits)) return error;
    KTB_Out(board, kIntControl, 0);
    KTB_Out(board, kReset, kResetAll);
    KTB_Out(board, kControl, static_cast<uint8_t>((block->external_trigger ? kExternalTrigger : 0) |
                                              (block->clock_source ? kCounterSource : 0)));
    KTB16AT_RecordOperation(board, block, kOpKindDA, true);
    board->statusRegister = kIntControl;
    board->statusMask = kIntDAEnable;
    board->serviceRoutine = KTBAT_DAScanISR;
    return KTB16AT_StartOperation(board, block->rate_hz, KTBAT_CounterSetRate, nullptr);
}

// Runs only the user's function at each interrupt, without a buffer or service routine. The
// function must already be registered, and a running operation is refused before any register
// changes.
uint8_t KTBAT_UserInt(VRXBOARD *board, VRXUSERINTPARAMS *block) {
    if (board->inProgress.load()) return vrxSetLastError(VRX_ERR_ALT_INT_OP, kMsgAltIntOp);
    // A rate of 0 leaves the counters as they are (an external source paces).
    const float rate = block->rate_hz;
    // Accepts exactly 0 or a rate within the limits; NaN fails every comparison and is refused.
    if (!(rate == 0 || (rate >= kMinClockRateHz && rate <= kMaxRateHz))) return vrxParamError("INVALID HERTZ SPECIFIED");
    if (!board->userFunction.load()) return vrxParamError("INVALID USER FUNCTION SPECIFIED");
    KTB_Out(board, kIntControl, 0);
    KTB_Out(board, kReset, kResetAll);
    KTB_Out(board, kControl, block->clock_source ? 0 : kCounterSource);
    board->clockSource = block->clock_source != 0;
    board->userMode.store(VRX_USER_MODE_DEDICATED);
    board->opKind = kOpKindUser;
    board->serviceRoutine = nullptr;  // the user function is all that runs
    // Progress counters left from an earlier transfer would otherwise still be reported for this
    // operation, which moves no data.
    board->transfers.store(0);
    board->previousCount.store(0);
    board->total.store(0);
    board->statusRegister = kIntControl;
    board->statusMask = kIntDAEnable;
    // A null rate function tells the shared start code that there are no counters to program.
    return KTB16AT_StartOperation(board, rate, rate != 0 ? KTBAT_CounterSetRate : nullptr, nullptr);
}

// --- Initialisation -------------------------------------------------------------------

// A board that answered the sibling probe: the plug-in is told where its FIFO
// overflow shows, and its FPGA revision is kept.
uint8_t KTBAT_AdoptBoard(VRXBOARD *board) {
    board->config.type = VRX_KTBAT;
    board->config.base_clock_hz = kKTBBoardClockHz;
    board->ackRegister = kStatus;
    board->pluginOption1 = kAnalog;
    board->pluginOption2 = kFifoOverflowBit;
    board->start = KTBAT_IntStart;
    board->stop = KTBAT_IntStop;
    board->fifoCheck = KTBAT_CheckFIFO;
    board->setChannel = KTBAT_ADSetChannel;
    board->statusRegister = kIntControl;
    board->modeTable = nullptr;
    // Offset 15 gives the FPGA revision only on page 1; on page 0 it is the counter control port,
    // so the page is restored right after the read.
    KTBAT_SetPage(board, 1);
    board->config.fpga_revision = KTB_In(board, kCalKey);
    KTBAT_SetPage(board, 0);
    KTBAT_ResetFIFO(board);
    return VRX_ERR_NONE;
}

}  // namespace

const KTBSIBLING kKTBATBoard{kMinBase, kMaxBase, KTB_AcceptsIrq, KTBAT_AdoptBoard};

namespace {

// Checks the configuration, reserves a board record, then tells two related boards apart by
// whether the control register reads back. The chosen table goes to KTB_HandOver, and the record
// is marked initialised only after that succeeds.
uint8_t KTBAT_InitBoard(VRXBOARDCONFIG *config) {
    if (config->base_address < kMinBase || config->base_address > kMaxBase) return vrxParamError(kMsgInvalidBase);
    if (!KTB_AcceptsIrq(config->irq)) return vrxParamError(kMsgInvalidIrq);
    VRXBOARD *board;
    if (uint8_t error = vrxReserveBoardFor(config, &board)) return error;
    if (uint8_t error = vrxSetUpBoardRecord(board, config)) return error;

    // The control value is saved and restored around the probe, so the test leaves the register as
    // found.
    const uint8_t control = KTB_In(board, kControl);
    KTB_Out(board, kControl, kSiblingProbe);
    const bool newer = KTB_In(board, kControl) == kSiblingProbe;
    KTB_Out(board, kControl, control);
    if (newer) {
        // A matching control register is not enough: the analog register must also hold a pattern
        // in its low nibble. The upper bits carry settling and overflow status, so they are masked
        // out of both the comparison and the restored value.
        const uint8_t analog = KTB_In(board, kAnalog);
        KTB_Out(board, kAnalog, kPresencePattern);
        if ((KTB_In(board, kAnalog) & kLowNibble) != kPresencePattern)
            return KTB_FreeWithError(board, VRX_ERR_HARDWARE, kMsgHardwareFailure);
        KTB_Out(board, kAnalog, analog & kLowNibble);
    }
    if (uint8_t error = KTB_HandOver(board, newer ? kKTBATBoard : kKTBBoard)) return error;
    // The channel register's contents are unknown at this point, so no scan may rely on them.
    board->cachedLow = board->cachedHigh = kNoCachedChannel;
    board->dioShadow[0] = 0;
    board->initialised = 1;
    return VRX_ERR_NONE;
}

}  // namespace

namespace {

// Hands this board's calibration routines to the shared calibration handler, which has no
// knowledge of this board's page switching.
constexpr KTBCALIBRATION kCalibration{KTBAT_ADAutoCal, KTBAT_ADCalVerify, KTBAT_DAAutoCal, KTBAT_DACalVerify,
                                      KTBAT_SetCalMux,  KTBAT_GetEEPROM,   KTBAT_SetEEPROM, KTBAT_SetTrimDac,
                                      kKTBATReferences};

}  // namespace

// The operation code alone decides how block is cast, so the caller must pass the matching
// structure; KTBAT_Dispatch itself does not test it for null.
uint8_t KTBAT_Dispatch(uint16_t handle, uint16_t op, void *block) {
    // Initialising and freeing come before the lookup because KTB16AT_BoardForOp supplies a board
    // for an operation, and a new board has no record yet.
    if (op == VRX_OP_INIT_BOARD) return KTBAT_InitBoard(static_cast<VRXBOARDCONFIG *>(block));
    if (op == VRX_OP_FREE_BOARD) return KTB48_FreeBoard(handle);
    uint8_t error = VRX_ERR_NONE;
    VRXBOARD *board = KTB16AT_BoardForOp(handle, op, &error);
    if (!board) return error;

    switch (op) {
    case VRX_OP_AD_SET_SETTINGS:
        return KTBAT_ADSetSettings(board, static_cast<const VRXADSETTINGS *>(block));
    case VRX_OP_AD_SAMPLE:
        return KTBAT_ADSample(board, static_cast<int16_t *>(block));
    case VRX_OP_AD_SCAN:
        return KTBAT_ADScan(board, static_cast<const VRXADSCANPARAMS *>(block));
    case VRX_OP_AD_SAMPLE_INT:
    case VRX_OP_AD_SCAN_INT:
        return KTBAT_ADInt(board, static_cast<VRXINTOPPARAMS *>(block), op == VRX_OP_AD_SCAN_INT);
    case VRX_OP_DA_CONVERT: {
        const auto *convert = static_cast<const VRXDACONVERTBLOCK *>(block);
        return KTBAT_DAConvert(board, convert->channel, convert->code);
    }
    case VRX_OP_DA_CONVERT_SCAN:
        return KTB_DAConvertScan(board, static_cast<const VRXDASCAN *>(block));
    case VRX_OP_DA_CONVERT_SCAN_INT:
        return KTBAT_DAConvertScanInt(board, static_cast<VRXINTOPPARAMS *>(block));
    case VRX_OP_COUNTER_SET_RATE:
        // This operation's block is a bare float, not a structure.
        return KTBAT_CounterSetRate(board, *static_cast<const float *>(block));
    case VRX_OP_COUNTER_DIRECT_SET:
        return KTBAT_CounterDirectSet(board, static_cast<const VRXCOUNTERPARAMS *>(block));
    case VRX_OP_COUNTER_READ:
        return KTBAT_CounterRead(board, static_cast<VRXCOUNTERPARAMS *>(block));
    case VRX_OP_USER_INT:
        return KTBAT_UserInt(board, static_cast<VRXUSERINTPARAMS *>(block));
    default:
        break;
    }
    // Both helpers return whether they recognised the operation and leave its result in error, so
    // a true return can still carry a failure code. Only an operation neither one knows reaches
    // the unsupported error.
    if (KTB16AT_CalibrationOp(board, op, block, kCalibration, &error)) return error;
    if (KTB_SharedOp(board, op, block, &error)) return error;
    return vrxSetLastError(VRX_ERR_SW_UNSUPPORTED, kMsgNotSupportedBySoftware);
}
