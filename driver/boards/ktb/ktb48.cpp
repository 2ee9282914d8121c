/*
 * Drives a data acquisition board through byte-wide registers: A/D, D/A, counters, digital lines,
 * relays, opto inputs and calibration parts. Control enters at KTB48_Dispatch, which sets up or
 * frees a board itself and passes other requests, with the board record it looked up, to the
 * switch in KTB48_BoardOp. Interrupt operations check their parameters, record the operation,
 * install a service routine and hand over to shared start code; KTB48_IntStart and KTB48_IntStop
 * are the hooks that arm and disarm the hardware. Offsets 12 to 15 are shared by two register
 * pages, so code that selects page 1 for calibration has to select page 0 again before counters
 * are touched.
 */
#include "ktb48.h"

#include <algorithm>
#include <cstring>

#include "boards/ktb/ktb16at.h"
#include "boards/modules.h"
#include "core/blocks.h"
#include "core/errors.h"
#include "core/handlers.h"
#include "core/hardware.h"
#include "core/interrupts.h"
#include "kernel/plugin.h"

namespace {

// --- Registers (offsets from the base address) ---------------------------------
constexpr uint8_t kADData = 0;        // R: A/D word, draining the FIFO; W: D/A code bits 0-7
constexpr uint8_t kDAHigh = 1;        // W: D/A code bits 8-11
constexpr uint8_t kADChannels = 2;    // low channel bits 0-3, high channel bits 4-7; reads back
constexpr uint8_t kRelays = 3;
constexpr uint8_t kDIOConfig = 4;
constexpr uint8_t kDIO = 5;
constexpr uint8_t kOptoEdges = 6;
// Offsets 7 and 8 mean different things on read and on write, so a value read there must not be
// modified and written back.
constexpr uint8_t kOptoInputs = 7;    // R: opto inputs 1-4 in bits 0-3
constexpr uint8_t kDATransfer = 7;    // W: D/A channel that takes the code; 8 ends the transfer
constexpr uint8_t kOptoPolarity = 8;  // R: bits 4-7
constexpr uint8_t kStart = 8;         // W: start a conversion or scan, reset the FIFO
constexpr uint8_t kStatusControl = 9;
constexpr uint8_t kFifoControl = 10;
constexpr uint8_t kInterrupts = 11;   // enables in bits 0-3, their request flags in bits 4-7
constexpr uint8_t kCounterData = 12;  // page 0
constexpr uint8_t kCounterCommand = 15;
constexpr uint8_t kCalData = 12;      // page 1
constexpr uint8_t kCalAddress = 13;
constexpr uint8_t kCalCommand = 14;
constexpr uint8_t kCalKey = 15;       // page 1: W access key, R FPGA revision

constexpr uint8_t kHighChannelShift = 4;
constexpr uint8_t kByteBits = 8;
constexpr uint8_t kDAEndTransfer = 8;
constexpr uint8_t kOptoInputMask = 0x0F;
constexpr uint8_t kOptoPolarityShift = 4;

// Start (offset 8)
constexpr uint8_t kStartConversion = 1;
constexpr uint8_t kResetFifo = 2;

// Status and control (offset 9)
constexpr uint8_t kADBusyBit = 7;
constexpr uint8_t kDABusyBit = 6;
constexpr uint8_t kCounter0SlowBit = 3;  // counter 0 from 1 MHz
constexpr uint8_t kCounter1SlowBit = 4;  // counter 1 from 100 kHz
// From here on the status names are masks, while the four above are bit positions: kADBusyBit is
// 7, which as a mask would be 0x80.
constexpr uint8_t kClockSource = 0x01;
constexpr uint8_t kADRunning = 0x02;
constexpr uint8_t kScanInterval = 0x04;
// This value and the next are what a caller puts in scan_interval, not register bits; the register
// bit is kScanInterval.
constexpr uint8_t kScanIntervalSet = 3;
constexpr uint8_t kScanIntervalClear = 4;

// FIFO control (offset 10)
constexpr uint8_t kScanEnable = 0x01;
constexpr uint8_t kFifoEnable = 0x02;
constexpr uint8_t kFifoDepth256 = 0x04;
constexpr uint8_t kPage1 = 0x08;
constexpr uint8_t kFifoOverflow = 0x80;

// Interrupts (offset 11)
constexpr uint8_t kEnableMask = 0x0F;
constexpr uint8_t kADEnable = 0x01;
constexpr uint8_t kSource2Enable = 0x02;
constexpr uint8_t kSource1Enable = 0x04;
constexpr uint8_t kDAEnable = 0x08;
constexpr uint8_t kADRequest = 0x10;
constexpr uint8_t kDARequest = 0x80;

// Pacer commands
constexpr uint8_t kStartCounter0 = 0x04;
constexpr uint8_t kStartCounter1 = 0x84;
constexpr uint8_t kTriggerCounter0 = 0x10;
constexpr uint8_t kTriggerCounter1 = 0x90;

// Binary 1010 0101 puts ones and zeros in both channel nibbles, so a bus that reads all ones or
// all zeros cannot match it.
constexpr uint8_t kProbePattern = 0xA5;
constexpr uint16_t kMinBase = 0x1C0;
constexpr uint16_t kMaxBase = 0x7FC;
constexpr uint8_t kMinIrq = 3;
constexpr uint8_t kMaxIrq = 15;
constexpr uint8_t kCascadeIrq = 8;
constexpr uint8_t kCoprocessorIrq = 13;
constexpr uint8_t kChannels = 16;
constexpr uint8_t kMaxChannel = 15;
constexpr uint8_t kDAChannels = 8;
constexpr uint32_t kDACodeLimit = 4096;
constexpr uint8_t kRelayCount = 8;
constexpr uint8_t kOptoStateBits = 8;
constexpr uint16_t kSmallFifo = 256;
constexpr uint16_t kLargeFifo = 1024;
constexpr uint8_t kSourceCount = 3;
constexpr float kMaxADRateHz = 200'000.0f;
constexpr float kMaxDARateHz = 100'000.0f;
constexpr float kMinRateHz = 1.0f;
constexpr uint32_t kPageSettleMs = 1;
constexpr uint32_t kCalMuxSettleMs = 10;

constexpr KTBCALPORTS kCalPorts{kCalData, kCalAddress, kCalCommand, kCalKey, 1, 10};

uint32_t base(const VRXBOARD *board) { return board->config.base_address; }

// Reads the register, changes the named bits and writes the rest back as read. It therefore suits
// only registers that read back what was written, such as offsets 9 and 10. With bits 0x02, a
// register at 0x05 becomes 0x07 when on and stays 0x05 when off.
void setBits(const VRXBOARD *board, uint8_t offset, uint8_t bits, bool on) {
    const uint8_t value = KTB_In(board, offset);
    KTB_Out(board, offset, static_cast<uint8_t>(on ? value | bits : value & ~bits));
}

// Waits for the busy bit to become 0, with kHardwareWaitMs as the limit, and hands back the error
// code of the wait, so callers can return it directly.
uint8_t waitADIdle(const VRXBOARD *board) {
    return vrxWaitForBit(KTB_Port(board, kStatusControl), kADBusyBit, 0, kHardwareWaitMs);
}

// Takes a port address instead of a board because transferCode also runs in the interrupt service
// routine, which has only the base address.
uint8_t waitDAIdle(uint32_t port) { return vrxWaitForBit(port + kStatusControl, kDABusyBit, 0, kHardwareWaitMs); }

constexpr KTBWORDADC kWordADC{kADData, kFifoControl, kScanEnable, kStart, kStartConversion, kStatusControl, kADBusyBit};

// Callback for the shared counter code: on page 1 the same offsets reach the calibration
// registers, so page 0 has to be in place before a counter is accessed.
void selectCounters(const VRXBOARD *board) { KTB48_SetPage(board, 0); }

constexpr KTBPACERPAIR kPacer{kCounterData,     kCounterCommand, selectCounters, kStatusControl,
                              kCounter0SlowBit, 1'000'000.0,     kCounter1SlowBit, 100'000.0};

}  // namespace

// Changes only the page bit, so the scan, FIFO and depth bits in the same register survive. The
// delay gives the switch time to settle before the caller touches offsets 12 to 15.
void KTB48_SetPage(const VRXBOARD *board, int page) {
    setBits(board, kFifoControl, kPage1, page != 0);
    vrxDelay(kPageSettleMs);
}

// Both channels share one byte: low 2 and high 5 are written as 0x52. The range check comes first,
// since a larger number would spill into the other nibble or be cut off. The order of low and high
// is not checked here. The cached pair changes only after the converter reports idle, so a timeout
// leaves the previous values in it.
uint8_t KTB48_ADSetChannel(VRXBOARD *board, uint8_t low, uint8_t high) {
    if (low > kMaxChannel || high > kMaxChannel) return vrxParamError("INVALID CHANNEL SPECIFIED");
    KTB_Out(board, kADChannels, static_cast<uint8_t>(low | high << kHighChannelShift));
    if (uint8_t error = waitADIdle(board)) return error;
    board->cachedLow = low;
    board->cachedHigh = high;
    return VRX_ERR_NONE;
}

namespace {

// Masks the A/D interrupt while the FIFO is emptied, then restores the enables as they were found.
// While an operation is in progress the channel range is loaded again from the board record before
// the reset, because the channel register may have been changed since the operation was set up.
void KTB48_ResetFIFO(VRXBOARD *board) {
    const uint8_t saved = KTB_In(board, kInterrupts);
    KTB_Out(board, kInterrupts, static_cast<uint8_t>(saved & ~kADEnable));
    if (board->inProgress.load()) KTB48_ADSetChannel(board, board->lowChannel, board->highChannel);
    KTB_Out(board, kStart, kResetFifo);
    KTB_Out(board, kInterrupts, saved);
}

}  // namespace

// --- EEPROM, trim DACs, multiplexer ----------------------------------------------------

uint8_t KTB48_SetEEPROM(VRXBOARD *board, uint8_t address, uint8_t data) {
    KTB48_SetPage(board, 1);
    if (uint8_t error = KTB16AT_WriteEEPROMByte(board, kCalPorts, address, data)) return error;
    KTB48_SetPage(board, 0);
    return VRX_ERR_NONE;
}

uint8_t KTB48_GetEEPROM(VRXBOARD *board, uint8_t address, uint8_t *data) {
    KTB48_SetPage(board, 1);
    if (uint8_t error = KTB16AT_ReadEEPROMByte(board, kCalPorts, address, data)) return error;
    KTB48_SetPage(board, 0);
    return VRX_ERR_NONE;
}

uint8_t KTB48_SetTrimDac(VRXBOARD *board, uint8_t number, uint8_t value) {
    KTB48_SetPage(board, 1);
    // The result is held until page 0 is selected again, so a failed write still leaves the
    // counters reachable.
    const uint8_t result = KTB16AT_WriteTrimDac(board, kCalPorts, number, value);
    KTB48_SetPage(board, 0);
    return result;
}

uint8_t KTB48_SetCalMux(VRXBOARD *board, uint8_t on) {
    KTB48_SetPage(board, 1);
    KTB16AT_WriteCalMux(board, kCalPorts, on != 0);
    // The multiplexer gets this time to settle before the function returns, so a caller may sample
    // straight afterwards.
    vrxDelay(kCalMuxSettleMs);
    KTB48_SetPage(board, 0);
    return VRX_ERR_NONE;
}

// --- A/D ---------------------------------------------------------------------------------

uint8_t KTB48_ADSetSettings(VRXBOARD *board, const VRXADSETTINGS *s) {
    // The input range is a jumper: the settings only choose the trims to load.
    if (uint8_t error = KTB48_ADSetChannel(board, s->channel, s->channel)) return error;
    // Writing zero turns off scan mode and the FIFO and also selects page 0, because the page bit
    // is in this register.
    KTB_Out(board, kFifoControl, 0);
    setBits(board, kStatusControl, kADRunning, false);
    // Values of scan_interval other than 3 and 4 leave the interval bit as it was.
    if (s->scan_interval == kScanIntervalClear) setBits(board, kStatusControl, kScanInterval, false);
    if (s->scan_interval == kScanIntervalSet) setBits(board, kStatusControl, kScanInterval, true);
    if (s->load_calibration == 1) {
        // The subtraction makes a bit mask, which maps modes correctly only while kKTB48Modes is a
        // power of two.
        const auto mode = static_cast<uint8_t>(KTB16AT_Mode(s->gain, s->polarity, s->range) & (kKTB48Modes - 1));
        // Copies the trims stored for this mode from EEPROM to the trim DACs; the index i selects
        // both the stored byte and the DAC that receives it.
        for (uint8_t i = 0; i < kKTB48ADTrims; ++i) {
            uint8_t value = 0;
            KTB48_GetEEPROM(board, KTB16AT_ModeTrimAddress(mode, i), &value);
            KTB48_SetTrimDac(board, i, value);
        }
    }
    return VRX_ERR_NONE;
}

uint8_t KTB48_ADSample(VRXBOARD *board, int16_t *sample) { return KTB16AT_SampleWord(board, kWordADC, sample); }

// Sums in 64 bits, so that many 16-bit samples cannot overflow the total, and divides once at the
// end. The mean is in converter codes, not volts, and is not written when sampling fails.
uint8_t KTB48_ADSampleAvg(VRXBOARD *board, float *mean, int count) {
    int64_t sum = 0;
    if (uint8_t error = KTB_SumSamples(board, KTB48_ADSample, count, &sum)) return error;
    *mean = static_cast<float>(sum) / static_cast<float>(count);
    return VRX_ERR_NONE;
}

namespace {

uint8_t KTB48_ADScan(VRXBOARD *board, const VRXADSCANPARAMS *scan) {
    return KTB16AT_ScanWords(board, kWordADC, scan);
}

}  // namespace

// --- D/A ---------------------------------------------------------------------------------

namespace {

// The code goes to the data registers, then the transfer register hands it to the channel.
uint8_t transferCode(uint32_t port, uint8_t channel, uint32_t code) {
    // Code 0xABC goes out as 0xBC and then 0x0A. The channel must be written last, as that write
    // makes the board take the code now in the data registers. Waiting for idle keeps the next
    // code from overwriting one still in transfer. Ending the transfer with 8 is left to the
    // callers, so a scan does it once after its last channel.
    vrxPortWriteByte(port + kADData, static_cast<uint8_t>(code));
    vrxPortWriteByte(port + kDAHigh, static_cast<uint8_t>(code >> kByteBits));
    vrxPortWriteByte(port + kDATransfer, channel);
    return waitDAIdle(port);
}

}  // namespace

uint8_t KTB48_DAConvert(VRXBOARD *board, uint8_t channel, uint32_t code) {
    if (channel >= kDAChannels) return vrxParamError("INVALID CHANNEL SPECIFIED");
    if (code >= kDACodeLimit) return vrxParamError("INALID OUTPUT CODE SPECIFIED");
    if (uint8_t error = transferCode(base(board), channel, code)) return error;
    KTB_Out(board, kDATransfer, kDAEndTransfer);
    return VRX_ERR_NONE;
}

namespace {

// Writes a code to each enabled channel, with codes indexed by channel number and not packed: with
// only channels 1 and 3 enabled, codes[1] and codes[3] are used. A code of 4096 or more is skipped
// without stopping the scan, and the parameter error is reported only after the remaining channels
// have been written. An error return can thus mean that some outputs did change.
uint8_t KTB48_DAConvertScan(VRXBOARD *board, const VRXDASCAN *scan) {
    if (!scan->codes) return vrxParamError("INVALID OUTPUT CODE POINTER SPECIFIED");
    bool skipped = false;
    for (uint8_t channel = 0; channel < kDAChannels; ++channel) {
        if (!scan->enable[channel]) continue;
        const uint32_t code = scan->codes[channel];
        if (code >= kDACodeLimit) {
            skipped = true;
            continue;
        }
        if (uint8_t error = transferCode(base(board), channel, code)) return error;
    }
    KTB_Out(board, kDATransfer, kDAEndTransfer);
    return skipped ? vrxParamError("INVALID DA CODE") : VRX_ERR_NONE;
}

// --- Counters -------------------------------------------------------------------------------

uint8_t KTB48_CounterSetRate(VRXBOARD *board, float rate) { return KTB48_CounterSetRate(board, rate, kPacer); }

// An A/D operation with an external trigger starts from the software trigger of counter 0.
uint8_t KTB48_PaceAndTrigger(VRXBOARD *board, float rate) {
    // The rate must be programmed before the trigger, so that the counter does not start on an old
    // divisor.
    if (uint8_t error = KTB48_CounterSetRate(board, rate)) return error;
    if (!board->externalTrigger) return VRX_ERR_NONE;
    KTB48_SetPage(board, 0);
    KTB_Out(board, kCounterCommand, kTriggerCounter0);
    KTB_Out(board, kCounterCommand, kTriggerCounter0);
    return VRX_ERR_NONE;
}

// --- Service routines (run by the kernel plug-in for each interrupt) ------------------------

uint32_t remaining(const VRXKPINTPARAMS *p) { return p->conversions - p->transfers; }
// The service routines test the request flag first and return 0 when it is clear, so an interrupt
// raised by another source moves no data.
bool requested(const VRXKPINTPARAMS *p, uint8_t flag) { return vrxPortReadByte(p->base + kInterrupts) & flag; }

// Reads at most what is still due and returns the number really read. With 1000 conversions, 900
// done and a block of 256, it reads 100, so the buffer is not overrun.
uint32_t readWords(VRXKPINTPARAMS *p, uint32_t count) {
    count = std::min(count, remaining(p));
    vrxPortReadWords(p->base + kADData, p->bufferCurrent, count);
    return count;
}

uint32_t KTB48_ADSampleISR(VRXKPINTPARAMS *p) { return requested(p, kADRequest) ? readWords(p, 1) : 0; }

uint32_t KTB48_ADScanISR(VRXKPINTPARAMS *p) {
    // The channel range is inclusive, hence the added one: channels 2 to 5 give 4 words for each
    // interrupt.
    return requested(p, kADRequest) ? readWords(p, p->highChannel - p->lowChannel + 1u) : 0;
}

uint32_t KTB48_ADFIFOISR(VRXKPINTPARAMS *p) { return requested(p, kADRequest) ? readWords(p, p->fifoBlock) : 0; }

// Writes one scan, taking the codes from the current buffer position in channel order starting at
// lowChannel. If fewer codes remain than there are channels, only the first channels are updated.
// The return value is the number of codes consumed; the buffer pointer is not moved here.
uint32_t KTB48_DAScanISR(VRXKPINTPARAMS *p) {
    if (!requested(p, kDARequest)) return 0;
    const uint32_t count = std::min<uint32_t>(p->highChannel - p->lowChannel + 1u, remaining(p));
    for (uint32_t i = 0; i < count; ++i)
        transferCode(p->base, static_cast<uint8_t>(p->lowChannel + i), p->bufferCurrent[i]);
    vrxPortWriteByte(p->base + kDATransfer, kDAEndTransfer);
    return count;
}

// --- Interrupt operations -----------------------------------------------------------------

uint8_t userSource(const VRXBOARD *board) { return board->config.options[0]; }

// Start hook: picks the interrupt enable and the counter from the kind of operation. A/D runs from
// counter 0; D/A and user interrupts with source 0 run from counter 1. User sources 1 and 2 enable
// their own interrupt and leave command at 0, so no counter is started for them.
uint8_t KTB48_IntStart(VRXBOARD *board) {
    uint8_t enables = 0;
    uint8_t command = 0;
    if (board->opKind == kOpKindAD) {
        // Stale samples have to go before conversions are allowed, or they would become the first
        // words of the new buffer.
        KTB48_ResetFIFO(board);
        KTB_Out(board, kInterrupts, kADEnable);
        const uint8_t control = KTB_In(board, kStatusControl);
        // The clock source bit is set or cleared explicitly, so the choice of an earlier operation
        // does not carry over. From 0x08 the register becomes 0x0B with clockSource set and 0x0A
        // without.
        KTB_Out(board, kStatusControl,
                static_cast<uint8_t>(board->clockSource ? control | kClockSource | kADRunning
                                                        : (control | kADRunning) & ~kClockSource));
        enables = kADEnable;
        command = kStartCounter0;
    } else if (board->opKind == kOpKindDA || userSource(board) == 0) {
        enables = kDAEnable;
        command = kStartCounter1;
    } else {
        enables = userSource(board) == 1 ? kSource1Enable : kSource2Enable;
    }
    // Only the enable nibble is carried over; the request flags in bits 4-7 are masked out so that
    // they are not written back.
    KTB_Out(board, kInterrupts, static_cast<uint8_t>((KTB_In(board, kInterrupts) & kEnableMask) | enables));
    if (command) {
        // The counter command shares its offset with the calibration key, so page 0 must be
        // selected first. The counter starts last, when the interrupt is already enabled.
        KTB48_SetPage(board, 0);
        KTB_Out(board, kCounterCommand, command);
    }
    return VRX_ERR_NONE;
}

uint8_t KTB48_IntStop(VRXBOARD *board) {
    KTB_In(board, kStatusControl);
    // This must come before KTB48_ResetFIFO, which restores the enables it finds: finding 0, it
    // leaves all of them off. Conversions are stopped before the reset too, so that no new samples
    // enter the emptied FIFO.
    KTB_Out(board, kInterrupts, 0);
    setBits(board, kStatusControl, kADRunning, false);
    KTB48_ResetFIFO(board);
    return VRX_ERR_NONE;
}

// Hook that looks for lost samples. On overflow it empties the FIFO and reports the error, but it
// does not stop the operation itself.
uint8_t KTB48_CheckFIFO(VRXBOARD *board) {
    if (!(KTB_In(board, kFifoControl) & kFifoOverflow)) return VRX_ERR_NONE;
    KTB48_ResetFIFO(board);
    return vrxSetLastError(VRX_ERR_OVERFLOW, "FIFO OVERFLOW");
}

// The checks are in two tables because the FIFO depth has to be accepted between them: the first
// pass runs with a depth limit of 0, the second with the depth the caller asked for.
constexpr KTBINTCHECK kADChecksBeforeDepth[] = {
    {KTBIntRule::Buffer, "INVALID SAMPLE BUFFER POINTER"},
    {KTBIntRule::NotRunning, kMsgAltIntOp},
    {KTBIntRule::Conversions, "INVALID NUMBER OF CONVERSIONS SPECIFIED"},
    {KTBIntRule::Rate, "INVALID CONVERSION RATE SPECIFIED"},
    {KTBIntRule::ChannelOrder, "INVALID CHANNEL SPECIFIED"},
    {KTBIntRule::ThresholdAboveConversions, "INVALID DUMP THRESHOLD SPECIFIED"},
};

constexpr KTBINTCHECK kADChecksAfterDepth[] = {
    {KTBIntRule::ConversionsFifoMultiple, "NUMBER OF CONVERSIONS NOT A MULTIPLE OF FIFO DEPTH"},
    {KTBIntRule::ConversionsScanMultiple, "NUM CONVERSIONS NOT A MULTIPLE OF NUMBER OF CHANNELS IN SCAN RANGE"},
    {KTBIntRule::ThresholdFifoMultiple, "DUMP THRESHOLD MUST BE A MULTIPLE OF FIFO DEPTH"},
    {KTBIntRule::ConversionsThresholdMultiple, "NUM CONVERSIONS NOT A MULTIPLE OF DUMP THRESHOLD"},
    {KTBIntRule::ThresholdChannelMultiple, "DUMP THRESHOLD MUST BE A MULTIPLE OF THE NUMBER OF CHANNELS"},
};

uint8_t KTB48_CheckADInt(const VRXBOARD *board, const VRXINTOPPARAMS *block, bool scan) {
    KTBINTLIMITS limits{kMinRateHz, kMaxADRateHz, kChannels, 0};
    if (uint8_t error = KTB16AT_CheckIntParams(board, block, scan, kADChecksBeforeDepth, limits)) return error;
    const uint16_t depth = block->fifo_depth;
    // The depth is checked only when the FIFO is requested. KTB48_ADFIFOISR depends on this, as
    // fifoBlock is set for these two depths alone.
    if (block->fifo && depth != kSmallFifo && depth != kLargeFifo)
        return vrxParamError("FIFO DEPTH HAS TO BE EITHER 256 or 1024");
    limits.fifoDepth = depth;
    if (uint8_t error = KTB16AT_CheckIntParams(board, block, scan, kADChecksAfterDepth, limits)) return error;
    if (KTB_In(board, kInterrupts) & kSource2Enable) return vrxSetLastError(VRX_ERR_ALT_INT_OP, kMsgAltIntOp);
    return VRX_ERR_NONE;
}

uint8_t KTB48_ADInt(VRXBOARD *board, VRXINTOPPARAMS *block, bool scan) {
    if (uint8_t error = KTB48_CheckADInt(board, block, scan)) return error;
    // The parameters have passed by now, so a rejected request never disturbs the converter.
    // Conversions stop before the channel range and FIFO mode change beneath them.
    setBits(board, kStatusControl, kADRunning, false);
    setBits(board, kInterrupts, kADEnable, false);
    KTB_Out(board, kInterrupts, kADEnable);
    if (uint8_t error = KTB48_ADSetChannel(board, block->low_channel, block->high_channel)) return error;
    KTB_Out(board, kStart, kResetFifo);
    // A write of the whole register: it drops the old scan, FIFO and depth bits and selects page
    // 0. The depth bit is added further down with setBits, which keeps the enables written here.
    KTB_Out(board, kFifoControl, static_cast<uint8_t>((block->fifo ? kFifoEnable : 0) | (scan ? kScanEnable : 0)));

    KTB16AT_RecordOperation(board, block, kOpKindAD, scan);
    board->statusWord = 0;
    board->overflowCount = 0;
    // Either option counts as an external trigger, and KTB48_PaceAndTrigger reads this flag, so it
    // has to be set before the operation is started.
    board->externalTrigger = block->external_trigger || block->trigger_option;
    if (block->fifo_depth == kSmallFifo) {
        setBits(board, kFifoControl, kFifoDepth256, true);
        board->fifoBlock = kSmallFifo;
    } else if (block->fifo_depth == kLargeFifo) {
        setBits(board, kFifoControl, kFifoDepth256, false);
        board->fifoBlock = kLargeFifo;
    }
    board->statusRegister = kInterrupts;
    board->statusMask = kSource2Enable;
    // FIFO mode takes priority over scan: a scan through the FIFO is read in blocks of fifoBlock
    // words, not one scan at a time.
    board->serviceRoutine = block->fifo ? KTB48_ADFIFOISR : scan ? KTB48_ADScanISR : KTB48_ADSampleISR;
    // Byte address of the field in the caller's block that is to receive the achieved rate; the
    // D/A and user operations pass nullptr instead.
    auto *achieved = reinterpret_cast<char *>(block) + offsetof(VRXINTOPPARAMS, achieved_rate_hz);
    return KTB16AT_StartOperation(board, block->rate_hz, KTB48_PaceAndTrigger, achieved);
}

constexpr KTBINTLIMITS kDAIntLimits{kMinRateHz, kMaxDARateHz, kDAChannels, 0};

uint8_t KTB48_DAConvertScanInt(VRXBOARD *board, VRXINTOPPARAMS *block) {
    if (uint8_t error = KTB16AT_CheckIntParams(board, block, true, kKTBDAIntChecks, kDAIntLimits)) return error;
    if (KTB_In(board, kInterrupts) & kADRequest) return vrxSetLastError(VRX_ERR_ALT_INT_OP, kMsgAltIntOp);
    setBits(board, kInterrupts, kDAEnable, false);
    KTB_Out(board, kInterrupts, kDAEnable);
    if (block->external_trigger || block->trigger_option) {
        KTB48_SetPage(board, 0);
        KTB_Out(board, kCounterCommand, kTriggerCounter1);
    }
    KTB16AT_RecordOperation(board, block, kOpKindDA, true);
    board->statusWord = 0;
    board->statusRegister = kInterrupts;
    board->statusMask = kDAEnable;
    board->serviceRoutine = KTB48_DAScanISR;
    return KTB16AT_StartOperation(board, block->rate_hz, KTB48_CounterSetRate, nullptr);
}

uint8_t KTB48_UserInt(VRXBOARD *board, VRXUSERINTPARAMS *block) {
    if (board->inProgress.load()) return vrxSetLastError(VRX_ERR_ALT_INT_OP, kMsgAltIntOp);
    const float rate = block->rate_hz;
    if (rate > kMaxDARateHz) return vrxParamError("INVALID HERTZ SPECIFIED");
    if (!board->userFunction.load()) return vrxParamError("INVALID USER FUNCTION SPECIFIED");
    // A source of 3 or more is ignored and the earlier choice stays in force. KTB48_IntStart reads
    // this option to pick the interrupt, so it must be stored before the start.
    if (block->source < kSourceCount) board->config.options[0] = block->source;
    board->userMode.store(VRX_USER_MODE_DEDICATED);
    board->opKind = kOpKindUser;
    board->serviceRoutine = nullptr;  // the user function is all that runs
    // This path does not call KTB16AT_RecordOperation, so it clears the progress counts itself.
    board->transfers.store(0);
    board->previousCount.store(0);
    board->total.store(0);
    // A rate of zero passes no rate setter, which suits user sources that are not paced by a
    // counter.
    return KTB16AT_StartOperation(board, rate, rate != 0 ? KTB48_CounterSetRate : nullptr, nullptr);
}

// --- Digital I/O, relays, opto inputs ---------------------------------------------------------

uint8_t KTB48_DIOOutputBit(VRXBOARD *board, const VRXPORTBLOCK *block) {
    const uint8_t value = KTB_In(board, kDIO);
    // A bit number above 7 gives an empty mask, so the port is rewritten unchanged and no error is
    // returned. Bit 3 gives 0x08, which turns 0x41 into 0x49 when set.
    const auto mask = static_cast<uint8_t>(block->bit < kByteBits ? 1u << block->bit : 0u);
    KTB_Out(board, kDIO, static_cast<uint8_t>(block->value ? value | mask : value & ~mask));
    return VRX_ERR_NONE;
}

uint8_t KTB48_DIOInputBit(VRXBOARD *board, VRXPORTBLOCK *block) {
    block->value = block->bit < kByteBits ? KTB_In(board, kDIO) >> block->bit & 1 : 0;
    return VRX_ERR_NONE;
}

// The board has relays 0 to 7, one bit each of the relay register.
uint8_t KTB48_SetRelay(VRXBOARD *board, const VRXRELAYBLOCK *block) {
    if (block->relay >= kRelayCount) return vrxParamError("INVALID RELAY PORT");
    // The check above keeps the shift within the byte. The other relays keep their state: setting
    // relay 2 with the register at 0x81 writes 0x85.
    const auto mask = static_cast<uint8_t>(1u << block->relay);
    const uint8_t relays = KTB_In(board, kRelays);
    KTB_Out(board, kRelays, static_cast<uint8_t>((relays & ~mask) | (block->value ? mask : 0)));
    return VRX_ERR_NONE;
}

uint8_t KTB48_GetRelay(VRXBOARD *board, VRXRELAYBLOCK *block) {
    if (block->relay >= kRelayCount) return vrxParamError("INVALID RELAY PORT");
    block->value = KTB_In(board, kRelays) >> block->relay & 1;
    return VRX_ERR_NONE;
}

uint8_t KTB48_OptoInputBit(VRXBOARD *board, VRXPORTBLOCK *block) {
    // Only four inputs exist in this register, so bits 4-7 always read as 0 here, as do bit
    // numbers above 7.
    const uint8_t inputs = KTB_In(board, kOptoInputs) & kOptoInputMask;
    block->value = block->bit < kByteBits ? inputs >> block->bit & 1 : 0;
    return VRX_ERR_NONE;
}

// Fills 16 bytes, one per bit: the edge register in state[0] to state[7], the input register in
// state[8] to state[15]. The caller's buffer must hold them all.
uint8_t KTB48_OptoGetState(VRXBOARD *board, uint8_t *state) {
    const uint8_t edges = KTB_In(board, kOptoEdges);
    const uint8_t inputs = KTB_In(board, kOptoInputs);
    for (uint8_t i = 0; i < kOptoStateBits; ++i) {
        state[i] = edges >> i & 1;
        state[kOptoStateBits + i] = inputs >> i & 1;
    }
    return VRX_ERR_NONE;
}

// Uses only the first eight bytes, so an array filled by KTB48_OptoGetState can be edited and
// passed back. Any nonzero byte counts as set: entries 0 and 5 give 0x21.
uint8_t KTB48_OptoSetState(VRXBOARD *board, const uint8_t *state) {
    uint8_t edges = 0;
    for (uint8_t i = 0; i < kOptoStateBits; ++i)
        if (state[i]) edges |= static_cast<uint8_t>(1u << i);
    KTB_Out(board, kOptoEdges, edges);
    return VRX_ERR_NONE;
}

// --- Initialisation ---------------------------------------------------------------------

bool KTB48_AcceptsIrq(uint8_t irq) {
    // Leaves 3 to 7, 9 to 12, 14 and 15.
    return irq >= kMinIrq && irq <= kMaxIrq && irq != kCascadeIrq && irq != kCoprocessorIrq;
}

uint8_t KTB48_InitBoard(VRXBOARDCONFIG *config) {
    if (config->base_address < kMinBase || config->base_address > kMaxBase)
        return vrxParamError("INVALID BASE ADDRESS SPECIFIED (VALID 0x1C0-0x7FC)");
    if (!KTB48_AcceptsIrq(config->irq)) return vrxParamError(kMsgInvalidIrq);
    VRXBOARD *board;
    if (uint8_t error = vrxReserveBoardFor(config, &board)) return error;
    if (uint8_t error = vrxSetUpBoardRecord(board, config)) return error;
    board->config.base_clock_hz = kKTBBoardClockHz;
    board->ackRegister = kInterrupts;
    board->start = KTB48_IntStart;
    board->stop = KTB48_IntStop;
    board->fifoCheck = KTB48_CheckFIFO;
    board->setChannel = KTB48_ADSetChannel;
    KTB48_ResetFIFO(board);
    // Set after the FIFO reset, which can itself store channels in the cache. The probe below
    // writes the channel register directly, so the cache must not claim to know its contents.
    board->cachedLow = board->cachedHigh = kNoCachedChannel;

    // Presence test: this register reads back what was written, so a mismatch means no working
    // board at this address, and the reserved record is freed. The pattern would select channels 5
    // to 10, so zero is written afterwards.
    KTB_Out(board, kADChannels, kProbePattern);
    if (KTB_In(board, kADChannels) != kProbePattern) return KTB_FreeWithError(board, VRX_ERR_HARDWARE, kMsgHardwareFailure);
    KTB_Out(board, kADChannels, 0);

    board->initialised = 1;
    // The revision can be read only on page 1; on page 0 the same offset is the counter command.
    KTB48_SetPage(board, 1);
    board->config.fpga_revision = KTB_In(board, kCalKey);
    KTB48_SetPage(board, 0);
    return VRX_ERR_NONE;
}

constexpr KTBCALIBRATION kCalibration{KTB48_ADAutoCal, KTB48_ADCalVerify, KTB48_DAAutoCal,  KTB48_DACalVerify,
                                      KTB48_SetCalMux, KTB48_GetEEPROM,   KTB48_SetEEPROM,  KTB48_SetTrimDac,
                                      kKTB48References};

uint8_t KTB48_BoardOp(VRXBOARD *board, uint16_t op, void *block) {
    // Two views of the same pointer, made before the operation is known; each is valid only in the
    // cases whose block really has that type.
    auto *port = static_cast<VRXPORTBLOCK *>(block);
    auto *relay = static_cast<VRXRELAYBLOCK *>(block);
    switch (op) {
    case VRX_OP_AD_SET_SETTINGS:
        return KTB48_ADSetSettings(board, static_cast<const VRXADSETTINGS *>(block));
    case VRX_OP_AD_SAMPLE:
        return KTB48_ADSample(board, static_cast<int16_t *>(block));
    case VRX_OP_AD_SCAN:
        return KTB48_ADScan(board, static_cast<const VRXADSCANPARAMS *>(block));
    case VRX_OP_AD_SAMPLE_INT:
    case VRX_OP_AD_SCAN_INT:
        return KTB48_ADInt(board, static_cast<VRXINTOPPARAMS *>(block), op == VRX_OP_AD_SCAN_INT);
    case VRX_OP_DA_CONVERT: {
        const auto *convert = static_cast<const VRXDACONVERTBLOCK *>(block);
        return KTB48_DAConvert(board, convert->channel, convert->code);
    }
    case VRX_OP_DA_CONVERT_SCAN:
        return KTB48_DAConvertScan(board, static_cast<const VRXDASCAN *>(block));
    case VRX_OP_DA_CONVERT_SCAN_INT:
        return KTB48_DAConvertScanInt(board, static_cast<VRXINTOPPARAMS *>(block));
    case VRX_OP_DIO_SET_CONFIG:
        KTB48_SetPage(board, 0);
        KTB_Out(board, kDIOConfig, *static_cast<const uint8_t *>(block));
        return VRX_ERR_NONE;
    case VRX_OP_DIO_INPUT_BYTE:
        port->value = KTB_In(board, kDIO);
        return VRX_ERR_NONE;
    case VRX_OP_DIO_OUTPUT_BYTE:
        KTB_Out(board, kDIO, port->value);
        return VRX_ERR_NONE;
    case VRX_OP_DIO_INPUT_BIT:
        return KTB48_DIOInputBit(board, port);
    case VRX_OP_DIO_OUTPUT_BIT:
        return KTB48_DIOOutputBit(board, port);
    case VRX_OP_SET_RELAY:
        return KTB48_SetRelay(board, relay);
    case VRX_OP_GET_RELAY:
        return KTB48_GetRelay(board, relay);
    case VRX_OP_COUNTER_SET_RATE:
        return KTB48_CounterSetRate(board, *static_cast<const float *>(block));
    case VRX_OP_COUNTER_DIRECT_SET:
        return KTB48_CounterDirectSet(board, static_cast<const VRXCOUNTERPARAMS *>(block), kPacer);
    case VRX_OP_COUNTER_READ:
        return KTB48_CounterRead(board, static_cast<VRXCOUNTERPARAMS *>(block), kPacer);
    case VRX_OP_USER_INT:
        return KTB48_UserInt(board, static_cast<VRXUSERINTPARAMS *>(block));
    case VRX_OP_OPTO_INPUT_BYTE:
        port->value = KTB_In(board, kOptoInputs) & kOptoInputMask;
        return VRX_ERR_NONE;
    case VRX_OP_OPTO_INPUT_BIT:
        return KTB48_OptoInputBit(board, port);
    // The polarity bits are in the upper nibble and are returned in bits 0-3: a register value of
    // 0xB0 yields 0x0B.
    case VRX_OP_GET_OPTO_POLARITY:
        *static_cast<uint8_t *>(block) = KTB_In(board, kOptoPolarity) >> kOptoPolarityShift & kOptoInputMask;
        return VRX_ERR_NONE;
    case VRX_OP_OPTO_GET_STATE:
        return KTB48_OptoGetState(board, static_cast<uint8_t *>(block));
    case VRX_OP_OPTO_SET_STATE:
        return KTB48_OptoSetState(board, static_cast<const uint8_t *>(block));
    // Refused here, so the request never reaches the shared handlers below.
    case VRX_OP_AD_SET_SCAN:
        return vrxSetLastError(VRX_ERR_SW_UNSUPPORTED, kMsgNotSupportedBySoftware);
    default:
        break;
    }
    uint8_t error = VRX_ERR_NONE;
    // Each handler returns true when the operation was its own and leaves the outcome in error,
    // which may well be VRX_ERR_NONE. Only an operation that both decline is reported as
    // unsupported.
    if (KTB16AT_CalibrationOp(board, op, block, kCalibration, &error)) return error;
    if (KTB_SharedOp(board, op, block, &error)) return error;
    return vrxSetLastError(VRX_ERR_SW_UNSUPPORTED, kMsgNotSupportedBySoftware);
}

}  // namespace

uint8_t KTB48_Dispatch(uint16_t handle, uint16_t op, void *block) {
    // Initialisation has to come before the lookup, because no board record exists yet; its block
    // is the configuration and the handle is not used.
    if (op == VRX_OP_INIT_BOARD) return KTB48_InitBoard(static_cast<VRXBOARDCONFIG *>(block));
    if (op == VRX_OP_FREE_BOARD) return KTB48_FreeBoard(handle);
    uint8_t error = VRX_ERR_NONE;
    VRXBOARD *board = KTB16AT_BoardForOp(handle, op, &error);
    if (!board) return error;
    return KTB48_BoardOp(board, op, block);
}
