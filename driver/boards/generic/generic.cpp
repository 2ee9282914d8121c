// A port-mapped board of any make: registered with the kernel driver over the
// caller's I/O range so that the raw port and register exports reach it and its
// interrupts reach a user function. It programs no register itself.
#include "boards/ktb/ktb_family.h"
#include "boards/module_support.h"
#include "boards/modules.h"
#include "boards/wft/wft_family.h"
#include "core/handlers.h"

namespace {

uint8_t GENERIC_InitBoard(VRXBOARDCONFIG *config) {
    VRXBOARD *board;
    if (uint8_t error = vrxReserveBoardQuietly(config, &board)) return error;
    return YHS_SetUpBoard(board, config);
}

}  // namespace

uint8_t GENERIC_Dispatch(uint16_t handle, uint16_t op, void *block) {
    if (op == VRX_OP_INIT_BOARD) return GENERIC_InitBoard(static_cast<VRXBOARDCONFIG *>(block));
    VRXBOARD *board = vrxGetOpenBoard(static_cast<int16_t>(handle));
    if (!board) return VRX_ERR_BOARD_TYPE;
    switch (op) {
    case VRX_OP_FREE_BOARD: return KTB48_FreeBoard(handle);
    case VRX_OP_USER_INT: return YHS_UserInt(board);
    case VRX_OP_CANCEL_OP: return vrxOpCancel(board);
    case VRX_OP_SET_USER_INTERRUPT_FUNCTION:
        return KTB16AT_SetUserInterruptFunction(board, static_cast<const VRXUSERINTFUNC *>(block));
    default: return VRX_ERR_SW_UNSUPPORTED;
    }
}
