#include "dispatch.h"

#include <array>

#include "boards/modules.h"
#include "core/board.h"
#include "core/errors.h"
#include "core/hardware.h"

namespace {

constexpr int kTypeCodes = 128;

constexpr std::array<VRXMODULEDISPATCH, kTypeCodes> makeModuleTable() {
    std::array<VRXMODULEDISPATCH, kTypeCodes> table{};
    table[VRX_TEST] = TEST_Dispatch;
    return table;
}

// Board type code -> module; a model without a module has no entry.
constexpr auto moduleTable = makeModuleTable();

VRXMODULEDISPATCH moduleFor(uint8_t type) { return type < kTypeCodes ? moduleTable[type] : nullptr; }

uint8_t invalidBoardType() { return vrxSetLastError(VRX_ERR_BOARD_TYPE, kMsgInvalidBoardType); }

uint8_t initBoard(uint16_t op, void *block) {
    auto *config = static_cast<VRXBOARDCONFIG *>(block);
    VRXMODULEDISPATCH module = moduleFor(config->type);
    const uint8_t result = module ? module(0, op, block) : invalidBoardType();
    // The module wrote its slot into the block as soon as it had one; whatever
    // the outcome, that slot is no longer held by an initialisation.
    VRXBOARD *slot = vrxGetBoard(static_cast<int16_t>(config->handle));
    if (!slot) return result ? result : invalidBoardType();
    slot->reserved = 0;
    return result;
}

}  // namespace

uint8_t vrxDispatch(uint16_t handle, uint16_t op, void *block) {
    switch (op) {
    case VRX_OP_INIT:
        return vrxInitLibrary(*static_cast<uint32_t *>(block));
    case VRX_OP_FREE:
        return vrxFreeLibrary();
    case VRX_OP_INIT_BOARD:
        return initBoard(op, block);
    default:
        break;
    }

    const auto slot = static_cast<int16_t>(handle);
    VRXBOARD *board = vrxGetOpenBoard(slot);
    if (!board) return invalidBoardType();
    VRXMODULEDISPATCH module = moduleFor(board->config.type);

    if (op == VRX_OP_FREE_BOARD) return module ? module(handle, op, block) : invalidBoardType();

    if (uint8_t locked = vrxLockBoard(slot)) return locked;
    const uint8_t result = module ? module(handle, op, block) : invalidBoardType();
    vrxUnlockBoard(slot);
    return result;
}

uint8_t vrxInitLibrary(uint32_t version) {
    if ((version & 0xFFFF) != VRX_HEADER_VERSION)
        return vrxSetLastError(VRX_ERR_VERSION, "LIBRARY HEADER VERSION MISMATCH");
    // A second start must not strand the boards of the first: release them first.
    vrxFreeLibrary();
    if (uint8_t error = vrxOpenKernelAccess()) return error;
    vrxClearBoardTable();
    return VRX_ERR_NONE;
}

uint8_t vrxFreeLibrary() {
    for (int16_t slot = 0; slot < VRX_MAX_BOARDS; ++slot) {
        VRXBOARD *board = vrxGetBoard(slot);
        if (board->initialised) vrxDispatch(static_cast<uint16_t>(slot), VRX_OP_FREE_BOARD, nullptr);
        board->initialised = 0;
        board->reserved = 0;
    }
    vrxCloseKernelAccess();
    return VRX_ERR_NONE;
}
