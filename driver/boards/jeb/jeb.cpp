// The JEB board: an 8-channel 8-bit A/D converter, one 8-bit D/A channel, three
// digital ports and an 8254 whose counters 1 and 2 pace interrupt operations
// from a 4 MHz clock.
#include "boards/ktb/ktb_family.h"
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
constexpr uint8_t kData = 0;     // R: A/D result; W: D/A code
constexpr uint8_t kStart = 2;    // W: starts an A/D conversion
constexpr uint8_t kControl = 4;  // channel, clock source, trigger; status on read
constexpr uint8_t kPort0 = 8;    // digital ports 0 to 2 at 8 to 10
constexpr uint8_t kDIOConfig = 11;
constexpr uint8_t kCounter0 = 12;
constexpr uint8_t kCounterControl = 15;

// Control and status (offset 4)
constexpr uint8_t kChannelMask = 0x07;
// Complement of kChannelMask: a channel change carries bits 3 to 7 over from what was read.
constexpr uint8_t kKeptChannelBits = 0xF8;
constexpr uint8_t kClockSource = 0x08;
constexpr uint8_t kExternalTrigger = 0x10;
constexpr uint8_t kRequestPending = 0x20;
constexpr uint8_t kDoneBit = 7;

constexpr uint8_t kStartConversion = 0xFF;

// --- Limits ----------------------------------------------------------------------
constexpr uint16_t kMinBase = 576;
constexpr uint16_t kMaxBase = 960;
constexpr uint8_t kChannels = 8;
constexpr uint8_t kPorts = 3;
constexpr uint32_t kDACodeLimit = 256;
constexpr float kMinClockRateHz = 1.0f;
// Upper limit for interrupt operations. JEB_CounterSetRate on its own goes further, to 4 MHz / 4 =
// 1 MHz.
constexpr float kMaxRateHz = 100'000.0f;
constexpr uint32_t kClockHz = 4'000'000;
// Each of the two cascaded counters must divide by 2 at least: a count of 1
// never pulses.
constexpr uint32_t kMinPacerDivisor = 4;
constexpr uint32_t kCounterSettleMs = 10;
// Loaded into both cascaded counters, this divides by 32767 * 32767, which at 4 MHz leaves about
// 268 seconds between pulses. The pacer is slowed down rather than switched off.
constexpr uint16_t kStoppedDivisor = 0x7FFF;
constexpr uint32_t kStopFirstMs = 1;
constexpr uint32_t kStopSecondMs = 5;

constexpr KTBCOUNTERPORTS kCounterPorts{kCounter0, kCounterControl, kCounterSettleMs};

// The converter's result is a two's-complement byte; both the polled and the
// interrupt path hand it out sign-extended.
int16_t signedSample(uint8_t raw) { return static_cast<int8_t>(raw); }

// Any non-zero argument counts as set, so a clock source of 2 gives the same bit as 1.
uint8_t flagBits(uint32_t clockSource, uint32_t externalTrigger) {
    return static_cast<uint8_t>((clockSource ? kClockSource : 0) | (externalTrigger ? kExternalTrigger : 0));
}

// Both ends are checked before the register is touched, but just the low channel goes to the
// hardware; the high one is kept in the record for the operation. The read-modify-write leaves the
// clock-source and trigger bits standing: with 0x18 in the register, channel 5 gives 0x1D.
uint8_t JEB_ADSetChannel(VRXBOARD *board, uint8_t low, uint8_t high) {
    if (low >= kChannels || high >= kChannels) return vrxParamError("INVALID CHANNEL SPECIFIED");
    KTB_Out(board, kControl, static_cast<uint8_t>((KTB_In(board, kControl) & kKeptChannelBits) | low));
    board->cachedLow = low;
    board->cachedHigh = high;
    return VRX_ERR_NONE;
}

// Reached through board->start. The flags come from the board record and the channel from the
// register, so the operation must have been recorded and its channel selected beforehand. Old flag
// bits are dropped, since the register contributes its low three bits alone.
uint8_t JEB_IntStart(VRXBOARD *board) {
    KTB_Out(board, kControl,
            static_cast<uint8_t>(flagBits(board->clockSource, board->externalTrigger) |
                                 (KTB_In(board, kControl) & kChannelMask)));
    KTB_In(board, kControl);
    return VRX_ERR_NONE;
}

uint8_t JEB_CounterDirectSet(VRXBOARD *board, const VRXCOUNTERPARAMS *block) {
    if (block->counter >= k8254Counters) return vrxParamError("INVALID COUNTER NUMBER SPECIFIED");
    KTB_WriteCounter(board, kCounterPorts, block);
    return VRX_ERR_NONE;
}

// Reached through board->stop. Slows both pacer counters first, then writes the bare channel
// number twice, which drops the clock-source and trigger flags. The call blocks: with 10 ms after
// each of the four counter writes and then 1 ms and 5 ms, it takes 46 ms.
uint8_t JEB_IntStop(VRXBOARD *board) {
    const VRXCOUNTERPARAMS outer{k8254Counter2Mode2, 2, kStoppedDivisor, {}};
    const VRXCOUNTERPARAMS inner{k8254Counter1Mode2, 1, kStoppedDivisor, {}};
    JEB_CounterDirectSet(board, &outer);
    JEB_CounterDirectSet(board, &inner);
    // Read once and used for both writes, so the second repeats the first whatever the register
    // shows by then.
    const auto channel = static_cast<uint8_t>(KTB_In(board, kControl) & kChannelMask);
    vrxDelay(kStopFirstMs);
    KTB_Out(board, kControl, channel);
    vrxDelay(kStopSecondMs);
    KTB_Out(board, kControl, channel);
    return VRX_ERR_NONE;
}

// Address and interrupt level are checked before a slot is reserved, so a refusal there has
// nothing to give back. The hardware probe needs the board record for its port access and
// therefore comes after the reservation; when it fails, the record has to be released again.
uint8_t JEB_InitBoard(VRXBOARDCONFIG *config) {
    if (config->base_address < kMinBase || config->base_address > kMaxBase) return vrxParamError(kMsgInvalidBase);
    if (!KTB_AcceptsIrq(config->irq)) return vrxParamError(kMsgInvalidIrq);
    VRXBOARD *board;
    if (uint8_t error = vrxReserveBoardFor(config, &board)) return error;
    if (uint8_t error = vrxSetUpBoardRecord(board, config)) return error;
    board->config.base_clock_hz = kClockHz;
    board->ackRegister = kData;
    // The shared interrupt code knows nothing of this board's registers and works through these
    // three pointers, so they are set before any operation can start.
    board->start = JEB_IntStart;
    board->stop = JEB_IntStop;
    board->setChannel = JEB_ADSetChannel;

    // Two opposite patterns are needed. An empty slot that reads as 0xFF would pass the test for 7
    // but fail the one for 0, and one that reads as 0 the other way round.
    const uint8_t saved = KTB_In(board, kControl);
    KTB_Out(board, kControl, kChannelMask);
    const bool sevenSeen = (KTB_In(board, kControl) & kChannelMask) == kChannelMask;
    KTB_Out(board, kControl, 0);
    const bool zeroSeen = (KTB_In(board, kControl) & kChannelMask) == 0;
    // Written before the verdict, on failure too. Flag bits found in the register are not put
    // back: a saved 0x1E returns as 6.
    KTB_Out(board, kControl, saved & kChannelMask);
    if (!sevenSeen || !zeroSeen) return KTB_FreeWithError(board, VRX_ERR_HARDWARE, "HARDWARE FAILURE");
    board->initialised = 1;
    return VRX_ERR_NONE;
}

// Converts whatever channel the control register selects at the moment. When bit 7 does not come
// up within kHardwareWaitMs, the wait's error is returned and *sample keeps its old value.
uint8_t JEB_ADSample(VRXBOARD *board, int16_t *sample) {
    KTB_In(board, kData);  // a result left from before must not pass for this one
    KTB_Out(board, kStart, kStartConversion);
    if (uint8_t error = vrxWaitForBit(KTB_Port(board, kControl), kDoneBit, 1, kHardwareWaitMs)) return error;
    *sample = signedSample(KTB_In(board, kData));
    return VRX_ERR_NONE;
}

// Selects and samples one channel after another, stopping at the first error with the earlier
// samples already stored. The buffer must hold the whole range, up to eight values. For 6 to 1 the
// count is 1 - 6 + 1 + 8 = 4, giving channels 6, 7, 0 and 1.
uint8_t JEB_ADScan(VRXBOARD *board, const VRXADSCANPARAMS *scan) {
    if (!scan->samples) return vrxParamError("INVALID SAMPLE BUFFER POINTER");
    const uint8_t low = scan->low_channel;
    const uint8_t high = scan->high_channel;
    // Refused before the first conversion: a low channel past 7 would shorten
    // the count and read channels that were never asked for.
    if (low >= kChannels || high >= kChannels) return vrxParamError("INVALID CHANNEL SPECIFIED");
    // A range that passes channel 7 wraps round to channel 0.
    const int count = high >= low ? high - low + 1 : high - low + 1 + kChannels;
    for (int i = 0; i < count; ++i) {
        // The modulo carries the wrap from 7 to 0. After a full scan the last channel converted
        // stays selected.
        if (uint8_t error = JEB_ADSetChannel(board, static_cast<uint8_t>((low + i) % kChannels), high)) return error;
        if (uint8_t error = JEB_ADSample(board, &scan->samples[i])) return error;
    }
    return VRX_ERR_NONE;
}

uint8_t JEB_CounterSetRate(VRXBOARD *board, float rate) {
    // The negated comparison also refuses NaN, for which every ordered comparison is false. It
    // stands first so that the quotient is at most 4,000,000 and fits the cast. The cast
    // truncates: 1,000,001 Hz gives 3.99, becomes 3 and is refused, while 1,000,000 Hz gives
    // exactly 4.
    if (!(rate >= kMinClockRateHz) || static_cast<uint32_t>(kClockHz / rate) < kMinPacerDivisor)
        return vrxParamError("INVALID CLOCK RATE SPECIFIED");
    double achievedHz = 0;
    // The divisor is split over counters 2 and 1, for example 4000 = 80 * 50 for 1000 Hz. The rate
    // really achieved is not reported to the caller.
    return KTB16AT_LoadPacer(board, rate, JEB_CounterDirectSet, &achievedHz);
}

uint8_t JEB_CounterRead(VRXBOARD *board, VRXCOUNTERPARAMS *block) {
    KTB_CounterReadBack(board, kCounterPorts, block);
    return VRX_ERR_NONE;
}

// --- Service routines (run by the kernel plug-in for each interrupt) ------------------------

bool pending(const VRXKPINTPARAMS *p) { return vrxPortReadByte(p->base + kControl) & kRequestPending; }

// The request bit does not say which flags the operation runs with: they are
// kept in bits 3 and 4 of what the routine last wrote.
uint8_t runningFlags(const VRXKPINTPARAMS *p) {
    return static_cast<uint8_t>(vrxPortReadByte(p->base + kControl) & (kClockSource | kExternalTrigger));
}

// Returns 1 when a sample was stored and 0 when the board had no request pending or the count is
// already reached. It writes to bufferCurrent but advances neither that pointer nor transfers;
// both are left to the caller.
uint32_t JEB_ADSampleISR(VRXKPINTPARAMS *p) {
    if (!pending(p) || p->transfers >= p->conversions) return 0;
    const uint8_t flags = runningFlags(p);
    p->bufferCurrent[0] = static_cast<uint16_t>(signedSample(vrxPortReadByte(p->base + kData)));
    // Steps through the range and returns to its start: with channels 2 to 4 the order is 2, 3, 4,
    // 2.
    p->currentChannel = p->currentChannel >= p->highChannel ? p->lowChannel : static_cast<uint8_t>(p->currentChannel + 1);
    // The write replaces the whole register, so the flags read above must go back with the new
    // channel, or the external clock or trigger would be lost after the first sample.
    vrxPortWriteByte(p->base + kControl, static_cast<uint8_t>(flags | p->currentChannel));
    return 1;
}

// Outputs the low byte of the buffer word, so 0x0111 puts out 0x11. The control register is not
// written here, which leaves the running flags as they are.
uint32_t JEB_DAISR(VRXKPINTPARAMS *p) {
    if (!pending(p) || p->transfers >= p->conversions) return 0;
    vrxPortWriteByte(p->base + kData, static_cast<uint8_t>(p->bufferCurrent[0]));
    return 1;
}

// --- Interrupt operations --------------------------------------------------------------

constexpr KTBINTCHECK kADIntChecks[] = {
    {KTBIntRule::Buffer, "NULL BUFFER SENT TO INTERRUPT"},
    {KTBIntRule::NotRunning, kMsgAltIntOp},
    {KTBIntRule::Rate, "INVALID CONVERSION RATE"},
    // Without this the channel count of a reversed range wraps round.
    {KTBIntRule::ChannelOrder, "INVALID CHANNEL SPECIFIED"},
    {KTBIntRule::ThresholdChannelMultiple, "DUMP THRESHOLD MUST BE A MULTIPLE OF THE NUMBER OF CHANNELS"},
    {KTBIntRule::ThresholdAboveConversions, "DUMP THRESHOLD GREATER THAN NUMBER OF CONVERSIONS"},
    {KTBIntRule::ConversionsThresholdMultiple, "NUM CONVERSIONS NOT A MULTIPLE OF DUMP THRESHOLD"},
};

// The order decides which message a block with several faults gets: a missing buffer is reported
// before a wrong channel, and that before a running operation.
constexpr KTBINTCHECK kDAIntChecks[] = {
    {KTBIntRule::Buffer, "INVALID SAMPLE BUFFER POINTER SPECIFIED"},
    {KTBIntRule::ChannelLimit, "LOW CHANNEL AND HIGH CHANNEL MUST BE 0"},
    {KTBIntRule::NotRunning, kMsgAltIntOp},
    {KTBIntRule::Rate, "INVALID CONVERSION RATE SPECIFIED"},
};

constexpr KTBINTLIMITS kIntLimits{kMinClockRateHz, kMaxRateHz, 1, 0};

// The trigger is taken from the block for A/D alone. For D/A it is set to 0, because a value left
// by an earlier A/D operation would otherwise reach the control register through JEB_IntStart.
void recordOperation(VRXBOARD *board, const VRXINTOPPARAMS *block, uint8_t kind, bool scan) {
    KTB16AT_RecordOperation(board, block, kind, scan);
    board->externalTrigger = kind == kOpKindAD ? block->external_trigger : 0;
}

uint8_t JEB_ADInt(VRXBOARD *board, VRXINTOPPARAMS *block) {
    // The board has no FIFO: a caller's FIFO flag must not lift the checks
    // that hold without one.
    VRXINTOPPARAMS checked = *block;
    checked.fifo = 0;
    if (uint8_t error = KTB16AT_CheckIntParams(board, &checked, false, kADIntChecks, kIntLimits)) return error;
    KTB_In(board, kData);
    // JEB_ADSetChannel preserves the upper bits, so flags of an earlier operation must be cleared
    // before it runs.
    KTB_Out(board, kControl, 0);
    // A high channel past 7 is caught here rather than by the table, after the control register
    // was cleared but before anything is recorded.
    if (uint8_t error = JEB_ADSetChannel(board, block->low_channel, block->high_channel)) return error;
    // Must precede the start, since JEB_IntStart builds the control flags from the recorded
    // values.
    recordOperation(board, block, kOpKindAD, false);
    board->serviceRoutine = JEB_ADSampleISR;
    return KTB16AT_StartOperation(board, block->rate_hz, JEB_CounterSetRate, nullptr);
}

uint8_t JEB_DAConvertScanInt(VRXBOARD *board, VRXINTOPPARAMS *block) {
    if (uint8_t error = KTB16AT_CheckIntParams(board, block, true, kDAIntChecks, kIntLimits)) return error;
    // No channel is selected on this path, and JEB_IntStart keeps the channel bits it finds;
    // clearing them here makes it channel 0.
    KTB_Out(board, kControl, 0);
    recordOperation(board, block, kOpKindDA, true);
    board->serviceRoutine = JEB_DAISR;
    return KTB16AT_StartOperation(board, block->rate_hz, JEB_CounterSetRate, nullptr);
}

uint8_t JEB_DAConvert(VRXBOARD *board, uint8_t channel, uint32_t code) {
    if (channel != 0) return vrxParamError("INVALID CHANNEL SPECIFIED");
    // Compared at full width before the narrowing cast, which would turn 256 into 0.
    if (code >= kDACodeLimit) return vrxParamError("INVALID OUTPUT CODE SPECIFIED");
    KTB_Out(board, kData, static_cast<uint8_t>(code));
    return VRX_ERR_NONE;
}

// --- Digital I/O ---------------------------------------------------------------------

uint8_t checkPort(uint8_t port) { return port < kPorts ? VRX_ERR_NONE : vrxParamError("INVALID PORT SPECIFIED"); }

uint8_t checkPortAndBit(const VRXPORTBLOCK *block) {
    if (uint8_t error = checkPort(block->port)) return error;
    return block->bit < kBitsPerPort ? VRX_ERR_NONE : vrxParamError("INVALID BIT SPECIFIED");
}

uint8_t JEB_DIOOutputByte(VRXBOARD *board, uint8_t port, uint8_t value) {
    if (uint8_t error = checkPort(port)) return error;
    KTB_Out(board, static_cast<uint8_t>(kPort0 + port), value);
    // The shadow follows the byte written, so that single-bit output can build on it. The port
    // check above also bounds this index.
    board->dioShadow[port] = value;
    return VRX_ERR_NONE;
}

uint8_t JEB_DIOInputByte(VRXBOARD *board, VRXPORTBLOCK *block) {
    if (uint8_t error = checkPort(block->port)) return error;
    block->value = KTB_In(board, static_cast<uint8_t>(kPort0 + block->port));
    return VRX_ERR_NONE;
}

// Starts from the shadow, not from the port, so input levels cannot find their way into the
// output. With 0x0F in the shadow, setting bit 7 writes 0x8F, and clearing bit 0 after that writes
// 0x8E.
uint8_t JEB_DIOOutputBit(VRXBOARD *board, const VRXPORTBLOCK *block) {
    if (uint8_t error = checkPortAndBit(block)) return error;
    return JEB_DIOOutputByte(board, block->port,
                             vrxWithPortBit(board->dioShadow[block->port], block->bit, block->value));
}

uint8_t JEB_DIOInputBit(VRXBOARD *board, VRXPORTBLOCK *block) {
    if (uint8_t error = checkPortAndBit(block)) return error;
    if (uint8_t error = JEB_DIOInputByte(board, block)) return error;
    // Replaces the whole byte that JEB_DIOInputByte left in the block: 0xA4 gives 1 for bit 2 and
    // 0 for bit 3.
    block->value = vrxPortBit(block->value, block->bit);
    return VRX_ERR_NONE;
}

}  // namespace

// Initialisation comes before the board lookup because there is no open board yet, and release
// works from the handle alone. For the other operations the lookup supplies either the board or
// the error to return.
uint8_t JEB_Dispatch(uint16_t handle, uint16_t op, void *block) {
    if (op == VRX_OP_INIT_BOARD) return JEB_InitBoard(static_cast<VRXBOARDCONFIG *>(block));
    if (op == VRX_OP_FREE_BOARD) return KTB48_FreeBoard(handle);
    uint8_t error = VRX_ERR_NONE;
    VRXBOARD *board = KTB16AT_BoardForOp(handle, op, &error);
    if (!board) return error;

    // Meaningful in the digital cases alone; elsewhere the block has another type and this pointer
    // must not be followed.
    auto *port = static_cast<VRXPORTBLOCK *>(block);
    switch (op) {
    case VRX_OP_AD_SET_SETTINGS: {
        const auto *settings = static_cast<const VRXADSETTINGS *>(block);
        return JEB_ADSetChannel(board, settings->channel, settings->channel);
    }
    case VRX_OP_AD_SAMPLE:
        return JEB_ADSample(board, static_cast<int16_t *>(block));
    case VRX_OP_AD_SCAN:
        return JEB_ADScan(board, static_cast<const VRXADSCANPARAMS *>(block));
    case VRX_OP_AD_SAMPLE_INT:
        return JEB_ADInt(board, static_cast<VRXINTOPPARAMS *>(block));
    case VRX_OP_DA_CONVERT: {
        const auto *convert = static_cast<const VRXDACONVERTBLOCK *>(block);
        return JEB_DAConvert(board, convert->channel, convert->code);
    }
    case VRX_OP_DA_CONVERT_SCAN_INT:
        return JEB_DAConvertScanInt(board, static_cast<VRXINTOPPARAMS *>(block));
    case VRX_OP_DIO_SET_CONFIG:
        KTB_Out(board, kDIOConfig, *static_cast<const uint8_t *>(block));
        return VRX_ERR_NONE;
    case VRX_OP_DIO_INPUT_BYTE:
        return JEB_DIOInputByte(board, port);
    case VRX_OP_DIO_OUTPUT_BYTE:
        return JEB_DIOOutputByte(board, port->port, port->value);
    case VRX_OP_DIO_INPUT_BIT:
        return JEB_DIOInputBit(board, port);
    case VRX_OP_DIO_OUTPUT_BIT:
        return JEB_DIOOutputBit(board, port);
    case VRX_OP_COUNTER_SET_RATE:
        return JEB_CounterSetRate(board, *static_cast<const float *>(block));
    case VRX_OP_COUNTER_DIRECT_SET:
        return JEB_CounterDirectSet(board, static_cast<const VRXCOUNTERPARAMS *>(block));
    case VRX_OP_COUNTER_READ:
        return JEB_CounterRead(board, static_cast<VRXCOUNTERPARAMS *>(block));
    case VRX_OP_AD_SET_CHANNEL:
    case VRX_OP_GET_STATUS:
    case VRX_OP_CANCEL_OP:
    case VRX_OP_PAUSE_OP:
    case VRX_OP_RESUME_OP:
    case VRX_OP_SET_USER_INTERRUPT_FUNCTION:
        // The outcome comes back through error, which still holds VRX_ERR_NONE from above unless
        // the shared handler changes it.
        KTB_SharedOp(board, op, block, &error);
        return error;
    default:
        return vrxSetLastError(VRX_ERR_SW_UNSUPPORTED, kMsgNotSupportedBySoftware);
    }
}
