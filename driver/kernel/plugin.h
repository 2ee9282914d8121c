// The contract between the library and its kernel plug-in: the parameters that
// the plug-in receives with each interrupt enable, the messages it answers and
// the service routines through which it moves each interrupt's data.
#pragma once

#include <cstddef>
#include <cstdint>

struct VRXKPINTPARAMS;

// A model's interrupt service routine, run by the plug-in for each interrupt of
// the board while its operation runs. It moves the data of this one interrupt
// between the board (ports from params->base) and the buffer at
// params->bufferCurrent, at most conversions - transfers items, and returns the
// number it moved: 0 when the interrupt was not the one it serves. Counting,
// buffer position and the wrap of cycling operations are the plug-in's.
using VRXSERVICEROUTINE = uint32_t (*)(VRXKPINTPARAMS *params);

#pragma pack(push, 1)

// Filled by vrxAttachInterrupt from the board record each time an operation
// starts. The original layout held 32-bit addresses; here the addresses are
// native pointers, so everything after the first buffer address moves. The
// twelve bytes at offset 9 that the original left unset carry the service
// routine of the running operation, which our plug-in runs.
struct VRXKPINTPARAMS {
    uint8_t type;
    uint32_t base;
    uint32_t driverHandle;
    VRXSERVICEROUTINE serviceRoutine;
    uint8_t unset1[4];
    uint8_t kind;  // 0 A/D, 1 D/A, 3 user interrupt
    uint8_t lowChannel;
    uint8_t highChannel;
    uint32_t fifo;
    uint32_t scan;
    uint32_t cycle;
    uint32_t conversions;
    uint32_t transfers;
    uint8_t ackRegister;
    uint8_t option1;
    uint8_t option2;
    uint16_t *bufferStart;
    uint16_t *bufferCurrent;
    uint16_t *buffer2Start;
    uint16_t *buffer2Current;
    uint8_t zero1;
    uint32_t zero2;
    uint32_t dumpThreshold;
    uint32_t dumpThreshold2;
    uint32_t runningCount;
    uint16_t fifoBlock;
    uint8_t currentChannel;
    uint8_t unset2;
    uint16_t zero3;
};

#pragma pack(pop)

static_assert(offsetof(VRXKPINTPARAMS, base) == 1);
static_assert(offsetof(VRXKPINTPARAMS, driverHandle) == 5);
static_assert(offsetof(VRXKPINTPARAMS, serviceRoutine) == 9);
static_assert(offsetof(VRXKPINTPARAMS, kind) == 21);
static_assert(offsetof(VRXKPINTPARAMS, lowChannel) == 22);
static_assert(offsetof(VRXKPINTPARAMS, highChannel) == 23);
static_assert(offsetof(VRXKPINTPARAMS, fifo) == 24);
static_assert(offsetof(VRXKPINTPARAMS, scan) == 28);
static_assert(offsetof(VRXKPINTPARAMS, cycle) == 32);
static_assert(offsetof(VRXKPINTPARAMS, conversions) == 36);
static_assert(offsetof(VRXKPINTPARAMS, transfers) == 40);
static_assert(offsetof(VRXKPINTPARAMS, ackRegister) == 44);
static_assert(offsetof(VRXKPINTPARAMS, option1) == 45);
static_assert(offsetof(VRXKPINTPARAMS, option2) == 46);
static_assert(offsetof(VRXKPINTPARAMS, bufferStart) == 47);
static_assert(offsetof(VRXKPINTPARAMS, bufferCurrent) == 55);
static_assert(offsetof(VRXKPINTPARAMS, buffer2Start) == 63);
static_assert(offsetof(VRXKPINTPARAMS, buffer2Current) == 71);
static_assert(offsetof(VRXKPINTPARAMS, zero1) == 79);
static_assert(offsetof(VRXKPINTPARAMS, zero2) == 80);
static_assert(offsetof(VRXKPINTPARAMS, dumpThreshold) == 84);
static_assert(offsetof(VRXKPINTPARAMS, dumpThreshold2) == 88);
static_assert(offsetof(VRXKPINTPARAMS, runningCount) == 92);
static_assert(offsetof(VRXKPINTPARAMS, fifoBlock) == 96);
static_assert(offsetof(VRXKPINTPARAMS, currentChannel) == 98);
static_assert(offsetof(VRXKPINTPARAMS, unset2) == 99);
static_assert(offsetof(VRXKPINTPARAMS, zero3) == 100);
static_assert(sizeof(VRXKPINTPARAMS) == 102);

namespace vrx::kernel {

// Messages that the library sends to the plug-in, each about one board.
inline constexpr uint32_t kPluginMoveData = 0;       // data: the board's buffer address
inline constexpr uint32_t kPluginTransferCount = 1;  // data: a 32-bit count that the plug-in fills
inline constexpr uint32_t kPluginOperationEnded = 4; // no data

}  // namespace vrx::kernel
