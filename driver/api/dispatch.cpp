#include "dispatch.h"

#include <array>

#include "boards/modules.h"
#include "core/board.h"
#include "core/errors.h"
#include "core/hardware.h"
#include "core/interrupts.h"

#ifdef VRX_TEST_HOOKS
#include <atomic>

#include "api/test_hooks.h"
#endif

namespace {

constexpr int kTypeCodes = 128;

constexpr std::array<VRXMODULEDISPATCH, kTypeCodes> makeModuleTable() {
    std::array<VRXMODULEDISPATCH, kTypeCodes> table{};
    table[VRX_KTB16] = KTB16_Dispatch;
    table[VRX_GDL] = GDL_Dispatch;
    table[VRX_UXLN] = UXLN_Dispatch;
    table[VRX_YHS] = YHS_Dispatch;
    table[VRX_ZUC] = ZUC_Dispatch;
    table[VRX_WFT] = WFT_Dispatch;
    table[VRX_GDLQ] = GDLQ_Dispatch;
    table[VRX_KTB32] = KTB32_Dispatch;
    table[VRX_NRVDIO] = NRVDIO_Dispatch;
    table[VRX_GDLR] = GDLR_Dispatch;
    table[VRX_KTB] = KTB_Dispatch;
    table[VRX_JEB] = JEB_Dispatch;
    table[VRX_KTBAT] = KTBAT_Dispatch;
    table[VRX_KTB16AT] = KTB16AT_Dispatch;
    table[VRX_KTB48] = KTB48_Dispatch;
    table[VRX_KP104] = KP104_Dispatch;
    table[VRX_NRV8] = NRV8_Dispatch;
    table[VRX_LQT] = LQT_Dispatch;
    table[VRX_WFTDIO] = WFTDIO_Dispatch;
    table[VRX_VANT] = VANT_Dispatch;
    table[VRX_TEST] = TEST_Dispatch;
    table[VRX_TVR] = TVR_Dispatch;
    table[VRX_GENERIC] = GENERIC_Dispatch;
    table[VRX_BRIX] = BRIX_Dispatch;
    return table;
}

// Board type code -> module; a model without a module has no entry.
constexpr auto moduleTable = makeModuleTable();

#ifdef VRX_TEST_HOOKS
std::array<std::atomic<VRXMODULEDISPATCH>, kTypeCodes> testModules{};
#endif

VRXMODULEDISPATCH moduleFor(uint8_t type) {
    if (type >= kTypeCodes) return nullptr;
#ifdef VRX_TEST_HOOKS
    if (VRXMODULEDISPATCH module = testModules[type].load()) return module;
#endif
    return moduleTable[type];
}

uint8_t invalidBoardType() { return vrxSetLastError(VRX_ERR_BOARD_TYPE, kMsgInvalidBoardType); }

// Runs `run` with the open board and its module while the board's lock is held.
template <class Run>
uint8_t underBoardLock(uint16_t handle, Run run) {
    const auto slot = static_cast<int16_t>(handle);
    VRXBOARD *board = vrxGetOpenBoard(slot);
    if (!board) return invalidBoardType();
    VRXMODULEDISPATCH module = moduleFor(board->config.type);
    if (uint8_t locked = vrxLockBoard(slot)) return locked;
    const uint8_t result = module ? run(board, module) : invalidBoardType();
    vrxUnlockBoard(slot);
    // A detach under the lock only stopped the interrupt thread: its user function
    // may have been waiting for this very lock. It is joined now, before the
    // caller gets the result.
    vrxJoinRetiredThreads(board);
    return result;
}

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

    if (op == VRX_OP_FREE_BOARD) {
        VRXBOARD *board = vrxGetOpenBoard(static_cast<int16_t>(handle));
        if (!board) return invalidBoardType();
        VRXMODULEDISPATCH module = moduleFor(board->config.type);
        return module ? module(handle, op, block) : invalidBoardType();
    }
    return underBoardLock(handle, [&](VRXBOARD *, VRXMODULEDISPATCH module) { return module(handle, op, block); });
}

uint8_t vrxDispatchUserInt(uint16_t handle, void *params, VRXUSERFUNCTION function) {
    return underBoardLock(handle, [&](VRXBOARD *board, VRXMODULEDISPATCH module) {
        // The start looks for a function, so it is set first; a refused start
        // puts back the function and mode that a running operation, or a later
        // one, calls.
        const VRXUSERFUNCTION previousFunction = board->userFunction.load();
        const uint8_t previousMode = board->userMode.load();
        VRXUSERINTFUNC dedicated{function, VRX_USER_MODE_DEDICATED};
        if (uint8_t error = module(handle, VRX_OP_SET_USER_INTERRUPT_FUNCTION, &dedicated)) return error;
        const uint8_t result = module(handle, VRX_OP_USER_INT, params);
        if (result != VRX_ERR_NONE) {
            board->userFunction.store(previousFunction);
            board->userMode.store(previousMode);
        }
        return result;
    });
}

#ifdef VRX_TEST_HOOKS
void vrxTestInstallModule(uint8_t type, VRXMODULEDISPATCH module) {
    if (type < kTypeCodes) testModules[type].store(module);
}
#endif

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
