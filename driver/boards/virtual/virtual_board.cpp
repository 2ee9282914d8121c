/*
 * Answers the driver's operations for a board that exists only in memory. TEST_Dispatch takes an
 * operation code and an untyped block, finds the open board and hands the block, cast to the type
 * for that operation, to one handler. Initialisation has to come first, because it allocates the
 * state that the A/D and D/A handlers reach through the record's modeTable. D/A codes and port 0
 * bits written by one handler come back as input voltages in TEST_ChannelVolts, and a sample then
 * passes through gain, range and polarity settings common to all these boards.
 */
#include "virtual_board.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "boards/modules.h"
#include "core/blocks.h"
#include "core/board.h"
#include "core/errors.h"
#include "core/hardware.h"

namespace {

constexpr uint8_t kChannels = 32;
constexpr uint8_t kDAChannels = 4;
// Exclusive limit: 4095 is the highest code accepted.
constexpr uint32_t kDACodeLimit = 4096;
constexpr uint8_t kPorts = kDioShadowPorts;
constexpr uint8_t kMinIrq = 2;
constexpr uint8_t kMaxIrq = 7;

// Port 0 is the output port, port 1 reads back port 0, and port 2 answers
// 0x44 while bit 2 of what was written to it is set.
constexpr uint8_t kOutputPort = 0;
constexpr uint8_t kLoopBackPort = 1;
constexpr uint8_t kFlagPort = 2;
constexpr uint8_t kFlagBit = 0x04;

// Maps 10 V to 32767, the top of int16_t. The 5 V range clamps but does not rescale, so 5 V reads
// 16383 in either range.
constexpr double kCodesPerVolt = 3276.7;
// Spreads 4096 codes over 20 V from -10 V up: code 0 gives -10 V, 2048 gives 0 V and 4095 about
// 9.995 V.
constexpr double kDACodesPerVolt = 204.8;
constexpr double kDAOffsetVolts = 10.0;

constexpr const char *kMsgInvalidChannel = "INVALID CHANNEL SPECIFIED";
constexpr const char *kMsgInvalidPort = "INVALID PORT SPECIFIED";
constexpr const char *kMsgInvalidBit = "INVALID BIT SPECIFIED";

// One per board, owned through modeTable from TEST_InitBoard to TEST_FreeBoard. It starts as
// zeros, so the D/A outputs begin at -10 V and sampling begins at channel 0.
struct TestState {
    uint32_t daCodes[kDAChannels];
    // The channel the next sample reads; it stays between low and high.
    uint32_t current;
    uint32_t low;
    uint32_t high;
};

// Shared by every TEST board: the last settings on any of them win.
struct SimulatedSettings {
    // Atomic because two boards can be in use on different threads at once while sharing these
    // values.
    std::atomic<uint8_t> gain{0};
    std::atomic<uint8_t> range{0};
    std::atomic<uint8_t> polarity{0};
} settings;

// Valid only while modeTable holds the TestState, that is after a successful init and before the
// free.
TestState &stateOf(const VRXBOARD *board) { return *static_cast<TestState *>(board->modeTable); }

// Both checks precede the first store, so a refused range leaves the previous range and its cache
// intact. An accepted one restarts sampling at its low channel, even if the range has not changed.
uint8_t TEST_ADSetChannel(VRXBOARD *board, uint8_t low, uint8_t high) {
    if (low >= kChannels || high >= kChannels) return vrxParamError(kMsgInvalidChannel);
    if (high < low) return vrxParamError("LOW CHANNEL GREATER THAN HIGH CHANNEL");
    TestState &s = stateOf(board);
    s.current = s.low = low;
    s.high = high;
    board->cachedLow = low;
    board->cachedHigh = high;
    return VRX_ERR_NONE;
}

uint8_t TEST_InitBoard(VRXBOARDCONFIG *config) {
    VRXBOARD *board;
    if (uint8_t error = vrxReserveBoardFor(config, &board)) return error;
    if (config->irq < kMinIrq || config->irq > kMaxIrq) return vrxParamError("INVALID IRQ LEVEL SPECIFIED");
    if (uint8_t error = vrxSetUpBoardRecord(board, config)) return error;

    // The nothrow form turns a failed allocation into an error code; the record is already set up
    // by then, so it is released before returning.
    auto *state = new (std::nothrow) TestState{};
    if (!state) {
        vrxReleaseBoard(board);
        return vrxSetLastError(VRX_ERR_SOFTWARE, kMsgSoftwareFailure);
    }
    board->modeTable = state;
    board->setChannel = TEST_ADSetChannel;
    // Marks that no range has been set, which makes the first scan go through TEST_ADSetChannel.
    board->cachedLow = board->cachedHigh = kNoCachedChannel;
    board->initialised = 1;
    return VRX_ERR_NONE;
}

uint8_t TEST_FreeBoard(uint16_t handle) {
    VRXBOARD *board = vrxGetOpenBoard(static_cast<int16_t>(handle));
    if (!board) return vrxSetLastError(VRX_ERR_BOARD_TYPE, kMsgInvalidBoardType);
    delete static_cast<TestState *>(board->modeTable);
    // Cleared so that the record keeps no pointer to the deleted state.
    board->modeTable = nullptr;
    vrxReleaseBoard(board);
    board->initialised = 0;
    board->reserved = 0;
    return VRX_ERR_NONE;
}

uint8_t TEST_ADSetScan(VRXBOARD *board, const VRXADSCANPARAMS *scan) {
    return TEST_ADSetChannel(board, scan->low_channel, scan->high_channel);
}

uint8_t TEST_ADSetSettings(VRXBOARD *board, const VRXADSETTINGS *s) {
    if (s->range >= 2) return vrxParamError("INVALID RANGE SPECIFIED");
    if (s->polarity >= 2) return vrxParamError("INVALID POLARITY SPECIFIED");
    if (s->gain >= 4) return vrxParamError("INVALID GAIN SPECIFIED");
    // The last check that can fail, placed before the stores so that a refused channel changes no
    // setting. Success also narrows the scan range to this one channel.
    if (uint8_t error = TEST_ADSetChannel(board, s->channel, s->channel)) return error;
    settings.range = s->range;
    settings.gain = s->gain;
    settings.polarity = s->polarity;
    return VRX_ERR_NONE;
}

// Gain is applied before the limit: 2.5 V at gain 2 becomes 10 V, which the 5 V range cuts to 5 V.
// Gain values 0 to 3 multiply by 1, 2, 4 and 8.
double applySettings(double volts) {
    volts *= 1 << settings.gain;
    const double limit = settings.range ? 10.0 : 5.0;
    if (volts > limit) volts = limit;
    if (volts < -limit) volts = -limit;
    if (settings.polarity && volts < 0) volts = 0;
    return volts;
}

uint8_t TEST_ADSample(VRXBOARD *board, int16_t *sample) {
    TestState &s = stateOf(board);
    const double volts = applySettings(TEST_ChannelVolts(board, static_cast<uint8_t>(s.current)));
    // Steps to the next channel and wraps from high to low, so repeated samples cycle through the
    // range. The voltage above was taken before this step.
    s.current = s.current == s.high ? s.low : s.current + 1;
    *sample = static_cast<int16_t>(std::trunc(volts * kCodesPerVolt));
    return VRX_ERR_NONE;
}

uint8_t TEST_ADScan(VRXBOARD *board, const VRXADSCANPARAMS *scan) {
    if (!scan->samples) return vrxParamError("INVALID SAMPLE BUFFER POINTER");
    const uint8_t low = scan->low_channel;
    const uint8_t high = scan->high_channel;
    // An unchanged range is not set again, so the scan goes on from the current channel instead of
    // restarting at low. It needs no new check either, since only accepted ranges enter the cache.
    if (low != board->cachedLow || high != board->cachedHigh)
        if (uint8_t error = TEST_ADSetChannel(board, low, high)) return error;
    const int count = high - low + 1;
    // The buffer needs room for high - low + 1 samples; 8 to 11 fills four.
    for (int i = 0; i < count; ++i) TEST_ADSample(board, &scan->samples[i]);
    return VRX_ERR_NONE;
}

uint8_t TEST_DAConvert(VRXBOARD *board, const VRXDACONVERTBLOCK *block) {
    if (block->channel >= kDAChannels) return vrxParamError(kMsgInvalidChannel);
    if (block->code >= kDACodeLimit) return vrxParamError("INALID OUTPUT CODE SPECIFIED");
    stateOf(board).daCodes[block->channel] = block->code;
    return VRX_ERR_NONE;
}

// Stores the valid codes of enabled channels even when another is out of range; the error is
// returned only after all four have been looked at, and a skipped channel keeps its old code.
uint8_t TEST_DAConvertScan(VRXBOARD *board, const VRXDASCAN *scan) {
    if (!scan->codes) return vrxParamError("INVALID OUTPUT CODE POINTER SPECIFIED");
    bool skipped = false;
    for (uint8_t channel = 0; channel < kDAChannels; ++channel) {
        if (!scan->enable[channel]) continue;
        if (scan->codes[channel] < kDACodeLimit)
            stateOf(board).daCodes[channel] = scan->codes[channel];
        else
            skipped = true;
    }
    return skipped ? vrxParamError("INVALID DA CODE") : VRX_ERR_NONE;
}

// The ports are the record's output shadow bytes; there are no others.
uint8_t checkPort(uint8_t port) { return port < kPorts ? VRX_ERR_NONE : vrxParamError(kMsgInvalidPort); }

uint8_t checkBit(uint8_t bit) { return bit < 8 ? VRX_ERR_NONE : vrxParamError(kMsgInvalidBit); }

uint8_t TEST_DIOOutputByte(VRXBOARD *board, uint8_t port, uint8_t value) {
    if (uint8_t error = checkPort(port)) return error;
    if (port == kOutputPort) {
        board->dioShadow[kOutputPort] = value;
        board->dioShadow[kLoopBackPort] = value;
    } else if (port == kFlagPort) {
        // Bit 2 is copied to bit 6 as well, so 0x04 gives 0x44 and 0x40 gives 0x00. Ports other
        // than 0 and 2 accept a byte write without storing it.
        board->dioShadow[kFlagPort] = static_cast<uint8_t>((value & kFlagBit) | (value & kFlagBit) << 4);
    }
    return VRX_ERR_NONE;
}

uint8_t TEST_DIOInputByte(VRXBOARD *board, VRXPORTBLOCK *block) {
    if (uint8_t error = checkPort(block->port)) return error;
    block->value = board->dioShadow[block->port];
    return VRX_ERR_NONE;
}

uint8_t TEST_DIOOutputBit(VRXBOARD *board, const VRXPORTBLOCK *block) {
    if (uint8_t error = checkPort(block->port)) return error;
    if (uint8_t error = checkBit(block->bit)) return error;
    uint8_t shadow = board->dioShadow[block->port];
    const auto mask = static_cast<uint8_t>(1u << block->bit);
    shadow = block->value ? shadow | mask : shadow & ~mask;
    // Stored here because the byte write ignores ports such as 1 and 3. The call below then
    // mirrors port 0 to port 1 and recomputes port 2: clearing bit 2 of 0x44 gives 0x40 here and
    // 0x00 after it.
    board->dioShadow[block->port] = shadow;
    return TEST_DIOOutputByte(board, block->port, shadow);
}

uint8_t TEST_DIOInputBit(VRXBOARD *board, VRXPORTBLOCK *block) {
    if (uint8_t error = checkPort(block->port)) return error;
    if (uint8_t error = checkBit(block->bit)) return error;
    block->value = (board->dioShadow[block->port] >> block->bit) & 1;
    return VRX_ERR_NONE;
}

}  // namespace

double TEST_ChannelVolts(const VRXBOARD *board, uint8_t channel) {
    if (channel <= 3) {
        // Triangle from -10 V up to +10 V and back in six seconds, channels 750 ms apart.
        const uint32_t t = vrxClockMs() + 750u * channel;
        uint32_t v = t % 6000;
        // Folds the second half of the period back, so 4500 becomes 1500, which is 0 V on the way
        // down.
        if (v >= 3000) v = 6000 - v;
        return v / 150.0 - 10.0;
    }
    if (channel <= 7) return stateOf(board).daCodes[channel - 4] / kDACodesPerVolt - kDAOffsetVolts;
    if (channel <= 11) {
        static constexpr double kFixedVolts[] = {-7.5, -2.5, 2.5, 7.5};
        return kFixedVolts[channel - 8];
    }
    // Channels 12 to 15 follow bits 0 to 3 of port 0.
    if (channel <= 15) return (board->dioShadow[kOutputPort] >> (channel - 12)) & 1 ? 5.0 : -5.0;
    if (channel == 16) return -0.01;
    if (channel == 17) return 0.01;
    // Noise in steps of 0.01 V from -10 V to 9.99 V.
    return (std::rand() % 2000) * 0.01 - 10.0;
}

uint8_t TEST_Dispatch(uint16_t handle, uint16_t op, void *block) {
    // Handled before the lookup because no open board exists yet; the free operation does its own
    // lookup from the handle.
    if (op == VRX_OP_INIT_BOARD) return TEST_InitBoard(static_cast<VRXBOARDCONFIG *>(block));
    if (op == VRX_OP_FREE_BOARD) return TEST_FreeBoard(handle);
    VRXBOARD *board = vrxGetOpenBoard(static_cast<int16_t>(handle));
    if (!board) return vrxSetLastError(VRX_ERR_BOARD_TYPE, kMsgInvalidBoardType);

    switch (op) {
    case VRX_OP_AD_SET_SETTINGS:
        return TEST_ADSetSettings(board, static_cast<const VRXADSETTINGS *>(block));
    case VRX_OP_AD_SAMPLE:
        return TEST_ADSample(board, static_cast<int16_t *>(block));
    case VRX_OP_AD_SCAN:
        return TEST_ADScan(board, static_cast<const VRXADSCANPARAMS *>(block));
    case VRX_OP_AD_SET_CHANNEL: {
        const auto *range = static_cast<const VRXCHANNELRANGE *>(block);
        return TEST_ADSetChannel(board, range->low, range->high);
    }
    case VRX_OP_AD_SET_SCAN:
        return TEST_ADSetScan(board, static_cast<const VRXADSCANPARAMS *>(block));
    case VRX_OP_DA_CONVERT:
        return TEST_DAConvert(board, static_cast<const VRXDACONVERTBLOCK *>(block));
    case VRX_OP_DA_CONVERT_SCAN:
        return TEST_DAConvertScan(board, static_cast<const VRXDASCAN *>(block));
    case VRX_OP_DIO_INPUT_BYTE:
        return TEST_DIOInputByte(board, static_cast<VRXPORTBLOCK *>(block));
    case VRX_OP_DIO_OUTPUT_BYTE: {
        const auto *port = static_cast<const VRXPORTBLOCK *>(block);
        return TEST_DIOOutputByte(board, port->port, port->value);
    }
    case VRX_OP_DIO_INPUT_BIT:
        return TEST_DIOInputBit(board, static_cast<VRXPORTBLOCK *>(block));
    case VRX_OP_DIO_OUTPUT_BIT:
        return TEST_DIOOutputBit(board, static_cast<const VRXPORTBLOCK *>(block));
    default:
        return vrxSetLastError(VRX_ERR_SW_UNSUPPORTED, kMsgNotSupportedBySoftware);
    }
}
