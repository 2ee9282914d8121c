/*
 * Keeps the board records in one fixed table, where a board's handle is its index. Opening a board
 * runs in steps: a slot is reserved, its record is cleared and filled from the configuration, and
 * the kernel registration follows; the model's module then marks it initialised. Locking goes
 * through the mutex in the record's kernel block.
 */
#include "board.h"

#include <cstring>
#include <type_traits>

#include "errors.h"
#include "hardware.h"

// Clearing with memset is only defined for a trivially copyable type.
static_assert(std::is_trivially_copyable_v<VRXBOARD>, "board records are cleared whole");

namespace {

// Static storage starts as zeros, so the slots begin free.
VRXBOARD boardTable[VRX_MAX_BOARDS];

}  // namespace

VRXBOARD *vrxGetBoard(int16_t handle) {
    if (handle < 0 || handle >= VRX_MAX_BOARDS) return nullptr;
    return &boardTable[handle];
}

VRXBOARD *vrxGetOpenBoard(int16_t handle) {
    VRXBOARD *board = vrxGetBoard(handle);
    return board && board->initialised ? board : nullptr;
}

int16_t vrxReserveBoardSlot() {
    for (int16_t slot = 0; slot < VRX_MAX_BOARDS; ++slot) {
        VRXBOARD &board = boardTable[slot];
        // A slot is free only when both flags are 0; a reserved one may not be open yet.
        if (!board.initialised && !board.reserved) {
            board.reserved = 1;
            return slot;
        }
    }
    return -1;
}

void vrxClearBoard(VRXBOARD *board) { std::memset(static_cast<void *>(board), 0, sizeof *board); }

uint8_t vrxReserveBoardFor(VRXBOARDCONFIG *config, VRXBOARD **board) {
    const int16_t slot = vrxReserveBoardSlot();
    if (slot < 0) return vrxSetLastError(VRX_ERR_MAX_BOARDS, kMsgMaxBoards);
    config->handle = static_cast<uint16_t>(slot);
    *board = &boardTable[slot];
    return VRX_ERR_NONE;
}

uint8_t vrxSetUpBoardRecord(VRXBOARD *board, const VRXBOARDCONFIG *config) {
    // Clearing must precede the copy, or it would wipe the configuration and the handle inside it.
    vrxClearBoard(board);
    board->config = *config;
    return vrxRegisterBoard(board);
}

void vrxClearBoardTable() {
    for (VRXBOARD &board : boardTable) vrxClearBoard(&board);
}

// The pointer must point into boardTable, as the handle is its distance from the start.
uint16_t vrxBoardHandle(const VRXBOARD *board) { return static_cast<uint16_t>(board - boardTable); }

uint8_t vrxAcquireBoardMutex(VRXBOARD *board) {
    // A cleared record has a null kernel, so locking it reports an error.
    if (!board->kernel) return vrxSetLastError(VRX_ERR_SOFTWARE, kMsgMutexFailed);
    board->kernel->boardMutex.lock();
    return VRX_ERR_NONE;
}

uint8_t vrxReleaseBoardMutex(VRXBOARD *board) {
    if (!board->kernel) return vrxSetLastError(VRX_ERR_SOFTWARE, kMsgMutexFailed);
    board->kernel->boardMutex.unlock();
    return VRX_ERR_NONE;
}

uint8_t vrxLockBoard(int16_t handle) {
    VRXBOARD *board = vrxGetBoard(handle);
    if (!board) return vrxSetLastError(VRX_ERR_BOARD_TYPE, kMsgInvalidBoardType);
    return vrxAcquireBoardMutex(board);
}

uint8_t vrxUnlockBoard(int16_t handle) {
    VRXBOARD *board = vrxGetBoard(handle);
    if (!board) return vrxSetLastError(VRX_ERR_BOARD_TYPE, kMsgInvalidBoardType);
    return vrxReleaseBoardMutex(board);
}
