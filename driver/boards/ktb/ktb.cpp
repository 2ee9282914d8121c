/*
 * Operates a multichannel A/D and D/A board through port registers, both in direct calls and in
 * interrupt-driven transfers. KTB_Dispatch is the way in: it sets up or frees a board itself, and
 * for other operations first looks up the board record. Initialisation probes the registers to
 * choose between two sibling boards, and the adopted one fills the record with the start, stop and
 * channel functions. Direct A/D calls start a conversion, poll the busy bit and read the code.
 * Interrupt operations check their parameters, quiet the board, record the operation and its
 * service routine, and only then start the clock; from there the service routines move the data.
 * The channel range last programmed is kept in the record, so that a scan over the same range need
 * not set it again.
 */
#include "ktb.h"

#include <algorithm>

#include "boards/ktb/ktb16at.h"
#include "boards/ktb/ktbat.h"
#include "boards/modules.h"
#include "core/blocks.h"
#include "core/errors.h"
#include "core/hardware.h"
#include "core/handlers.h"
#include "core/interrupts.h"
#include "kernel/plugin.h"

namespace {

// --- Registers (offsets from the base address) ---------------------------------
constexpr uint8_t kADData = 0;      // R: A/D word, the code in bits 4-15; W: starts a conversion
constexpr uint8_t kADChannels = 2;  // low channel bits 0-3, high channel bits 4-7; reads back
constexpr uint8_t kHighChannelShift = 4;
constexpr uint8_t kDALow = 4;       // channel c: code bits 0-7 at 4 + 2c, bits 8-11 at 5 + 2c
constexpr uint8_t kStatus = 8;      // R: status; W: clears the interrupt request
constexpr uint8_t kControl = 9;     // interrupt level, enable, clock source; reads back
constexpr uint8_t kTrigger = 10;    // W: trigger options
constexpr uint8_t kSettling = 11;   // R: bit 4 the input is settling (on boards that show it)
// 12 to 15: the unpaged 8254 of the family's older boards (KTB_CounterDirectSet, KTB_CounterRead)

// Status (offset 8)
constexpr uint8_t kStatusADBusyBit = 7;
constexpr uint8_t kStatusADPending = 0x10;
constexpr uint8_t kStartConversion = 0xFF;
constexpr uint8_t kClearAtStart = 1;

// Control (offset 9)
constexpr uint8_t kIrqShift = 4;
constexpr uint8_t kIrqField = 0x70;
constexpr uint8_t kIntEnable = 0x80;
constexpr uint8_t kPacerEnable = 0x02;
constexpr uint8_t kClockSource = 0x01;
constexpr uint8_t kKeptOnStop = 0xF0;
// Clears bits 7 and 1 and keeps the interrupt level and clock source: 0xD3 becomes 0x51.
constexpr uint8_t kScanServiceOff = 0x7D;  // interrupt and pacer off while the service converts

// Trigger options (offset 10)
constexpr uint8_t kExternalTrigger = 0x04;
constexpr uint8_t kSecondOption = 0x01;  // second A/D trigger option, or the D/A clock-source flag
constexpr uint8_t kSiblingProbe = 0x33;  // a KTBAT reads it back
constexpr uint8_t kTriggerFromSettling = 0x04;

// Settling (offset 11)
constexpr uint8_t kSettlingBit = 4;
constexpr uint8_t kSettlingShown = 0x10;
constexpr uint8_t kLowTwoBits = 0x03;

constexpr uint8_t kPresencePattern = 0xA5;
constexpr uint8_t kSettlingProbe = 0x44;
constexpr uint8_t kCodeShift = 4;
constexpr uint16_t kCodeMask = 0xFFF;
constexpr uint8_t kHighByteShift = 8;

// --- Limits ----------------------------------------------------------------------
constexpr uint16_t kMinBase = 0x220;
constexpr uint16_t kMaxBase = 0x3E0;
constexpr uint8_t kDAChannels = 2;
// Exclusive limit: the largest 12-bit code is 4095.
constexpr uint32_t kDACodeLimit = 4096;
constexpr float kMinClockRateHz = kKTBCounter0MinRateHz;
constexpr float kMaxRateHz = 100'000.0f;
constexpr double kCounter0ClockHz = kKTBCounter0ClockHz;
constexpr uint32_t kSettlingWaitMs = 50;
constexpr uint32_t kUnshownSettlingMs = 1;
constexpr uint32_t kSettlingTestMs = 10;

// Nonzero when adoption found that the board shows its settling on offset 11; it selects polling
// over a fixed delay.
uint8_t settlingFlag(const VRXBOARD *board) { return board->variant; }

uint8_t waitSettledFor(uint32_t base, uint32_t limitMs) {
    return vrxWaitForBit(base + kSettling, kSettlingBit, 0, limitMs);
}

// The range is checked before the shift, because each channel has only four bits: low 2 and high 7
// are written as 0x72. The cached pair changes only after the wait has succeeded.
uint8_t KTB_ADSetChannel(VRXBOARD *board, uint8_t low, uint8_t high) {
    if (uint8_t error = KTB16AT_CheckChannels(board, low, high)) return error;
    KTB_Out(board, kADChannels, static_cast<uint8_t>(high << kHighChannelShift | low));
    if (settlingFlag(board)) {
        if (uint8_t error = waitSettledFor(board->config.base_address, kSettlingWaitMs)) return error;
    } else {
        // Without a settling bit there is nothing to poll, so the input gets a fixed time instead.
        vrxDelay(kUnshownSettlingMs);
    }
    board->cachedLow = low;
    board->cachedHigh = high;
    return VRX_ERR_NONE;
}

// Three steps in a fixed order: level and clock source with interrupts still off, then the old
// request cleared, then interrupt and pacer enabled. Enabling first would let a stale request
// raise an interrupt at once. With level 5 and the clock source flag set, control goes from 0x51
// to 0xD3.
uint8_t KTB_IntStart(VRXBOARD *board) {
    const auto control = static_cast<uint8_t>(board->config.irq << kIrqShift | (board->clockSource ? kClockSource : 0));
    KTB_Out(board, kControl, control);
    KTB_Out(board, kStatus, kClearAtStart);
    KTB_Out(board, kControl, control | kIntEnable | kPacerEnable);
    return VRX_ERR_NONE;
}

uint8_t KTB_IntStop(VRXBOARD *board) {
    KTB_Out(board, kControl, KTB_In(board, kControl) & kKeptOnStop);
    return VRX_ERR_NONE;
}

// A board whose channel register reads back; whether it shows its settling
// decides how channel changes wait.
uint8_t KTB_AdoptBoard(VRXBOARD *board) {
    // The channel register is borrowed for the probe and restored before the result is judged, so
    // a failed probe leaves it as it was found.
    const uint8_t saved = KTB_In(board, kADChannels);
    KTB_Out(board, kADChannels, kPresencePattern);
    const uint8_t seen = KTB_In(board, kADChannels);
    KTB_Out(board, kADChannels, saved);
    if (seen != kPresencePattern) return vrxSetLastError(VRX_ERR_HARDWARE, kMsgHardwareFailure);
    board->config.type = VRX_KTB;
    board->config.base_clock_hz = kKTBBoardClockHz;
    board->ackRegister = kStatus;
    board->start = KTB_IntStart;
    board->stop = KTB_IntStop;
    board->fifoCheck = nullptr;
    board->setChannel = KTB_ADSetChannel;
    board->statusRegister = kADData;
    board->modeTable = nullptr;
    // A channel change shows on the settling bit at once on boards that have it.
    KTB_Out(board, kADChannels, kSettlingProbe);
    board->variant = (KTB_In(board, kSettling) & kSettlingShown) ? 1 : 0;
    KTB_Out(board, kADChannels, saved);
    // Restoring the channels may start the input settling again; the pause lets it finish before
    // the board is used.
    vrxDelay(kSettlingTestMs);
    return VRX_ERR_NONE;
}

}  // namespace

const KTBSIBLING kKTBBoard{kMinBase, kMaxBase, KTB_AcceptsIrq, KTB_AdoptBoard};

namespace {

// Reserves a record, checks address and interrupt level, and only then touches the ports. The
// record must be set up before the first KTB_Out, which reaches the board through it. The
// initialised mark comes last, after every probe has passed.
uint8_t KTB_InitBoard(VRXBOARDCONFIG *config) {
    VRXBOARD *board;
    if (uint8_t error = vrxReserveBoardFor(config, &board)) return error;
    if (config->base_address < kMinBase || config->base_address > kMaxBase) return vrxParamError(kMsgInvalidBase);
    if (!KTB_AcceptsIrq(config->irq)) return vrxParamError(kMsgInvalidIrq);
    if (uint8_t error = vrxSetUpBoardRecord(board, config)) return error;

    // The level occupies bits 4-6, so level 5 gives 0x50. Writing it alone also leaves interrupt
    // and pacer off during the probes, and reading it back shows that a board answers at this
    // address.
    const auto level = static_cast<uint8_t>(config->irq << kIrqShift);
    KTB_Out(board, kControl, level);
    if ((KTB_In(board, kControl) & kIrqField) != level) return KTB_FreeWithError(board, VRX_ERR_HARDWARE, kMsgHardwareFailure);
    board->config.base_clock_hz = kKTBBoardClockHz;

    // Both registers are read before the probe pattern overwrites the trigger register, since
    // their values are needed to restore it.
    const uint8_t e = KTB_In(board, kSettling);
    const uint8_t f = KTB_In(board, kTrigger);
    KTB_Out(board, kTrigger, kSiblingProbe);
    const bool newer = KTB_In(board, kTrigger) == kSiblingProbe;
    // Where the trigger register reads back, its old value is returned to it. Otherwise the
    // options are rebuilt from offset 11: bit 3 moves to bit 2 and bits 0-1 stay, so 0x0A gives
    // 0x06.
    KTB_Out(board, kTrigger, newer ? f : static_cast<uint8_t>(((e >> 1) & kTriggerFromSettling) | (e & kLowTwoBits)));
    if (uint8_t error = KTB_HandOver(board, newer ? kKTBATBoard : kKTBBoard)) return error;
    // Adoption writes the channel register directly, so no range counts as known yet and the first
    // scan has to program its own.
    board->cachedLow = board->cachedHigh = kNoCachedChannel;
    board->dioShadow[0] = 0;
    board->initialised = 1;
    return VRX_ERR_NONE;
}

uint8_t waitConversion(uint32_t base) { return vrxWaitForBit(base + kStatus, kStatusADBusyBit, 0, kHardwareWaitMs); }

// Drops the low four bits of the word: 0xABC5 gives 0xABC.
uint16_t codeOf(uint16_t word) { return static_cast<uint16_t>((word >> kCodeShift) & kCodeMask); }

// Converts whichever channel is selected at the moment; the caller selects it beforehand. On a
// timeout the sample is left unwritten.
uint8_t KTB_ADSample(VRXBOARD *board, int16_t *sample) {
    KTB_Out(board, kADData, kStartConversion);
    if (uint8_t error = waitConversion(board->config.base_address)) return error;
    *sample = static_cast<int16_t>(codeOf(vrxPortReadWord(KTB_Port(board, kADData))));
    return VRX_ERR_NONE;
}

// The buffer must hold high - low + 1 samples, with the low channel first: channels 2 to 5 fill
// four. A timeout ends the scan and leaves the earlier samples in place.
uint8_t KTB_ADScan(VRXBOARD *board, const VRXADSCANPARAMS *scan) {
    if (!scan->samples) return vrxParamError("INVALID SAMPLE BUFFER POINTER");
    const uint8_t low = scan->low_channel;
    const uint8_t high = scan->high_channel;
    if (low != board->cachedLow || high != board->cachedHigh)
        if (uint8_t error = KTB_ADSetChannel(board, low, high)) return error;
    // The channel counter advances after each conversion and never wraps.
    for (int i = 0; i <= high - low; ++i)
        if (uint8_t error = KTB_ADSample(board, &scan->samples[i])) return error;
    return VRX_ERR_NONE;
}

uint8_t KTB_CounterSetRate(VRXBOARD *board, float rate) {
    // Written as a negated comparison so that a NaN is rejected too.
    if (!(rate >= kMinClockRateHz)) return vrxParamError("INVALID CLOCK RATE SPECIFIED");
    // The quotient is truncated to a whole divisor. The lower limit on the rate also bounds the
    // divisor, which has to fit a 16-bit counter.
    const VRXCOUNTERPARAMS counter0{k8254Counter0Mode2, 0, static_cast<uint16_t>(static_cast<uint32_t>(kCounter0ClockHz / rate)), {}};
    if (uint8_t error = KTB_CounterDirectSet(board, &counter0)) return error;
    double achievedHz = 0;
    return KTB16AT_LoadPacer(board, rate, KTB_CounterDirectSet, &achievedHz);
}

// --- Service routines (run by the kernel plug-in for each interrupt) ------------------------

uint32_t remaining(const VRXKPINTPARAMS *p) { return p->conversions - p->transfers; }
// The service routines test this first and report zero transfers when the board has no request
// pending.
bool pending(const VRXKPINTPARAMS *p) { return vrxPortReadByte(p->base + kStatus) & kStatusADPending; }
uint16_t readCode(const VRXKPINTPARAMS *p) { return codeOf(vrxPortReadWord(p->base + kADData)); }

// The settling of a new channel, bounded as the library bounds its own waits.
void waitSettledInService(const VRXKPINTPARAMS *p) { waitSettledFor(p->base, kSettlingWaitMs); }

// Moves one sample per interrupt and returns the number moved. The code is read before the channel
// changes, and the settling wait comes before the return so that the next conversion sees the new
// input.
uint32_t KTB_ADSampleISR(VRXKPINTPARAMS *p) {
    if (!pending(p) || remaining(p) == 0) return 0;
    p->bufferCurrent[0] = readCode(p);
    // Steps through the range and returns to its start: channels 2 to 4 run 2, 3, 4, 2.
    p->currentChannel = p->currentChannel >= p->highChannel ? p->lowChannel : static_cast<uint8_t>(p->currentChannel + 1);
    vrxPortWriteByte(p->base + kADChannels, static_cast<uint8_t>(p->highChannel << kHighChannelShift | p->currentChannel));
    waitSettledInService(p);
    return 1;
}

// The interrupt announces a finished conversion of the first channel, so that code is only read;
// the remaining channels are converted here by software starts and polling.
uint32_t KTB_ADScanISR(VRXKPINTPARAMS *p) {
    if (!pending(p)) return 0;
    // The last scan may be cut short: four channels with two conversions left give 2. The
    // subtraction is unsigned, so transfers must not exceed conversions.
    const uint32_t count = std::min<uint32_t>(p->highChannel - p->lowChannel + 1u, remaining(p));
    if (count == 0) return 0;
    // The pacer must not start a conversion between the software starts, nor may those conversions
    // raise interrupts of their own. This comes after the zero check, so a call with nothing to do
    // leaves control alone.
    vrxPortWriteByte(p->base + kControl, vrxPortReadByte(p->base + kControl) & kScanServiceOff);
    p->bufferCurrent[0] = readCode(p);
    for (uint32_t i = 1; i < count; ++i) {
        vrxPortWriteByte(p->base + kADData, kStartConversion);
        // On a timeout only the codes already stored are reported, which are entries 0 to i - 1.
        if (waitConversion(p->base)) return i;
        p->bufferCurrent[i] = readCode(p);
    }
    // Points the board back at the low channel for the next scan, which is also needed after a
    // shortened one.
    vrxPortWriteByte(p->base + kADChannels, static_cast<uint8_t>(p->highChannel << kHighChannelShift | p->lowChannel));
    waitSettledInService(p);
    return count;
}

// Splits the code over two byte registers: channel 1 with 0xABC puts 0xBC at offset 6 and 0x0A at
// offset 7.
void writeCode(uint32_t base, uint8_t channel, uint32_t code) {
    vrxPortWriteByte(base + kDALow + 2 * channel, static_cast<uint8_t>(code));
    vrxPortWriteByte(base + kDALow + 2 * channel + 1, static_cast<uint8_t>(code >> kHighByteShift));
}

// Each interrupt sends one set of codes, the first buffer entry going to the low channel. If fewer
// codes remain than channels, the higher channels keep their outputs.
uint32_t KTB_DAScanISR(VRXKPINTPARAMS *p) {
    if (!pending(p)) return 0;
    const uint32_t count = std::min<uint32_t>(p->highChannel - p->lowChannel + 1u, remaining(p));
    for (uint32_t i = 0; i < count; ++i) writeCode(p->base, static_cast<uint8_t>(p->lowChannel + i), p->bufferCurrent[i]);
    return count;
}

// --- Interrupt operations --------------------------------------------------------------

constexpr KTBINTLIMITS kIntLimits{kMinClockRateHz, kMaxRateHz, kDAChannels, 0};

// Interrupts off with the level kept, so that the line stays where it was jumpered.
void interruptsOff(const VRXBOARD *board) { KTB_Out(board, kControl, KTB_In(board, kControl) & kIrqField); }

// Both parameter checks run before any register is written, so a rejected request leaves the board
// undisturbed. The operation and its service routine are recorded before the start, since an
// interrupt may arrive as soon as the board is enabled.
uint8_t KTB_ADInt(VRXBOARD *board, VRXINTOPPARAMS *block, bool scan) {
    if (uint8_t error = KTB16AT_CheckIntParams(board, block, scan, kKTBADIntChecks, kIntLimits)) return error;
    if (uint8_t error = KTB16AT_CheckChannels(board, block->low_channel, block->high_channel)) return error;
    interruptsOff(board);
    if (uint8_t error = KTB_ADSetChannel(board, block->low_channel, block->high_channel)) return error;
    // Both options together give 0x05.
    KTB_Out(board, kTrigger, static_cast<uint8_t>((block->external_trigger ? kExternalTrigger : 0) |
                                              (block->trigger_option ? kSecondOption : 0)));
    KTB16AT_RecordOperation(board, block, kOpKindAD, scan);
    board->serviceRoutine = scan ? KTB_ADScanISR : KTB_ADSampleISR;
    vrxPortReadWord(KTB_Port(board, kADData));  // a conversion left over from before must not raise the first interrupt
    return KTB16AT_StartOperation(board, block->rate_hz, KTB_CounterSetRate, nullptr);
}

// Follows the order of KTB_ADInt without the channel setup and the discarded read, which concern
// only the A/D side. Bit 0 of the trigger register carries the clock source here.
uint8_t KTB_DAConvertScanInt(VRXBOARD *board, VRXINTOPPARAMS *block) {
    if (uint8_t error = KTB16AT_CheckIntParams(board, block, true, kKTBDAIntChecks, kIntLimits)) return error;
    interruptsOff(board);
    KTB_Out(board, kTrigger, static_cast<uint8_t>((block->external_trigger ? kExternalTrigger : 0) |
                                              (block->clock_source ? kSecondOption : 0)));
    KTB16AT_RecordOperation(board, block, kOpKindDA, true);
    board->serviceRoutine = KTB_DAScanISR;
    return KTB16AT_StartOperation(board, block->rate_hz, KTB_CounterSetRate, nullptr);
}

}  // namespace

// An invalid code does not hold back the other channel. With both enabled and codes 4096 and 100,
// channel 0 keeps its output, channel 1 receives 100, and the error is returned after the loop.
uint8_t KTB_DAConvertScan(VRXBOARD *board, const VRXDASCAN *scan) {
    if (!scan->codes) return vrxParamError("INVALID OUTPUT CODE POINTER SPECIFIED");
    bool skipped = false;
    for (uint8_t channel = 0; channel < kDAChannels; ++channel) {
        if (!scan->enable[channel]) continue;
        if (scan->codes[channel] < kDACodeLimit)
            writeCode(board->config.base_address, channel, scan->codes[channel]);
        else
            skipped = true;
    }
    return skipped ? vrxParamError("INVALID DA CODE") : VRX_ERR_NONE;
}

// The operation decides how the untyped block is cast, so the caller must pass the structure that
// belongs to it.
uint8_t KTB_Dispatch(uint16_t handle, uint16_t op, void *block) {
    // Initialising and freeing come before the lookup: the first has no board record yet, and the
    // second works from the handle.
    if (op == VRX_OP_INIT_BOARD) return KTB_InitBoard(static_cast<VRXBOARDCONFIG *>(block));
    if (op == VRX_OP_FREE_BOARD) return KTB48_FreeBoard(handle);
    uint8_t error = VRX_ERR_NONE;
    VRXBOARD *board = KTB16AT_BoardForOp(handle, op, &error);
    if (!board) return error;

    switch (op) {
    case VRX_OP_AD_SET_SETTINGS: {
        // Range, gain and polarity are jumpers on this board.
        const auto *settings = static_cast<const VRXADSETTINGS *>(block);
        // A single channel is set as a range whose two ends are equal.
        return KTB_ADSetChannel(board, settings->channel, settings->channel);
    }
    case VRX_OP_AD_SAMPLE:
        return KTB_ADSample(board, static_cast<int16_t *>(block));
    case VRX_OP_AD_SCAN:
        return KTB_ADScan(board, static_cast<const VRXADSCANPARAMS *>(block));
    case VRX_OP_AD_SAMPLE_INT:
    case VRX_OP_AD_SCAN_INT:
        return KTB_ADInt(board, static_cast<VRXINTOPPARAMS *>(block), op == VRX_OP_AD_SCAN_INT);
    case VRX_OP_DA_CONVERT: {
        const auto *convert = static_cast<const VRXDACONVERTBLOCK *>(block);
        return KTBAT_DAConvert(board, convert->channel, convert->code);
    }
    case VRX_OP_DA_CONVERT_SCAN:
        return KTB_DAConvertScan(board, static_cast<const VRXDASCAN *>(block));
    case VRX_OP_DA_CONVERT_SCAN_INT:
        return KTB_DAConvertScanInt(board, static_cast<VRXINTOPPARAMS *>(block));
    case VRX_OP_COUNTER_SET_RATE:
        return KTB_CounterSetRate(board, *static_cast<const float *>(block));
    case VRX_OP_COUNTER_DIRECT_SET:
        return KTB_CounterDirectSet(board, static_cast<const VRXCOUNTERPARAMS *>(block));
    case VRX_OP_COUNTER_READ:
        return KTB_CounterRead(board, static_cast<VRXCOUNTERPARAMS *>(block));
    // Refused here, before the shared operations are consulted.
    case VRX_OP_PAUSE_OP:
    case VRX_OP_RESUME_OP:
        return vrxSetLastError(VRX_ERR_SW_UNSUPPORTED, kMsgNotSupportedBySoftware);
    default:
        break;
    }
    // A true result means the operation was handled there, with its outcome in error, which may be
    // no error; otherwise it is unsupported.
    if (KTB_SharedOp(board, op, block, &error)) return error;
    return vrxSetLastError(VRX_ERR_SW_UNSUPPORTED, kMsgNotSupportedBySoftware);
}
