/*
 * Drives three board models that share six digital ports, offering port access to all of them,
 * user interrupts to two, and 8254 counters and selectable interrupt sources to the WFT alone.
 * Each dispatch routine takes the initialise request first, since no board stands behind the
 * handle yet, then looks the board up and passes the op to the shared port and interrupt helpers.
 * A WFT interrupt start checks its block, clears the clocking and enable registers, and keeps the
 * chosen values in the board record. The rate step and the start routine read them back from
 * there, so they must be stored before the operation is started. Digital outputs go through a
 * shadow byte for each port, which bit outputs build on.
 */
#include "wft_family.h"

#include <array>
#include <cstring>

#include "boards/ktb/ktb_family.h"
#include "boards/module_support.h"
#include "boards/modules.h"
#include "core/blocks.h"
#include "core/errors.h"
#include "core/handlers.h"
#include "core/hardware.h"

namespace {

// --- Registers (offsets from the base address) ---------------------------------
// Ports 0-2 at 0-2 with their configuration at 3; ports 3-5 at 4-6 with theirs at 7.
constexpr uint8_t kConfigLow = 3;
constexpr uint8_t kConfigHigh = 7;
constexpr uint8_t kPorts = 6;
constexpr uint8_t kFirstUpperPort = 3;
// WFT only: 8254 counters at 8-10, its control word at 11, the counter clocking
// configuration at 12 and the interrupt source enable at 14.
constexpr uint8_t kCounter0 = 8;
constexpr uint8_t kCounterControl = 11;
constexpr uint8_t kClocking = 12;
constexpr uint8_t kInterruptEnable = 14;
constexpr uint8_t kDisabled = 0;

// The last field is a wait in milliseconds: 10 for the writes of a load, against 5 for the count
// bytes read back through kReadPorts.
constexpr KTBCOUNTERPORTS kLoadPorts{kCounter0, kCounterControl, 10};
constexpr KTBCOUNTERPORTS kReadPorts{kCounter0, kCounterControl, 5};

// Clocking values that chain the counters; any other loads nothing useful.
constexpr uint8_t kCounter0Alone = 0x01;
constexpr uint8_t kCounter1Alone = 0x02;
constexpr uint8_t kCounter2Alone = 0x08;
constexpr uint8_t kCounters01 = 0x05;
constexpr uint8_t kCounters12 = 0x12;

// Where the record keeps the user interrupt's enable and clocking values: the
// first two option bytes of its configuration copy.
constexpr size_t kKeptEnable = 0;
// WFT_UserInt fills both bytes, WFT_IntStart and the rate step read them. They stay in place after
// a stop, so a later rate request still divides by the counters of the last start.
constexpr size_t kKeptClocking = 1;

constexpr uint32_t kWFTClockHz = 4'000'000;
// This is only the outer limit on a request. A single counter needs a count of at least 2, so the
// fastest rate it accepts is 4,000,000 / 2 = 2,000,000 Hz.
constexpr float kMaxUserRateHz = 4'000'000.0f;
// At 1 Hz the divisor is 4,000,000, which only a chained pair can make; one counter alone gives up
// just above 61 Hz, where the count passes 65,535.
constexpr float kMinCounterRateHz = 1.0f;
// What one 8254 counter in mode 2 can divide by: a count of 1 never pulses and
// anything above 16 bits loses its top.
constexpr uint32_t kMinCount = 2;
constexpr uint32_t kMaxCount = 0xFFFF;
constexpr const char *kMsgInvalidClockRate = "INVALID CLOCK RATE SPECIFIED";

constexpr uint16_t kMinBase = 544;
constexpr uint16_t kMaxBase = 992;
constexpr uint8_t kMinIrq = 2;
constexpr uint8_t kMaxIrq = 7;
constexpr const char *kMsgInvalidBase = "INVALID BASE ADDRESS SPECIFIED";
constexpr const char *kMsgInvalidIrq = "INVALID INTERRUPT LEVEL SPECIFIED";
constexpr const char *kMsgInvalidSource = "INVALID CLK or INT SOURCE";

// The user-interrupt sources of the WFT: the enable value and the clocking
// value for option 0 and for options 1 and 2; a rate only for sources 0 to 5.
struct WFTSOURCE {
    uint8_t enable;
    std::array<uint8_t, 2> clocking;
    bool paced;
};
// Indexed directly by the source number of the request. The sixth entry is marked as paced, but
// WFT_ClockingPaces knows neither of its clocking values, so it starts only with a rate of 0.
constexpr std::array<WFTSOURCE, 9> kSources{{
    {0x09, {0x00, 0x01}, true},
    {0x12, {0x00, 0x02}, true},
    {0x24, {0x00, 0x08}, true},
    {0x12, {0x04, 0x05}, true},
    {0x24, {0x10, 0x12}, true},
    {0x24, {0x14, 0x15}, true},
    {0x01, {0x00, 0x00}, false},
    {0x02, {0x00, 0x00}, false},
    {0x04, {0x00, 0x00}, false},
}};
constexpr uint8_t kMaxOption = 2;

// Steps over the configuration register at 3: port 2 stays at 2, port 3 moves to 4 and port 5 to
// 6. Callers check the port against kPorts first.
uint8_t portOffset(uint8_t port) { return port < kFirstUpperPort ? port : static_cast<uint8_t>(port + 1); }

bool inRange(uint16_t base) { return base >= kMinBase && base <= kMaxBase; }

// Level 0 means the line is unused and is accepted; level 1 is not.
bool validLevel(uint8_t level) { return level == 0 || (level >= kMinIrq && level <= kMaxIrq); }

// --- Digital I/O ----------------------------------------------------------------
uint8_t YHS_DIOSetConfig(VRXBOARD *board, const uint8_t *config) {
    KTB_Out(board, kConfigLow, config[0]);
    KTB_Out(board, kConfigHigh, config[1]);
    return VRX_ERR_NONE;
}

uint8_t YHS_DIOOutputByte(VRXBOARD *board, uint8_t port, uint8_t value) {
    if (port >= kPorts) return vrxParamError(kMsgInvalidPortNumber);
    KTB_Out(board, portOffset(port), value);
    // The shadow follows every byte written, because WFTDIO_DIOOutputBit takes the other seven
    // bits from it and not from the port.
    board->dioShadow[port] = value;
    return VRX_ERR_NONE;
}

uint8_t WFTDIO_DIOInputByte(VRXBOARD *board, VRXPORTBLOCK *block) {
    if (block->port >= kPorts) return vrxParamError(kMsgInvalidPortNumber);
    block->value = KTB_In(board, portOffset(block->port));
    return VRX_ERR_NONE;
}

uint8_t WFTDIO_DIOOutputBit(VRXBOARD *board, const VRXPORTBLOCK *block) {
    if (block->port >= kPorts) return vrxParamError("INVALID PORT");
    const uint8_t shadow = board->dioShadow[block->port];
    // Writing through the byte routine also brings the shadow up to date. With a shadow of 0x55,
    // setting bit 7 writes 0xD5 and keeps 0xD5 for the next bit.
    return YHS_DIOOutputByte(board, block->port, vrxWithPortBit(shadow, block->bit, block->value));
}

uint8_t WFTDIO_DIOInputBit(VRXBOARD *board, VRXPORTBLOCK *block) {
    if (block->port >= kPorts) return vrxParamError("INVALID PORT");
    block->value = vrxPortBit(KTB_In(board, portOffset(block->port)), block->bit);
    return VRX_ERR_NONE;
}

// The ops every model of the three serves alike; false for any other.
bool WFTDIO_PortOp(VRXBOARD *board, uint16_t op, void *block, uint8_t *result) {
    // The cast is made for every op but the pointer is followed only by the port ops; for the
    // configuration op the block is two plain bytes. An op that is not served leaves *result
    // untouched, so the caller can try another helper.
    auto *port = static_cast<VRXPORTBLOCK *>(block);
    switch (op) {
    case VRX_OP_DIO_SET_CONFIG: *result = YHS_DIOSetConfig(board, static_cast<const uint8_t *>(block)); return true;
    case VRX_OP_DIO_INPUT_BYTE: *result = WFTDIO_DIOInputByte(board, port); return true;
    case VRX_OP_DIO_OUTPUT_BYTE: *result = YHS_DIOOutputByte(board, port->port, port->value); return true;
    case VRX_OP_DIO_INPUT_BIT: *result = WFTDIO_DIOInputBit(board, port); return true;
    case VRX_OP_DIO_OUTPUT_BIT: *result = WFTDIO_DIOOutputBit(board, port); return true;
    default: return false;
    }
}

// --- Initialisation ---------------------------------------------------------------
uint8_t WFTDIO_InitBoard(VRXBOARDCONFIG *config) {
    if (!inRange(config->base_address)) return vrxParamError(kMsgInvalidBase);
    VRXBOARD *board;
    if (uint8_t error = vrxReserveBoardFor(config, &board)) return error;
    if (uint8_t error = vrxSetUpBoardRecord(board, config)) return error;
    board->initialised = 1;
    return VRX_ERR_NONE;
}

uint8_t YHS_InitBoard(VRXBOARDCONFIG *config) {
    if (!inRange(config->base_address)) return vrxParamError(kMsgInvalidBase);
    uint8_t *lines = config->more_irqs;  // the board's two interrupt lines
    if (lines[0] == 0 && lines[1] == 0) lines[0] = lines[1] = config->irq;
    if (!validLevel(lines[0]) || !validLevel(lines[1])) return vrxParamError(kMsgInvalidIrq);
    config->irq = lines[0] ? lines[0] : lines[1];
    VRXBOARD *board;
    if (uint8_t error = vrxReserveBoardFor(config, &board)) return error;
    return YHS_SetUpBoard(board, config);
}

// Enables the source that WFT_UserInt kept in the record; the value has to be there before the
// operation starts.
uint8_t WFT_IntStart(VRXBOARD *board) {
    KTB_Out(board, kInterruptEnable, board->config.options[kKeptEnable]);
    return VRX_ERR_NONE;
}

uint8_t WFT_IntStop(VRXBOARD *board) {
    KTB_Out(board, kInterruptEnable, kDisabled);
    return VRX_ERR_NONE;
}

uint8_t WFT_InitBoard(VRXBOARDCONFIG *config) {
    if (!inRange(config->base_address)) return vrxParamError(kMsgInvalidBase);
    // All lines are checked before the block is changed, so a refused level leaves the caller's
    // irq and clock fields alone.
    for (uint8_t level : config->more_irqs)
        if (!validLevel(level)) return vrxParamError(kMsgInvalidIrq);
    config->base_clock_hz = kWFTClockHz;
    for (uint8_t level : config->more_irqs)
        if (level != 0) {
            config->irq = level;
            break;
        }
    VRXBOARD *board;
    if (uint8_t error = vrxReserveBoardFor(config, &board)) return error;
    if (uint8_t error = vrxSetUpBoardRecord(board, config)) return error;
    board->start = WFT_IntStart;
    board->stop = WFT_IntStop;
    board->initialised = 1;
    return VRX_ERR_NONE;
}

// --- WFT counters -------------------------------------------------------------------
uint8_t WFT_CounterDirectSet(VRXBOARD *board, const VRXCOUNTERPARAMS *block) {
    if (block->counter >= k8254Counters) return vrxParamError("INVALID COUNTER NUMBER SPECIFIED");
    KTB_WriteCounter(board, kLoadPorts, block);
    return VRX_ERR_NONE;
}

// Only these clocking values say which counters divide the clock; with any
// other the counters would be loaded with 0 and the rate silently lost.
bool WFT_ClockingPaces(uint8_t clocking) {
    switch (clocking) {
    case kCounter0Alone: case kCounter1Alone: case kCounter2Alone: case kCounters01: case kCounters12: return true;
    default: return false;
    }
}

// Turns a rate into counts for the counters named by the kept clocking value, and checks every
// count before loading the first, so a refused rate leaves the counters as they were.
uint8_t WFT_CounterSetRate(VRXBOARD *board, float rate) {
    // Written as a negated comparison so that a NaN, for which every comparison is false, is
    // refused too.
    if (!(rate >= kMinCounterRateHz)) return vrxParamError(kMsgInvalidClockRate);
    const uint8_t clocking = board->config.options[kKeptClocking];
    if (!WFT_ClockingPaces(clocking)) return vrxParamError(kMsgInvalidSource);
    // The fraction is cut off: 62 Hz gives 64,516.1 and so 64,516.
    const auto divisor = static_cast<uint32_t>(kWFTClockHz / rate);
    std::array<uint32_t, k8254Counters> counts{};
    std::array<bool, k8254Counters> dividing{};
    auto divideBy = [&](size_t counter, uint32_t count) {
        counts[counter] = count;
        dividing[counter] = true;
    };
    if (clocking == kCounter0Alone) divideBy(0, divisor);
    if (clocking == kCounter1Alone) divideBy(1, divisor);
    if (clocking == kCounter2Alone) divideBy(2, divisor);
    if (clocking == kCounters01 || clocking == kCounters12) {
        // A chained pair multiplies its two counts. At 1000 Hz the divisor 4000 splits into 50 for
        // the lower counter and 4000 / 50 = 80 for the next.
        const uint16_t first = vrxSplitDivisor(divisor);
        const size_t low = clocking == kCounters01 ? 0 : 1;
        divideBy(low, first);
        divideBy(low + 1, divisor / first);
    }
    // Counters that take no part hold a count of 0 and are passed over here; for the others 0 or 1
    // is too small.
    for (size_t i = 0; i < k8254Counters; ++i)
        if (dividing[i] && (counts[i] < kMinCount || counts[i] > kMaxCount)) return vrxParamError(kMsgInvalidClockRate);
    // All three counters are loaded, from 2 down to 0, and those that do not divide get a count of
    // 0.
    const std::array<VRXCOUNTERPARAMS, k8254Counters> loads{{
        {k8254Counter2Mode2, 2, counts[2], {}},
        {k8254Counter1Mode2, 1, counts[1], {}},
        {k8254Counter0Mode2, 0, counts[0], {}},
    }};
    for (const VRXCOUNTERPARAMS &load : loads)
        if (uint8_t error = WFT_CounterDirectSet(board, &load)) return error;
    return VRX_ERR_NONE;
}

// The rate step of a user-interrupt start: the counters, then the clocking.
uint8_t WFT_UserIntRate(VRXBOARD *board, float rate) {
    if (rate != 0)
        if (uint8_t error = WFT_CounterSetRate(board, rate)) return error;
    const uint8_t clocking = board->config.options[kKeptClocking];
    if (clocking != 0) KTB_Out(board, kClocking, clocking);
    return VRX_ERR_NONE;
}

uint8_t checkNotRunning(const VRXBOARD *board) {
    return board->inProgress.load() ? vrxSetLastError(VRX_ERR_ALT_INT_OP, kMsgAltIntOp) : VRX_ERR_NONE;
}

uint8_t checkUserFunction(const VRXBOARD *board) {
    return board->userFunction.load() ? VRX_ERR_NONE : vrxParamError("INVALID USER FUNCTION SPECIFIED");
}

// Resets the record for a new run. Called only after all checks of the start have passed, as it
// wipes the counts of the previous operation.
void prepareUserOperation(VRXBOARD *board) {
    board->userMode.store(VRX_USER_MODE_DEDICATED);
    board->opKind = kOpKindUser;
    board->serviceRoutine = nullptr;  // the user function is all that runs
    board->transfers.store(0);
    board->previousCount.store(0);
    board->total.store(0);
}

// Refuses everything it can judge from the block before the first register write. A rate below 1
// Hz or one outside the counters' range shows up only later, in the rate step, when both registers
// are already 0.
uint8_t WFT_UserInt(VRXBOARD *board, VRXUSERINTPARAMS *block) {
    if (uint8_t error = checkNotRunning(board)) return error;
    float rate = 0;
    std::memcpy(&rate, &block->rate_hz, sizeof rate);  // unaligned in the packed block
    if (rate > kMaxUserRateHz) return vrxParamError("INVALID HERTZ SPECIFIED");
    if (uint8_t error = checkUserFunction(board)) return error;
    const uint8_t option = block->clock_source;
    if (option > kMaxOption || block->source >= kSources.size()) return vrxParamError(kMsgInvalidSource);
    const WFTSOURCE &source = kSources[block->source];
    const uint8_t clocking = source.clocking[option == 0 ? 0 : 1];
    // An unpaced source drops the rate without an error, and the 0 is copied back into the block
    // for the caller to see.
    if (!source.paced) rate = 0;
    // With a rate, source 0 and option 0 is refused because its clocking 0x00 names no counter;
    // the same choice with rate 0 goes through.
    if (rate != 0 && !WFT_ClockingPaces(clocking)) return vrxParamError(kMsgInvalidSource);

    // Both registers are cleared first, so the old source is off while the new counters and
    // clocking are being set.
    KTB_Out(board, kClocking, kDisabled);
    KTB_Out(board, kInterruptEnable, kDisabled);
    std::memcpy(&block->rate_hz, &rate, sizeof rate);
    // Must come before KTB16AT_StartOperation, since the rate step and WFT_IntStart take these
    // values from the record and not from arguments.
    board->config.options[kKeptEnable] = source.enable;
    board->config.options[kKeptClocking] = clocking;
    prepareUserOperation(board);
    return KTB16AT_StartOperation(board, rate, WFT_UserIntRate, nullptr);
}

}  // namespace

bool YHS_InterruptOp(VRXBOARD *board, uint16_t op, void *block, uint8_t *result) {
    switch (op) {
    case VRX_OP_CANCEL_OP: *result = vrxOpCancel(board); return true;
    case VRX_OP_PAUSE_OP: *result = vrxOpPause(board); return true;
    case VRX_OP_RESUME_OP: *result = vrxOpResume(board); return true;
    case VRX_OP_SET_USER_INTERRUPT_FUNCTION:
        *result = KTB16AT_SetUserInterruptFunction(board, static_cast<const VRXUSERINTFUNC *>(block));
        return true;
    default: return false;
    }
}

uint8_t YHS_IntNoOp(VRXBOARD *) { return VRX_ERR_NONE; }

uint8_t YHS_SetUpBoard(VRXBOARD *board, const VRXBOARDCONFIG *config) {
    if (uint8_t error = vrxSetUpBoardRecord(board, config)) return error;
    board->start = YHS_IntNoOp;
    board->stop = YHS_IntNoOp;
    board->initialised = 1;
    return VRX_ERR_NONE;
}

// Makes the same two checks as the WFT start, but passes a rate of 0 and no rate step, so no
// counter or clocking is involved.
uint8_t YHS_UserInt(VRXBOARD *board) {
    if (uint8_t error = checkNotRunning(board)) return error;
    if (uint8_t error = checkUserFunction(board)) return error;
    prepareUserOperation(board);
    return KTB16AT_StartOperation(board, 0, nullptr, nullptr);
}

uint8_t YHS_Dispatch(uint16_t handle, uint16_t op, void *block) {
    if (op == VRX_OP_INIT_BOARD) return YHS_InitBoard(static_cast<VRXBOARDCONFIG *>(block));
    VRXBOARD *board = vrxModuleBoard(handle);
    if (!board) return VRX_ERR_BOARD_TYPE;
    uint8_t result = VRX_ERR_NONE;
    if (op == VRX_OP_FREE_BOARD) return KTB48_FreeBoard(handle);
    if (op == VRX_OP_USER_INT) return YHS_UserInt(board);
    // Each helper sets the result only when it returns true, so the first one that knows the op
    // decides the outcome.
    if (WFTDIO_PortOp(board, op, block, &result) || YHS_InterruptOp(board, op, block, &result)) return result;
    return vrxUnsupportedOp();
}

uint8_t WFT_Dispatch(uint16_t handle, uint16_t op, void *block) {
    if (op == VRX_OP_INIT_BOARD) return WFT_InitBoard(static_cast<VRXBOARDCONFIG *>(block));
    VRXBOARD *board = vrxModuleBoard(handle);
    if (!board) return VRX_ERR_BOARD_TYPE;
    uint8_t result = VRX_ERR_NONE;
    switch (op) {
    case VRX_OP_FREE_BOARD: return KTB48_FreeBoard(handle);
    case VRX_OP_USER_INT: return WFT_UserInt(board, static_cast<VRXUSERINTPARAMS *>(block));
    case VRX_OP_COUNTER_SET_RATE: {
        float rate = 0;
        // The block of this op is a bare float, copied out bytewise so that its alignment does not
        // matter.
        std::memcpy(&rate, block, sizeof rate);
        return WFT_CounterSetRate(board, rate);
    }
    case VRX_OP_COUNTER_DIRECT_SET: return WFT_CounterDirectSet(board, static_cast<const VRXCOUNTERPARAMS *>(block));
    case VRX_OP_COUNTER_READ:
        KTB_CounterReadBack(board, kReadPorts, static_cast<VRXCOUNTERPARAMS *>(block));
        return VRX_ERR_NONE;
    default: break;
    }
    if (WFTDIO_PortOp(board, op, block, &result) || YHS_InterruptOp(board, op, block, &result)) return result;
    return vrxUnsupportedOp();
}

// Leaves out YHS_InterruptOp, so cancel, pause and resume are answered as unsupported, like a user
// interrupt start.
uint8_t WFTDIO_Dispatch(uint16_t handle, uint16_t op, void *block) {
    if (op == VRX_OP_INIT_BOARD) return WFTDIO_InitBoard(static_cast<VRXBOARDCONFIG *>(block));
    VRXBOARD *board = vrxModuleBoard(handle);
    if (!board) return VRX_ERR_BOARD_TYPE;
    uint8_t result = VRX_ERR_NONE;
    if (op == VRX_OP_FREE_BOARD) return KTB48_FreeBoard(handle);
    if (WFTDIO_PortOp(board, op, block, &result)) return result;
    return vrxUnsupportedOp();
}
