/*
 * Serves byte and bit transfers on three kinds of digital board through one dispatch path. A
 * model's dispatcher passes its own op routine to ZUC_FamilyDispatch, which handles initialisation
 * and release itself and hands the other ops, with the board record and the port block, to that
 * routine. Byte writes go to the board and are noted in dioShadow; bit writes change one bit of a
 * full byte and leave through the byte write. Input results return in the block's value field.
 */
#include "zuc_family.h"

#include "boards/ktb/ktb_family.h"
#include "boards/module_support.h"
#include "boards/modules.h"
#include "core/errors.h"

namespace {

// --- Registers (offsets from the base address) ---------------------------------
// KP104: relay ports 0-2 at offsets 0-2 (written and read back), opto input
// ports 3-5 one offset further up, at 4-6.
constexpr uint8_t kKP104RelayPorts = 3;
constexpr uint8_t kKP104Ports = 6;
constexpr uint8_t kKP104OptoGap = 1;
// UXLN: one port at offset 0, read and written.
constexpr uint8_t kUXLNPort = 0;
// ZUC: output ports 0 and 1 at offsets 0 and 1.
constexpr uint8_t kZUCPorts = 2;

// Both limits are accepted: 576 is 0x240 and 960 is 0x3C0.
constexpr uint16_t kMinBase = 576;
constexpr uint16_t kMaxBase = 960;
constexpr const char *kMsgInvalidPort = "INVALID PORT";

// The address is checked before a slot is reserved, so a refused address takes none. The
// initialised flag must come last: vrxSetUpBoardRecord clears the record, which would wipe it, and
// a failed registration returns before the board counts as open.
uint8_t ZUC_InitBoard(VRXBOARDCONFIG *config) {
    if (config->base_address < kMinBase || config->base_address > kMaxBase)
        return vrxParamError("INVALID BASE ADDRESS");
    VRXBOARD *board;
    if (uint8_t error = vrxReserveBoardFor(config, &board)) return error;
    if (uint8_t error = vrxSetUpBoardRecord(board, config)) return error;
    board->initialised = 1;
    return VRX_ERR_NONE;
}

// --- KP104 -----------------------------------------------------------------------------
uint8_t kp104PortError() { return vrxSetLastError(VRX_ERR_BOARD_TYPE, kMsgInvalidPort); }

// Maps a port number to its register offset: relay port 2 stays at 2, opto port 3 becomes 4 and
// port 5 becomes 6.
uint8_t kp104Offset(uint8_t port) { return port < kKP104RelayPorts ? port : static_cast<uint8_t>(port + kKP104OptoGap); }

uint8_t KP104_DIOOutputByte(VRXBOARD *board, uint8_t port, uint8_t value) {
    // Opto ports are refused here as well, since only ports 0-2 can be written.
    if (port >= kKP104RelayPorts) return kp104PortError();
    KTB_Out(board, port, value);
    board->dioShadow[port] = value;
    return VRX_ERR_NONE;
}

uint8_t KP104_DIOInputByte(VRXBOARD *board, VRXPORTBLOCK *block) {
    if (block->port >= kKP104Ports) return kp104PortError();
    block->value = KTB_In(board, kp104Offset(block->port));
    return VRX_ERR_NONE;
}

// The relays are read back first, so relays that a byte write or another
// process switched keep their state.
uint8_t KP104_DIOOutputBit(VRXBOARD *board, const VRXPORTBLOCK *block) {
    // The check has to stand here too, because the port indexes dioShadow before the byte write
    // makes its own check.
    if (block->port >= kKP104RelayPorts) return kp104PortError();
    board->dioShadow[block->port] = KTB_In(board, block->port);
    // With 0x41 read back, setting bit 2 writes 0x45 and leaves the other relays alone.
    return KP104_DIOOutputByte(board, block->port, vrxWithPortBit(board->dioShadow[block->port], block->bit, block->value));
}

// The byte read checks the port and leaves the full byte in block->value, which is then narrowed
// to the one bit: 0x96 with bit 7 gives 1.
uint8_t KP104_DIOInputBit(VRXBOARD *board, VRXPORTBLOCK *block) {
    if (uint8_t error = KP104_DIOInputByte(board, block)) return error;
    block->value = vrxPortBit(block->value, block->bit);
    return VRX_ERR_NONE;
}

// --- UXLN ------------------------------------------------------------------------------
uint8_t UXLN_DIOOutputByte(VRXBOARD *board, uint8_t value) {
    KTB_Out(board, kUXLNPort, value);
    board->dioShadow[kUXLNPort] = value;
    return VRX_ERR_NONE;
}

// Starts from the shadow, not from a read, because reading the port returns the input lines. After
// 0x80 was written, setting bit 1 gives 0x82 whatever the inputs show.
uint8_t UXLN_DIOOutputBit(VRXBOARD *board, const VRXPORTBLOCK *block) {
    return UXLN_DIOOutputByte(board, vrxWithPortBit(board->dioShadow[kUXLNPort], block->bit, block->value));
}

uint8_t UXLN_DIOInputBit(VRXBOARD *board, VRXPORTBLOCK *block) {
    UXLN_DIOInputByte(board, block);
    block->value = vrxPortBit(block->value, block->bit);
    return VRX_ERR_NONE;
}

// --- ZUC -------------------------------------------------------------------------------
uint8_t ZUC_DIOOutputByte(VRXBOARD *board, uint8_t port, uint8_t value) {
    if (port >= kZUCPorts) return vrxParamError(kMsgInvalidPort);
    KTB_Out(board, port, value);
    board->dioShadow[port] = value;
    return VRX_ERR_NONE;
}

uint8_t ZUC_DIOOutputBit(VRXBOARD *board, const VRXPORTBLOCK *block) {
    // The shadow is indexed while the arguments of the byte write are built, so that routine's own
    // check would come too late for a port of 2 or more.
    if (block->port >= kZUCPorts) return vrxParamError(kMsgInvalidPort);
    return ZUC_DIOOutputByte(board, block->port, vrxWithPortBit(board->dioShadow[block->port], block->bit, block->value));
}

}  // namespace

uint8_t UXLN_DIOInputByte(VRXBOARD *board, VRXPORTBLOCK *block) {
    block->value = KTB_In(board, kUXLNPort);
    return VRX_ERR_NONE;
}

namespace {

// The ops each of the three models serves with a port block.
using ZUCPORTOPS = uint8_t (*)(VRXBOARD *board, uint16_t op, VRXPORTBLOCK *block);

// Initialisation and release are the family's; every other op is the model's.
uint8_t ZUC_FamilyDispatch(uint16_t handle, uint16_t op, void *block, ZUCPORTOPS portOps) {
    // Initialisation comes before the handle lookup because no board exists yet; only for this op
    // is the block a VRXBOARDCONFIG.
    if (op == VRX_OP_INIT_BOARD) return ZUC_InitBoard(static_cast<VRXBOARDCONFIG *>(block));
    VRXBOARD *board = vrxModuleBoard(handle);
    if (!board) return VRX_ERR_BOARD_TYPE;
    if (op == VRX_OP_FREE_BOARD) return KTB48_FreeBoard(handle);
    return portOps(board, op, static_cast<VRXPORTBLOCK *>(block));
}

uint8_t KP104_PortOps(VRXBOARD *board, uint16_t op, VRXPORTBLOCK *port) {
    switch (op) {
    case VRX_OP_DIO_INPUT_BYTE: return KP104_DIOInputByte(board, port);
    case VRX_OP_DIO_OUTPUT_BYTE: return KP104_DIOOutputByte(board, port->port, port->value);
    case VRX_OP_DIO_INPUT_BIT: return KP104_DIOInputBit(board, port);
    case VRX_OP_DIO_OUTPUT_BIT: return KP104_DIOOutputBit(board, port);
    default: return vrxUnsupportedOp();
    }
}

// The port number in the block is never looked at, so any value reaches the one port.
uint8_t UXLN_PortOps(VRXBOARD *board, uint16_t op, VRXPORTBLOCK *port) {
    switch (op) {
    case VRX_OP_DIO_INPUT_BYTE: return UXLN_DIOInputByte(board, port);
    case VRX_OP_DIO_OUTPUT_BYTE: return UXLN_DIOOutputByte(board, port->value);
    case VRX_OP_DIO_INPUT_BIT: return UXLN_DIOInputBit(board, port);
    case VRX_OP_DIO_OUTPUT_BIT: return UXLN_DIOOutputBit(board, port);
    default: return vrxUnsupportedOp();
    }
}

// There are no input cases, so reads end in the unsupported-op error without touching the board.
uint8_t ZUC_PortOps(VRXBOARD *board, uint16_t op, VRXPORTBLOCK *port) {
    switch (op) {
    case VRX_OP_DIO_OUTPUT_BYTE: return ZUC_DIOOutputByte(board, port->port, port->value);
    case VRX_OP_DIO_OUTPUT_BIT: return ZUC_DIOOutputBit(board, port);
    default: return vrxUnsupportedOp();
    }
}

}  // namespace

uint8_t KP104_Dispatch(uint16_t handle, uint16_t op, void *block) {
    return ZUC_FamilyDispatch(handle, op, block, KP104_PortOps);
}

uint8_t UXLN_Dispatch(uint16_t handle, uint16_t op, void *block) {
    return ZUC_FamilyDispatch(handle, op, block, UXLN_PortOps);
}

uint8_t ZUC_Dispatch(uint16_t handle, uint16_t op, void *block) { return ZUC_FamilyDispatch(handle, op, block, ZUC_PortOps); }
