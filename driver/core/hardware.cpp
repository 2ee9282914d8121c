/*
 * Connects the library to the kernel driver: it holds the driver and plug-in handles, describes a
 * board's I/O ranges and interrupt to the driver, and forwards port, clock and sleep calls.
 * Opening kernel access comes first, since the interrupt code later passes on both handles.
 * Registering a board gives its record a kernel block with the card and interrupt handles, and
 * releasing it ends the interrupts before that block is freed. The bit wait builds on the port and
 * clock calls, while the divisor split is plain arithmetic.
 */
#include "hardware.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "errors.h"
#include "interrupts.h"
#include "kernel/kernel.h"

namespace kernel = vrx::kernel;

namespace {

constexpr const char *kPluginName = "vrxlibkp";
uint32_t driverHandle = 0;
uint32_t pluginHandle = 0;

constexpr uint32_t kVantWatchdogPort = 0x218;
constexpr uint32_t kVantWatchdogLength = 2;

// The I/O items a board type registers; false for a type that registers nothing.
bool registrationItems(const VRXBOARD &board, kernel::CardRegistration &card) {
    const uint8_t type = board.config.type;
    const uint32_t base = board.config.base_address;
    switch (type) {
    case VRX_TEST:
        return false;
    // These types return before the interrupt fields are filled in, so they register I/O ports
    // alone: 16 for GDLQ, 8 for the others.
    case VRX_UXLN: case VRX_ZUC: case VRX_GDLQ: case VRX_GDLR: case VRX_KP104: case VRX_NRV8: case VRX_WFTDIO:
        card.io.push_back({base, type == VRX_GDLQ ? 16u : 8u, false});
        return true;
    default:
        break;
    }
    uint32_t length = 16;
    if (type == VRX_BRIX) length = 32;
    if (type == VRX_YHS) length = 8;
    // A generic board has no length of its own; the configuration supplies it.
    if (type == VRX_GENERIC) length = board.config.io_range_length;
    card.io.push_back({base, length, false});
    // A second range at a fixed address, claimed wherever the board's own base lies.
    if (type == VRX_VANT) card.io.push_back({kVantWatchdogPort, kVantWatchdogLength, false});
    card.hasInterrupt = true;
    card.irq = board.config.irq;
    return true;
}

// Tested before anything is allocated, so a refused type leaves no block behind. The run from 0 to
// 23 has gaps at 2 and 5.
bool registrableType(uint8_t type) {
    switch (type) {
    case 0: case 1: case 3: case 4: case 6: case 7: case 8: case 9: case 10: case 11: case 12:
    case 13: case 14: case 15: case 16: case 17: case 18: case 19: case 20: case 21: case 22:
    case 23: case VRX_TEST: case VRX_GENERIC:
        return true;
    default:
        return false;
    }
}

}  // namespace

uint8_t vrxOpenKernelAccess() {
    driverHandle = kernel::openDevice();
    if (driverHandle == 0) return vrxSetLastError(VRX_ERR_DRIVER_HANDLE, "INVALID WINDRIVER HANDLE RETURNED");
    // A failure from here on leaves driverHandle set; vrxCloseKernelAccess closes whichever
    // handles are nonzero.
    if (kernel::version() < kernel::kRequiredVersion)
        return vrxSetLastError(VRX_ERR_DRIVER_VERSION, "INVALID WINDRIVER VERSION");
    pluginHandle = kernel::pluginOpen(kPluginName);
    if (pluginHandle == 0)
        return vrxSetLastError(VRX_ERR_KERNEL_PLUGIN, "KERNEL PLUGIN INITIALIZATION FAILURE");
    return VRX_ERR_NONE;
}

uint8_t vrxCloseKernelAccess() {
    // Closes in the reverse order of opening. Zeroing the handles makes a repeated call do
    // nothing.
    if (pluginHandle != 0) kernel::pluginClose(pluginHandle);
    pluginHandle = 0;
    if (driverHandle != 0) kernel::closeDevice(driverHandle);
    driverHandle = 0;
    return VRX_ERR_NONE;
}

uint32_t vrxKernelDriverHandle() { return driverHandle; }

uint32_t vrxPluginHandle() { return pluginHandle; }

uint8_t vrxRegisterBoard(VRXBOARD *board) {
    if (!registrableType(board->config.type)) return vrxSetLastError(VRX_ERR_BOARD_TYPE, kMsgInvalidBoardType);
    auto *block = new (std::nothrow) VRXKERNELBLOCK;
    if (!block) return vrxSetLastError(VRX_ERR_SOFTWARE, "");
    // Set even for a type that registers no card, because the block also holds the board's mutex
    // and thread state.
    board->kernel = block;

    kernel::CardRegistration card;
    if (registrationItems(*board, card)) {
        kernel::registerCard(card);
        // A zero card handle is the sign of failure. The block is freed and the pointer cleared,
        // so a later release finds nothing to do.
        if (card.cardHandle == 0) {
            delete block;
            board->kernel = nullptr;
            return vrxSetLastError(VRX_ERR_DRIVER_BOARD_INIT, "WINDRIVER BOARD INITIALIZATION FAILURE");
        }
        block->registeredCard = true;
        block->cardHandle = card.cardHandle;
        block->interruptHandle = card.interruptHandle;
    }
    return VRX_ERR_NONE;
}

uint8_t vrxReleaseBoard(VRXBOARD *board) {
    // A null block means the board was not registered or is already released; both count as
    // success.
    if (VRXKERNELBLOCK *block = board->kernel) {
        // The block must outlive every interrupt thread of the board. A module
        // free routine that detaches only a running operation (KTB16AT's) leaves
        // the interrupt of an operation that ended by itself attached.
        vrxEndInterrupts(board);
        if (block->registeredCard) kernel::unregisterCard(block->cardHandle);
        delete block;
        board->kernel = nullptr;
    }
    return VRX_ERR_NONE;
}

uint8_t vrxPortReadByte(uint32_t port) { return kernel::readByte(port); }
uint16_t vrxPortReadWord(uint32_t port) { return kernel::readWord(port); }
void vrxPortWriteByte(uint32_t port, uint8_t value) { kernel::writeByte(port, value); }
void vrxPortWriteWord(uint32_t port, uint16_t value) { kernel::writeWord(port, value); }
void vrxPortReadWords(uint32_t port, uint16_t *buffer, uint32_t count) { kernel::readWords(port, buffer, count); }
void vrxPortWriteWords(uint32_t port, const uint16_t *buffer, uint32_t count) {
    kernel::writeWords(port, buffer, count);
}

void vrxDelay(uint32_t milliseconds) { kernel::sleepMicroseconds(milliseconds * 1000); }

uint32_t vrxClockMs() { return kernel::clockMs(); }

void vrxClockMs(uint32_t *milliseconds) { *milliseconds = kernel::clockMs(); }

uint8_t vrxWaitForBit(uint32_t port, uint8_t bit, uint8_t value, uint32_t timeoutMs) {
    vrxPortReadByte(port);  // the first read after a command can return stale status
    // Comes after the first read, so a bad bit number still costs one port access but no waiting.
    if (bit > 7) return vrxSetLastError(VRX_ERR_SOFTWARE, kMsgSoftwareFailure);
    uint8_t status = vrxPortReadByte(port);
    // The shifted bit is 0 or 1, so any other value cannot match and runs into the timeout.
    auto matches = [&] { return ((status >> bit) & 1) == value; };
    if (matches()) return VRX_ERR_NONE;
    const uint32_t start = vrxClockMs();
    for (;;) {
        if (matches()) return VRX_ERR_NONE;
        // The newest status is tested before the clock, so a bit that changes in the last read
        // still counts. More than timeoutMs must have passed, and the unsigned difference stays
        // right when the clock wraps.
        if (vrxClockMs() - start > timeoutMs) return vrxSetLastError(VRX_ERR_TIMEOUT, kMsgTimedOut);
        status = vrxPortReadByte(port);
    }
}

// Searches downwards from just above the square root, which keeps the two factors close together.
// For 10000000 it starts at 3163 and stops at 3125, leaving 3200 for the other counter. The prime
// 7 has no pair, so 6 is tried and gives 3.
uint16_t vrxSplitDivisor(uint32_t n) {
    constexpr uint32_t kCounterLimit = 0x10000;
    // No divisor above 0xFFFF * 0xFFFF has a pair of factors that both fit a
    // counter, so the search starts there at most. A divisor with no fitting
    // pair is stepped down until one has.
    n = std::min<uint32_t>(n, 0xFFFFu * 0xFFFFu);
    for (;; --n) {
        // Both 0 and 1 end here: for 1 the single candidate, 2, does not divide it.
        if (n == 0) return 1;
        uint32_t k = static_cast<uint32_t>(std::sqrt(static_cast<double>(n))) + 1;
        // For 0xFFFF * 0xFFFF the root plus one is 0x10000, which would not fit the 16-bit result.
        if (k > 0xFFFF) k = 0xFFFF;
        for (; k >= 2; --k)
            if (n % k == 0 && n / k < kCounterLimit) return static_cast<uint16_t>(k);
    }
}
