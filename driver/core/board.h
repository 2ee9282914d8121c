// The table of sixteen board records that every board module shares.
#pragma once

#include <atomic>
#include <cstdint>

#include "kernel/plugin.h"
#include "vrx.h"

struct VRXBOARD;
struct VRXKERNELBLOCK;

// Routine slots that the shared status, cancel, pause and resume handlers call.
using VRXBOARDROUTINE = uint8_t (*)(VRXBOARD *board);
using VRXSETCHANNELROUTINE = uint8_t (*)(VRXBOARD *board, uint8_t low, uint8_t high);

inline constexpr int kDioShadowPorts = 6;
inline constexpr uint8_t kNoCachedChannel = 199;

// Operation kinds of an interrupt operation.
inline constexpr uint8_t kOpKindAD = 0;
inline constexpr uint8_t kOpKindDA = 1;
inline constexpr uint8_t kOpKindUser = 3;

// A field that the interrupt thread shares with callers. It holds plain data, so
// the record stays trivially copyable and is cleared whole by vrxClearBoard
// (all-zero bytes are the value 0), but it can only be read and written
// atomically: a plain access does not compile.
template <class T>
class VRXSHARED {
public:
    T load() const { return ref().load(); }
    void store(T v) { ref().store(v); }
    T exchange(T v) { return ref().exchange(v); }
    bool compareExchange(T &expected, T desired) { return ref().compare_exchange_strong(expected, desired); }
    T fetchAdd(T v) { return ref().fetch_add(v); }

private:
    std::atomic_ref<T> ref() const { return std::atomic_ref<T>(const_cast<T &>(value)); }

    alignas(std::atomic_ref<T>::required_alignment) T value;
};

// One board. The record is cleared whole by vrxClearBoard, so it holds only
// plain data. The fields that the interrupt thread writes, or reads while a
// caller may write them, are VRXSHARED; the others are written by the caller
// that starts an operation before its interrupt thread exists.
struct VRXBOARD {
    uint8_t initialised;
    uint8_t reserved;
    VRXBOARDCONFIG config;
    uint8_t dioShadow[kDioShadowPorts];
    uint8_t savedControl;
    uint8_t variant;
    uint32_t clockSource;
    uint32_t externalTrigger;
    uint32_t paused;
    VRXSHARED<uint8_t> inProgress;
    uint8_t opKind;
    uint8_t lowChannel;
    uint8_t highChannel;
    uint32_t fifo;
    uint32_t scan;
    uint32_t cycle;
    float achievedRate;
    uint32_t conversions;
    VRXSHARED<uint32_t> transfers;
    VRXSHARED<uint32_t> total;
    VRXSHARED<uint32_t> previousCount;
    uint8_t ackRegister;
    uint8_t pluginOption1;
    uint8_t pluginOption2;
    void *buffer;
    uint32_t dumpThreshold;
    uint16_t fifoBlock;
    uint32_t furtherOption;
    VRXBOARDROUTINE start;
    VRXBOARDROUTINE stop;
    VRXSETCHANNELROUTINE setChannel;
    VRXBOARDROUTINE fifoCheck;
    VRXSHARED<VRXUSERFUNCTION> userFunction;
    VRXSHARED<uint8_t> userMode;
    uint8_t currentLow;
    uint8_t currentHigh;
    uint8_t statusMask;
    uint8_t statusRegister;
    uint8_t interruptAttached;
    uint32_t overflowCount;
    uint16_t statusWord;
    uint8_t cachedLow;
    uint8_t cachedHigh;
    void *modeTable;  // the model's A/D mode table, or a model's private state
    VRXSERVICEROUTINE serviceRoutine;  // for the kernel plug-in; the library never calls it
    VRXKERNELBLOCK *kernel;
    void *serviceBuffer;
};

// The record at a handle, or null for a handle outside 0..15.
VRXBOARD *vrxGetBoard(int16_t handle);

// The record at a handle when it holds an open board, else null.
VRXBOARD *vrxGetOpenBoard(int16_t handle);

// The first free slot, now reserved, or -1 when all sixteen are taken.
int16_t vrxReserveBoardSlot();

// Clears one record whole, flags included.
void vrxClearBoard(VRXBOARD *board);

// The first step of every model's initialisation: a free slot, reserved, with
// its number written into the caller's block at once, so that the dispatcher
// drops the reservation whatever happens next. VRX_ERR_MAX_BOARDS when all
// sixteen are taken.
uint8_t vrxReserveBoardFor(VRXBOARDCONFIG *config, VRXBOARD **board);

// The step after a model's checks of its configuration: the record cleared,
// the configuration copied in and the board registered with the kernel driver.
uint8_t vrxSetUpBoardRecord(VRXBOARD *board, const VRXBOARDCONFIG *config);

// Clears every record (the library's start).
void vrxClearBoardTable();

// Handle of a record in the table.
uint16_t vrxBoardHandle(const VRXBOARD *board);

// The dispatcher's lock around one operation on a board.
uint8_t vrxLockBoard(int16_t handle);
uint8_t vrxUnlockBoard(int16_t handle);
uint8_t vrxAcquireBoardMutex(VRXBOARD *board);
uint8_t vrxReleaseBoardMutex(VRXBOARD *board);
