/*
 * Drives the KTB16AT board for polled and interrupt-driven A/D and D/A work, counters, calibration
 * storage and user interrupts, and lends several routines to the KTB16 module. KTB16AT_Dispatch
 * routes an operation through its own switch, then the calibration handler, then the shared one.
 * Offset 10 ties the parts together: it holds page, FIFO, scan and trigger bits but cannot be read
 * back in full, so savedControl keeps the byte a running operation needs. Offsets 12 to 15 reach
 * the counters on page 0 and the calibration parts on page 1, so a page is selected before they
 * are used. Interrupt operations are checked, programmed, recorded and started, and the service
 * routines then move the data.
 */
#include "ktb16at.h"

#include <algorithm>
#include <cmath>

#include "boards/ktb/ktb16.h"
#include "boards/modules.h"
#include "core/blocks.h"
#include "core/errors.h"
#include "core/hardware.h"
#include "core/handlers.h"
#include "core/interrupts.h"
#include "kernel/plugin.h"

namespace {

// --- Registers (offsets from the base address) ---------------------------------
constexpr uint8_t kADData = 0;       // R: A/D word; W: any byte starts a conversion or a scan
constexpr uint8_t kDALow = 1;        // W: D/A code bits 0-7
constexpr uint8_t kADChannels = 2;   // W: low channel bits 0-3, high channel bits 4-7
constexpr uint8_t kHighChannelShift = 4;
constexpr uint8_t kDAHigh = 4;       // W: channel n's code bits 8-11 at kDAHigh + n; R: updates all outputs
constexpr uint8_t kDAHighShift = 8;
constexpr uint8_t kStatus = 8;       // R: status; W: clears the interrupt request
constexpr uint8_t kIntControl = 9;   // interrupt control
constexpr uint8_t kFifoControl = 10; // W: FIFO and mode control; R: settling and overflow
constexpr uint8_t kAnalog = 11;      // W: analog configuration; R: see kAnalogReadMirror
constexpr uint8_t kCounter0 = 12;    // page 0: 8254 counters 0 to 2 at 12 to 14
constexpr uint8_t kCounterControl = 15;
constexpr uint8_t kCalData = 12;     // page 1: EEPROM data / trim-DAC value
constexpr uint8_t kCalAddress = 13;  // page 1: EEPROM address / trim-DAC number
constexpr uint8_t kCalCommand = 14;  // page 1: command and status
constexpr uint8_t kCalKey = 15;      // page 1: W access key, R FPGA revision

// Status (offset 8)
constexpr uint8_t kStatusADBusyBit = 7;
constexpr uint8_t kStatus16Channels = 0x20;  // jumpered for 16 single-ended inputs
constexpr uint8_t kClearInterrupt = 0xFF;
constexpr uint8_t kStartConversion = 0xFF;

// FIFO and mode control (offset 10)
constexpr uint8_t kFifoReset = 0x80;
constexpr uint8_t kPage1 = 0x40;
constexpr uint8_t kScanEnable = 0x10;
constexpr uint8_t kSettlingBit = 7;  // read: the input is still settling
constexpr uint8_t kProbeValue = 0x1F;
constexpr uint8_t kAbsentRegister = 0xFF;  // what an older KTB16 answers at offset 10
// Offset 10 has to be put together from two readings. Bits 3-7 come from offset 10, while bits 0-2
// come from bits 5-7 of offset 11, because offset 10 reports status such as the overflow in its
// low bits. Low bits of 5 appear at offset 11 as 0xA0.
constexpr uint8_t kFifoControlKeptBits = 0xF8;
constexpr uint8_t kFifoControlLowBits = 0x07;

// Analog configuration (offset 11)
constexpr uint8_t kScanInterval = 0x10;
constexpr uint8_t kAnalogReadMirrorShift = 5;  // reads bits 0-2 of offset 10 back in bits 5-7
constexpr uint8_t kAnalogMirrorMask = 0xE0;
constexpr uint8_t kKTB16TriggerMirror = 0x60;  // a KTB16 keeps two trigger options there
constexpr uint8_t kPresencePattern = 0x0A;
constexpr uint8_t kAnalogLowNibble = 0x0F;
constexpr uint8_t kAnalogWritableBits = 0x1F;

constexpr KTBCOUNTERPORTS kCounterPorts{kCounter0, kCounterControl, 10};
constexpr KTBCALPORTS kCalPorts{kCalData, kCalAddress, kCalCommand, kCalKey, 1, 10};

// --- Limits ----------------------------------------------------------------------
constexpr uint16_t kMinBase = 0x220;
constexpr uint16_t kMaxBase = 0x400;
constexpr uint8_t kMinIrq = 2;  // the first test admits the KTB16's levels too
constexpr uint8_t kMaxIrq = 7;
constexpr uint8_t kMinOwnIrq = 3;
constexpr uint8_t kMaxOwnIrq = 15;
constexpr uint8_t kCascadeIrq = 8;  // the real-time clock
constexpr uint8_t kCoprocessorIrq = 13;
constexpr uint8_t kChannels16 = 16;
constexpr uint8_t kChannels8 = 8;
constexpr uint8_t kDAChannels = 4;
constexpr uint32_t kDACodeLimit = 4096;
constexpr double kCounter0ClockHz = kKTBCounter0ClockHz;
constexpr float kMinClockRateHz = kKTBCounter0MinRateHz;
constexpr uint32_t kProbeSettleMs = 10;
constexpr uint32_t kCalMuxSettleMs = 10;  // the references need this long to reach the converter

constexpr const char *kMsgInvalidChannel = "INVALID CHANNEL SPECIFIED";

// Selects page 1 with every other control bit cleared, as the EEPROM, trim-DAC
// and multiplexer accesses expect; page 1 stays selected afterwards.
void selectCalibrationPage(const VRXBOARD *board) { KTB_Out(board, kFifoControl, kPage1); }

uint8_t waitSettled(const VRXBOARD *board) {
    return vrxWaitForBit(KTB_Port(board, kFifoControl), kSettlingBit, 0, kHardwareWaitMs);
}

// Tells KTB16AT_SampleWord and KTB16AT_ScanWords where this board keeps its converter registers.
// The data offset appears twice because writing it starts a conversion and reading it returns the
// word.
constexpr KTBWORDADC kWordADC{kADData, kFifoControl, kScanEnable, kADData, kStartConversion, kStatus, kStatusADBusyBit};

// Declared ahead because KTB16AT_AdoptBoard stores their addresses, while the definitions stand
// with the interrupt code further down.
uint8_t KTB16AT_IntStart(VRXBOARD *board);
uint8_t KTB16AT_IntStop(VRXBOARD *board);
uint8_t KTB16AT_CheckFIFO(VRXBOARD *board);

}  // namespace

void KTB16AT_SetPage(const VRXBOARD *board, int page) {
    // Offset 10 reads back neither the FIFO nor the scan enable, and its bit 7
    // reads the settling, which written is a FIFO reset: while an operation
    // runs, the control byte it was started with is what the register holds.
    const auto v = board->inProgress.load()
                       ? board->savedControl
                       : static_cast<uint8_t>((KTB_In(board, kFifoControl) & kFifoControlKeptBits) |
                                              ((KTB_In(board, kAnalog) >> kAnalogReadMirrorShift) & kFifoControlLowBits));
    // Only bit 6 changes: a control byte of 0x34 becomes 0x74 for page 1 and 0x34 again for page
    // 0, so FIFO, scan and trigger bits survive the switch.
    KTB_Out(board, kFifoControl, page ? v | kPage1 : v & ~kPage1);
}

namespace {

// Levels 8 and 13 are taken by the PC itself. Thus 3, 7, 9 and 15 pass, while 2, 8, 13 and 16
// fail.
bool KTB16AT_AcceptsIrq(uint8_t irq) {
    return irq >= kMinOwnIrq && irq <= kMaxOwnIrq && irq != kCascadeIrq && irq != kCoprocessorIrq;
}

// inProgress must be cleared before KTB16AT_ResetFIFO runs, as that routine programs the recorded
// channels again when an operation is marked as running. statusMask is not set here, because each
// interrupt operation chooses the bit that suits it.
uint8_t KTB16AT_AdoptBoard(VRXBOARD *board) {
    board->config.type = VRX_KTB16AT;
    board->config.base_clock_hz = kKTBBoardClockHz;
    board->inProgress.store(0);
    board->ackRegister = kStatus;
    board->start = KTB16AT_IntStart;
    board->stop = KTB16AT_IntStop;
    board->fifoCheck = KTB16AT_CheckFIFO;
    board->setChannel = KTB16AT_ADSetChannel;
    board->statusRegister = kIntControl;
    KTB16AT_SelectModeTable(board);
    KTB16AT_ResetFIFO(board);
    return VRX_ERR_NONE;
}

}  // namespace

// The KTB16 module's initialisation passes this same description on when its own probe finds a
// register at offset 10, so either module can end up adopting a KTB16AT.
const KTBSIBLING kKTB16ATBoard{kMinBase, kMaxBase, KTB16AT_AcceptsIrq, KTB16AT_AdoptBoard};

// --- Initialisation ---------------------------------------------------------------

namespace {

uint8_t KTB16AT_InitBoard(VRXBOARDCONFIG *config) {
    VRXBOARD *board;
    if (uint8_t error = vrxReserveBoardFor(config, &board)) return error;
    if (config->irq < kMinIrq || config->irq > kMaxIrq) return vrxParamError(kMsgInvalidIrq);
    if (uint8_t error = vrxSetUpBoardRecord(board, config)) return error;

    uint8_t r11 = KTB_In(board, kAnalog);
    if (config->base_address < kMinBase || config->base_address > kMaxBase)
        return KTB_FreeWithError(board, VRX_ERR_PARAM, kMsgInvalidBase);

    // Offset 10 is read before the probe destroys it, as offset 11 was above. A KTB16AT then gets
    // its control byte back from both: 0x60 at offset 11 and 0x08 at offset 10 give 0x03 | 0x08 =
    // 0x0B. A KTB16 has only two trigger options to restore, taken from bits 5-6 of offset 11.
    const uint8_t r10 = KTB_In(board, kFifoControl);
    KTB_Out(board, kFifoControl, kProbeValue);
    vrxDelay(kProbeSettleMs);
    const bool older = KTB_In(board, kFifoControl) == kAbsentRegister;
    if (older) {
        KTB_Out(board, kFifoControl, static_cast<uint8_t>((r11 & kKTB16TriggerMirror) >> kAnalogReadMirrorShift));
    } else {
        KTB_Out(board, kFifoControl,
            static_cast<uint8_t>(((r11 & kAnalogMirrorMask) >> kAnalogReadMirrorShift) | (r10 & kFifoControlKeptBits)));
        r11 = static_cast<uint8_t>((r11 & kAnalogMirrorMask) >> kAnalogReadMirrorShift);
    }
    if (uint8_t error = KTB_HandOver(board, older ? kKTB16Board : kKTB16ATBoard)) return error;

    // The pattern mixes set and clear bits, so an address that reads as all ones or all zeros
    // fails. A failure from here on has to release the board record, which KTB_FreeWithError does
    // while returning the error.
    KTB_Out(board, kAnalog, kPresencePattern);
    if ((KTB_In(board, kAnalog) & kAnalogLowNibble) != kPresencePattern)
        return KTB_FreeWithError(board, VRX_ERR_HARDWARE, kMsgHardwareFailure);
    KTB_Out(board, kAnalog, r11 & kAnalogWritableBits);
    board->cachedLow = board->cachedHigh = kNoCachedChannel;
    board->dioShadow[0] = 0;
    board->initialised = 1;
    return VRX_ERR_NONE;
}

}  // namespace

// --- A/D ----------------------------------------------------------------------------

uint8_t KTB16AT_CheckChannels(const VRXBOARD *board, uint8_t low, uint8_t high) {
    // The limit comes from the board's input jumper on each call: 16 single-ended channels, or
    // otherwise 8, where channel 7 passes and channel 8 fails. Only the two limits are tested; the
    // order of low and high is up to the caller.
    const uint8_t limit = KTB_In(board, kStatus) & kStatus16Channels ? kChannels16 : kChannels8;
    return low < limit && high < limit ? VRX_ERR_NONE : vrxParamError(kMsgInvalidChannel);
}

// After a channel change the input needs time to settle, so a successful return means that a
// conversion may start at once. The cached pair is updated only after that wait has succeeded.
uint8_t KTB16AT_ADSetChannel(VRXBOARD *board, uint8_t low, uint8_t high) {
    if (uint8_t error = KTB16AT_CheckChannels(board, low, high)) return error;
    KTB_Out(board, kADChannels, static_cast<uint8_t>(high << kHighChannelShift | low));
    if (uint8_t error = waitSettled(board)) return error;
    board->cachedLow = low;
    board->cachedHigh = high;
    return VRX_ERR_NONE;
}

// Range and polarity are codes of 0 or 1 and the gain must fit its mask. Both modules run this
// check before KTB16AT_Mode combines the three into a mode number, so that no stray bits reach
// offset 11.
uint8_t KTB16AT_CheckSettingCodes(const VRXADSETTINGS *s) {
    if (s->range > 1) return vrxParamError("INVALID RANGE SPECIFIED");
    if (s->polarity > 1) return vrxParamError("INVALID POLARITY SPECIFIED");
    if (s->gain > kKTB16ATGainMask) return vrxParamError("INVALID GAIN SPECIFIED");
    return VRX_ERR_NONE;
}

uint8_t KTB16AT_ADSetSettings(VRXBOARD *board, const VRXADSETTINGS *s) {
    if (uint8_t error = KTB16AT_CheckSettingCodes(s)) return error;
    const uint8_t mode = KTB16AT_Mode(s->gain, s->polarity, s->range);
    // The modes the mode table marks invalid are those the converter cannot run.
    if (!KTB16AT_ModeEntry(board, mode).valid)
        return vrxParamError("INVALID INPUT RANGE AND RESOLUTION");
    // The mode goes out before the channel, so the settling wait in KTB16AT_ADSetChannel covers
    // both changes.
    KTB_Out(board, kAnalog, s->scan_interval == 1 ? mode | kScanInterval : mode);
    if (uint8_t error = KTB16AT_ADSetChannel(board, s->channel, s->channel)) return error;
    if (uint8_t error = waitSettled(board)) return error;
    // Interrupts are disabled before the FIFO is emptied. The zero also clears page, scan and
    // trigger bits, which leaves the board ready for polled conversions with no words from the
    // previous settings.
    KTB_Out(board, kIntControl, 0);
    KTB_Out(board, kFifoControl, 0);
    KTB_Out(board, kFifoControl, kFifoReset);
    // Only a load_calibration of exactly 1 reloads the trim DACs, using the values for this mode;
    // any other value leaves them alone.
    return s->load_calibration == 1 ? KTB16AT_LoadTrimDacs(board, mode) : VRX_ERR_NONE;
}

uint8_t KTB16AT_ADSample(VRXBOARD *board, int16_t *sample) { return KTB16AT_SampleWord(board, kWordADC, sample); }

// The division is done on integers and truncates toward zero before the conversion to float: a sum
// of 7 over 2 samples gives 3.0, and -7 gives -3.0. The 64-bit sum cannot overflow, as an int
// count of 16-bit samples stays far below its limit.
uint8_t KTB16AT_ADSampleAvg(VRXBOARD *board, float *mean, int count) {
    int64_t sum = 0;
    if (uint8_t error = KTB_SumSamples(board, KTB16AT_ADSample, count, &sum)) return error;
    *mean = static_cast<float>(sum / count);  // a whole number of codes
    return VRX_ERR_NONE;
}

namespace {

uint8_t KTB16AT_ADScan(VRXBOARD *board, const VRXADSCANPARAMS *scan) {
    return KTB16AT_ScanWords(board, kWordADC, scan);
}

}  // namespace

// --- D/A ------------------------------------------------------------------------------

namespace {

// Offset 1 is shared by all channels, so the low byte and the high bits must be written as a pair
// before another channel's turn. Code 0xABC for channel 2 puts 0xBC at offset 1 and 0x0A at offset
// 6. The output itself waits for updateDAOutputs.
void writeDACode(const VRXBOARD *board, uint8_t channel, uint32_t code) {
    KTB_Out(board, kDALow, static_cast<uint8_t>(code));
    KTB_Out(board, static_cast<uint8_t>(kDAHigh + channel), static_cast<uint8_t>(code >> kDAHighShift));
}

// Reading offset 4 moves every written code to its output at once.
void updateDAOutputs(const VRXBOARD *board) { KTB_In(board, kDAHigh); }

}  // namespace

// Channel and code are both checked before anything is written; the codes are 12 bits wide, so
// 4095 is the highest. The caller supplies the message for a bad code, which lets each module keep
// its own wording.
uint8_t KTB16AT_WriteDAChannel(VRXBOARD *board, uint8_t channel, uint32_t code, const char *badCodeMessage) {
    if (channel >= kDAChannels) return vrxParamError(kMsgInvalidChannel);
    if (code >= kDACodeLimit) return vrxParamError(badCodeMessage);
    writeDACode(board, channel, code);
    updateDAOutputs(board);
    return VRX_ERR_NONE;
}

uint8_t KTB16AT_DAConvert(VRXBOARD *board, uint8_t channel, uint32_t code) {
    return KTB16AT_WriteDAChannel(board, channel, code, "INALID OUTPUT CODE SPECIFIED");
}

// A bad code does not stop the scan. With all four channels enabled and 5000 given for channel 1,
// channels 0, 2 and 3 are written and updated together, channel 1 is skipped, and the error is
// returned afterwards. An error from here therefore does not mean that the outputs are unchanged.
uint8_t KTB16AT_DAConvertScan(VRXBOARD *board, const VRXDASCAN *scan) {
    if (!scan->codes) return vrxParamError("INVALID OUTPUT CODE POINTER SPECIFIED");
    bool skipped = false;
    for (uint8_t channel = 0; channel < kDAChannels; ++channel) {
        if (!scan->enable[channel]) continue;
        if (scan->codes[channel] < kDACodeLimit)
            writeDACode(board, channel, scan->codes[channel]);
        else
            skipped = true;
    }
    updateDAOutputs(board);
    return skipped ? vrxParamError("INVALID DA CODE") : VRX_ERR_NONE;
}

// --- Counters ---------------------------------------------------------------------------

namespace {

// Page 0 must be selected first: on page 1 the same offsets reach the EEPROM and trim DACs, so a
// counter write would land there. The counter number is checked before the page is touched.
uint8_t KTB16AT_CounterDirectSet(VRXBOARD *board, const VRXCOUNTERPARAMS *block) {
    if (block->counter >= k8254Counters) return VRX_ERR_PARAM;  // the board never named this failure
    KTB16AT_SetPage(board, 0);
    KTB_WriteCounter(board, kCounterPorts, block);
    return VRX_ERR_NONE;
}

uint8_t KTB16AT_CounterRead(VRXBOARD *board, VRXCOUNTERPARAMS *block) {
    KTB16AT_SetPage(board, 0);
    KTB_CounterReadBack(board, kCounterPorts, block);
    return VRX_ERR_NONE;
}

}  // namespace

namespace {

uint8_t KTB16AT_CounterSetRate(VRXBOARD *board, float rate) {
    if (!(rate >= kMinClockRateHz)) return vrxParamError("INVALID CLOCK RATE SPECIFIED");
    // The divisor is truncated to a whole number, so counter 0 runs at the requested rate or
    // slightly above it: a ratio of 33.3 loads 33.
    const auto d0 = static_cast<uint16_t>(static_cast<uint32_t>(kCounter0ClockHz / rate));
    const VRXCOUNTERPARAMS counter0{k8254Counter0Mode2, 0, d0, {}};
    if (uint8_t error = KTB16AT_CounterDirectSet(board, &counter0)) return error;
    double cascadeHz = 0;
    // The choice of reported rate depends on opKind, so the operation must be recorded before its
    // rate is set. achievedRate is stored even when loading the pacer fails; the error is returned
    // after it.
    const uint8_t error = KTB16AT_LoadPacer(board, rate, KTB16AT_CounterDirectSet, &cascadeHz);
    // A/D conversions run from the cascade; D/A and user interrupts from counter 0.
    board->achievedRate = static_cast<float>(board->opKind == kOpKindAD ? cascadeHz : kCounter0ClockHz / d0);
    return error;
}

}  // namespace

// --- EEPROM, trim DACs, multiplexer --------------------------------------------------------

uint8_t KTB16AT_GetEEPROM(VRXBOARD *board, uint8_t address, uint8_t *data) {
    // The page is chosen by writing the whole control byte, so KTB16AT_Dispatch refuses this
    // operation while an interrupt operation runs.
    selectCalibrationPage(board);
    return KTB16AT_ReadEEPROMByte(board, kCalPorts, address, data);
}

uint8_t KTB16AT_SetEEPROM(VRXBOARD *board, uint8_t address, uint8_t data) {
    selectCalibrationPage(board);
    return KTB16AT_WriteEEPROMByte(board, kCalPorts, address, data);
}

uint8_t KTB16AT_SetTrimDac(VRXBOARD *board, uint8_t number, uint8_t value) {
    selectCalibrationPage(board);
    return KTB16AT_WriteTrimDac(board, kCalPorts, number, value);
}

// Any non-zero value switches the multiplexer on. The settling pause follows switching off as
// well, so the next conversion sees the newly selected source in either case.
uint8_t KTB16AT_SetCalMux(VRXBOARD *board, uint8_t on) {
    selectCalibrationPage(board);
    KTB16AT_WriteCalMux(board, kCalPorts, on != 0);
    vrxDelay(kCalMuxSettleMs);
    return VRX_ERR_NONE;
}

// Goes through KTB16AT_SetPage instead of selectCalibrationPage, so the control bits of a running
// operation are kept. It returns to page 0 because offset 15 is the counter control register
// there.
uint8_t KTB16AT_ReadFPGARevision(const VRXBOARD *board) {
    KTB16AT_SetPage(board, 1);
    const uint8_t revision = KTB_In(board, kCalKey);
    KTB16AT_SetPage(board, 0);
    return revision;
}

// --- Service routines (run by the kernel plug-in for each interrupt) ----------------------

namespace {

// These bits tell whether the A/D or the D/A side has an interrupt pending. A service routine that
// finds its bit clear moves nothing and returns 0.
constexpr uint8_t kStatusDAPending = 0x40;
constexpr uint8_t kStatusADPending = 0x10;

uint32_t remaining(const VRXKPINTPARAMS *p) { return p->conversions - p->transfers; }
uint32_t channelCount(const VRXKPINTPARAMS *p) { return p->highChannel - p->lowChannel + 1u; }

bool pending(const VRXKPINTPARAMS *p, uint8_t bit) { return vrxPortReadByte(p->base + kStatus) & bit; }

// Cuts the block to what the operation still expects, so the buffer is not overrun: with 10
// conversions requested, 8 transferred and a scan of 4 channels, 2 words are read. The returned
// count is what the service routine reports.
uint32_t readWords(const VRXKPINTPARAMS *p, uint32_t count) {
    count = std::min(count, remaining(p));
    vrxPortReadWords(p->base + kADData, p->bufferCurrent, count);
    return count;
}

uint32_t KTB16AT_ADSampleISR(VRXKPINTPARAMS *p) { return pending(p, kStatusADPending) ? readWords(p, 1) : 0; }

uint32_t KTB16AT_ADScanISR(VRXKPINTPARAMS *p) {
    return pending(p, kStatusADPending) ? readWords(p, channelCount(p)) : 0;
}

// Fetches a FIFO block per interrupt instead of a single scan. The multiple-of-depth rules for
// FIFO operations keep such blocks whole up to the last one.
uint32_t KTB16AT_ADFIFOISR(VRXKPINTPARAMS *p) {
    return pending(p, kStatusADPending) ? readWords(p, p->fifoBlock) : 0;
}

}  // namespace

// The buffer holds codes in channel order, the first for lowChannel. The closing read of offset 4
// moves the new codes to the outputs together, so the channels change in step. There is no pending
// test here because the KTB16 service routine calls this directly; KTB16AT_DAScanISR makes that
// test first.
uint32_t KTB16AT_WriteDAScanCodes(VRXKPINTPARAMS *p) {
    const uint32_t count = std::min(channelCount(p), remaining(p));
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t code = p->bufferCurrent[i];
        vrxPortWriteByte(p->base + kDALow, static_cast<uint8_t>(code));
        vrxPortWriteByte(p->base + kDAHigh + p->lowChannel + i, static_cast<uint8_t>(code >> kDAHighShift));
    }
    vrxPortReadByte(p->base + kDAHigh);
    return count;
}

namespace {

uint32_t KTB16AT_DAScanISR(VRXKPINTPARAMS *p) {
    return pending(p, kStatusDAPending) ? KTB16AT_WriteDAScanCodes(p) : 0;
}

}  // namespace

// --- Interrupt operations -----------------------------------------------------------------

namespace {

// Interrupt control (offset 9)
constexpr uint8_t kIntADEnable = 0x80;
constexpr uint8_t kIntPacer = 0x02;  // written with the A/D enable to run the pacer
constexpr uint8_t kIntDAEnable = 0x08;
constexpr uint8_t kIntClockSource = 0x01;

// FIFO and mode control (offset 10), beyond those above
constexpr uint8_t kFifoEnable = 0x20;
constexpr uint8_t kExternalTrigger = 0x04;
constexpr uint8_t kCounterSource = 0x02;  // D/A and user interrupts count from the 8254
constexpr uint8_t kSecondTrigger = 0x01;
// Bit 2 has two meanings at offset 10: the external trigger when written and the overflow when
// read. A plain read-modify-write would therefore turn an overflow into a trigger setting.
constexpr uint8_t kFifoOverflow = 0x04;

constexpr uint16_t kFifoDepth = 256;
constexpr float kMaxRateHz = 100'000.0f;

constexpr KTBINTLIMITS kIntLimits{kMinClockRateHz, kMaxRateHz, kDAChannels, kFifoDepth};

// The multiple rules make the data end on whole FIFO blocks, scans and dumps. A block that meets
// them: 1024 conversions, a dump threshold of 512, a FIFO of 256 and a scan of 4 channels. Raising
// the threshold to 768 breaks the rule on conversions, as 1024 is not a multiple of 768.
constexpr KTBINTCHECK kADIntChecks[] = {
    {KTBIntRule::Buffer, "INVALID SAMPLE BUFFER POINTER"},
    {KTBIntRule::NotRunning, kMsgAltIntOp},
    {KTBIntRule::Conversions, "INVALID NUMBER OF CONVERSIONS SPECIFIED"},
    {KTBIntRule::Rate, "INVALID CONVERSION RATE SPECIFIED"},
    {KTBIntRule::ChannelOrder, kMsgInvalidChannel},
    {KTBIntRule::FifoDepth, "INVALID FIFO DEPTH SPECIFIED"},
    {KTBIntRule::ThresholdAboveConversions, "INVALID DUMP THRESHOLD SPECIFIED"},
    {KTBIntRule::ConversionsFifoMultiple, "NUMBER OF CONVERSIONS NOT A MULTIPLE OF FIFO DEPTH"},
    {KTBIntRule::ConversionsScanMultiple, "NUM CONVERSIONS NOT A MULTIPLE OF NUMBER OF CHANNELS IN SCAN RANGE"},
    {KTBIntRule::ThresholdFifoMultiple, "DUMP THRESHOLD MUST BE A MULTIPLE OF FIFO DEPTH"},
    {KTBIntRule::ConversionsThresholdMultiple, "NUM CONVERSIONS NOT A MULTIPLE OF DUMP THRESHOLD"},
    {KTBIntRule::ThresholdChannelMultiple, "DUMP THRESHOLD MUST BE A MULTIPLE OF THE NUMBER OF CHANNELS"},
};

// Control bytes that must outlast a FIFO reset or a page switch are written through here, since
// KTB16AT_ResetFIFO and KTB16AT_SetPage take them from savedControl. A direct write to offset 10
// would be lost at the next reset.
void writeControl(VRXBOARD *board, uint8_t control) {
    board->savedControl = control;
    KTB_Out(board, kFifoControl, control);
}

// The FIFO is emptied and the old request cleared before the enables go on, so the first interrupt
// belongs to this operation. A/D ends with 0x82 at offset 9, D/A and user interrupts with 0x08; a
// set clockSource adds bit 0 to either.
uint8_t KTB16AT_IntStart(VRXBOARD *board) {
    KTB16AT_ResetFIFO(board);
    const uint8_t clock = board->clockSource ? kIntClockSource : 0;
    KTB_Out(board, kIntControl, clock);
    KTB_Out(board, kStatus, kClearInterrupt);
    KTB_Out(board, kIntControl, clock | (board->opKind == kOpKindAD ? kIntADEnable | kIntPacer : kIntDAEnable));
    return VRX_ERR_NONE;
}

// The enables must go off first: KTB16AT_ResetFIFO puts back the interrupt control it finds, so in
// the reverse order it would restore the enables in the middle of stopping.
uint8_t KTB16AT_IntStop(VRXBOARD *board) {
    KTB_Out(board, kIntControl, 0);
    KTB16AT_ResetFIFO(board);
    return VRX_ERR_NONE;
}

// An overflow means that words have been lost, so the FIFO is emptied and set up again before the
// error is returned. The bit is read before the reset.
uint8_t KTB16AT_CheckFIFO(VRXBOARD *board) {
    if (!(KTB_In(board, kFifoControl) & kFifoOverflow)) return VRX_ERR_NONE;
    KTB16AT_ResetFIFO(board);
    return vrxSetLastError(VRX_ERR_OVERFLOW, "FIFO OVERFLOW");
}

// Parameters and channels are checked before the first register write, so a refused block does not
// disturb the board. Interrupts are then disabled while channels and control change.
uint8_t KTB16AT_ADInt(VRXBOARD *board, VRXINTOPPARAMS *block, bool scan) {
    if (uint8_t error = KTB16AT_CheckIntParams(board, block, scan, kADIntChecks, kIntLimits)) return error;
    if (uint8_t error = KTB16AT_CheckChannels(board, block->low_channel, block->high_channel)) return error;
    KTB_Out(board, kIntControl, 0);
    if (uint8_t error = KTB16AT_ADSetChannel(board, block->low_channel, block->high_channel)) return error;
    // The reset bit is written directly and not through writeControl, because savedControl must
    // hold only the lasting settings.
    KTB_Out(board, kFifoControl, kFifoReset);
    writeControl(board, static_cast<uint8_t>((block->external_trigger ? kExternalTrigger : 0) |
                                             (block->trigger_option ? kSecondTrigger : 0) |
                                             (block->fifo ? kFifoEnable : 0) | (scan ? kScanEnable : 0)));
    KTB16AT_RecordOperation(board, block, kOpKindAD, scan);
    board->fifoBlock = kFifoDepth;
    board->statusMask = kIntPacer;
    // The FIFO takes precedence over the scan: a scan with FIFO keeps its scan bit at offset 10,
    // but its words are fetched in FIFO blocks and not one scan per interrupt.
    board->serviceRoutine = (block->fifo ? KTB16AT_ADFIFOISR
                                                     : scan      ? KTB16AT_ADScanISR
                                                                 : KTB16AT_ADSampleISR);
    return KTB16AT_StartOperation(board, block->rate_hz, KTB16AT_CounterSetRate, &block->achieved_rate_hz);
}

// The sequence follows KTB16AT_ADInt without the A/D channel setup. statusMask names the D/A
// enable, which is the bit KTB16AT_IntStart sets for anything other than A/D; the pacer bit stays
// clear here.
uint8_t KTB16AT_DAConvertScanInt(VRXBOARD *board, VRXINTOPPARAMS *block) {
    if (uint8_t error = KTB16AT_CheckIntParams(board, block, true, kKTBDAIntChecks, kIntLimits)) return error;
    KTB_Out(board, kIntControl, 0);
    KTB_Out(board, kFifoControl, kFifoReset);
    writeControl(board, static_cast<uint8_t>((block->external_trigger ? kExternalTrigger : 0) |
                                             (block->clock_source ? kCounterSource : 0)));
    KTB16AT_RecordOperation(board, block, kOpKindDA, true);
    board->statusMask = kIntDAEnable;
    board->serviceRoutine = KTB16AT_DAScanISR;
    return KTB16AT_StartOperation(board, block->rate_hz, KTB16AT_CounterSetRate, &block->achieved_rate_hz);
}

uint8_t KTB16AT_UserInt(VRXBOARD *board, VRXUSERINTPARAMS *block) {
    if (board->inProgress.load()) return vrxSetLastError(VRX_ERR_ALT_INT_OP, kMsgAltIntOp);
    // A rate of 0 leaves the counters as they are (an external source paces).
    const float rate = block->rate_hz;
    // The condition is written in the positive and negated as a whole, so NaN is refused too: it
    // neither equals 0 nor lies within the limits.
    if (!(rate == 0 || (rate >= kMinClockRateHz && rate <= kMaxRateHz))) return vrxParamError("INVALID HERTZ SPECIFIED");
    if (!board->userFunction.load()) return vrxParamError("INVALID USER FUNCTION SPECIFIED");
    KTB_Out(board, kIntControl, 0);
    // clock_source 0 selects the 8254 here, and any other value an external source. The same
    // choice goes into clockSource, from which KTB16AT_IntStart sets the clock bit at offset 9.
    writeControl(board, block->clock_source == 0 ? kCounterSource : 0);
    board->clockSource = block->clock_source != 0;
    board->userMode.store(VRX_USER_MODE_DEDICATED);
    board->opKind = kOpKindUser;
    board->serviceRoutine = nullptr;  // the user function is all that runs
    // The counts are cleared by hand because this operation does not pass through
    // KTB16AT_RecordOperation; otherwise they would still show those of the previous transfer.
    board->transfers.store(0);
    board->previousCount.store(0);
    board->total.store(0);
    board->statusMask = kIntDAEnable;
    return KTB16AT_StartOperation(board, rate, rate != 0 ? KTB16AT_CounterSetRate : nullptr, &block->achieved_rate_hz);
}

}  // namespace

// Interrupt control is saved and zeroed so that no interrupt arrives halfway, and restored last. A
// running operation also has its channel range programmed again. The reset write clears the other
// control bits, so savedControl must follow it to bring back FIFO, scan and trigger settings.
void KTB16AT_ResetFIFO(VRXBOARD *board) {
    const uint8_t saved = KTB_In(board, kIntControl);
    KTB_Out(board, kIntControl, 0);
    if (board->inProgress.load()) KTB16AT_ADSetChannel(board, board->lowChannel, board->highChannel);
    KTB_Out(board, kFifoControl, kFifoReset);
    KTB_Out(board, kFifoControl, board->savedControl);
    KTB_Out(board, kIntControl, saved);
}

namespace {

// The initialisers are matched by position. KTB16AT_SetEEPROM and KTB16AT_SetTrimDac have the same
// signature, so swapping them would compile and send trim values to the EEPROM.
constexpr KTBCALIBRATION kCalibration{KTB16AT_ADAutoCal, KTB16AT_ADCalVerify, KTB16AT_DAAutoCal, KTB16AT_DACalVerify,
                                      KTB16AT_SetCalMux,  KTB16AT_GetEEPROM,   KTB16AT_SetEEPROM, KTB16AT_SetTrimDac,
                                      kKTB16ATReferences};

// The EEPROM, trim-DAC and multiplexer routines select page 1 by writing the
// FIFO and mode control whole, which would switch off the FIFO, scan, trigger
// and counter source that a running operation was started with.
bool KTB16AT_RewritesRunningControl(const VRXBOARD *board, uint16_t op) {
    if (!board->inProgress.load()) return false;
    switch (op) {
    case VRX_OP_GET_EEPROM: case VRX_OP_SET_EEPROM: case VRX_OP_SET_TRIM_DAC: case VRX_OP_SET_CAL_MUX:
    case VRX_OP_GET_REFERENCE_VOLTAGES: case VRX_OP_SET_REFERENCE_VOLTAGES:
        return true;
    default:
        return false;
    }
}

}  // namespace

uint8_t KTB16AT_Dispatch(uint16_t handle, uint16_t op, void *block) {
    if (op == VRX_OP_INIT_BOARD) return KTB16AT_InitBoard(static_cast<VRXBOARDCONFIG *>(block));
    if (op == VRX_OP_FREE_BOARD) return KTB48_FreeBoard(handle);
    uint8_t error = VRX_ERR_NONE;
    VRXBOARD *board = KTB16AT_BoardForOp(handle, op, &error);
    if (!board) return error;
    // This test stands ahead of both the switch and the calibration handler, because the
    // operations it refuses are not in the switch and would reach the hardware through that
    // handler.
    if (KTB16AT_RewritesRunningControl(board, op)) return vrxSetLastError(VRX_ERR_ALT_INT_OP, kMsgAltIntOp);

    switch (op) {
    case VRX_OP_AD_SET_SETTINGS:
        return KTB16AT_ADSetSettings(board, static_cast<const VRXADSETTINGS *>(block));
    case VRX_OP_AD_SAMPLE:
        return KTB16AT_ADSample(board, static_cast<int16_t *>(block));
    case VRX_OP_AD_SCAN:
        return KTB16AT_ADScan(board, static_cast<const VRXADSCANPARAMS *>(block));
    case VRX_OP_AD_SAMPLE_INT:
    case VRX_OP_AD_SCAN_INT:
        return KTB16AT_ADInt(board, static_cast<VRXINTOPPARAMS *>(block), op == VRX_OP_AD_SCAN_INT);
    case VRX_OP_DA_CONVERT: {
        const auto *convert = static_cast<const VRXDACONVERTBLOCK *>(block);
        return KTB16AT_DAConvert(board, convert->channel, convert->code);
    }
    case VRX_OP_DA_CONVERT_SCAN:
        return KTB16AT_DAConvertScan(board, static_cast<const VRXDASCAN *>(block));
    case VRX_OP_DA_CONVERT_SCAN_INT:
        return KTB16AT_DAConvertScanInt(board, static_cast<VRXINTOPPARAMS *>(block));
    case VRX_OP_COUNTER_SET_RATE:
        return KTB16AT_CounterSetRate(board, *static_cast<const float *>(block));
    case VRX_OP_COUNTER_DIRECT_SET:
        return KTB16AT_CounterDirectSet(board, static_cast<const VRXCOUNTERPARAMS *>(block));
    case VRX_OP_COUNTER_READ:
        return KTB16AT_CounterRead(board, static_cast<VRXCOUNTERPARAMS *>(block));
    case VRX_OP_USER_INT:
        return KTB16AT_UserInt(board, static_cast<VRXUSERINTPARAMS *>(block));
    default:
        break;
    }
    // Each handler returns true when it has taken the operation and leaves the result in error,
    // which may be success. Only an operation that both decline is reported as unsupported.
    if (KTB16AT_CalibrationOp(board, op, block, kCalibration, &error)) return error;
    if (KTB_SharedOp(board, op, block, &error)) return error;
    return vrxSetLastError(VRX_ERR_SW_UNSUPPORTED, kMsgNotSupportedBySoftware);
}
