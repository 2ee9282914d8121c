// The library's side of the kernel driver: kernel access, board registration,
// port transfers, the clock and sleeps.
#pragma once

#include <cstdint>
#include <mutex>

#include "board.h"

// One per registered board, owned by its record until vrxReleaseBoard.
struct VRXKERNELBLOCK {
    std::mutex boardMutex;
    bool registeredCard = false;
    uint32_t cardHandle = 0;
    uint32_t interruptHandle = 0;
};

uint8_t vrxOpenKernelAccess();
uint8_t vrxCloseKernelAccess();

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
