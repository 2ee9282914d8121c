/*
 * Models a small interrupt-driven board in software, supplies the driver module that serves it,
 * and gives tests a fixture that joins the two. An operation enters through SYN_Dispatch, which
 * has the board record filled, the interrupt attached and an enable bit set in the control
 * register. From then on a device tick posts a request in the status register and raises the line,
 * and a service routine checks that request before it moves words between the data register and
 * the caller's buffer. Start and stop counts and the onStop hook live in one process-wide object,
 * so SetUp has to reset them for each test.
 */
#include "sim/testing/interrupt_board.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "api/test_hooks.h"
#include "boards/ktb/ktb_family.h"
#include "core/blocks.h"
#include "core/board.h"
#include "core/errors.h"
#include "core/handlers.h"
#include "core/hardware.h"
#include "core/interrupts.h"
#include "kernel/kernel.h"

namespace vrx::testing {

SyntheticDevice::SyntheticDevice(uint32_t base, uint8_t irq) : line(irq) {
    regs.define(kSynData, "data").readsWord([this] { return fifo_.pop(); }).writesWord([this](uint16_t code) {
        daCodes_.push_back(code);
    });
    regs.define(kSynDio, "digital output");
    regs.define(kSynStatus, "status").readsStored().writes([this](uint8_t) { regs.store(kSynStatus, 0); });
    regs.define(kSynControl, "control").readsStored();
    regs.define(kSynFifo, "fifo")
        .reads([this] { return fifo_.overflowed() ? kSynFifoOverflow : uint8_t{0}; })
        .writes([this](uint8_t value) {
            if (value & kSynFifoReset) fifo_.reset();
        });
    // A tick with neither enable bit set returns false and leaves the status alone. If both bits
    // are set, A/D wins.
    line.onTick([this] {
        std::lock_guard lock(regs.mutex());
        const uint8_t control = regs.stored(kSynControl);
        uint8_t request = 0;
        if (control & kSynADEnable) {
            // Sample values run on from one tick to the next and are not restarted by a FIFO
            // reset, so with one sample per tick a second operation goes on where the first left
            // off.
            for (unsigned i = 0; i < samplesPerTick_; ++i) fifo_.push(nextSample_++);
            request = kSynADRequest;
        } else if (control & kSynDAEnable) {
            // A D/A tick only posts the request; the codes arrive when the service routine writes
            // the data register.
            request = kSynDARequest;
        } else {
            return false;
        }
        // The OR keeps a request that has not been acknowledged yet; only a write to the status
        // register clears it.
        regs.store(kSynStatus, regs.stored(kSynStatus) | request);
        return true;
    });
    // Plugged in last, so the bus cannot reach the device before its registers and tick handler
    // are defined.
    regs.plug(base);
}

// Takes the register mutex because the tick handler reads the count under it.
void SyntheticDevice::setSamplesPerTick(unsigned n) {
    std::lock_guard lock(regs.mutex());
    samplesPerTick_ = n;
}

// Returns a copy made under the register mutex, so codes written later do not change what the
// caller compares.
std::vector<uint16_t> SyntheticDevice::daCodes() const {
    std::lock_guard lock(regs.mutex());
    return daCodes_;
}

SyntheticModule &syntheticModule() {
    static SyntheticModule module;
    return module;
}

namespace {

constexpr uint8_t kMinIrq = 2;
constexpr uint8_t kMaxIrq = 15;
constexpr uint8_t kAckOffset = kSynStatus;
constexpr uint8_t kStatusMaskAD = 2;
constexpr uint8_t kStatusMaskDA = 8;
constexpr float kMaxRate = 100000.0f;

uint32_t base(const VRXBOARD *board) { return board->config.base_address; }

// Both ends count: channels 0 to 3 give 4, and equal ends give 1.
uint32_t channels(const VRXKPINTPARAMS *p) { return static_cast<uint32_t>(p->highChannel - p->lowChannel + 1); }

// Service routines, run by the stand-in's plug-in on each interrupt.
uint32_t SYN_ADSampleISR(VRXKPINTPARAMS *p) {
    // Returning 0 reports that nothing was moved, as when the line was raised without an A/D
    // request from this board.
    if (!(kernel::readByte(p->base + kSynStatus) & kSynADRequest)) return 0;
    uint16_t *at = p->bufferCurrent;
    *at = kernel::readWord(p->base + kSynData);
    return 1;
}

// Moves one word per channel from the single data register, each read popping the next FIFO
// sample. It returns the count and leaves bufferCurrent as it was.
uint32_t SYN_ADScanISR(VRXKPINTPARAMS *p) {
    if (!(kernel::readByte(p->base + kSynStatus) & kSynADRequest)) return 0;
    kernel::readWords(p->base + kSynData, p->bufferCurrent, channels(p));
    return channels(p);
}

uint32_t SYN_DAScanISR(VRXKPINTPARAMS *p) {
    if (!(kernel::readByte(p->base + kSynStatus) & kSynDARequest)) return 0;
    kernel::writeWords(p->base + kSynData, p->bufferCurrent, channels(p));
    return channels(p);
}

// Any kind other than A/D gets the D/A enable. A user operation therefore ticks on D/A requests
// and pushes nothing into the FIFO.
uint8_t SYN_IntStart(VRXBOARD *board) {
    ++syntheticModule().starts;
    vrxPortWriteByte(base(board) + kSynControl, board->opKind == kOpKindAD ? kSynADEnable : kSynDAEnable);
    return VRX_ERR_NONE;
}

uint8_t SYN_IntStop(VRXBOARD *board) {
    ++syntheticModule().stops;
    vrxPortWriteByte(base(board) + kSynControl, 0);
    // The hook runs after the enables are cleared, so it sees a device whose ticks no longer raise
    // the line. The test is needed because calling an empty std::function throws.
    if (syntheticModule().onStop) syntheticModule().onStop();
    return VRX_ERR_NONE;
}

// Reports an overflow and resets the FIFO in the same call.
uint8_t SYN_CheckFIFO(VRXBOARD *board) {
    if (!(vrxPortReadByte(base(board) + kSynFifo) & kSynFifoOverflow)) return VRX_ERR_NONE;
    vrxPortWriteByte(base(board) + kSynFifo, kSynFifoReset);
    return vrxSetLastError(VRX_ERR_OVERFLOW, "FIFO OVERFLOW");
}

uint8_t SYN_InitBoard(VRXBOARDCONFIG *config) {
    VRXBOARD *board;
    if (uint8_t error = vrxReserveBoardFor(config, &board)) return error;
    // Both limits are allowed: 2 and 15 pass, 1 and 16 are refused.
    if (config->irq < kMinIrq || config->irq > kMaxIrq) return vrxParamError("INVALID IRQ LEVEL SPECIFIED");
    if (uint8_t error = vrxSetUpBoardRecord(board, config)) return error;
    board->ackRegister = kAckOffset;
    board->start = SYN_IntStart;
    board->stop = SYN_IntStop;
    board->fifoCheck = SYN_CheckFIFO;
    // Zero marks a board that offers no pause or resume; otherwise this is the offset of the
    // control register that holds the enables.
    board->statusRegister = config->options[kSynOptionNoStatusRegister] ? 0 : kSynControl;
    board->cachedLow = board->cachedHigh = kNoCachedChannel;
    // Set only after the handlers and offsets above are in the record.
    board->initialised = 1;
    return VRX_ERR_NONE;
}

// Like KTB16AT's: detaches only an operation still in progress.
uint8_t SYN_FreeBoard(uint16_t handle) {
    VRXBOARD *board = vrxGetOpenBoard(static_cast<int16_t>(handle));
    if (!board) return vrxSetLastError(VRX_ERR_BOARD_TYPE, kMsgInvalidBoardType);
    if (board->inProgress.load()) vrxDetachInterrupt(board);
    vrxReleaseBoard(board);
    board->initialised = 0;
    board->reserved = 0;
    return VRX_ERR_NONE;
}

// Shared start of the A/D and D/A operations. The three checks come before the first register
// write, so a refused start leaves the device and a running operation untouched.
uint8_t startOperation(VRXBOARD *board, const VRXINTOPPARAMS *p, uint8_t kind, bool scan) {
    if (!p->buffer) return vrxParamError("INVALID SAMPLE BUFFER POINTER");
    if (board->inProgress.load())
        return vrxSetLastError(VRX_ERR_ALT_INT_OP, "ALTERNATE INTERRUPT OPERATION IN PROGRESS");
    if (p->conversions == 0) return vrxParamError("INVALID NUMBER OF CONVERSIONS");
    // The enables go off before the FIFO is reset; otherwise a tick in between could push a sample
    // that the new operation would read as its first.
    vrxPortWriteByte(base(board) + kSynControl, 0);
    vrxPortWriteByte(base(board) + kSynFifo, kSynFifoReset);
    board->transfers.store(0);
    board->previousCount.store(0);
    board->total.store(0);
    board->opKind = kind;
    board->fifo = p->fifo;
    board->scan = scan;
    board->cycle = p->cycle;
    board->conversions = p->conversions;
    board->buffer = p->buffer;
    board->lowChannel = p->low_channel;
    board->highChannel = p->high_channel;
    board->statusMask = kind == kOpKindAD ? kStatusMaskAD : kStatusMaskDA;
    // D/A has only the scan routine, whatever `scan` says; A/D picks by the flag.
    board->serviceRoutine = kind == kOpKindDA ? SYN_DAScanISR : scan ? SYN_ADScanISR : SYN_ADSampleISR;
    board->inProgress.store(1);
    // The record is complete before the interrupt is attached, and the device is enabled only
    // afterwards, so the first tick finds its service routine in place.
    if (uint8_t error = vrxAttachInterrupt(board)) return error;
    return SYN_IntStart(board);
}

uint8_t SYN_UserInt(VRXBOARD *board, const VRXUSERINTPARAMS *p) {
    if (p->rate_hz > kMaxRate) return vrxParamError("INVALID HERTZ SPECIFIED");
    // The function comes from the record, not from the parameter block, so it must have been set
    // before this call.
    if (!board->userFunction.load()) return vrxParamError("INVALID USER FUNCTION SPECIFIED");
    vrxPortWriteByte(base(board) + kSynControl, 0);
    board->config.options[0] = p->source;
    board->userMode.store(VRX_USER_MODE_DEDICATED);
    board->opKind = kOpKindUser;
    // A user operation moves no data, so it has no service routine.
    board->serviceRoutine = nullptr;
    board->inProgress.store(1);
    if (uint8_t error = vrxAttachInterrupt(board)) return error;
    return SYN_IntStart(board);
}

}  // namespace

// Init and free are handled before the lookup: init has no open board yet, and free does its own
// lookup. The opcode alone decides which type `block` is cast to, so the caller must pass the
// matching one.
uint8_t SYN_Dispatch(uint16_t handle, uint16_t op, void *block) {
    if (op == VRX_OP_INIT_BOARD) return SYN_InitBoard(static_cast<VRXBOARDCONFIG *>(block));
    if (op == VRX_OP_FREE_BOARD) return SYN_FreeBoard(handle);
    VRXBOARD *board = vrxGetOpenBoard(static_cast<int16_t>(handle));
    if (!board) return vrxSetLastError(VRX_ERR_BOARD_TYPE, kMsgInvalidBoardType);
    switch (op) {
    case VRX_OP_AD_SAMPLE_INT:
    case VRX_OP_AD_SCAN_INT:
        return startOperation(board, static_cast<const VRXINTOPPARAMS *>(block), kOpKindAD,
                              op == VRX_OP_AD_SCAN_INT);
    case VRX_OP_DA_CONVERT_SCAN_INT:
        return startOperation(board, static_cast<const VRXINTOPPARAMS *>(block), kOpKindDA, true);
    case VRX_OP_USER_INT:
        return SYN_UserInt(board, static_cast<const VRXUSERINTPARAMS *>(block));
    case VRX_OP_GET_STATUS:
        return vrxOpGetStatus(board, static_cast<VRXOPSTATUS *>(block));
    case VRX_OP_CANCEL_OP:
        return vrxOpCancel(board);
    case VRX_OP_PAUSE_OP:
        return vrxOpPause(board);
    case VRX_OP_RESUME_OP:
        return vrxOpResume(board);
    case VRX_OP_SET_USER_INTERRUPT_FUNCTION:
        return KTB16AT_SetUserInterruptFunction(board, static_cast<const VRXUSERINTFUNC *>(block));
    case VRX_OP_DIO_OUTPUT_BYTE:
        vrxPortWriteByte(base(board) + kSynDio, static_cast<const VRXPORTBLOCK *>(block)->value);
        return VRX_ERR_NONE;
    default:
        return vrxSetLastError(VRX_ERR_SW_UNSUPPORTED, kMsgNotSupportedBySoftware);
    }
}

void InterruptBoardFixture::SetUp() {
    LibraryFixture::SetUp();
    standIn().clock().useTestTime(1000);
    syntheticModule().starts = 0;
    syntheticModule().stops = 0;
    syntheticModule().onStop = nullptr;
    vrxTestInstallModule(kType, SYN_Dispatch);
    device = std::make_unique<SyntheticDevice>(kBase, kIrq);
}

void InterruptBoardFixture::TearDown() {
    // The base teardown runs while the device, module and hook still exist, so whatever it stops
    // can still reach them.
    LibraryFixture::TearDown();
    device.reset();
    vrxTestInstallModule(kType, nullptr);
    // A hook may capture locals of the finished test, so it must not outlive it.
    syntheticModule().onStop = nullptr;
}

uint16_t InterruptBoardFixture::openBoard(uint8_t type, uint32_t base, uint8_t irq, bool statusRegister) {
    VRXBOARDCONFIG config{};
    config.base_address = static_cast<uint16_t>(base);
    config.irq = irq;
    config.io_range_length = kSynSpan;
    config.options[kSynOptionNoStatusRegister] = statusRegister ? 0 : 1;
    uint16_t handle = 0xFFFF;
    // EXPECT does not end the test, so after a failed open the caller still gets a handle, 0xFFFF
    // if the call left it alone.
    EXPECT_EQ(vrxInitBoard(type, &config, &handle), VRX_ERR_NONE) << lastErrorMessage();
    return handle;
}

VRXBOARD *InterruptBoardFixture::record(uint16_t handle) { return vrxGetOpenBoard(static_cast<int16_t>(handle)); }

// The block points into `samples`, so that vector must not be resized or destroyed while the
// operation runs. startAD and startDA both use the fixture's `buffer`, and a second start
// overwrites it.
VRXINTOPPARAMS InterruptBoardFixture::operation(uint32_t conversions, bool cycle, std::vector<uint16_t> &samples,
                                                uint8_t low, uint8_t high) {
    samples.assign(conversions, 0);
    VRXINTOPPARAMS p{};
    p.conversions = conversions;
    p.rate_hz = 1000.0f;
    p.cycle = cycle;
    p.low_channel = low;
    p.high_channel = high;
    p.buffer = samples.data();
    return p;
}

uint8_t InterruptBoardFixture::startAD(uint16_t h, uint32_t conversions, bool cycle, uint8_t low, uint8_t high) {
    VRXINTOPPARAMS p = operation(conversions, cycle, buffer, low, high);
    // Equal channels start a sample operation, different ones a scan: 0 and 0 sample, 0 and 3
    // scan.
    return low == high ? vrxADSampleInt(h, &p) : vrxADScanInt(h, &p);
}

uint8_t InterruptBoardFixture::startDA(uint16_t h, uint32_t conversions, bool cycle, uint8_t low, uint8_t high) {
    VRXINTOPPARAMS p = operation(conversions, cycle, buffer, low, high);
    // Filled after operation(), which zeroes the vector; 4 conversions give codes 100 to 103.
    for (uint32_t i = 0; i < conversions; ++i) buffer[i] = static_cast<uint16_t>(100 + i);
    return vrxDAConvertScanInt(h, &p);
}

OpStatus unpacked(const VRXOPSTATUS &s) {
    // Positional, so the order must follow the fields of OpStatus.
    return {s.in_progress, s.transfers, s.total, s.overflows, s.paused, s.status_word};
}

OpStatus InterruptBoardFixture::status(uint16_t h, uint8_t expected) {
    VRXOPSTATUS s{};
    EXPECT_EQ(vrxGetStatus(h, &s), expected) << lastErrorMessage();
    return unpacked(s);
}

// Tests the condition before the deadline, so it is tried at least once and a success on the last
// pass still counts.
bool InterruptBoardFixture::settles(const std::function<bool()> &condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool InterruptBoardFixture::interruptThreadsSettleAt(size_t n) {
    return settles([n] { return interruptThreads() == n; });
}

size_t InterruptBoardFixture::interruptThreads() {
    size_t count = 0;
    std::error_code error;
    // With the error code, a directory that cannot be opened gives an empty range and a count of 0
    // instead of an exception.
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        // A thread that ends between the listing and this read yields no name and is not counted.
        if (std::getline(comm, name) && name == kInterruptThreadName) ++count;
    }
    return count;
}

}  // namespace vrx::testing
