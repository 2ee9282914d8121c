// The library's side of the kernel driver: kernel access, board registration,
// port transfers, the clock and sleeps.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "board.h"
#include "kernel/kernel.h"
#include "kernel/plugin.h"

struct VRXTHREADRECORD;  // interrupts.h

// One per registered board, owned by its record until vrxReleaseBoard.
struct VRXKERNELBLOCK {
    std::mutex boardMutex;
    bool registeredCard = false;
    uint32_t cardHandle = 0;
    uint32_t interruptHandle = 0;

    // The interrupt thread of the attached operation; none while detached.
    std::shared_ptr<VRXTHREADRECORD> thread;
    // The interrupt request of the last attach. Each thread waits on a copy of
    // its own, so that a thread still ending never sees a later enable's record.
    vrx::kernel::InterruptRecord interrupt{};
    // What the kernel plug-in receives with the interrupt enable.
    VRXKPINTPARAMS pluginParams{};

    // Threads of detached interrupts, not yet joined: a detach runs under the
    // board lock, which the thread's user function may be waiting for, so the
    // join happens later where no lock is held (vrxJoinRetiredThreads).
    std::mutex retiredLock;
    std::vector<std::shared_ptr<VRXTHREADRECORD>> retired;
    std::atomic<bool> anyRetired{false};
};

uint8_t vrxOpenKernelAccess();
uint8_t vrxCloseKernelAccess();

// Handles of the open kernel driver and plug-in (0 while closed).
uint32_t vrxKernelDriverHandle();
uint32_t vrxPluginHandle();

uint8_t vrxRegisterBoard(VRXBOARD *board);
uint8_t vrxReleaseBoard(VRXBOARD *board);

uint8_t vrxPortReadByte(uint32_t port);
uint16_t vrxPortReadWord(uint32_t port);
void vrxPortWriteByte(uint32_t port, uint8_t value);
void vrxPortWriteWord(uint32_t port, uint16_t value);
void vrxPortReadWords(uint32_t port, uint16_t *buffer, uint32_t count);
void vrxPortWriteWords(uint32_t port, const uint16_t *buffer, uint32_t count);

void vrxDelay(uint32_t milliseconds);
void vrxClockMs(uint32_t *milliseconds);
uint32_t vrxClockMs();

// Polls bit `bit` of a port until it equals `value` (3000 ms is every module's limit).
inline constexpr uint32_t kHardwareWaitMs = 3000;
uint8_t vrxWaitForBit(uint32_t port, uint8_t bit, uint8_t value, uint32_t timeoutMs);

// Splits a pacer divisor into a factor for one of two cascaded 16-bit counters;
// the other counter takes n / result.
uint16_t vrxSplitDivisor(uint32_t n);
