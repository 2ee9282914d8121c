// The NRVDIO: six digital ports, a control register with one configuration
// bit per port and a bank selector, and three banked registers per bank for
// the board's edge detection and interrupts; user interrupts.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "boards/ktb/ktb_family.h"
#include "boards/module_support.h"
#include "boards/modules.h"
#include "boards/wft/wft_family.h"
#include "core/errors.h"
#include "core/handlers.h"

namespace {

// --- Registers (offsets from the base address) ---------------------------------
constexpr uint8_t kPorts = 6;         // ports 0-5 at offsets 0-5
constexpr uint8_t kStateByte = 6;
// One register holds both, so selecting a bank also rewrites the port configuration. Callers
// therefore OR the configuration bits into the bank value.
constexpr uint8_t kControl = 7;       // bits 0-5 port configuration, bits 6-7 bank
constexpr uint8_t kBanked = 8;        // banked registers 0-2 at 8-10
constexpr uint8_t kBankedRegisters = 3;
constexpr uint8_t kConfigBits = 0x3F;
constexpr uint8_t kBank1 = 0x40;
constexpr uint8_t kBank2 = 0x80;
constexpr uint8_t kBank3 = 0xC0;      // latched flags; 0xFF written to a register clears it
constexpr uint8_t kClearFlags = 0xFF;

constexpr uint16_t kMinBase = 256;
constexpr uint16_t kMaxBase = 960;
constexpr uint8_t kMinIrq = 2;
constexpr uint8_t kMaxIrq = 15;

#pragma pack(push, 1)
// The packed block a caller passes to set or get the state. The non-zero valid flags choose which
// parts are transferred, in either direction. Packing leaves the 32-bit members unaligned.
struct NRVDIOSTATE {
    uint8_t ports[kPorts];
    uint32_t config[kPorts];
    uint8_t bank1[kBankedRegisters];
    uint8_t spare1;
    uint8_t bank2[kBankedRegisters];
    uint8_t spare2;
    // Has no valid flag: NRVDIO_GetState always fills it, and NRVDIO_SetState ignores it.
    uint8_t bank3[kBankedRegisters];
    uint8_t spare3;
    // One byte for each banked register; a non-zero byte asks for that register's latched flags to
    // be cleared.
    uint8_t clear[kBankedRegisters];
    uint32_t portsValid;
    uint32_t configValid;
    uint32_t bank1Valid;
    uint32_t bank2Valid;
    uint8_t stateByte;
};

// With useFlags zero, the configuration already in the control register is kept and config is
// ignored.
struct NRVDIORESET {
    uint32_t useFlags;
    uint32_t config[kPorts];
    uint8_t clear[kBankedRegisters];
};
#pragma pack(pop)

// The block arrives as an untyped pointer, so its layout is a contract with the caller. These
// checks stop the build if a member moves or padding appears.
static_assert(sizeof(NRVDIOSTATE) == 62);
static_assert(offsetof(NRVDIOSTATE, config) == 6 && offsetof(NRVDIOSTATE, bank1) == 30);
static_assert(offsetof(NRVDIOSTATE, bank2) == 34 && offsetof(NRVDIOSTATE, bank3) == 38);
static_assert(offsetof(NRVDIOSTATE, clear) == 42 && offsetof(NRVDIOSTATE, portsValid) == 45);
static_assert(offsetof(NRVDIOSTATE, bank2Valid) == 57 && offsetof(NRVDIOSTATE, stateByte) == 61);
static_assert(offsetof(NRVDIORESET, clear) == 28);

// Both range checks come before the reservation, so a refused configuration has no slot to give
// back.
uint8_t NRVDIO_InitBoard(VRXBOARDCONFIG *config) {
    if (config->base_address < kMinBase || config->base_address > kMaxBase)
        return vrxParamError("INVALID BASE ADDRESS SPECIFIED");
    const uint8_t irq = config->irq;
    // Leaves levels 2 to 7 and 10 to 15.
    if (irq < kMinIrq || irq > kMaxIrq || irq == 8 || irq == 9) return vrxParamError("INVALID INTERRUPT LEVEL SPECIFIED");
    VRXBOARD *board;
    if (uint8_t error = vrxReserveBoardFor(config, &board)) return error;
    return YHS_SetUpBoard(board, config);
}

uint8_t NRVDIO_DIOOutputByte(VRXBOARD *board, uint8_t port, uint8_t value) {
    if (port >= kPorts) return vrxParamError(kMsgInvalidPortNumber);
    KTB_Out(board, port, value);
    // The shadow is the base for later bit writes, so every output to a port in this module goes
    // through here. The port check above also keeps the index in range.
    board->dioShadow[port] = value;
    return VRX_ERR_NONE;
}

uint8_t NRVDIO_DIOInputByte(VRXBOARD *board, VRXPORTBLOCK *block) {
    if (block->port >= kPorts) return vrxParamError(kMsgInvalidPortNumber);
    block->value = KTB_In(board, block->port);
    return VRX_ERR_NONE;
}

uint8_t NRVDIO_DIOOutputBit(VRXBOARD *board, const VRXPORTBLOCK *block) {
    // Checked here as well as in the byte write, because the shadow is indexed before that call is
    // made.
    if (block->port >= kPorts) return vrxParamError(kMsgInvalidPortNumber);
    // With a shadow of 0x11, setting bit 2 writes 0x15. A bit number above 7 gives an empty mask,
    // so the shadow byte is written again unchanged.
    return NRVDIO_DIOOutputByte(board, block->port, vrxWithPortBit(board->dioShadow[block->port], block->bit, block->value));
}

uint8_t NRVDIO_DIOInputBit(VRXBOARD *board, VRXPORTBLOCK *block) {
    // The whole byte lands in block->value first and is then replaced by the single bit, which
    // reads 0 for a bit number above 7.
    if (uint8_t error = NRVDIO_DIOInputByte(board, block)) return error;
    block->value = vrxPortBit(block->value, block->bit);
    return VRX_ERR_NONE;
}

// The configuration bits of six 32-bit flags (unaligned in their packed
// block): bit i for each non-zero flag i.
uint8_t configBits(const void *flags) {
    // Flags 1, 0, 5, 0, 0, 0 give 0x05: the size of a flag does not matter, only whether it is
    // zero.
    uint8_t bits = 0;
    for (int i = 0; i < kPorts; ++i) {
        uint32_t flag = 0;
        std::memcpy(&flag, static_cast<const char *>(flags) + i * sizeof flag, sizeof flag);
        if (flag) bits |= static_cast<uint8_t>(1u << i);
    }
    return bits;
}

// Selects bank 3 and clears the latched flags of every register asked for.
void clearLatchedFlags(const VRXBOARD *board, uint8_t config, const uint8_t (&clear)[kBankedRegisters]) {
    // Written even if no register is to be cleared, and bank 3 stays selected afterwards. Later
    // banked accesses must select their own bank first.
    KTB_Out(board, kControl, config | kBank3);
    for (uint8_t i = 0; i < kBankedRegisters; ++i)
        if (clear[i]) KTB_Out(board, static_cast<uint8_t>(kBanked + i), kClearFlags);
}

// The select has to come first, since offsets 8 to 10 reach whichever bank is current.
// Configuration 0x05 with bank 1 gives a select of 0x45.
void writeBank(const VRXBOARD *board, uint8_t select, const uint8_t (&bytes)[kBankedRegisters]) {
    KTB_Out(board, kControl, select);
    for (uint8_t i = 0; i < kBankedRegisters; ++i) KTB_Out(board, static_cast<uint8_t>(kBanked + i), bytes[i]);
}

// Reading a bank also writes the control register, so select must carry the configuration bits
// here too.
void readBank(const VRXBOARD *board, uint8_t select, uint8_t (&bytes)[kBankedRegisters]) {
    KTB_Out(board, kControl, select);
    for (uint8_t i = 0; i < kBankedRegisters; ++i) bytes[i] = KTB_In(board, static_cast<uint8_t>(kBanked + i));
}

uint8_t NRVDIO_SetState(VRXBOARD *board, const NRVDIOSTATE *state) {
    const uint8_t config = state->configValid ? configBits(state->config) : 0;
    if (state->configValid) KTB_Out(board, kControl, config);
    // Goes through the byte write rather than straight to the register, so the shadows match the
    // new outputs and later bit writes build on them.
    if (state->portsValid)
        for (uint8_t p = 0; p < kPorts; ++p) NRVDIO_DIOOutputByte(board, p, state->ports[p]);
    if (state->bank1Valid) writeBank(board, config | kBank1, state->bank1);
    if (state->bank2Valid) writeBank(board, config | kBank2, state->bank2);
    // Comes last because it switches to bank 3, after banks 1 and 2 have been loaded.
    clearLatchedFlags(board, config, state->clear);
    return VRX_ERR_NONE;
}

// The block is input as well as output: the caller sets the valid flags and the configuration
// flags before the call. The function changes the control register and leaves bank 3 selected.
uint8_t NRVDIO_GetState(VRXBOARD *board, NRVDIOSTATE *state) {
    const uint8_t config = state->configValid ? configBits(state->config) : 0;
    if (state->portsValid)
        for (uint8_t p = 0; p < kPorts; ++p) state->ports[p] = KTB_In(board, p);
    if (state->bank1Valid) readBank(board, config | kBank1, state->bank1);
    if (state->bank2Valid) readBank(board, config | kBank2, state->bank2);
    // Reads the latched flags without clearing them; clearing takes a write of 0xFF.
    readBank(board, config | kBank3, state->bank3);
    state->stateByte = KTB_In(board, kStateByte);
    return VRX_ERR_NONE;
}

uint8_t NRVDIO_ResetInt(VRXBOARD *board, const NRVDIORESET *reset) {
    // The mask drops the bank bits left by an earlier access: 0xC5 becomes 0x05, to which the bank
    // 3 select can be added again.
    uint8_t config = KTB_In(board, kControl) & kConfigBits;
    if (reset->useFlags) {
        config = configBits(reset->config);
        KTB_Out(board, kControl, config);
    }
    clearLatchedFlags(board, config, reset->clear);
    return VRX_ERR_NONE;
}

}  // namespace

uint8_t NRVDIO_Dispatch(uint16_t handle, uint16_t op, void *block) {
    // Handled before the handle is looked up, because the board has no slot until initialisation
    // reserves one.
    if (op == VRX_OP_INIT_BOARD) return NRVDIO_InitBoard(static_cast<VRXBOARDCONFIG *>(block));
    VRXBOARD *board = vrxModuleBoard(handle);
    if (!board) return VRX_ERR_BOARD_TYPE;
    // Only the four digital byte and bit ops use this view of the block; the others cast it to
    // their own type or ignore it.
    auto *port = static_cast<VRXPORTBLOCK *>(block);
    switch (op) {
    case VRX_OP_FREE_BOARD: return KTB48_FreeBoard(handle);
    case VRX_OP_DIO_INPUT_BYTE: return NRVDIO_DIOInputByte(board, port);
    case VRX_OP_DIO_OUTPUT_BYTE: return NRVDIO_DIOOutputByte(board, port->port, port->value);
    case VRX_OP_DIO_INPUT_BIT: return NRVDIO_DIOInputBit(board, port);
    case VRX_OP_DIO_OUTPUT_BIT: return NRVDIO_DIOOutputBit(board, port);
    case VRX_OP_USER_INT: return YHS_UserInt(board);
    case VRX_OP_CANCEL_OP: return vrxOpCancel(board);
    case VRX_OP_NRVDIO_SET_STATE: return NRVDIO_SetState(board, static_cast<const NRVDIOSTATE *>(block));
    case VRX_OP_NRVDIO_GET_STATE: return NRVDIO_GetState(board, static_cast<NRVDIOSTATE *>(block));
    case VRX_OP_SET_USER_INTERRUPT_FUNCTION:
        return KTB16AT_SetUserInterruptFunction(board, static_cast<const VRXUSERINTFUNC *>(block));
    case VRX_OP_NRVDIO_RESET_INT: return NRVDIO_ResetInt(board, static_cast<const NRVDIORESET *>(block));
    default: return vrxUnsupportedOp();
    }
}
