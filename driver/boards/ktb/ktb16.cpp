/*
 * Drives the KTB16 converter board through its I/O registers, for polled and interrupt-driven A/D
 * and D/A work and for its counters. KTB16_Dispatch turns an operation code and an untyped block
 * into a call on the board record. Initialisation probes the hardware and hands the record to the
 * KTB16 or KTB16AT description, whose adoption routine stores the start, stop and channel routines
 * in it. An interrupt operation checks its block, zeroes the control register, programs the board,
 * records the operation and starts it; a service routine then moves the data. Several checks and
 * register sequences come from the KTB16AT module.
 */
#include "ktb16.h"

#include <algorithm>

#include "boards/ktb/ktb16at.h"
#include "boards/ktb/ktb_family.h"
#include "boards/modules.h"
#include "core/blocks.h"
#include "core/errors.h"
#include "core/hardware.h"
#include "core/handlers.h"
#include "core/interrupts.h"
#include "kernel/plugin.h"

namespace {

// --- Registers (offsets from the base address) ---------------------------------
constexpr uint8_t kADData = 0;       // R: A/D word; W: each write starts one conversion
constexpr uint8_t kADChannels = 2;   // W: low channel bits 0-3, high channel bits 4-7
constexpr uint8_t kHighChannelShift = 4;
constexpr uint8_t kStatus = 8;       // R: status; W: clears the interrupt request
constexpr uint8_t kControl = 9;      // interrupt level, enable, clock source
constexpr uint8_t kTrigger = 10;     // W: trigger options; absent for reads (0xFF)
constexpr uint8_t kAnalog = 11;      // A/D mode and D/A polarity; bits 0-4 read back

// Status (offset 8)
constexpr uint8_t kStatusADBusyBit = 7;
constexpr uint8_t kStartConversion = 0xFF;
constexpr uint8_t kClearInterrupt = 0;

// Control (offset 9)
constexpr uint8_t kIrqShift = 4;
constexpr uint8_t kInterruptEnable = 0x80;
constexpr uint8_t kPacerEnable = 0x02;
constexpr uint8_t kClockSource = 0x01;

// Trigger options (offset 10)
constexpr uint8_t kExternalTrigger = 0x04;
constexpr uint8_t kSecondTrigger = 0x02;
constexpr uint8_t kDAClockSource = 0x01;
constexpr uint8_t kProbeValue = 0x1F;
constexpr uint8_t kAbsentRegister = 0xFF;
constexpr uint8_t kTriggerFromAnalog = 0x60;  // offset 11 bits 5-6 hold the trigger options of a KTB16AT
constexpr uint8_t kTriggerFromAnalogShift = 5;
// These two masks rebuild a control byte after the probe: bits 3-7 as offset 10 read them, and
// bits 0-2 from their copy in bits 5-7 of offset 11.
constexpr uint8_t kKTB16ATKeptControl = 0xF8;
constexpr uint8_t kKTB16ATMirror = 0xE0;

// Analog configuration (offset 11)
constexpr uint8_t kModeMask = 0x0F;
constexpr uint8_t kDAUnipolar = 0x10;
constexpr uint8_t kReadBackMask = 0x1F;
constexpr uint8_t kPresencePattern = 0x0A;

// --- Limits ----------------------------------------------------------------------
constexpr uint16_t kMinBase = 0x100;
constexpr uint16_t kMaxBase = 0x3C0;
constexpr uint8_t kDAChannels = 4;
constexpr uint8_t kFirstUnipolar5V = 4;  // modes 4 to 7: unipolar on the 5 V range
constexpr uint8_t kLastUnipolar5V = 7;
constexpr float kMinClockRateHz = 1.0f;
constexpr float kMaxRateHz = 100'000.0f;


// Both ends of the range go out in one byte: low 2 and high 5 give 0x52. The cached pair changes
// only after the check and the write, so a refused range leaves it as it was.
uint8_t KTB16_ADSetChannel(VRXBOARD *board, uint8_t low, uint8_t high) {
    if (uint8_t error = KTB16AT_CheckChannels(board, low, high)) return error;
    KTB_Out(board, kADChannels, static_cast<uint8_t>(high << kHighChannelShift | low));
    board->cachedLow = low;
    board->cachedHigh = high;
    return VRX_ERR_NONE;
}

// Level and clock source are written with the enable bit clear, then the pending request is
// cleared, and only then are interrupts and pacer switched on, so a stale request cannot fire at
// the start. For irq 5 with clockSource set, the control byte is 0x51 and then 0xD3.
uint8_t KTB16_IntStart(VRXBOARD *board) {
    const auto control = static_cast<uint8_t>(board->config.irq << kIrqShift | (board->clockSource ? kClockSource : 0));
    KTB_Out(board, kControl, control);
    KTB_Out(board, kStatus, kClearInterrupt);
    KTB_Out(board, kControl, control | kInterruptEnable | kPacerEnable);
    return VRX_ERR_NONE;
}

// Zero drops enable, pacer and level together; KTB16_IntStart builds the whole byte anew, so
// nothing needs saving here.
uint8_t KTB16_IntStop(VRXBOARD *board) {
    KTB_Out(board, kControl, 0);
    return VRX_ERR_NONE;
}

}  // namespace

namespace {

// statusRegister and statusMask name the pacer bit of the control register, which KTB16_IntStart
// sets and KTB16_IntStop clears. fifoCheck stays null because the interrupt operations here run
// without a FIFO.
uint8_t KTB16_AdoptBoard(VRXBOARD *board) {
    board->config.type = VRX_KTB16;
    board->config.base_clock_hz = kKTBBoardClockHz;
    board->inProgress.store(0);
    board->ackRegister = kStatus;
    board->start = KTB16_IntStart;
    board->stop = KTB16_IntStop;
    board->fifoCheck = nullptr;
    board->setChannel = KTB16_ADSetChannel;
    board->modeTable = nullptr;
    board->statusRegister = kControl;
    board->statusMask = kPacerEnable;
    return VRX_ERR_NONE;
}

}  // namespace

// The extern declaration in ktb16.h gives this constant external linkage; without that include it
// would be private to this source and the KTB16AT module could not link to it.
const KTBSIBLING kKTB16Board{kMinBase, kMaxBase, KTB_AcceptsIrq, KTB16_AdoptBoard};

namespace {

// The base address is tested before the first port access, so a bad one never causes a write to
// some other device's registers.
uint8_t KTB16_InitBoard(VRXBOARDCONFIG *config) {
    VRXBOARD *board;
    if (uint8_t error = vrxReserveBoardFor(config, &board)) return error;
    if (config->base_address < kMinBase || config->base_address > kMaxBase) return vrxParamError(kMsgInvalidBase);
    if (uint8_t error = vrxSetUpBoardRecord(board, config)) return error;

    // Presence test: the low four bits must read back as 0x0A. An address that answers 0xFF yields
    // 0x0F and fails. The earlier value is then restored without bits 5-7, which belong to the
    // trigger options.
    const uint8_t analog = KTB_In(board, kAnalog);
    KTB_Out(board, kAnalog, kPresencePattern);
    if ((KTB_In(board, kAnalog) & kModeMask) != kPresencePattern) return KTB_FreeWithError(board, VRX_ERR_HARDWARE, kMsgHardwareFailure);
    KTB_Out(board, kAnalog, analog & kReadBackMask);

    // A KTB16 answers 0xFF at offset 10 whatever was written. The probe overwrites the trigger
    // options, so they are restored from the offset 11 value read beforehand: 0x4A gives (0x4A &
    // 0x60) >> 5 = 2.
    const uint8_t control = KTB_In(board, kTrigger);
    KTB_Out(board, kTrigger, kProbeValue);
    const bool older = KTB_In(board, kTrigger) == kAbsentRegister;
    if (older)
        KTB_Out(board, kTrigger, static_cast<uint8_t>((analog & kTriggerFromAnalog) >> kTriggerFromAnalogShift));
    else
        KTB_Out(board, kTrigger,
            static_cast<uint8_t>(((analog & kKTB16ATMirror) >> kTriggerFromAnalogShift) | (control & kKTB16ATKeptControl)));
    if (uint8_t error = KTB_HandOver(board, older ? kKTB16Board : kKTB16ATBoard)) return error;
    // Marks the channel register as not yet programmed, so the first scan writes its range.
    board->cachedLow = board->cachedHigh = kNoCachedChannel;
    board->dioShadow[0] = 0;
    board->initialised = 1;
    return VRX_ERR_NONE;
}

uint8_t waitConversion(const VRXBOARD *board) {
    return vrxWaitForBit(KTB_Port(board, kStatus), kStatusADBusyBit, 0, kHardwareWaitMs);
}

// One offset serves both directions: the write starts the conversion and the read fetches its word
// once the busy bit falls. On a timeout *sample is left untouched.
uint8_t KTB16_ADSample(VRXBOARD *board, int16_t *sample) {
    KTB_Out(board, kADData, kStartConversion);
    if (uint8_t error = waitConversion(board)) return error;
    *sample = static_cast<int16_t>(vrxPortReadWord(KTB_Port(board, kADData)));
    return VRX_ERR_NONE;
}

// The configuration register needs a moment to take a new mode; it reads back
// the bits once they have.
uint8_t waitAnalogReadBack(const VRXBOARD *board, uint8_t value) {
    // The value must have no bits above bit 4, since the reading is masked to bits 0-4 and could
    // otherwise never match. The time limit is looked at only after a mismatch.
    const uint32_t start = vrxClockMs();
    while ((KTB_In(board, kAnalog) & kReadBackMask) != value)
        if (vrxClockMs() - start > kHardwareWaitMs) return vrxSetLastError(VRX_ERR_TIMEOUT, kMsgTimedOut);
    return VRX_ERR_NONE;
}

// A/D mode and D/A polarity share offset 11, so the polarity bit is read back and merged;
// otherwise a new A/D mode would also switch the D/A outputs. Mode 3 with unipolar outputs is
// written as 0x13. Refused settings return before any write.
uint8_t KTB16_ADSetSettings(VRXBOARD *board, const VRXADSETTINGS *s) {
    if (uint8_t error = KTB16AT_CheckSettingCodes(s)) return error;
    const uint8_t mode = KTB16AT_Mode(s->gain, s->polarity, s->range);
    if (mode >= kFirstUnipolar5V && mode <= kLastUnipolar5V) return vrxParamError("INVALID INPUT RANGE AND RESOLUTION");
    const auto value = static_cast<uint8_t>(mode | (KTB_In(board, kAnalog) & kDAUnipolar));
    KTB_Out(board, kAnalog, value);
    if (uint8_t error = waitAnalogReadBack(board, value)) return error;
    return KTB16_ADSetChannel(board, s->channel, s->channel);
}

// samples[0] receives the low channel, samples[1] the next one up. A failed conversion ends the
// scan, and the samples stored before it remain in the buffer.
uint8_t KTB16_ADScan(VRXBOARD *board, const VRXADSCANPARAMS *scan) {
    if (!scan->samples) return vrxParamError("INVALID SAMPLE BUFFER POINTER");
    const uint8_t low = scan->low_channel;
    const uint8_t high = scan->high_channel;
    if (low != board->cachedLow || high != board->cachedHigh)
        if (uint8_t error = KTB16_ADSetChannel(board, low, high)) return error;
    // The channel counter advances after each conversion and never wraps.
    for (int i = 0; i <= high - low; ++i)
        if (uint8_t error = KTB16_ADSample(board, &scan->samples[i])) return error;
    return VRX_ERR_NONE;
}

// Keeps the A/D mode in bits 0-3 and leaves out the trigger copy in bits 5-7. From a reading of
// 0xEA, a non-zero polarity writes 0x1A and zero writes 0x0A.
uint8_t KTB16_DASetPolarity(VRXBOARD *board, uint8_t polarity) {
    const uint8_t r = KTB_In(board, kAnalog);
    KTB_Out(board, kAnalog, polarity ? (r & kReadBackMask) | kDAUnipolar : r & kModeMask);
    return VRX_ERR_NONE;
}

// The negated comparison also refuses NaN. The achieved rate is needed only to satisfy
// KTB16AT_LoadPacer and is not passed on.
uint8_t KTB16_CounterSetRate(VRXBOARD *board, float rate) {
    if (!(rate >= kMinClockRateHz)) return vrxParamError("INVALID CLOCK RATE SPECIFIED");
    double achievedHz = 0;
    return KTB16AT_LoadPacer(board, rate, KTB_CounterDirectSet, &achievedHz);
}

// --- Service routines (run by the kernel plug-in for each interrupt) ------------------------

uint32_t remaining(const VRXKPINTPARAMS *p) { return p->conversions - p->transfers; }

// Returns the number of words stored; once the expected count is reached it returns 0 without
// touching the port.
uint32_t KTB16_ADSampleISR(VRXKPINTPARAMS *p) {
    if (remaining(p) == 0) return 0;
    p->bufferCurrent[0] = vrxPortReadWord(p->base + kADData);
    return 1;
}

// The interrupt brings the first channel's conversion; the board converts the
// others of the range one trigger at a time.
uint32_t KTB16_ADScanISR(VRXKPINTPARAMS *p) {
    // Channels 2 to 5 make 4 words, cut to what the operation still expects so that the last
    // interrupt cannot write past the requested conversions.
    const uint32_t count = std::min<uint32_t>(p->highChannel - p->lowChannel + 1u, remaining(p));
    if (count == 0) return 0;
    p->bufferCurrent[0] = vrxPortReadWord(p->base + kADData);
    for (uint32_t i = 1; i < count; ++i) {
        vrxPortWriteByte(p->base + kADData, kStartConversion);
        // When a conversion does not finish in time, the i words already stored are still reported
        // as moved.
        if (vrxWaitForBit(p->base + kStatus, kStatusADBusyBit, 0, kHardwareWaitMs)) return i;
        p->bufferCurrent[i] = vrxPortReadWord(p->base + kADData);
    }
    return count;
}

uint32_t KTB16_DAScanISR(VRXKPINTPARAMS *p) { return KTB16AT_WriteDAScanCodes(p); }

// --- Interrupt operations --------------------------------------------------------------

constexpr KTBINTLIMITS kIntLimits{kMinClockRateHz, kMaxRateHz, kDAChannels, 0};

// The block is checked before the first register write, so a refused request leaves the board as
// it was. Control is then zeroed to keep interrupts away while channels, triggers and the record
// change.
uint8_t KTB16_ADInt(VRXBOARD *board, VRXINTOPPARAMS *block, bool scan) {
    if (uint8_t error = KTB16AT_CheckIntParams(board, block, scan, kKTBADIntChecks, kIntLimits)) return error;
    if (uint8_t error = KTB16AT_CheckChannels(board, block->low_channel, block->high_channel)) return error;
    KTB_Out(board, kControl, 0);
    if (uint8_t error = KTB16_ADSetChannel(board, block->low_channel, block->high_channel)) return error;
    KTB_Out(board, kTrigger, static_cast<uint8_t>((block->external_trigger ? kExternalTrigger : 0) |
                                              (block->trigger_option ? kSecondTrigger : 0)));
    KTB16AT_RecordOperation(board, block, kOpKindAD, scan);
    board->fifo = 0;
    board->statusMask = kPacerEnable;
    board->serviceRoutine = scan ? KTB16_ADScanISR : KTB16_ADSampleISR;
    vrxPortReadWord(KTB_Port(board, kADData));  // a conversion left over from before must not raise the first interrupt
    return KTB16AT_StartOperation(board, block->rate_hz, KTB16_CounterSetRate, nullptr);
}

// Here clock_source also sets a bit at offset 10, which the A/D operation does not use. The A/D
// channel register is left alone, because the service routine addresses the D/A registers
// directly.
uint8_t KTB16_DAConvertScanInt(VRXBOARD *board, VRXINTOPPARAMS *block) {
    if (uint8_t error = KTB16AT_CheckIntParams(board, block, true, kKTBDAIntChecks, kIntLimits)) return error;
    KTB_Out(board, kControl, 0);
    KTB_Out(board, kTrigger, static_cast<uint8_t>((block->external_trigger ? kExternalTrigger : 0) |
                                              (block->clock_source ? kDAClockSource : 0)));
    KTB16AT_RecordOperation(board, block, kOpKindDA, true);
    board->statusMask = kPacerEnable;
    board->serviceRoutine = KTB16_DAScanISR;
    return KTB16AT_StartOperation(board, block->rate_hz, KTB16_CounterSetRate, nullptr);
}

}  // namespace

// Initialisation and freeing come before the lookup, since initialisation has no board record yet.
// The casts are unchecked: block must point to the type that belongs to op.
uint8_t KTB16_Dispatch(uint16_t handle, uint16_t op, void *block) {
    if (op == VRX_OP_INIT_BOARD) return KTB16_InitBoard(static_cast<VRXBOARDCONFIG *>(block));
    if (op == VRX_OP_FREE_BOARD) return KTB48_FreeBoard(handle);
    uint8_t error = VRX_ERR_NONE;
    VRXBOARD *board = KTB16AT_BoardForOp(handle, op, &error);
    if (!board) return error;

    switch (op) {
    case VRX_OP_AD_SET_SETTINGS:
        return KTB16_ADSetSettings(board, static_cast<const VRXADSETTINGS *>(block));
    case VRX_OP_AD_SAMPLE:
        return KTB16_ADSample(board, static_cast<int16_t *>(block));
    case VRX_OP_AD_SCAN:
        return KTB16_ADScan(board, static_cast<const VRXADSCANPARAMS *>(block));
    case VRX_OP_AD_SAMPLE_INT:
    case VRX_OP_AD_SCAN_INT:
        return KTB16_ADInt(board, static_cast<VRXINTOPPARAMS *>(block), op == VRX_OP_AD_SCAN_INT);
    case VRX_OP_DA_SET_POLARITY:
        return KTB16_DASetPolarity(board, *static_cast<const uint8_t *>(block));
    case VRX_OP_DA_CONVERT: {
        const auto *convert = static_cast<const VRXDACONVERTBLOCK *>(block);
        return KTB16AT_WriteDAChannel(board, convert->channel, convert->code, "INVALID OUTPUT CODE SPECIFIED");
    }
    case VRX_OP_DA_CONVERT_SCAN:
        return KTB16AT_DAConvertScan(board, static_cast<const VRXDASCAN *>(block));
    case VRX_OP_DA_CONVERT_SCAN_INT:
        return KTB16_DAConvertScanInt(board, static_cast<VRXINTOPPARAMS *>(block));
    case VRX_OP_COUNTER_SET_RATE:
        return KTB16_CounterSetRate(board, *static_cast<const float *>(block));
    case VRX_OP_COUNTER_DIRECT_SET:
        return KTB_CounterDirectSet(board, static_cast<const VRXCOUNTERPARAMS *>(block));
    case VRX_OP_COUNTER_READ:
        return KTB_CounterRead(board, static_cast<VRXCOUNTERPARAMS *>(block));
    default:
        break;
    }
    // A true result means the shared handler took the operation; error then holds its outcome,
    // which may be success.
    if (KTB_SharedOp(board, op, block, &error)) return error;
    return vrxSetLastError(VRX_ERR_SW_UNSUPPORTED, kMsgNotSupportedBySoftware);
}
