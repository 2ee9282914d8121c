// Small pieces that the simple digital and analog-output modules share: the
// record behind an op, a reservation that leaves the last error alone, and the
// bit arithmetic of a digital port.
#pragma once

#include <cstdint>

#include "core/board.h"
#include "core/errors.h"
#include "vrx.h"

inline constexpr uint8_t kBitsPerPort = 8;
inline constexpr const char *kMsgInvalidPortNumber = "INVALID PORT NUMBER";

// The open board of an op; null after reporting an invalid board type with `message`.
inline VRXBOARD *vrxModuleBoard(uint16_t handle, const char *message = kMsgInvalidBoardType) {
    VRXBOARD *board = vrxGetOpenBoard(static_cast<int16_t>(handle));
    if (!board) vrxSetLastError(VRX_ERR_BOARD_TYPE, message);
    return board;
}

inline uint8_t vrxUnsupportedOp() { return vrxSetLastError(VRX_ERR_SW_UNSUPPORTED, kMsgNotSupportedBySoftware); }

// A slot for a model whose full table is reported by its code alone, the last
// error keeping whatever it said before.
inline uint8_t vrxReserveBoardQuietly(VRXBOARDCONFIG *config, VRXBOARD **board) {
    const int16_t slot = vrxReserveBoardSlot();
    if (slot < 0) return VRX_ERR_MAX_BOARDS;
    config->handle = static_cast<uint16_t>(slot);
    *board = vrxGetBoard(slot);
    return VRX_ERR_NONE;
}

// A bit number beyond the port reads 0 and changes nothing.
inline uint8_t vrxPortBit(uint8_t byte, uint8_t bit) { return bit < kBitsPerPort ? (byte >> bit) & 1 : 0; }

inline uint8_t vrxWithPortBit(uint8_t byte, uint8_t bit, uint8_t value) {
    const auto mask = static_cast<uint8_t>(bit < kBitsPerPort ? 1u << bit : 0u);
    return static_cast<uint8_t>(value ? byte | mask : byte & ~mask);
}
