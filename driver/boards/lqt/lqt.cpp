// The LQT relay and opto-input board: eight relays with read-back, eight
// opto-isolated inputs and the inputs' polarity jumper. No interrupts are used.
#include "boards/ktb/ktb_family.h"
#include "boards/module_support.h"
#include "boards/modules.h"
#include "boards/zuc/zuc_family.h"
#include "core/errors.h"

namespace {

// --- Registers (offsets from the base address) ---------------------------------
constexpr uint8_t kRelayOutputs = 0;   // W: relay outputs, bit i = relay i
constexpr uint8_t kOptoInputs = 0;     // R: opto inputs, bit i = input i
constexpr uint8_t kRelayReadBack = 1;  // R: relay states
constexpr uint8_t kOptoPolarity = 2;   // R: bit 0 the polarity jumper of the inputs
constexpr uint8_t kPolarityBit = 0x01;

constexpr uint8_t kPresencePattern = 0xA5;
constexpr uint8_t kRelaysOff = 0x00;
constexpr uint8_t kRelayPort = 0;  // the board's only relay port

constexpr uint16_t kMinBase = 0x100;
constexpr uint16_t kMaxBase = 0x3C0;

uint8_t LQT_InitBoard(VRXBOARDCONFIG *config) {
    if (config->base_address < kMinBase || config->base_address > kMaxBase)
        return vrxParamError("INVALID BASE ADDRESS SPECIFIED");
    VRXBOARD *board;
    if (uint8_t error = vrxReserveBoardFor(config, &board)) return error;
    if (uint8_t error = vrxSetUpBoardRecord(board, config)) return error;
    KTB_Out(board, kRelayOutputs, kPresencePattern);
    const bool present = KTB_In(board, kRelayReadBack) == kPresencePattern;
    // The test pattern must not stay on the relays: whatever they drive would
    // switch on at start.
    KTB_Out(board, kRelayOutputs, kRelaysOff);
    if (!present) return KTB_FreeWithError(board, VRX_ERR_HARDWARE, kMsgHardwareFailure);
    board->initialised = 1;
    return VRX_ERR_NONE;
}

// A relay beyond the eight would otherwise act on another relay's bit.
uint8_t checkRelay(const VRXPORTBLOCK *block) {
    if (block->port != kRelayPort) return vrxParamError(kMsgInvalidPortNumber);
    if (block->bit >= kBitsPerPort) return vrxParamError("INVALID BIT SPECIFIED");
    return VRX_ERR_NONE;
}

uint8_t LQT_DIOInputBit(VRXBOARD *board, VRXPORTBLOCK *block) {
    if (uint8_t error = checkRelay(block)) return error;
    block->value = vrxPortBit(KTB_In(board, kRelayReadBack), block->bit);
    return VRX_ERR_NONE;
}

uint8_t LQT_DIOOutputBit(VRXBOARD *board, const VRXPORTBLOCK *block) {
    if (uint8_t error = checkRelay(block)) return error;
    KTB_Out(board, kRelayOutputs, vrxWithPortBit(KTB_In(board, kRelayReadBack), block->bit, block->value));
    return VRX_ERR_NONE;
}

uint8_t LQT_OptoInputBit(VRXBOARD *board, VRXPORTBLOCK *block) {
    block->value = vrxPortBit(KTB_In(board, kOptoInputs), block->bit);
    return VRX_ERR_NONE;
}

uint8_t LQT_GetOptoPolarity(VRXBOARD *board, uint8_t *polarity) {
    *polarity = KTB_In(board, kOptoPolarity) & kPolarityBit;
    return VRX_ERR_NONE;
}

}  // namespace

uint8_t LQT_Dispatch(uint16_t handle, uint16_t op, void *block) {
    if (op == VRX_OP_INIT_BOARD) return LQT_InitBoard(static_cast<VRXBOARDCONFIG *>(block));
    VRXBOARD *board = vrxModuleBoard(handle);
    if (!board) return VRX_ERR_BOARD_TYPE;
    auto *port = static_cast<VRXPORTBLOCK *>(block);
    switch (op) {
    case VRX_OP_FREE_BOARD: return KTB48_FreeBoard(handle);
    case VRX_OP_DIO_INPUT_BYTE:
        port->value = KTB_In(board, kRelayReadBack);
        return VRX_ERR_NONE;
    case VRX_OP_DIO_OUTPUT_BYTE:
        KTB_Out(board, kRelayOutputs, port->value);
        return VRX_ERR_NONE;
    case VRX_OP_DIO_INPUT_BIT: return LQT_DIOInputBit(board, port);
    case VRX_OP_DIO_OUTPUT_BIT: return LQT_DIOOutputBit(board, port);
    case VRX_OP_OPTO_INPUT_BYTE: return UXLN_DIOInputByte(board, port);
    case VRX_OP_OPTO_INPUT_BIT: return LQT_OptoInputBit(board, port);
    case VRX_OP_GET_OPTO_POLARITY: return LQT_GetOptoPolarity(board, static_cast<uint8_t *>(block));
    default: return vrxUnsupportedOp();
    }
}
