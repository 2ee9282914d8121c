// The VANT board module: 16-bit A/D with a FIFO that every interrupt-driven
// acquisition goes through, four 12-bit D/A channels, three digital ports, the
// command-driven pacer pair and a watchdog at fixed ports outside the board.
#include <algorithm>
#include <limits>
#include <mutex>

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
constexpr uint8_t kCommand = 0;       // W: commands and request clears; R (16-bit): A/D data, the FIFO output
constexpr uint8_t kADData = 0;
// One byte holds both ends of a scan, so channels 0 to 3 are written as 0x30 and a single channel
// 5 as 0x55.
constexpr uint8_t kChannels = 2;      // low channel bits 0-3, high channel bits 4-7; reads back
constexpr uint8_t kADControl = 3;     // W: gain bits 0-1, bit 2 scan; R: status
constexpr uint8_t kIntClock = 4;      // interrupt sources, A/D clock source, counter time bases
constexpr uint8_t kFifoThreshold = 5;
constexpr uint8_t kDALow = 6;         // W: D/A code bits 0-7
constexpr uint8_t kFifoCount = 6;     // R: samples in the FIFO
constexpr uint8_t kDAHigh = 7;        // W: channel bits 6-7, code bits 8-11 in bits 0-3
constexpr uint8_t kIntStatus = 7;     // R: pending interrupt requests
constexpr uint8_t kFirstPort = 8;     // ports 0-2 at 8-10
constexpr uint8_t kDIOConfig = 11;
constexpr uint8_t kCounterData = 12;  // 12-14, low byte first
constexpr uint8_t kCounterCommand = 15;
constexpr uint8_t kFpgaRevision = 15;

// Command register (offset 0)
constexpr uint8_t kStartConversion = 0x80;
constexpr uint8_t kResetFifo = 0x10;
constexpr uint8_t kResetBoard = 0x06;
constexpr uint8_t kHighChannelShift = 4;

// A/D control and status (offset 3)
constexpr uint8_t kGainBits = 0x03;
// Shares the register with the gain, so code that sets or clears it reads the register first and
// keeps bits 0-1.
constexpr uint8_t kScanMode = 0x04;
constexpr uint8_t kFifoOverflow = 0x08;
constexpr uint8_t kChannelBusyBit = 5;
constexpr uint8_t kADBusyBit = 7;

// Interrupt and clock control (offset 4)
constexpr uint8_t kSourceAD = 0x01;
constexpr uint8_t kSourceExternal = 0x02;
constexpr uint8_t kSourceTimer = 0x04;
constexpr uint8_t kSourceBits = 0x0F;
constexpr uint8_t kADPacerClock = 0x10;     // A/D conversions from counter 0 (clear: external clock)
constexpr uint8_t kCounter0Slow = 0x20;     // counter 0 from 1 MHz
constexpr uint8_t kCounter1Slow = 0x40;     // counter 1 from 100 kHz
constexpr uint8_t kCounter1Alternative = 0x80;
// Keeps bits 5-7, the counter time bases and the alternative source, and drops the A/D clock bit
// and the interrupt sources: 0xD1 becomes 0xC0.
constexpr uint8_t kKeepClockBits = 0xE0;
// Narrower than kKeepClockBits, as bit 7 goes too: 0xC1 becomes 0x40.
constexpr uint8_t kKeepTimeBases = 0x60;
// Drops the sources and keeps the clock setup, so a start can add its own source to what the
// operation chose.
constexpr uint8_t kKeepAllButSources = 0xF0;
constexpr uint8_t kCounter0SlowBit = 5;
constexpr uint8_t kCounter1SlowBit = 6;
// These shifts put option bytes 66, 67 and 68 on kCounter0Slow, kCounter1Slow and
// kCounter1Alternative.
constexpr uint8_t kOptionShift66 = 5;
constexpr uint8_t kOptionShift67 = 6;
constexpr uint8_t kOptionShift68 = 7;

// Interrupt status (offset 7): requests in bits 4-7, cleared by bits 0-3 of offset 0
constexpr uint8_t kPendingShift = 4;
constexpr uint8_t kPendingADFifo = 0x10;
constexpr uint8_t kPendingTimer = 0x40;

// D/A high register (offset 7)
constexpr uint8_t kDAChannelShift = 6;
constexpr uint8_t kDAHighBits = 0x0F;
constexpr int kByteBits = 8;

// Counter commands (offset 15); 0x80 selects counter 1
constexpr uint8_t kStartADCounter = 0x04;
constexpr uint8_t kStartTimerCounter = 0x84;
constexpr uint8_t kStopADCounter = 0x08;
constexpr uint8_t kStopTimerCounter = 0x88;
constexpr uint8_t kSecondTrigger = 0x10;

// Probe
constexpr uint8_t kProbeA = 0x55;
constexpr uint8_t kProbeB = 0xAA;
constexpr uint8_t kThresholdProbe = 0xFF;
// The probe writes 0xFF but compares five bits of what it reads back, so the upper three may hold
// something else.
constexpr uint8_t kThresholdReadBack = 0x1F;
constexpr uint32_t kResetSettleMs = 10;

// Configuration block: the option bytes at offsets 66-68 and the user-interrupt
// source flag at offset 11 of the record's copy.
constexpr size_t kOptionsOffset = 11;
constexpr size_t kSourceFlag = 11 - kOptionsOffset;
constexpr size_t kOption66 = 66 - kOptionsOffset;
constexpr size_t kOption67 = 67 - kOptionsOffset;
constexpr size_t kOption68 = 68 - kOptionsOffset;

// Watchdog: an index and a data register at fixed ports, shared by every VANT board.
constexpr uint32_t kWatchdogIndex = 0x218;
constexpr uint32_t kWatchdogData = 0x219;
constexpr uint8_t kWatchdogTimerLow = 12;
constexpr uint8_t kWatchdogTimerHigh = 13;
constexpr uint8_t kWatchdogOption2 = 14;
constexpr uint8_t kWatchdogFill = 15;
constexpr uint8_t kWatchdogControl = 16;
constexpr uint8_t kWatchdogOption3 = 17;
constexpr uint8_t kWatchdogFillValue = 0xFF;
constexpr uint8_t kWatchdogOption3Default = 0x08;
constexpr uint8_t kWatchdogStop = 0;
constexpr uint8_t kWatchdogArm = 0x10;
constexpr uint8_t kWatchdogArmWithOption = 0x30;
constexpr uint8_t kWatchdogRun = 1;
constexpr uint8_t kWatchdogRunWithOption = 3;

// --- Limits ----------------------------------------------------------------------
constexpr uint16_t kMinBase = 16;
constexpr uint16_t kMaxBase = 1024;
constexpr uint8_t kIrq = 5;
constexpr uint8_t kInputs = 16;
constexpr uint8_t kGains = 4;
constexpr uint8_t kDAChannels = 4;
constexpr uint32_t kDACodeLimit = 4096;
constexpr uint8_t kPorts = 3;
constexpr uint16_t kFifoDepth = 48;
constexpr float kMaxADRateHz = 100'000.0f;
constexpr float kMaxDARateHz = 50'000.0f;
constexpr float kMaxUserRateHz = 10'000'000.0f;
constexpr uint32_t kDAScanSettleMs = 1;
constexpr uint32_t kCounterSettleMs = 10;
constexpr uint8_t kTimerSourceSlow = 0;
constexpr uint8_t kTimerSourceAlternative = 2;
constexpr uint8_t kUserClockTimer = 0;
constexpr uint8_t kUserClockAlternative = 2;
constexpr uint8_t kUserSourceExternal = 1;

constexpr const char *kMsgInvalidHighChannel = "INVALID HIGH CHANNEL SPECIFIED";
constexpr const char *kMsgInvalidDAChannel = "INVALID NUM CHANNELS SPECIFIED";
constexpr const char *kMsgInvalidDACode = "INVALID OUTPUT CODE SPECIFIED";

// The counters need no page; each of their data bytes wants time, and a bare
// select command would clear the second trigger option.
void countersAlwaysReachable(const VRXBOARD *) {}

// Ties the family's pacer code to this board: counter data and command offsets, the time base
// register, and for each counter its slow bit with the rate that bit selects. With the bit clear
// the counters run from 10 MHz, so 1000 Hz is a divisor of 10,000; the slow base gives 1,000 on
// counter 0 and 100 on counter 1.
constexpr KTBPACERPAIR kPacer{kCounterData,     kCounterCommand, countersAlwaysReachable, kIntClock,
                              kCounter0SlowBit, 1'000'000.0,     kCounter1SlowBit,        100'000.0,
                              kCounterSettleMs, false};

// Returns a reference into the board's own copy of the configuration, so a value written here
// lasts from one operation to the next until another start changes it. VANT_IntStart reads it to
// choose between the timer and the external source.
uint8_t &sourceFlag(VRXBOARD *board) { return board->config.options[kSourceFlag]; }

// --- A/D ----------------------------------------------------------------------------

uint8_t VANT_ADSetChannel(VRXBOARD *board, uint8_t low, uint8_t high) {
    if (low >= kInputs) return vrxParamError("INVALID LOW CHANNEL SPECIFIED");
    if (high >= kInputs) return vrxParamError(kMsgInvalidHighChannel);
    KTB_Out(board, kChannels, static_cast<uint8_t>(low + (high << kHighChannelShift)));
    // The board reports the channel change as finished when the busy bit drops. The cached pair is
    // updated after that, so a timeout returns without recording the new pair.
    if (uint8_t error = vrxWaitForBit(KTB_Port(board, kADControl), kChannelBusyBit, 0, kHardwareWaitMs)) return error;
    board->cachedLow = low;
    board->cachedHigh = high;
    return VRX_ERR_NONE;
}

// Both values are checked before the first write, so a refused block leaves the board as it was.
// Writing the bare gain also clears the scan bit, which suits the single channel selected next.
uint8_t VANT_ADSetSettings(VRXBOARD *board, const VRXADSETTINGS *settings) {
    if (settings->gain >= kGains) return vrxParamError("INVALID GAIN SPECIFIED");
    if (settings->channel >= kInputs) return vrxParamError("INVALID NUM OF CHANNELS SPECIFIED");
    KTB_Out(board, kADControl, settings->gain);
    if (uint8_t error = VANT_ADSetChannel(board, settings->channel, settings->channel)) return error;
    // Samples still in the FIFO belong to the previous gain or channel, and the next read would
    // return them first.
    KTB_Out(board, kCommand, kResetFifo);
    return VRX_ERR_NONE;
}

uint8_t waitConversion(const VRXBOARD *board) {
    return vrxWaitForBit(KTB_Port(board, kADControl), kADBusyBit, 0, kHardwareWaitMs);
}

// Takes one conversion on the channel selected earlier, with the gain set earlier. The steps are
// start, wait for the A/D busy bit to drop, then read one word from the FIFO; a timeout leaves
// *sample unchanged.
uint8_t VANT_ADSample(VRXBOARD *board, int16_t *sample) {
    // The same offset reads back as status, so the mask keeps overflow and busy bits from being
    // written as control bits, and clears scan mode along the way.
    KTB_Out(board, kADControl, KTB_In(board, kADControl) & kGainBits);
    KTB_Out(board, kCommand, kStartConversion);
    if (uint8_t error = waitConversion(board)) return error;
    *sample = static_cast<int16_t>(vrxPortReadWord(KTB_Port(board, kADData)));
    return VRX_ERR_NONE;
}

void selectScanMode(const VRXBOARD *board) {
    KTB_Out(board, kADControl, static_cast<uint8_t>((KTB_In(board, kADControl) & kGainBits) | kScanMode));
}

// Converts a channel range with one start command and then empties the results from the FIFO. The
// caller's array needs room for high - low + 1 samples, and samples[0] belongs to the lower
// channel whichever way round the two were given.
uint8_t VANT_ADScan(VRXBOARD *board, VRXADSCANPARAMS *scan) {
    if (!scan->samples) return vrxParamError("INVALID SAMPLE VALUES ARRAY");
    if (scan->low_channel >= kInputs) return vrxParamError("INVALID LOW CHANNEL SPECIFIED");
    if (scan->high_channel >= kInputs) return vrxParamError(" INVALID HIGH CHANNEL SPECIFIED");
    selectScanMode(board);
    // The swap is made in the caller's block, so a request for 5 down to 3 comes back as 3 up to
    // 5, with samples[0] from channel 3.
    if (scan->high_channel < scan->low_channel) std::swap(scan->low_channel, scan->high_channel);
    const uint8_t low = scan->low_channel;
    const uint8_t high = scan->high_channel;
    // Selecting channels costs a wait on the busy bit, so a repeat scan over the same range skips
    // it. VANT_InitBoard sets the cache to kNoCachedChannel so that the first scan does select.
    if (low != board->cachedLow || high != board->cachedHigh)
        if (uint8_t error = VANT_ADSetChannel(board, low, high)) return error;
    selectScanMode(board);
    KTB_Out(board, kCommand, kStartConversion);
    if (uint8_t error = waitConversion(board)) return error;
    // The loop is inclusive: channels 3 to 5 give three reads. Reading fewer words than were
    // converted would leave samples for the next caller to find.
    for (int i = 0; i <= high - low; ++i)
        scan->samples[i] = static_cast<int16_t>(vrxPortReadWord(KTB_Port(board, kADData)));
    return VRX_ERR_NONE;
}

// --- D/A ----------------------------------------------------------------------------

void writeDA(const VRXBOARD *board, uint8_t channel, uint32_t code) {
    // The low register carries no channel number. Code 0xABC for channel 2 goes out as 0xBC here
    // and then 0x8A, where 0x80 is the channel and 0x0A the top four bits, so the two writes must
    // stay together and in this order.
    KTB_Out(board, kDALow, static_cast<uint8_t>(code));
    KTB_Out(board, kDAHigh,
            static_cast<uint8_t>(((code >> kByteBits) & kDAHighBits) | channel << kDAChannelShift));
}

uint8_t VANT_DAConvert(VRXBOARD *board, uint8_t channel, uint32_t code) {
    // The channel goes into two bits of the high register, so 4 would shift out of the byte and
    // address channel 0.
    if (channel >= kDAChannels) return vrxParamError(kMsgInvalidDAChannel);
    if (code >= kDACodeLimit) return vrxParamError(kMsgInvalidDACode);
    writeDA(board, channel, code);
    return VRX_ERR_NONE;
}

// Writes the enabled channels in rising order. The codes are indexed by channel and not packed:
// with channels 0 and 2 enabled, codes[0] and codes[2] are used and codes[1] is ignored.
uint8_t VANT_DAConvertScan(VRXBOARD *board, const VRXDASCAN *scan) {
    if (!scan->codes) return vrxParamError(kMsgInvalidDACode);
    bool skipped = false;
    for (uint8_t channel = 0; channel < kDAChannels; ++channel) {
        if (!scan->enable[channel]) continue;
        const uint32_t code = scan->codes[channel];
        // A code of 4096 or more doesn't stop the scan. Its channel is left alone, the later ones
        // are still written, and the error is returned at the end, so an error here doesn't mean
        // that nothing was output.
        if (code >= kDACodeLimit) {
            skipped = true;
            continue;
        }
        writeDA(board, channel, code);
        vrxDelay(kDAScanSettleMs);
    }
    return skipped ? vrxParamError("INVALID DA CODE") : VRX_ERR_NONE;
}

// --- Digital I/O ----------------------------------------------------------------------
// Three ports; port 3 would be the configuration register and the shadows end at 5.

uint8_t checkPort(uint8_t port) { return port < kPorts ? VRX_ERR_NONE : vrxParamError(kMsgInvalidPortNumber); }

// The shadow is updated with the port because VANT_DIOOutputBit builds its byte from the shadow.
// An output that bypassed this method would be undone by the next bit write.
uint8_t VANT_DIOOutputByte(VRXBOARD *board, uint8_t port, uint8_t value) {
    if (uint8_t error = checkPort(port)) return error;
    KTB_Out(board, static_cast<uint8_t>(kFirstPort + port), value);
    board->dioShadow[port] = value;
    return VRX_ERR_NONE;
}

uint8_t VANT_DIOInputByte(VRXBOARD *board, VRXPORTBLOCK *block) {
    if (uint8_t error = checkPort(block->port)) return error;
    block->value = KTB_In(board, static_cast<uint8_t>(kFirstPort + block->port));
    return VRX_ERR_NONE;
}

uint8_t VANT_DIOOutputBit(VRXBOARD *board, const VRXPORTBLOCK *block) {
    // The port is checked here as well as in VANT_DIOOutputByte, because the shadow array is
    // indexed before that call is made.
    if (uint8_t error = checkPort(block->port)) return error;
    return VANT_DIOOutputByte(board, block->port, vrxWithPortBit(board->dioShadow[block->port], block->bit, block->value));
}

uint8_t VANT_DIOInputBit(VRXBOARD *board, VRXPORTBLOCK *block) {
    // Reads into a local block, so the caller's value is replaced by the single bit and stays as
    // it was when the port is refused.
    VRXPORTBLOCK input{block->port, 0, 0};
    if (uint8_t error = VANT_DIOInputByte(board, &input)) return error;
    block->value = vrxPortBit(input.value, block->bit);
    return VRX_ERR_NONE;
}

// --- Counters ---------------------------------------------------------------------------

uint8_t VANT_CounterSetRate(VRXBOARD *board, float rate) { return KTB48_CounterSetRate(board, rate, kPacer); }

// --- Interrupt operations -------------------------------------------------------------------

uint8_t VANT_IntStart(VRXBOARD *board) {
    // Runs as board->start once the operation's kind, clocks and counters are set up. Clearing old
    // requests, enabling the source and starting the counter must keep this order: a request
    // latched while its source was off would otherwise interrupt as soon as the source came on.
    const uint8_t control = KTB_In(board, kIntClock);
    const uint8_t pending = KTB_In(board, kIntStatus);
    // Writes back exactly the requests that are pending: 0x20 read from the status register
    // becomes the command 0x02.
    KTB_Out(board, kCommand, (pending >> kPendingShift) & kSourceBits);
    // The source flag counts for operations other than A/D. A D/A start clears it beforehand, so
    // in effect it serves user interrupts.
    const bool external = board->opKind != kOpKindAD && sourceFlag(board) == 1;
    const uint8_t source = board->opKind == kOpKindAD ? kSourceAD : external ? kSourceExternal : kSourceTimer;
    // The low four bits were masked off, so the addition can't carry: 0x10 for the pacer clock
    // plus the A/D source gives 0x11.
    KTB_Out(board, kIntClock, static_cast<uint8_t>((control & kKeepAllButSources) + source));
    // An external source paces itself: no counter to start.
    if (board->opKind == kOpKindAD) KTB_Out(board, kCounterCommand, kStartADCounter);
    else if (!external) KTB_Out(board, kCounterCommand, kStartTimerCounter);
    return VRX_ERR_NONE;
}

// Stops the counter first, then turns off the sources and the A/D clock bit, and last empties the
// FIFO, so that the pacer adds nothing after the reset. The time base bits 5 and 6 survive for the
// next operation.
uint8_t VANT_IntStop(VRXBOARD *board) {
    KTB_Out(board, kCounterCommand, board->opKind == kOpKindAD ? kStopADCounter : kStopTimerCounter);
    KTB_Out(board, kIntClock, KTB_In(board, kIntClock) & kKeepTimeBases);
    KTB_Out(board, kCommand, kResetFifo);
    return VRX_ERR_NONE;
}

// Installed as board->fifoCheck. On an overflow it silences the board, selects the operation's
// channels again, empties the FIFO and puts the clock register back as it was, so a running
// acquisition carries on; the lost samples are reported as VRX_ERR_OVERFLOW.
uint8_t VANT_CheckFIFO(VRXBOARD *board) {
    if (!(KTB_In(board, kADControl) & kFifoOverflow)) return VRX_ERR_NONE;
    const uint8_t control = KTB_In(board, kIntClock);
    // The mask clears the sources and also the pacer clock bit, so neither an interrupt nor a
    // paced conversion comes between the channel selection and the FIFO reset.
    KTB_Out(board, kIntClock, control & kKeepTimeBases);
    // With an operation in progress, selecting the pair again lets the refilled FIFO begin at the
    // low channel, so samples keep their place in the scan.
    if (board->inProgress.load()) VANT_ADSetChannel(board, board->lowChannel, board->highChannel);
    KTB_Out(board, kCommand, kResetFifo);
    KTB_Out(board, kIntClock, control);
    return vrxSetLastError(VRX_ERR_OVERFLOW, "FIFO OVERFLOW");
}

// Service routines, run by the kernel plug-in for each interrupt.
uint32_t remaining(const VRXKPINTPARAMS *p) { return p->conversions - p->transfers; }

// Moves one FIFO block into the buffer and returns the number of samples, or 0 when the interrupt
// brought nothing to store. VANT_ADInt sets the threshold register and fifoBlock to the same
// depth, so a count at the threshold means that a whole block is there.
uint32_t VANT_FIFOISR(VRXKPINTPARAMS *p) {
    if (!(vrxPortReadByte(p->base + kIntStatus) & kPendingADFifo)) return 0;
    // A threshold that reads as 0 is raised to 1, as an empty FIFO would otherwise pass the next
    // test.
    const uint8_t threshold = std::max<uint8_t>(vrxPortReadByte(p->base + kFifoThreshold), 1);
    // The request bit can outlive a FIFO reset, so the count has to confirm that the block exists
    // before it is read.
    if (vrxPortReadByte(p->base + kFifoCount) < threshold) return 0;
    // Limits the last block to what the operation still wants, so the copy can't run past the
    // requested conversions.
    const uint32_t count = std::min<uint32_t>(p->fifoBlock, remaining(p));
    vrxPortReadWords(p->base + kADData, p->bufferCurrent, count);
    return count;
}

// Each timer interrupt writes one code to each channel of the range, lowest first, and returns how
// many were written. Six codes over channels 0 and 1 therefore take three interrupts.
uint32_t VANT_DAISR(VRXKPINTPARAMS *p) {
    if (!(vrxPortReadByte(p->base + kIntStatus) & kPendingTimer)) return 0;
    const uint32_t count = std::min<uint32_t>(p->highChannel - p->lowChannel + 1u, remaining(p));
    for (uint32_t i = 0; i < count; ++i) {
        // The buffer is consumed in scan order, so code i of this pass belongs to channel
        // lowChannel + i. The byte layout is the one writeDA uses, written through p->base as
        // there is no board record here.
        const uint16_t code = p->bufferCurrent[i];
        vrxPortWriteByte(p->base + kDALow, static_cast<uint8_t>(code));
        vrxPortWriteByte(p->base + kDAHigh, static_cast<uint8_t>(((p->lowChannel + i) << kDAChannelShift) +
                                                                  ((code >> kByteBits) & kDAHighBits)));
    }
    return count;
}

// A rate limit alone: rates below what the pacer can make are refused by the pacer.
constexpr float kNoMinimumRate = std::numeric_limits<float>::lowest();
// The channel limit is no rule in the A/D table below; VANT_ADSetChannel checks the range when the
// operation is set up. The D/A limits give a FIFO depth of 0, as no D/A rule looks at it.
constexpr KTBINTLIMITS kADLimits{kNoMinimumRate, kMaxADRateHz, kInputs, kFifoDepth};
constexpr KTBINTLIMITS kDALimits{kNoMinimumRate, kMaxDARateHz, kDAChannels, 0};

// The rules are tried in this order and the first that fails gives the error. FifoOff also refuses
// a depth of 0, so it has to stand before the rules that divide by the depth.
constexpr KTBINTCHECK kADIntChecks[] = {
    {KTBIntRule::FifoOff, "VANTORIUS NEEDS FIFO ENABLED (WITH FIFO DEPTH 1-48)"},
    {KTBIntRule::Buffer, "INVALID SAMPLE BUFFER POINTER"},
    {KTBIntRule::NotRunning, kMsgAltIntOp},
    {KTBIntRule::Rate, "INVALID CONVERSION RATE SPECIFIED"},
    {KTBIntRule::FifoDepthLimit, "INVALID FIFO THRESHOLD SPECIFIED; MUST BE 48 or LESS"},
    {KTBIntRule::ConversionsDepthMultiple, "NUMBER OF CONVERSIONS NOT A MULTIPLE OF FIFO DEPTH"},
    // A high channel below the low one has no channel count to divide by.
    {KTBIntRule::ChannelOrder, kMsgInvalidHighChannel},
    {KTBIntRule::ConversionsScanMultiple, "NUM CONVERSIONS NOT A MULTIPLE OF NUMBER OF CHANNELS IN SCAN RANGE"},
    {KTBIntRule::ThresholdDepthMultiple, "DUMP THRESHOLD MUST BE A MULTIPLE OF FIFO DEPTH"},
    {KTBIntRule::ConversionsThresholdMultiple, "NUM CONVERSIONS NOT A MULTIPLE OF DUMP THRESHOLD"},
};

// The order decides which message a block with two faults gets. ChannelOrder must precede the scan
// multiple rule, since low 3 and high 1 would count as 2^32 - 1 channels.
constexpr KTBINTCHECK kDAIntChecks[] = {
    {KTBIntRule::Buffer, "INVALID SAMPLE BUFFER POINTER"},
    {KTBIntRule::NotRunning, kMsgAltIntOp},
    {KTBIntRule::Rate, "INVALID CONVERSION RATE SPECIFIED"},
    // The code's channel field holds 0 to 3.
    {KTBIntRule::ChannelLimit, kMsgInvalidDAChannel},
    {KTBIntRule::ChannelOrder, kMsgInvalidDAChannel},
    {KTBIntRule::ConversionsScanMultiple, "CONVERSION RANGE MUST BE A DIVISOR OF NUM CONVERSIONS"},
};

// Sets up an acquisition through the FIFO: check the block, select channels, empty the FIFO, set
// threshold, clocks and scan mode, record the operation, then start it. The gain is the one left
// by VANT_ADSetSettings. The call returns once the operation has been started, so the caller's
// buffer must stay valid until it ends.
uint8_t VANT_ADInt(VRXBOARD *board, VRXINTOPPARAMS *block, bool scan) {
    if (uint8_t error = KTB16AT_CheckIntParams(board, block, scan, kADIntChecks, kADLimits)) return error;
    // Sources and the pacer clock go off before the channels change, so a leftover setup can't
    // fill the FIFO while it is being emptied.
    KTB_Out(board, kIntClock, KTB_In(board, kIntClock) & kKeepClockBits);
    if (uint8_t error = VANT_ADSetChannel(board, block->low_channel, block->high_channel)) return error;
    KTB_Out(board, kCommand, kResetFifo);
    uint8_t control = KTB_In(board, kIntClock) & kKeepClockBits;
    uint8_t adControl = KTB_In(board, kADControl) & kGainBits;
    const uint8_t trigger = block->trigger_option ? kSecondTrigger : 0;
    KTB_Out(board, kFifoThreshold, static_cast<uint8_t>(block->fifo_depth));
    if (scan) adControl |= kScanMode;
    // A nonzero clock_source selects the external clock by clearing the bit. With the pacer and
    // timer_source 0 the register holds 0x30 here, and 0x31 once VANT_IntStart adds the A/D
    // source.
    control = block->clock_source ? control & ~kADPacerClock : control | kADPacerClock;
    if (block->timer_source == kTimerSourceSlow) control |= kCounter0Slow;
    KTB_Out(board, kIntClock, control);
    KTB_Out(board, kADControl, adControl);
    // Written even when it is 0, which clears a second trigger option left by an earlier
    // operation.
    KTB_Out(board, kCounterCommand, trigger);
    KTB16AT_RecordOperation(board, block, kOpKindAD, scan);
    board->externalTrigger = block->external_trigger;
    // This is the block size that VANT_FIFOISR moves per interrupt, so it must match the value
    // written to the threshold register.
    board->fifoBlock = block->fifo_depth;
    board->serviceRoutine = VANT_FIFOISR;
    // Sets the rate through the pacer and stores the rate reached in the caller's block. The
    // counter's start command comes from VANT_IntStart, not from here.
    return KTB16AT_StartOperation(board, block->rate_hz, VANT_CounterSetRate, &block->achieved_rate_hz);
}

// Sets up a timed output scan. Unlike an acquisition it needs no FIFO: VANT_DAISR writes the codes
// from the buffer on each tick of counter 1.
uint8_t VANT_DAConvertScanInt(VRXBOARD *board, VRXINTOPPARAMS *block) {
    if (uint8_t error = KTB16AT_CheckIntParams(board, block, true, kDAIntChecks, kDALimits)) return error;
    // Clears the whole register, including the time base bits that came from the configuration, so
    // the timer source is taken from this block alone.
    KTB_Out(board, kIntClock, 0);
    KTB_Out(board, kCounterCommand, block->trigger_option ? kSecondTrigger : 0);
    // Source 0 runs counter 1 from 100 kHz, source 2 from the alternative input, and another value
    // leaves the 10 MHz base. At 1000 Hz that is a divisor of 100 for source 0 and 10,000 for
    // source 1.
    const uint8_t timer = block->timer_source == kTimerSourceSlow          ? kCounter1Slow
                          : block->timer_source == kTimerSourceAlternative ? kCounter1Alternative
                                                                           : 0;
    KTB_Out(board, kIntClock, timer);
    // A D/A operation is paced by the timer, whatever source the last user interrupt chose.
    sourceFlag(board) = 0;
    KTB16AT_RecordOperation(board, block, kOpKindDA, true);
    board->serviceRoutine = VANT_DAISR;
    return KTB16AT_StartOperation(board, block->rate_hz, VANT_CounterSetRate, &block->achieved_rate_hz);
}

// Starts interrupts that do nothing but call the user's function, from counter 1 or from the
// external source. The function must have been stored in the board record beforehand.
uint8_t VANT_UserInt(VRXBOARD *board, VRXUSERINTPARAMS *block) {
    const float rate = block->rate_hz;
    if (rate > kMaxUserRateHz) return vrxParamError("INVALID HERTZ SPECIFIED");
    if (!board->userFunction.load()) return vrxParamError("INVALID USER FUNCTION SPECIFIED");
    // Cleared first and set again below for the external source, so an earlier external operation
    // can't decide the source of this one.
    sourceFlag(board) = 0;
    uint8_t control = 0;
    if (block->source == 0 && block->clock_source == kUserClockTimer) control = kCounter1Slow;
    if (block->source == 0 && block->clock_source == kUserClockAlternative) {
        control = kCounter1Alternative;
        // The alternative counter input needs the digital configuration cleared, so a caller loses
        // the port directions set through VRX_OP_DIO_SET_CONFIG.
        KTB_Out(board, kDIOConfig, 0);
    }
    if (block->source == kUserSourceExternal) sourceFlag(board) = 1;
    KTB_Out(board, kIntClock, control);
    board->userMode.store(VRX_USER_MODE_DEDICATED);
    board->opKind = kOpKindUser;
    board->serviceRoutine = nullptr;  // the user function is all that runs
    // This start doesn't go through KTB16AT_RecordOperation, so the counts of the previous
    // operation are reset here.
    board->transfers.store(0);
    board->previousCount.store(0);
    board->total.store(0);
    // A rate of 0 passes no rate function, which leaves the counters unloaded. That is how an
    // external source can be used without giving a rate.
    return KTB16AT_StartOperation(board, rate, rate != 0 ? VANT_CounterSetRate : nullptr, &block->achieved_rate_hz);
}

// --- Watchdog ------------------------------------------------------------------------------

// One watchdog for every VANT board: an index write and its data write must
// not be split by another board's, whichever board's lock the caller holds.
std::mutex &watchdogLock() {
    static std::mutex lock;
    return lock;
}

// The data register acts on the index written just before it, so the caller must hold watchdogLock
// across the pair.
void watchdogWrite(uint8_t index, uint8_t value) {
    vrxPortWriteByte(kWatchdogIndex, index);
    vrxPortWriteByte(kWatchdogData, value);
}

// Loads the timer and options, then takes the control register through stop, arm and run. The lock
// is held for the whole sequence, so another board can't change the timer between loading and
// starting.
uint8_t VANT_WatchdogEnable(const VRXWATCHDOGBLOCK *block) {
    const uint16_t timer = block->value;
    const bool option = block->option1 != 0;
    std::lock_guard lock(watchdogLock());
    // The 16-bit timer goes out as two bytes: 0x1234 puts 0x34 in register 12 and 0x12 in register
    // 13.
    watchdogWrite(kWatchdogTimerLow, static_cast<uint8_t>(timer));
    watchdogWrite(kWatchdogTimerHigh, static_cast<uint8_t>(timer >> kByteBits));
    watchdogWrite(kWatchdogOption2, block->option1);
    watchdogWrite(kWatchdogFill, kWatchdogFillValue);
    // Without option1 the default bit 0x08 is added to option2; with it, option2 is written as
    // given.
    watchdogWrite(kWatchdogOption3, option ? block->option2 : block->option2 | kWatchdogOption3Default);
    watchdogWrite(kWatchdogControl, kWatchdogStop);
    watchdogWrite(kWatchdogControl, option ? kWatchdogArmWithOption : kWatchdogArm);
    watchdogWrite(kWatchdogControl, option ? kWatchdogRunWithOption : kWatchdogRun);
    return VRX_ERR_NONE;
}

uint8_t VANT_WatchdogDisable() {
    std::lock_guard lock(watchdogLock());
    watchdogWrite(kWatchdogControl, kWatchdogStop);
    return VRX_ERR_NONE;
}

// Restarts the watchdog through the same stop, arm and run steps, without writing the timer
// registers again, so the value loaded by VANT_WatchdogEnable remains.
uint8_t VANT_WatchdogTrigger() {
    std::lock_guard lock(watchdogLock());
    watchdogWrite(kWatchdogControl, kWatchdogStop);
    watchdogWrite(kWatchdogControl, kWatchdogArmWithOption);
    watchdogWrite(kWatchdogControl, kWatchdogRunWithOption);
    return VRX_ERR_NONE;
}

// --- Initialisation ----------------------------------------------------------------------------

bool answersProbe(const VRXBOARD *board) {
    // The channel register reads back, so it can serve as a test cell; its contents are put back
    // before the threshold test.
    const uint8_t kept = KTB_In(board, kChannels);
    KTB_Out(board, kChannels, kProbeA);
    bool present = KTB_In(board, kChannels) == kProbeA;
    KTB_Out(board, kChannels, kProbeB);
    // Two complementary patterns rule out a bus that returns one constant value. After a mismatch
    // the reads are skipped, but the writes, including the restore, still take place.
    present = present && KTB_In(board, kChannels) == kProbeB;
    KTB_Out(board, kChannels, kept);
    KTB_Out(board, kFifoThreshold, 0);
    present = present && KTB_In(board, kFifoThreshold) == 0;
    KTB_Out(board, kFifoThreshold, kThresholdProbe);
    return present && (KTB_In(board, kFifoThreshold) & kThresholdReadBack) == kThresholdReadBack;
}

// Checks the configuration, reserves a board record, installs the hooks used by the shared code,
// then resets and probes the hardware. A failed probe gives the record back through
// KTB_FreeWithError, and initialised is set as the last step.
uint8_t VANT_InitBoard(VRXBOARDCONFIG *config) {
    if (config->base_address < kMinBase || config->base_address > kMaxBase) return vrxParamError("INVALID BASE ADDRESS");
    if (config->irq != kIrq) return vrxParamError("INVALID INTERRUPT LEVEL");
    VRXBOARD *board;
    if (uint8_t error = vrxReserveBoardFor(config, &board)) return error;
    if (uint8_t error = vrxSetUpBoardRecord(board, config)) return error;
    // Interrupt acknowledgements go to offset 0, whose low bits clear the requests.
    board->ackRegister = kCommand;
    board->start = VANT_IntStart;
    board->stop = VANT_IntStop;
    board->fifoCheck = VANT_CheckFIFO;
    board->setChannel = VANT_ADSetChannel;

    KTB_Out(board, kCommand, kResetBoard);
    vrxDelay(kResetSettleMs);
    if (!answersProbe(board)) return KTB_FreeWithError(board, VRX_ERR_HARDWARE, kMsgHardwareFailure);
    // The probe leaves 0xFF in the threshold register, so the board is reset again before its
    // working settings are written.
    KTB_Out(board, kCommand, kResetBoard);
    vrxDelay(kResetSettleMs);
    board->cachedLow = board->cachedHigh = kNoCachedChannel;
    const uint8_t *options = board->config.options;
    // Option bytes 67 and 68 set to 1, with 66 at 0, give 0xC0. Starts that mask with
    // kKeepClockBits carry these bits on.
    KTB_Out(board, kIntClock,
            static_cast<uint8_t>((options[kOption68] << kOptionShift68) + (options[kOption67] << kOptionShift67) +
                                 (options[kOption66] << kOptionShift66)));
    // Bit outputs are built from the shadow, so a first write to one bit sends 0 for the other
    // seven.
    std::fill_n(board->dioShadow, kPorts, 0);
    board->config.fpga_revision = KTB_In(board, kFpgaRevision);
    KTB_Out(board, kCommand, kResetFifo);
    board->initialised = 1;
    return VRX_ERR_NONE;
}

}  // namespace

// Entry point for the module's operations; op decides which type block is cast to, so the two must
// agree. Initialising and freeing come first, because the former has no board yet and the latter
// works from the handle.
uint8_t VANT_Dispatch(uint16_t handle, uint16_t op, void *block) {
    if (op == VRX_OP_INIT_BOARD) return VANT_InitBoard(static_cast<VRXBOARDCONFIG *>(block));
    if (op == VRX_OP_FREE_BOARD) return KTB48_FreeBoard(handle);
    VRXBOARD *board = vrxModuleBoard(handle);
    if (!board) return VRX_ERR_BOARD_TYPE;

    // Cast once for the four digital cases; the other operations don't use this pointer.
    auto *port = static_cast<VRXPORTBLOCK *>(block);
    switch (op) {
    case VRX_OP_AD_SET_SETTINGS:
        return VANT_ADSetSettings(board, static_cast<const VRXADSETTINGS *>(block));
    case VRX_OP_AD_SAMPLE:
        return VANT_ADSample(board, static_cast<int16_t *>(block));
    case VRX_OP_AD_SCAN:
        return VANT_ADScan(board, static_cast<VRXADSCANPARAMS *>(block));
    case VRX_OP_AD_SAMPLE_INT:
    case VRX_OP_AD_SCAN_INT:
        return VANT_ADInt(board, static_cast<VRXINTOPPARAMS *>(block), op == VRX_OP_AD_SCAN_INT);
    case VRX_OP_DA_CONVERT: {
        const auto *convert = static_cast<const VRXDACONVERTBLOCK *>(block);
        return VANT_DAConvert(board, convert->channel, convert->code);
    }
    case VRX_OP_DA_CONVERT_SCAN:
        return VANT_DAConvertScan(board, static_cast<const VRXDASCAN *>(block));
    case VRX_OP_DA_CONVERT_SCAN_INT:
        return VANT_DAConvertScanInt(board, static_cast<VRXINTOPPARAMS *>(block));
    case VRX_OP_DIO_SET_CONFIG:
        // The value goes straight to the configuration register and isn't kept in a shadow.
        KTB_Out(board, kDIOConfig, *static_cast<const uint8_t *>(block));
        return VRX_ERR_NONE;
    case VRX_OP_DIO_INPUT_BYTE:
        return VANT_DIOInputByte(board, port);
    case VRX_OP_DIO_OUTPUT_BYTE:
        return VANT_DIOOutputByte(board, port->port, port->value);
    case VRX_OP_DIO_INPUT_BIT:
        return VANT_DIOInputBit(board, port);
    case VRX_OP_DIO_OUTPUT_BIT:
        return VANT_DIOOutputBit(board, port);
    case VRX_OP_COUNTER_SET_RATE:
        return VANT_CounterSetRate(board, *static_cast<const float *>(block));
    case VRX_OP_COUNTER_DIRECT_SET:
        return KTB48_CounterDirectSet(board, static_cast<const VRXCOUNTERPARAMS *>(block), kPacer);
    case VRX_OP_COUNTER_READ:
        return KTB48_CounterRead(board, static_cast<VRXCOUNTERPARAMS *>(block), kPacer);
    case VRX_OP_USER_INT:
        return VANT_UserInt(board, static_cast<VRXUSERINTPARAMS *>(block));
    case VRX_OP_WATCHDOG_ENABLE:
        return VANT_WatchdogEnable(static_cast<const VRXWATCHDOGBLOCK *>(block));
    case VRX_OP_WATCHDOG_DISABLE:
        return VANT_WatchdogDisable();
    case VRX_OP_WATCHDOG_TRIGGER:
        return VANT_WatchdogTrigger();
    default:
        break;
    }
    uint8_t error = VRX_ERR_NONE;
    // Operations without a case above are offered to the family code, which returns true when it
    // has handled one and leaves the result in error.
    if (KTB_SharedOp(board, op, block, &error)) return error;
    return vrxUnsupportedOp();
}
