/*
 * Drives a data-acquisition board through sixteen register offsets, the last four of which change
 * meaning with the page selected at offset 8. KTB32_Dispatch turns an op code and an untyped block
 * into a handler call; initialisation has to come first, because it fills the board record that
 * the handlers share. Polled handlers write a register, wait for a busy bit to clear and then read
 * or go on. Interrupt operations check the caller's block, set the hardware up with interrupts
 * off, record a service routine and start; the routines then move the data on each interrupt.
 * Calibration accesses choose between two protocols by the FPGA revision read at initialisation.
 */
#include "ktb32.h"

#include <algorithm>
#include <cmath>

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
constexpr uint8_t kADData = 0;        // R: A/D word; W: 0xFF starts a conversion or a scan
constexpr uint8_t kAuxOutput = 1;     // W: auxiliary digital output
constexpr uint8_t kLowChannel = 2;
constexpr uint8_t kHighChannel = 3;
constexpr uint8_t kDALow = 4;         // W: D/A code bits 0-7; R: D/A and interface status, auxiliary inputs
constexpr uint8_t kDAHigh = 5;        // W: code bits 8-11 and the channel; R: ends a D/A write
constexpr uint8_t kFifoThreshold = 6;  // W: FIFO depth / 2
constexpr uint8_t kFifoControl = 7;   // W: FIFO control; R: bit 4 overflow
constexpr uint8_t kPage = 8;          // W: page register; R: status
constexpr uint8_t kIntControl = 9;    // W: interrupt control; R: interrupts pending
constexpr uint8_t kOptions = 10;      // clock and trigger options (read-modify-write)
constexpr uint8_t kAnalog = 11;       // W: A/D configuration; R: bit 7 settling, low nibble back
constexpr uint8_t kCounter0 = 12;     // page 0: counters 12 to 14, control 15
constexpr uint8_t kCounterControl = 15;
constexpr uint8_t kDigitalPort0 = 12;  // page 1: ports A to C at 12 to 14, configuration 15
constexpr uint8_t kDigitalConfig = 15;
constexpr uint8_t kCalData = 12;      // page 3: EEPROM data / trim value
constexpr uint8_t kCalAddress = 13;   // page 3: EEPROM address / trim-DAC number
constexpr uint8_t kCalCommand = 14;   // page 3: command and status
constexpr uint8_t kCalKey = 15;       // page 3: W access key, R FPGA revision

constexpr uint8_t kCounterPage = 0;
constexpr uint8_t kDigitalPage = 1;
constexpr uint8_t kCalibrationPage = 3;

constexpr uint8_t kStartConversion = 0xFF;
constexpr uint8_t kClearRequest = 0x08;  // written to the page register: page 0, request cleared

// Status at 8
constexpr uint8_t kADBusyBit = 7;
constexpr uint8_t kChannelsAbove15 = 0x20;  // channel configuration bit 5
constexpr uint8_t kChannelsAbove23 = 0x40;  // channel configuration bit 6

// Status at 4
constexpr uint8_t kDABusyBit = 7;
constexpr uint8_t kInterfaceBusyBit = 6;  // newer revision: the interface checks the access key

// FIFO control at 7
constexpr uint8_t kFifoReset = 0x02;
constexpr uint8_t kScanEnable = 0x04;
constexpr uint8_t kFifoEnable = 0x08;
// Covers bits 1 to 3, so a FIFO reset carries the scan and FIFO enables over while the overflow
// flag at bit 4 is not written back.
constexpr uint8_t kFifoKeptBits = 0x0E;
constexpr uint8_t kFifoOverflow = 0x10;

// Interrupt control at 9
constexpr uint8_t kIntClockSource = 0x01;
constexpr uint8_t kIntADEnable = 0x82;
constexpr uint8_t kIntTimerEnable = 0x20;  // D/A operations and user interrupts from source 0
constexpr uint8_t kIntInputEnable = 0x40;  // user interrupts from source 1
constexpr uint8_t kADPending = 0x80;
constexpr uint8_t kTimerPending = 0x20;
constexpr uint8_t kStatusMaskAD = 0x02;

// Options at 10
constexpr uint8_t kADTrigger = 0x01;
constexpr uint8_t kCounter0Paces = 0x02;
constexpr uint8_t kDATrigger = 0x04;
constexpr uint8_t kSlowCounter0 = 0x40;
// Both bits together, 0x42: counter 0 does the pacing and counts the slow input.
constexpr uint8_t kUserSlowCounter0 = kSlowCounter0 | kCounter0Paces;

// A/D configuration at 11
constexpr uint8_t kSettlingBit = 7;
constexpr uint8_t kProbePattern = 0x0A;
constexpr uint8_t kLowNibble = 0x0F;
constexpr uint8_t kIntervalShift = 4;
constexpr uint8_t kIntervalCodes = 3;

constexpr uint8_t kDAChannelShift = 6;
constexpr uint8_t kDAHighShift = 8;
constexpr uint8_t kDAHighMask = 0x0F;

constexpr KTBCOUNTERPORTS kCounterPorts{kCounter0, kCounterControl, 0};
// The interface busy flag is bit 6 of offset 4, outside the paged registers, in the same byte as
// the D/A busy flag at bit 7.
constexpr KTBCALPORTS kCalPorts{kCalData, kCalAddress, kCalCommand, kCalKey, 0, 0, true, kDALow, kInterfaceBusyBit};

// --- Limits ----------------------------------------------------------------------
constexpr uint16_t kMinBase = 0x100;
constexpr uint16_t kMaxBase = 0x380;
constexpr uint8_t kChannels = 32;
constexpr uint8_t kChannels16 = 16;
constexpr uint8_t kChannels24 = 24;
constexpr uint8_t kDAChannels = 4;
constexpr uint32_t kDACodeLimit = 4096;
constexpr uint8_t kPorts = 3;
constexpr uint8_t kBitsPerPort = 8;
constexpr double kCounter0SlowHz = 10'000.0;
// The change-over falls at 10,000,000 / 32,000 = 312.5 Hz: slower rates use the 10 kHz input. It
// also keeps the fast divisor within a counter's 16 bits.
constexpr double kCounter0SlowAbove = 32'000.0;  // divisors of the 10 MHz clock above this use the slow input
constexpr float kMinRateHz = 1.0f;
constexpr float kMaxADRateHz = 200'000.0f;
constexpr float kMaxRateHz = 10'000'000.0f;
// The threshold register holds half the depth in 8 bits: larger depths would
// be cut (600 wrote 44) while the service routine read the whole depth.
constexpr uint16_t kLargestFifoDepth = 2 * 0xFF;
// Written as the threshold when depth / 2 comes to 0, which happens for a depth of 1.
constexpr uint8_t kNoFifoHalf = 128;
constexpr uint32_t kSettingsSettleMs = 5;
constexpr uint32_t kAverageSettleMs = 5;
constexpr uint32_t kCalMuxSettleMs = 10;
// The D/A service routine waits this many polls for the converter; then it
// leaves the rest of the interrupt's codes for the next one.
constexpr int kDABusyPolls = 10'000;

constexpr const char *kMsgInvalidChannel = "INVALID CHANNEL SPECIFIED";
constexpr const char *kMsgInvalidPort = "INVALID PORT SPECIFIED";

// Polls until the bit reads 0 or kHardwareWaitMs runs out. A result other than 0 is the error to
// hand on, and callers give up at once on it.
uint8_t waitBitClear(const VRXBOARD *board, uint8_t offset, uint8_t bit) {
    return vrxWaitForBit(KTB_Port(board, offset), bit, 0, kHardwareWaitMs);
}

// Has to follow each change of channel or input configuration: a conversion started earlier would
// measure an input that is still settling.
uint8_t waitSettled(const VRXBOARD *board) { return waitBitClear(board, kAnalog, kSettlingBit); }

uint8_t KTB32_IntStart(VRXBOARD *board);
uint8_t KTB32_IntStop(VRXBOARD *board);
uint8_t KTB32_CheckFIFO(VRXBOARD *board);

}  // namespace

// Depends on the revision that KTB32_InitBoard reads from page 3, so the answer means nothing
// before that read.
bool KTB32_Older(const VRXBOARD *board) { return board->config.fpga_revision < kKTB32FirstNewerRevision; }

// Offsets 12 to 15 are counters, digital ports or calibration registers depending on this page.
// Routines that use them select their page first and do not rely on the last one: KTB32_IntStart,
// for example, leaves page 0 behind when it clears a request.
void KTB32_SetPage(const VRXBOARD *board, uint8_t page) { KTB_Out(board, kPage, page); }

// --- Initialisation -----------------------------------------------------------------

namespace {

// Accepts 3 to 7 and 10 to 12; 8, 9 and everything from 13 up are refused.
bool KTB32_AcceptsIrq(uint8_t irq) { return (irq >= 3 && irq <= 7) || (irq >= 10 && irq <= 12); }

// Checks address and interrupt before reserving a record, so a refused configuration leaves
// nothing to free. Once the record exists, a failed probe has to release it again through
// KTB_FreeWithError.
uint8_t KTB32_InitBoard(VRXBOARDCONFIG *config) {
    if (config->base_address < kMinBase || config->base_address > kMaxBase) return vrxParamError(kMsgInvalidBase);
    if (!KTB32_AcceptsIrq(config->irq)) return vrxParamError(kMsgInvalidIrq);
    config->base_clock_hz = kKTBBoardClockHz;
    VRXBOARD *board;
    if (uint8_t error = vrxReserveBoardFor(config, &board)) return error;
    if (uint8_t error = vrxSetUpBoardRecord(board, config)) return error;

    // Presence test: the low nibble of the A/D configuration must read back the pattern just
    // written. An address with no board behind it would not echo 0x0A. The old configuration is
    // put back afterwards.
    const uint8_t saved = KTB_In(board, kAnalog);
    KTB_Out(board, kAnalog, kProbePattern);
    if ((KTB_In(board, kAnalog) & kLowNibble) != kProbePattern)
        return KTB_FreeWithError(board, VRX_ERR_HARDWARE, kMsgHardwareFailure);
    KTB_Out(board, kAnalog, saved);

    // The operation state is cleared before the FIFO reset at the end, which looks at inProgress
    // and would otherwise program channels from a record that has none yet.
    board->userFunction.store(nullptr);
    board->userMode.store(VRX_USER_MODE_NONE);
    board->inProgress.store(0);
    board->transfers.store(0);
    // Requests are cleared through the page register, the same one that selects the page.
    board->ackRegister = kPage;
    // These hooks let code shared between boards start, stop and check an operation without
    // knowing this board's registers.
    board->start = KTB32_IntStart;
    board->stop = KTB32_IntStop;
    board->fifoCheck = KTB32_CheckFIFO;
    board->setChannel = KTB32_ADSetChannel;
    board->statusRegister = kIntControl;
    // No range is programmed yet, so the first scan finds a mismatch and writes its channels.
    board->cachedLow = board->cachedHigh = kNoCachedChannel;
    board->initialised = 1;

    // The revision can be read only on the calibration page. It decides which EEPROM and trim-DAC
    // protocol is used from here on, so it must be stored before any calibration access.
    KTB32_SetPage(board, kCalibrationPage);
    board->config.fpga_revision = KTB_In(board, kCalKey);
    KTB32_SetPage(board, kDigitalPage);
    KTB32_ResetFIFO(board);
    return VRX_ERR_NONE;
}

}  // namespace

// --- A/D ----------------------------------------------------------------------------

namespace {

// The channels the jumpers at bits 6 and 5 of the status connect.
bool channelLegal(uint8_t configuration, uint8_t channel) {
    // The two bits are independent: channel 20 needs bit 5 alone and channel 27 needs bit 6 alone,
    // while channels 0 to 15 need neither.
    const bool above15 = configuration & kChannelsAbove15;
    const bool above23 = configuration & kChannelsAbove23;
    if (channel < kChannels16) return true;
    if (channel < kChannels24) return above15;
    return channel < kChannels && above23;
}

}  // namespace

// Both channels are checked against the jumpers before either register is written, so a refused
// range leaves the hardware as it was. Each write must settle before the next step, and the cache
// takes the new range only when both have. KTB32_ADScan relies on that cache to skip this work.
uint8_t KTB32_ADSetChannel(VRXBOARD *board, uint8_t low, uint8_t high) {
    const uint8_t configuration = KTB_In(board, kPage);
    if (!channelLegal(configuration, low) || !channelLegal(configuration, high)) return vrxParamError(kMsgInvalidChannel);
    KTB_Out(board, kLowChannel, low);
    if (uint8_t error = waitSettled(board)) return error;
    KTB_Out(board, kHighChannel, high);
    if (uint8_t error = waitSettled(board)) return error;
    board->cachedLow = low;
    board->cachedHigh = high;
    return VRX_ERR_NONE;
}

namespace {

// Packs gain into bits 0 and 1, polarity into bit 2 and range into bit 3. Gain 2 with polarity 1
// and range 1 gives 2 + 4 + 8 = 14. The codes must have been checked first, since a larger gain
// would spill into the polarity bit.
uint8_t modeOf(const VRXADSETTINGS *s) {
    return static_cast<uint8_t>(s->gain | s->polarity << 2 | s->range << 3);
}

// Modes 4 to 7 are polarity 1 with range 0, a combination that is refused.
bool modeExists(uint8_t mode) { return mode < 4 || mode > 7; }

// Loads the stored trims of a mode into trim DACs 0 to 3 with the board's own
// protocol. A failing EEPROM read is reported like a failing trim write: the
// result VRX_ERR_SOFTWARE, the last error the access's own.
uint8_t loadModeTrims(VRXBOARD *board, uint8_t mode) {
    // Older boards go through the legacy loader, whose various errors are folded into
    // VRX_ERR_SOFTWARE to match the path below.
    if (KTB32_Older(board)) return KTB32_LegacyLoadTrimDacs(board, mode) ? VRX_ERR_SOFTWARE : VRX_ERR_NONE;
    // Trim DAC i takes the byte stored for the mode at index i. The first failure ends the loop,
    // so earlier DACs may already hold the new mode's trims.
    for (uint8_t i = 0; i < kKTB32ADTrims; ++i) {
        uint8_t value = 0;
        if (KTB32_GetEEPROM(board, KTB32_ModeTrimAddress(mode, i), &value)) return VRX_ERR_SOFTWARE;
        if (KTB32_SetTrimDac(board, i, value)) return VRX_ERR_SOFTWARE;
    }
    return VRX_ERR_NONE;
}

}  // namespace

// Sets mode and scan interval, points both channel registers at one channel, lets the input
// settle, and finally loads the trims if the caller asks for them. Interrupts and the FIFO are
// left off.
uint8_t KTB32_ADSetSettings(VRXBOARD *board, const VRXADSETTINGS *s) {
    if (uint8_t error = KTB16AT_CheckSettingCodes(s)) return error;
    const uint8_t mode = modeOf(s);
    if (!modeExists(mode)) return vrxParamError("INVALID INPUT RANGE AND RESOLUTION");
    // An interval outside 1 to 3 is not an error; it becomes code 0.
    const uint8_t interval = s->scan_interval >= 1 && s->scan_interval <= kIntervalCodes ? s->scan_interval : 0;
    // The interval sits in bits 4 and 5 above the mode: mode 9 with interval 2 writes 0x29.
    KTB_Out(board, kAnalog, static_cast<uint8_t>(mode | interval << kIntervalShift));
    if (uint8_t error = KTB32_ADSetChannel(board, s->channel, s->channel)) return error;
    vrxDelay(kSettingsSettleMs);
    if (uint8_t error = waitSettled(board)) return error;
    // Writing the reset bit alone also drops the scan and FIFO enables, so nothing from an earlier
    // operation carries over into the new settings.
    KTB_Out(board, kIntControl, 0);
    KTB_Out(board, kFifoControl, kFifoReset);
    return s->load_calibration ? loadModeTrims(board, mode) : VRX_ERR_NONE;
}

// Converts whatever channel was programmed last; it does not choose one. The sample is written
// only on success, so after a timeout the caller's value is unchanged.
uint8_t KTB32_ADSample(VRXBOARD *board, int16_t *sample) {
    // Scan and FIFO must be off, or one start would convert a whole range rather than a single
    // channel.
    KTB_Out(board, kFifoControl, 0);
    KTB_Out(board, kADData, kStartConversion);
    if (uint8_t error = waitBitClear(board, kPage, kADBusyBit)) return error;
    *sample = static_cast<int16_t>(vrxPortReadWord(KTB_Port(board, kADData)));
    return VRX_ERR_NONE;
}

// Takes count samples one after another with KTB32_ADSample and divides their sum. The mean is
// left untouched when a sample fails.
uint8_t KTB32_ADSampleAvg(VRXBOARD *board, float *mean, int count) {
    KTB32_ResetFIFO(board);
    vrxDelay(kAverageSettleMs);
    // 64 bits hold the sum of as many 16-bit samples as an int can count; 32 bits could overflow
    // after 65,536 of them.
    int64_t sum = 0;
    if (uint8_t error = KTB_SumSamples(board, KTB32_ADSample, count, &sum)) return error;
    *mean = static_cast<float>(static_cast<double>(sum) / count);
    return VRX_ERR_NONE;
}

namespace {

// Starts one hardware scan over the range and then reads its words in channel order, beginning
// with the low channel. The caller's buffer must have room for the whole range, including one that
// wraps.
uint8_t KTB32_ADScan(VRXBOARD *board, const VRXADSCANPARAMS *scan) {
    const uint8_t low = scan->low_channel;
    const uint8_t high = scan->high_channel;
    if (low >= kChannels || high >= kChannels) return vrxParamError("CHANNEL OUT OF RANGE (MUST BE 0-31)");
    // From 30 to 1 this gives 1 + 32 - 30 + 1 = 4 samples: channels 30, 31, 0 and 1.
    if (!scan->samples) return vrxParamError("INVALID SAMPLE BUFFER POINTER");
    // The hardware scan wraps from channel 31 to channel 0.
    const int count = high >= low ? high - low + 1 : high + kChannels - low + 1;
    KTB_Out(board, kFifoControl, kFifoReset | kScanEnable);
    // Skips two register writes and their settling waits when the range is already in place. Code
    // that writes the channel registers must therefore keep the cache in step.
    if (low != board->cachedLow || high != board->cachedHigh)
        if (uint8_t error = KTB32_ADSetChannel(board, low, high)) return error;
    KTB_Out(board, kADData, kStartConversion);
    if (uint8_t error = waitBitClear(board, kPage, kADBusyBit)) return error;
    // A single start converted the full range, so the words are read back to back with no wait
    // between them.
    for (int i = 0; i < count; ++i) scan->samples[i] = static_cast<int16_t>(vrxPortReadWord(KTB_Port(board, kADData)));
    return VRX_ERR_NONE;
}

}  // namespace

// --- D/A ------------------------------------------------------------------------------

namespace {

// Needs a code below 4096 and a channel below 4, which callers check. Code 0xABC for channel 2 is
// written as 0xBC, then 0x8A: channel bits 0x80 with the top four code bits 0x0A.
uint8_t writeDACode(const VRXBOARD *board, uint8_t channel, uint32_t code) {
    // An earlier write may still be going through the converter, so its busy bit must clear before
    // new bytes are written.
    if (uint8_t error = waitBitClear(board, kDALow, kDABusyBit)) return error;
    KTB_Out(board, kDALow, static_cast<uint8_t>(code));
    KTB_Out(board, kDAHigh, static_cast<uint8_t>(code >> kDAHighShift | channel << kDAChannelShift));
    if (uint8_t error = waitBitClear(board, kDALow, kDABusyBit)) return error;
    // The value does not matter; the read itself ends the D/A write.
    KTB_In(board, kDAHigh);
    return VRX_ERR_NONE;
}

}  // namespace

uint8_t KTB32_DAConvert(VRXBOARD *board, uint8_t channel, uint32_t code) {
    if (channel >= kDAChannels) return vrxParamError(kMsgInvalidChannel);
    if (code >= kDACodeLimit) return vrxParamError("INALID OUTPUT CODE SPECIFIED");
    return writeDACode(board, channel, code);
}

namespace {

// Arrays are indexed by channel number, with entries for disabled channels ignored. A code that is
// too large skips only its own channel: with all enabled and codes 100, 5000, 200, 300, channels
// 0, 2 and 3 are written, and the error is returned at the end. A converter that stays busy stops
// the loop at once.
uint8_t KTB32_DAConvertScan(VRXBOARD *board, const VRXDASCAN *scan) {
    if (!scan->codes) return vrxParamError("INVALID OUTPUT CODE POINTER SPECIFIED");
    bool skipped = false;
    for (uint8_t channel = 0; channel < kDAChannels; ++channel) {
        if (!scan->enable[channel]) continue;
        if (scan->codes[channel] >= kDACodeLimit) {
            skipped = true;
            continue;
        }
        if (uint8_t error = writeDACode(board, channel, scan->codes[channel])) return error;
    }
    return skipped ? vrxParamError("INVALID D/A CODE") : VRX_ERR_NONE;
}

// --- Digital I/O ------------------------------------------------------------------------

uint8_t checkPort(uint8_t port) { return port < kPorts ? VRX_ERR_NONE : vrxParamError(kMsgInvalidPort); }

uint8_t checkBit(uint8_t bit) { return bit < kBitsPerPort ? VRX_ERR_NONE : vrxParamError("INVALID BIT SPECIFIED"); }

uint8_t KTB32_DIOSetConfig(VRXBOARD *board, uint8_t configuration) {
    KTB32_SetPage(board, kDigitalPage);
    KTB_Out(board, kDigitalConfig, configuration);
    return VRX_ERR_NONE;
}

uint8_t KTB32_DIOOutputByte(VRXBOARD *board, uint8_t port, uint8_t value) {
    if (uint8_t error = checkPort(port)) return error;
    KTB32_SetPage(board, kDigitalPage);
    KTB_Out(board, static_cast<uint8_t>(kDigitalPort0 + port), value);
    // The shadow must follow every byte written, because KTB32_DIOOutputBit rebuilds the port from
    // it.
    board->dioShadow[port] = value;
    return VRX_ERR_NONE;
}

uint8_t KTB32_DIOInputByte(VRXBOARD *board, VRXPORTBLOCK *block) {
    if (uint8_t error = checkPort(block->port)) return error;
    KTB32_SetPage(board, kDigitalPage);
    block->value = KTB_In(board, static_cast<uint8_t>(kDigitalPort0 + block->port));
    return VRX_ERR_NONE;
}

// The bit goes into the port's shadow, and the whole shadow to the port: the
// port itself is not read.
uint8_t KTB32_DIOOutputBit(VRXBOARD *board, const VRXPORTBLOCK *block) {
    // Port and bit are both checked before use: the port indexes the shadow array and the bit is a
    // shift count.
    if (uint8_t error = checkPort(block->port)) return error;
    if (uint8_t error = checkBit(block->bit)) return error;
    const auto mask = static_cast<uint8_t>(1u << block->bit);
    const uint8_t shadow = board->dioShadow[block->port];
    // With a shadow of 0x05, setting bit 1 writes 0x07 and clearing bit 0 writes 0x04.
    // KTB32_DIOOutputByte then stores the result as the new shadow.
    return KTB32_DIOOutputByte(board, block->port, static_cast<uint8_t>(block->value ? shadow | mask : shadow & ~mask));
}

uint8_t KTB32_DIOInputBit(VRXBOARD *board, VRXPORTBLOCK *block) {
    if (uint8_t error = checkPort(block->port)) return error;
    if (uint8_t error = checkBit(block->bit)) return error;
    // Reads into a block of its own, so the caller's block changes only in its value. The port has
    // been checked already, which is the one thing the byte read can refuse.
    VRXPORTBLOCK input{block->port, 0, 0};
    KTB32_DIOInputByte(board, &input);
    block->value = (input.value >> block->bit) & 1;
    return VRX_ERR_NONE;
}

// The auxiliary output byte goes to offset 1 whatever the port.
uint8_t KTB32_AuxDIOOutputByte(VRXBOARD *board, const VRXPORTBLOCK *block) {
    if (uint8_t error = checkPort(block->port)) return error;
    KTB_Out(board, kAuxOutput, block->value);
    return VRX_ERR_NONE;
}

// Input p is bit p of the status at offset 4, left in its place.
uint8_t KTB32_AuxDIOInputByte(VRXBOARD *board, VRXPORTBLOCK *block) {
    // Because the bit is not shifted down, a high input 2 gives 4, not 1; callers should test for
    // non-zero.
    if (uint8_t error = checkPort(block->port)) return error;
    block->value = static_cast<uint8_t>(KTB_In(board, kDALow) & (1u << block->port));
    return VRX_ERR_NONE;
}

// --- Counters ---------------------------------------------------------------------------

uint8_t KTB32_CounterDirectSet(VRXBOARD *board, const VRXCOUNTERPARAMS *block) {
    if (block->counter >= k8254Counters) return vrxParamError("INVALID COUNTER NUMBER SPECIFIED");
    // On another page the same offsets are digital ports or calibration registers, and a counter
    // value would land there.
    KTB32_SetPage(board, kCounterPage);
    KTB_WriteCounter(board, kCounterPorts, block);
    return VRX_ERR_NONE;
}

uint8_t KTB32_CounterRead(VRXBOARD *board, VRXCOUNTERPARAMS *block) {
    KTB32_SetPage(board, kCounterPage);
    KTB_CounterReadBack(board, kCounterPorts, block);
    return VRX_ERR_NONE;
}

// Counter 0 runs from the 10 MHz clock, or from 10 kHz for rates whose divisor
// would pass 32,000; counters 2 and 1 divide the 10 MHz clock in cascade.
uint8_t KTB32_CounterSetRate(VRXBOARD *board, float rate) {
    // Written as a negated comparison so that NaN is refused as well.
    if (!(rate >= kMinRateHz)) return vrxParamError("INVALID CLOCK RATE SPECIFIED");
    const double clock = kKTBBoardClockHz;
    // At 100 Hz the fast divisor would be 100,000, too big for 16 bits, so the slow input is used
    // with 10,000 / 100 = 100. At 1,000 Hz the fast clock fits with 10,000.
    const bool slow = clock / rate > kCounter0SlowAbove;
    // Only the slow-clock bit is replaced. The trigger and pacing bits that an operation set in
    // this register must survive the rate change.
    const auto options = static_cast<uint8_t>(KTB_In(board, kOptions) & ~kSlowCounter0);
    KTB_Out(board, kOptions, slow ? options | kSlowCounter0 : options);
    const auto d0 = static_cast<uint16_t>(static_cast<uint32_t>((slow ? kCounter0SlowHz : clock) / rate));
    const VRXCOUNTERPARAMS counter0{k8254Counter0Mode2, 0, d0, {}};
    // Counter 0 is loaded before the cascade, and both loads go through KTB32_CounterDirectSet,
    // which selects the counter page each time.
    if (uint8_t error = KTB32_CounterDirectSet(board, &counter0)) return error;
    double cascadeHz = 0;
    return KTB16AT_LoadPacer(board, rate, KTB32_CounterDirectSet, &cascadeHz);
}

// --- Service routines (run by the kernel plug-in for each interrupt) ----------------------

uint32_t remaining(const VRXKPINTPARAMS *p) { return p->conversions - p->transfers; }
// Both ends are included, so channels 0 to 3 count as 4. The order of the two was checked before
// the operation started.
uint32_t channelCount(const VRXKPINTPARAMS *p) { return p->highChannel - p->lowChannel + 1u; }
bool pending(const VRXKPINTPARAMS *p, uint8_t bit) { return vrxPortReadByte(p->base + kIntControl) & bit; }

uint32_t readWords(const VRXKPINTPARAMS *p, uint32_t count) {
    // Keeps a block from running past the end of the buffer: with 100 conversions left and a FIFO
    // block of 256, only 100 words are read.
    count = std::min(count, remaining(p));
    vrxPortReadWords(p->base + kADData, p->bufferCurrent, count);
    return count;
}

// The three A/D routines differ only in how many words they take per interrupt: one, a whole scan
// or a FIFO block. Without a pending A/D request they return 0 and leave the data register alone.
uint32_t KTB32_ADSampleISR(VRXKPINTPARAMS *p) { return pending(p, kADPending) ? readWords(p, 1) : 0; }

uint32_t KTB32_ADScanISR(VRXKPINTPARAMS *p) { return pending(p, kADPending) ? readWords(p, channelCount(p)) : 0; }

uint32_t KTB32_ADFIFOISR(VRXKPINTPARAMS *p) { return pending(p, kADPending) ? readWords(p, p->fifoBlock) : 0; }

// Bounded by a number of polls, so a stuck converter cannot hold the service routine for ever. The
// shift binds tighter than the AND, so the test is on bit 7.
bool daReady(const VRXKPINTPARAMS *p) {
    for (int i = 0; i < kDABusyPolls; ++i)
        if (!(vrxPortReadByte(p->base + kDALow) & 1u << kDABusyBit)) return true;
    return false;
}

// Writes one scan per timer interrupt and returns how many codes went out, which may be fewer than
// a scan or even 0.
uint32_t KTB32_DAScanISR(VRXKPINTPARAMS *p) {
    if (!pending(p, kTimerPending)) return 0;
    // A tick cut short by a converter that stayed busy left its scan part-way:
    // this one goes on from the channel that scan reached.
    const uint32_t position = p->transfers % channelCount(p);
    // With channels 0 to 3 and 6 codes transferred, the position is 2, so this interrupt writes at
    // most channels 2 and 3 and the next one starts at channel 0 again.
    const uint32_t count = std::min(channelCount(p) - position, remaining(p));
    uint32_t written = 0;
    for (; written < count; ++written) {
        // The code has not been written yet, so it is not counted and stays for the next
        // interrupt.
        if (!daReady(p)) break;
        // Buffer codes are not checked before the operation, hence the mask on the high part:
        // without it, code 0x4ABC would set bit 6 and address another channel.
        const uint16_t code = p->bufferCurrent[written];
        const auto channel = static_cast<uint8_t>(p->lowChannel + position + written);
        vrxPortWriteByte(p->base + kDALow, static_cast<uint8_t>(code));
        vrxPortWriteByte(p->base + kDAHigh,
                         static_cast<uint8_t>((code >> kDAHighShift & kDAHighMask) | channel << kDAChannelShift));
        // This code has already reached the converter, so it is counted before leaving; otherwise
        // it would be written a second time.
        if (!daReady(p)) {
            ++written;
            break;
        }
    }
    // One read ends the D/A write for the whole scan, where writeDACode does it for each code.
    vrxPortReadByte(p->base + kDAHigh);
    return written;
}

// --- Interrupt operations -----------------------------------------------------------------

// The checks before the FIFO depth is looked at, then those after a depth of 0
// became 1 in the caller's block.
constexpr KTBINTCHECK kADIntChecks[] = {
    {KTBIntRule::Buffer, "INVALID SAMPLE BUFFER POINTER"},
    {KTBIntRule::NotRunning, kMsgAltIntOp},
    {KTBIntRule::Conversions, "INVALID NUMBER OF CONVERSIONS SPECIFIED"},
    {KTBIntRule::Rate, "INVALID CONVERSION RATE SPECIFIED"},
    {KTBIntRule::ChannelOrder, kMsgInvalidChannel},
    {KTBIntRule::ChannelLimit, kMsgInvalidChannel},
    {KTBIntRule::ThresholdAboveConversions, "INVALID DUMP THRESHOLD SPECIFIED"},
    {KTBIntRule::FifoDepthLimit, "INVALID FIFO DEPTH SPECIFIED"},
};

// By the terms of these messages, 1024 conversions with a threshold of 512, a depth of 256 and 4
// channels pass: 1024 is a multiple of 256, 4 and 512, and 512 is a multiple of 256 and 4.
constexpr KTBINTCHECK kADDepthChecks[] = {
    {KTBIntRule::ConversionsFifoMultiple, "NUMBER OF CONVERSIONS NOT A MULTIPLE OF FIFO DEPTH"},
    {KTBIntRule::ConversionsScanMultiple, "NUM CONVERSIONS NOT A MULTIPLE OF NUMBER OF CHANNELS IN SCAN RANGE"},
    {KTBIntRule::ThresholdFifoMultiple, "DUMP THRESHOLD MUST BE A MULTIPLE OF FIFO DEPTH"},
    {KTBIntRule::ConversionsThresholdMultiple, "NUM CONVERSIONS NOT A MULTIPLE OF DUMP THRESHOLD"},
    {KTBIntRule::ThresholdChannelMultiple, "DUMP THRESHOLD MUST BE A MULTIPLE OF THE NUMBER OF CHANNELS"},
    {KTBIntRule::FifoDepthOdd, "FIFO DEPTH MUST BE A POSITIVE MULTIPLE OF TWO"},
};

// Conversions must fill whole scans: 10 on channels 0 to 3 are refused, 12 are accepted.
constexpr KTBINTCHECK kDAIntChecks[] = {
    {KTBIntRule::Buffer, "INVALID SAMPLE BUFFER POINTER SPECIFIED"},
    {KTBIntRule::NotRunning, kMsgAltIntOp},
    {KTBIntRule::Conversions, "INVALID NUMBER OF CONVERSIONS SPECIFIED"},
    {KTBIntRule::Rate, "INVALID CONVERSION RATE SPECIFIED"},
    {KTBIntRule::ChannelLimit, "INVALID CHANNELS SPECIFIED"},
    {KTBIntRule::ChannelOrder, "INVALID CHANNELS SPECIFIED"},
    {KTBIntRule::ConversionsScanMultiple, "NUMBER OF CONVERSIONS NOT A MULTIPLE OF NUMBER OF CHANNELS IN SCAN RANGE"},
};

// The order matters: the FIFO is emptied, the clock source is set with interrupts still disabled,
// an old request is cleared, and only then is the interrupt enabled. Enabling earlier could
// deliver a request left from before the start.
uint8_t KTB32_IntStart(VRXBOARD *board) {
    KTB32_ResetFIFO(board);
    const uint8_t clock = board->clockSource ? kIntClockSource : 0;
    KTB_Out(board, kIntControl, clock);
    KTB_Out(board, kPage, kClearRequest);
    // The timer interrupt serves D/A operations and user interrupts from source 0; A/D operations
    // and user source 1 replace it. options[0] holds the source that KTB32_UserInt stored.
    uint8_t enable = kIntTimerEnable;
    if (board->opKind == kOpKindAD)
        enable = kIntADEnable;
    else if (board->opKind == kOpKindUser && board->config.options[0] == 1)
        enable = kIntInputEnable;
    KTB_Out(board, kIntControl, clock | enable);
    return VRX_ERR_NONE;
}

// Interrupts go off first, so none arrives while the FIFO is being reset.
uint8_t KTB32_IntStop(VRXBOARD *board) {
    KTB_Out(board, kIntControl, 0);
    KTB32_ResetFIFO(board);
    return VRX_ERR_NONE;
}

// The reset also clears the way for further data, but the overflow is still returned and recorded,
// since samples have been lost.
uint8_t KTB32_CheckFIFO(VRXBOARD *board) {
    if (!(KTB_In(board, kFifoControl) & kFifoOverflow)) return VRX_ERR_NONE;
    KTB32_ResetFIFO(board);
    return vrxSetLastError(VRX_ERR_OVERFLOW, "FIFO OVERFLOW");
}

// Runs both the single-channel and the scan operation. The block is checked in two passes around
// the default depth, then the registers are set with interrupts off, and the service routine must
// be recorded before the start.
uint8_t KTB32_ADInt(VRXBOARD *board, VRXINTOPPARAMS *block, bool scan) {
    const KTBINTLIMITS limits{kMinRateHz, kMaxADRateHz, kChannels, kLargestFifoDepth};
    if (uint8_t error = KTB16AT_CheckIntParams(board, block, scan, kADIntChecks, limits)) return error;
    // Changes the caller's own block, so the second pass sees a depth of 1 rather than 0.
    if (block->fifo_depth == 0) block->fifo_depth = 1;
    const uint16_t depth = block->fifo_depth;
    const KTBINTLIMITS depthLimits{kMinRateHz, kMaxADRateHz, kChannels, depth};
    if (uint8_t error = KTB16AT_CheckIntParams(board, block, scan, kADDepthChecks, depthLimits)) return error;

    KTB_Out(board, kIntControl, 0);
    if (uint8_t error = KTB32_ADSetChannel(board, block->low_channel, block->high_channel)) return error;
    KTB_Out(board, kFifoControl, kFifoReset);
    // A depth of 256 writes 128, and the largest allowed, 510, writes 255. A depth of 1 has no
    // half, so kNoFifoHalf is written.
    if (block->fifo) KTB_Out(board, kFifoThreshold, depth / 2 ? static_cast<uint8_t>(depth / 2) : kNoFifoHalf);
    KTB_Out(board, kOptions, block->external_trigger || block->trigger_option ? kADTrigger : 0);
    // These enables survive the FIFO reset in KTB32_IntStart, because KTB32_ResetFIFO writes bits
    // 1 to 3 back.
    KTB_Out(board, kFifoControl, static_cast<uint8_t>((block->fifo ? kFifoEnable : 0) | (scan ? kScanEnable : 0)));
    KTB16AT_RecordOperation(board, block, kOpKindAD, scan);
    board->fifoBlock = depth;
    board->statusRegister = kIntControl;
    board->statusMask = kStatusMaskAD;
    // The FIFO routine takes precedence: a scan through the FIFO is read in blocks of the depth,
    // not scan by scan.
    board->serviceRoutine = block->fifo ? KTB32_ADFIFOISR : scan ? KTB32_ADScanISR : KTB32_ADSampleISR;
    return KTB16AT_StartOperation(board, block->rate_hz, KTB32_CounterSetRate, nullptr);
}

// Treated as a scan even for one channel. No FIFO is used, so the depth limit is 0, and interrupts
// come from the timer rather than from the A/D converter.
uint8_t KTB32_DAConvertScanInt(VRXBOARD *board, VRXINTOPPARAMS *block) {
    const KTBINTLIMITS limits{kMinRateHz, kMaxRateHz, kDAChannels, 0};
    if (uint8_t error = KTB16AT_CheckIntParams(board, block, true, kDAIntChecks, limits)) return error;
    KTB_Out(board, kIntControl, 0);
    KTB_Out(board, kFifoControl, kFifoReset);
    KTB_Out(board, kOptions,
            static_cast<uint8_t>((block->external_trigger ? kDATrigger : 0) | (block->clock_source ? kCounter0Paces : 0)));
    KTB16AT_RecordOperation(board, block, kOpKindDA, true);
    board->statusRegister = kIntControl;
    board->statusMask = kTimerPending;
    board->serviceRoutine = KTB32_DAScanISR;
    return KTB16AT_StartOperation(board, block->rate_hz, KTB32_CounterSetRate, nullptr);
}

// An external clock reaches the user interrupt through counter 0, loaded with 1.
uint8_t KTB32_PassExternalClock(VRXBOARD *board, float) {
    const VRXCOUNTERPARAMS counter0{k8254Counter0Mode2, 0, 1, {}};
    return KTB32_CounterDirectSet(board, &counter0);
}

// Sets up an interrupt that runs the user's function and moves no data. The function must be
// registered beforehand, and no other operation may be running.
uint8_t KTB32_UserInt(VRXBOARD *board, VRXUSERINTPARAMS *block) {
    if (board->inProgress.load()) return vrxSetLastError(VRX_ERR_ALT_INT_OP, kMsgAltIntOp);
    // A rate of 0 leaves the counters as they are; any other must be one the counters can make.
    const float rate = block->rate_hz;
    // NaN fails each of these comparisons and is refused too.
    if (!(rate == 0 || (rate >= kMinRateHz && rate <= kMaxRateHz))) return vrxParamError("INVALID HERTZ SPECIFIED");
    if (!board->userFunction.load()) return vrxParamError("INVALID USER FUNCTION SPECIFIED");
    constexpr uint8_t kExternalClockSource = 2;
    uint8_t options = 0;
    uint8_t source = block->source;
    if (block->source == 0) {
        // Only source 0 is timed. Clock source 0 gives 0x42, 1 gives 0x02, and others give 0. When
        // KTB32_CounterSetRate runs later it keeps the pacing bit and decides the slow bit again
        // from the rate.
        options = block->clock_source == 0 ? kUserSlowCounter0 : block->clock_source == 1 ? kCounter0Paces : 0;
    }
    KTB_Out(board, kOptions, options);
    // KTB32_IntStart reads this to choose between the timer and the input interrupt, so it must be
    // stored before the operation starts.
    board->config.options[0] = source;
    // The block's own clock source: clock source 2 is the external clock.
    board->clockSource = block->clock_source == kExternalClockSource;
    board->userMode.store(VRX_USER_MODE_DEDICATED);
    board->opKind = kOpKindUser;
    board->serviceRoutine = nullptr;  // the user function is all that runs
    board->transfers.store(0);
    board->previousCount.store(0);
    board->total.store(0);
    board->statusRegister = kIntControl;
    board->statusMask = kTimerPending;
    // Stays null when the rate is 0 and the clock is not external, which leaves the counters
    // unprogrammed.
    KTBSETRATE setRate = nullptr;
    if (rate != 0)
        setRate = KTB32_CounterSetRate;
    else if (block->clock_source == kExternalClockSource)
        setRate = KTB32_PassExternalClock;
    return KTB16AT_StartOperation(board, rate, setRate, nullptr);
}

}  // namespace

// Empties the FIFO without changing its mode: a control value of 0x0C is written back as 0x0E.
// While an operation runs, its channel range is programmed again first.
void KTB32_ResetFIFO(VRXBOARD *board) {
    if (board->inProgress.load()) KTB32_ADSetChannel(board, board->lowChannel, board->highChannel);
    KTB_Out(board, kFifoControl, static_cast<uint8_t>((KTB_In(board, kFifoControl) & kFifoKeptBits) | kFifoReset));
}

// --- EEPROM, trim DACs, multiplexer (current interface) ------------------------------------

uint8_t KTB32_SetCalMux(VRXBOARD *board, uint8_t on) {
    KTB32_SetPage(board, kCalibrationPage);
    KTB_Out(board, kCalCommand, on ? kKTBCalMuxOn : 0);
    vrxDelay(kCalMuxSettleMs);
    KTB32_SetPage(board, kDigitalPage);
    return VRX_ERR_NONE;
}

// Unlike the EEPROM accesses, this does not return to the digital page, so paged registers need
// their own page selected afterwards.
uint8_t KTB32_SetTrimDac(VRXBOARD *board, uint8_t dac, uint8_t value) {
    KTB32_SetPage(board, kCalibrationPage);
    return KTB16AT_WriteTrimDac(board, kCalPorts, dac, value);
}

// The digital page is restored whether or not the write succeeded, and the write's own result is
// kept for the caller.
uint8_t KTB32_SetEEPROM(VRXBOARD *board, uint8_t address, uint8_t value) {
    KTB32_SetPage(board, kCalibrationPage);
    const uint8_t error = KTB16AT_WriteEEPROMByte(board, kCalPorts, address, value);
    KTB32_SetPage(board, kDigitalPage);
    return error;
}

uint8_t KTB32_GetEEPROM(VRXBOARD *board, uint8_t address, uint8_t *value) {
    KTB32_SetPage(board, kCalibrationPage);
    const uint8_t error = KTB16AT_ReadEEPROMByte(board, kCalPorts, address, value);
    KTB32_SetPage(board, kDigitalPage);
    return error;
}

// Speaks the current protocol only and returns each access's own error, where loadModeTrims also
// serves older boards and reports VRX_ERR_SOFTWARE.
uint8_t KTB32_LoadTrimDacs(VRXBOARD *board, uint8_t mode) {
    for (uint8_t i = 0; i < kKTB32ADTrims; ++i) {
        uint8_t value = 0;
        // The page must be chosen again for each byte, since a trim write and an EEPROM read leave
        // different ones; both calls do that themselves.
        if (uint8_t error = KTB32_GetEEPROM(board, KTB32_ModeTrimAddress(mode, i), &value)) return error;
        if (uint8_t error = KTB32_SetTrimDac(board, i, value)) return error;
    }
    return VRX_ERR_NONE;
}

// This and the two functions after it pick the protocol by revision, so calibration code can call
// them without knowing the board's age.
uint8_t KTB32_ReadEEPROM(VRXBOARD *board, uint8_t address, uint8_t *value) {
    return KTB32_Older(board) ? KTB32_LegacyGetEEPROM(board, address, value) : KTB32_GetEEPROM(board, address, value);
}

uint8_t KTB32_WriteEEPROM(VRXBOARD *board, uint8_t address, uint8_t value) {
    return KTB32_Older(board) ? KTB32_LegacySetEEPROM(board, address, value) : KTB32_SetEEPROM(board, address, value);
}

uint8_t KTB32_WriteTrimDac(VRXBOARD *board, uint8_t dac, uint8_t value) {
    return KTB32_Older(board) ? KTB32_LegacySetTrimDac(board, dac, value) : KTB32_SetTrimDac(board, dac, value);
}

// --- Dispatcher -----------------------------------------------------------------------------

namespace {

// The EEPROM, trim-DAC and reference ops speak the board's own protocol.
constexpr KTBCALIBRATION kCalibration{KTB32_ADAutoCal, KTB32_ADCalVerify, KTB32_DAAutoCal, KTB32_DACalVerify,
                                      KTB32_SetCalMux, KTB32_ReadEEPROM,  KTB32_WriteEEPROM, KTB32_WriteTrimDac,
                                      kKTB32References};

}  // namespace

// The op alone decides what the block is cast to, so the caller must pass the matching type: a
// float for the counter rate, a single byte for the digital configuration, an int16_t for one
// sample.
uint8_t KTB32_Dispatch(uint16_t handle, uint16_t op, void *block) {
    // Initialising and freeing come before the board lookup: the first has no record to find yet,
    // and the second works from the handle itself.
    if (op == VRX_OP_INIT_BOARD) return KTB32_InitBoard(static_cast<VRXBOARDCONFIG *>(block));
    if (op == VRX_OP_FREE_BOARD) return KTB48_FreeBoard(handle);
    uint8_t error = VRX_ERR_NONE;
    // Returns null when the op cannot go ahead on this handle, with the reason in error.
    VRXBOARD *board = KTB16AT_BoardForOp(handle, op, &error);
    if (!board) return error;

    auto *port = static_cast<VRXPORTBLOCK *>(block);
    switch (op) {
    case VRX_OP_AD_SET_SETTINGS:
        return KTB32_ADSetSettings(board, static_cast<const VRXADSETTINGS *>(block));
    case VRX_OP_AD_SAMPLE:
        return KTB32_ADSample(board, static_cast<int16_t *>(block));
    case VRX_OP_AD_SCAN:
        return KTB32_ADScan(board, static_cast<const VRXADSCANPARAMS *>(block));
    case VRX_OP_AD_SAMPLE_INT:
    case VRX_OP_AD_SCAN_INT:
        return KTB32_ADInt(board, static_cast<VRXINTOPPARAMS *>(block), op == VRX_OP_AD_SCAN_INT);
    case VRX_OP_DA_CONVERT: {
        const auto *convert = static_cast<const VRXDACONVERTBLOCK *>(block);
        return KTB32_DAConvert(board, convert->channel, convert->code);
    }
    case VRX_OP_DA_CONVERT_SCAN:
        return KTB32_DAConvertScan(board, static_cast<const VRXDASCAN *>(block));
    case VRX_OP_DA_CONVERT_SCAN_INT:
        return KTB32_DAConvertScanInt(board, static_cast<VRXINTOPPARAMS *>(block));
    case VRX_OP_DIO_SET_CONFIG:
        return KTB32_DIOSetConfig(board, *static_cast<const uint8_t *>(block));
    case VRX_OP_DIO_INPUT_BYTE:
        return KTB32_DIOInputByte(board, port);
    case VRX_OP_DIO_OUTPUT_BYTE:
        return KTB32_DIOOutputByte(board, port->port, port->value);
    case VRX_OP_DIO_INPUT_BIT:
        return KTB32_DIOInputBit(board, port);
    case VRX_OP_DIO_OUTPUT_BIT:
        return KTB32_DIOOutputBit(board, port);
    case VRX_OP_KTB32_DIO_OUTPUT_BYTE:
        return KTB32_AuxDIOOutputByte(board, port);
    case VRX_OP_KTB32_DIO_INPUT_BYTE:
        return KTB32_AuxDIOInputByte(board, port);
    case VRX_OP_COUNTER_SET_RATE:
        return KTB32_CounterSetRate(board, *static_cast<const float *>(block));
    case VRX_OP_COUNTER_DIRECT_SET:
        return KTB32_CounterDirectSet(board, static_cast<const VRXCOUNTERPARAMS *>(block));
    case VRX_OP_COUNTER_READ:
        return KTB32_CounterRead(board, static_cast<VRXCOUNTERPARAMS *>(block));
    case VRX_OP_USER_INT:
        return KTB32_UserInt(board, static_cast<VRXUSERINTPARAMS *>(block));
    case VRX_OP_GET_REFERENCE_VOLTAGES:
        return KTB32_GetReferenceVoltages(board, block);
    case VRX_OP_SET_REFERENCE_VOLTAGES:
        return KTB32_SetReferenceVoltages(board, block);
    default:
        break;
    }
    // Ops not handled above are offered to the calibration handler and then to the one shared
    // between boards. Each returns true when it took the op, with the outcome in error, which may
    // be success. An op that neither takes is reported as unsupported.
    if (KTB16AT_CalibrationOp(board, op, block, kCalibration, &error)) return error;
    if (KTB_SharedOp(board, op, block, &error)) return error;
    return vrxSetLastError(VRX_ERR_SW_UNSUPPORTED, kMsgNotSupportedBySoftware);
}
