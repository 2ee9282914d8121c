// The analog-output boards GDL (eight 12-bit D/A channels, a user interrupt),
// GDLR (sixteen 12-bit channels through an address register) and GDLQ (four
// 16-bit channels written as words), each with three digital ports. A model's
// differences (register offsets, limits, option register) are data.
#include <cstring>

#include "boards/ktb/ktb_family.h"
#include "boards/module_support.h"
#include "boards/modules.h"
#include "boards/wft/wft_family.h"
#include "core/errors.h"
#include "core/handlers.h"
#include "core/hardware.h"

namespace {

// --- Registers (offsets from the base address) ---------------------------------
// GDL: D/A channel n's high part at n; the shared low byte at 8 (a read updates
// every output); reading 9 updates channels 0-3 and reading 10 channels 4-7;
// writing 9 acknowledges an interrupt and 10 controls interrupts.
constexpr uint8_t kGDLLowByte = 8;
constexpr uint8_t kGDLUpdateLow = 9;
constexpr uint8_t kGDLUpdateHigh = 10;
constexpr uint8_t kGDLAcknowledge = 9;
constexpr uint8_t kGDLIntControl = 10;
constexpr uint8_t kGDLFirstHighChannel = 4;
constexpr uint8_t kGDLIntOn = 1;
constexpr uint8_t kGDLIntOnOption2 = 3;
constexpr uint8_t kGDLIntOff = 0;
constexpr uint8_t kGDLAcknowledgeAll = 0xFF;
// GDLR: code low byte at 0 (a read updates the output), high part at 1, channel at 2.
constexpr uint8_t kGDLRLowByte = 0;
constexpr uint8_t kGDLRHighPart = 1;
constexpr uint8_t kGDLRChannel = 2;
constexpr uint8_t kGDLRUpdate = 0;
// GDLQ: channel n's 16-bit code word at 2n; a read of 0 updates every output.
constexpr uint8_t kGDLQUpdate = 0;
constexpr uint8_t kGDLQWordStride = 2;
constexpr uint32_t kGDLQMidScale = 32768;  // the board takes the code offset to signed

// Digital ports 0-2 and their configuration register.
struct GDLDIGITAL {
    uint8_t firstPort;
    uint8_t config;
};
constexpr GDLDIGITAL kGDLDigital{12, 15};  // GDL and GDLQ
constexpr GDLDIGITAL kGDLRDigital{4, 7};
constexpr uint8_t kDigitalPorts = 3;

// The option-1 register each model writes at initialisation.
struct GDLMODEL {
    uint16_t minBase;
    uint16_t maxBase;
    bool checksIrq;
    uint8_t optionRegister;
    uint8_t optionValue;
    GDLDIGITAL digital;
};
constexpr GDLMODEL kGDL{512, 960, true, kGDLIntControl, 2, kGDLDigital};
constexpr GDLMODEL kGDLR{544, 992, false, 3, 1, kGDLRDigital};
constexpr GDLMODEL kGDLQ{256, 960, false, 9, 1, kGDLDigital};

constexpr uint8_t kMinIrq = 2;
constexpr uint8_t kMaxIrq = 7;
constexpr uint32_t kMax12BitCode = 4095;
constexpr uint32_t kMax16BitCode = 65535;
constexpr uint8_t kGDLChannels = 8;
constexpr uint8_t kGDLRChannels = 16;
constexpr uint8_t kGDLQChannels = 4;
constexpr int kByteBits = 8;

// The configuration block's 32-bit option words at offsets 13 and 29.
constexpr size_t kOption1 = 13 - offsetof(VRXBOARDCONFIG, options);
constexpr size_t kOption2 = 29 - offsetof(VRXBOARDCONFIG, options);

constexpr const char *kMsgInvalidDAChannel = "INVALID DA CHANNEL";
constexpr const char *kMsgInvalidDACode = "INVALID DA CODE";

bool option(const VRXBOARDCONFIG &config, size_t at) {
    uint32_t value = 0;
    std::memcpy(&value, config.options + at, sizeof value);
    return value != 0;
}

// --- Initialisation ---------------------------------------------------------------
uint8_t GDL_IntStart(VRXBOARD *board) {
    KTB_Out(board, kGDLIntControl, option(board->config, kOption2) ? kGDLIntOnOption2 : kGDLIntOn);
    KTB_Out(board, kGDLAcknowledge, kGDLAcknowledgeAll);
    return VRX_ERR_NONE;
}

uint8_t GDL_IntStop(VRXBOARD *board) {
    KTB_Out(board, kGDLIntControl, kGDLIntOff);
    return VRX_ERR_NONE;
}

uint8_t GDLQ_InitBoard(VRXBOARDCONFIG *config, const GDLMODEL &model) {
    if (config->base_address < model.minBase || config->base_address > model.maxBase)
        return vrxParamError("INVALID BASE ADDRESS");
    if (model.checksIrq && (config->irq < kMinIrq || config->irq > kMaxIrq))
        return vrxParamError("INVALID IRQ LEVEL SPECIFIED");
    VRXBOARD *board;
    if (uint8_t error = vrxReserveBoardFor(config, &board)) return error;
    if (uint8_t error = vrxSetUpBoardRecord(board, config)) return error;
    if (option(*config, kOption1)) KTB_Out(board, model.optionRegister, model.optionValue);
    if (config->type == VRX_GDL) {
        board->ackRegister = kGDLAcknowledge;
        board->start = GDL_IntStart;
        board->stop = GDL_IntStop;
    }
    board->initialised = 1;
    return VRX_ERR_NONE;
}

// --- D/A ----------------------------------------------------------------------------
// Writes one code into the channel's latches; the outputs change on the update read.
void GDL_LatchCode(const VRXBOARD *board, uint8_t channel, uint32_t code) {
    KTB_Out(board, kGDLLowByte, static_cast<uint8_t>(code));
    KTB_Out(board, channel, static_cast<uint8_t>(code >> kByteBits));
}

void GDLR_LatchCode(const VRXBOARD *board, uint8_t channel, uint32_t code) {
    KTB_Out(board, kGDLRLowByte, static_cast<uint8_t>(code));
    KTB_Out(board, kGDLRChannel, channel);
    KTB_Out(board, kGDLRHighPart, static_cast<uint8_t>(code >> kByteBits));
}

void GDLQ_LatchCode(const VRXBOARD *board, uint8_t channel, uint32_t code) {
    vrxPortWriteWord(KTB_Port(board, static_cast<uint8_t>(kGDLQWordStride * channel)),
                     static_cast<uint16_t>(code - kGDLQMidScale));
}

struct GDLDA {
    uint8_t channels;
    uint32_t maxCode;
    void (*latch)(const VRXBOARD *board, uint8_t channel, uint32_t code);
    uint8_t updateAll;       // the register whose read updates every output
    bool updateAfterError;   // a scan with a refused code still updates the others
};
constexpr GDLDA kGDLDA{kGDLChannels, kMax12BitCode, GDL_LatchCode, kGDLLowByte, false};
constexpr GDLDA kGDLRDA{kGDLRChannels, kMax12BitCode, GDLR_LatchCode, kGDLRUpdate, true};
constexpr GDLDA kGDLQDA{kGDLQChannels, kMax16BitCode, GDLQ_LatchCode, kGDLQUpdate, true};

const GDLDA &daOf(const VRXBOARD *board) {
    switch (board->config.type) {
    case VRX_GDL: return kGDLDA;
    case VRX_GDLR: return kGDLRDA;
    default: return kGDLQDA;
    }
}

// The GDL updates the half of its outputs that the channel belongs to.
uint8_t updateRegister(const VRXBOARD *board, const GDLDA &da, uint8_t channel) {
    if (board->config.type != VRX_GDL) return da.updateAll;
    return channel < kGDLFirstHighChannel ? kGDLUpdateLow : kGDLUpdateHigh;
}

uint8_t GDL_DAConvert(VRXBOARD *board, const VRXDACONVERTBLOCK *block) {
    const GDLDA &da = daOf(board);
    const uint8_t channel = block->channel;
    const uint32_t code = block->code;
    if (channel >= da.channels) return vrxParamError(kMsgInvalidDAChannel);
    if (code > da.maxCode) return vrxParamError(kMsgInvalidDACode);
    da.latch(board, channel, code);
    KTB_In(board, updateRegister(board, da, channel));
    return VRX_ERR_NONE;
}

uint8_t GDL_DAConvertScan(VRXBOARD *board, const VRXDASCAN *scan) {
    const uint32_t *codes = scan->codes;
    if (!codes) return VRX_ERR_PARAM;
    const GDLDA &da = daOf(board);
    bool refused = false;
    for (uint8_t channel = 0; channel < da.channels; ++channel) {
        uint32_t enabled = 0;
        std::memcpy(&enabled, &scan->enable[channel], sizeof enabled);
        if (!enabled) continue;
        if (codes[channel] > da.maxCode) {
            refused = true;
            continue;
        }
        da.latch(board, channel, codes[channel]);
    }
    if (!refused || da.updateAfterError) KTB_In(board, da.updateAll);
    return refused ? vrxParamError(kMsgInvalidDACode) : VRX_ERR_NONE;
}

// --- Digital I/O --------------------------------------------------------------------
// A port 3 would reach the configuration register and a shadow the board does not have.
uint8_t checkPort(uint8_t port) { return port < kDigitalPorts ? VRX_ERR_NONE : vrxParamError(kMsgInvalidPortNumber); }

uint8_t GDLQ_DIOOutputByte(VRXBOARD *board, const GDLDIGITAL &digital, uint8_t port, uint8_t value) {
    if (uint8_t error = checkPort(port)) return error;
    KTB_Out(board, static_cast<uint8_t>(digital.firstPort + port), value);
    board->dioShadow[port] = value;
    return VRX_ERR_NONE;
}

uint8_t GDLQ_DIOInputByte(VRXBOARD *board, const GDLDIGITAL &digital, VRXPORTBLOCK *block) {
    if (uint8_t error = checkPort(block->port)) return error;
    block->value = KTB_In(board, static_cast<uint8_t>(digital.firstPort + block->port));
    return VRX_ERR_NONE;
}

uint8_t GDLQ_DIOOutputBit(VRXBOARD *board, const GDLDIGITAL &digital, const VRXPORTBLOCK *block) {
    if (uint8_t error = checkPort(block->port)) return error;
    const uint8_t shadow = board->dioShadow[block->port];
    return GDLQ_DIOOutputByte(board, digital, block->port, vrxWithPortBit(shadow, block->bit, block->value));
}

uint8_t GDL_DIOInputBit(VRXBOARD *board, const GDLDIGITAL &digital, VRXPORTBLOCK *block) {
    if (uint8_t error = GDLQ_DIOInputByte(board, digital, block)) return error;
    block->value = vrxPortBit(block->value, block->bit);
    return VRX_ERR_NONE;
}

uint8_t GDL_InterruptOp(VRXBOARD *board, uint16_t op, void *block) {
    switch (op) {
    // The GDL's start routine enables its interrupts once the start has attached.
    case VRX_OP_USER_INT: return YHS_UserInt(board);
    case VRX_OP_CANCEL_OP: return vrxOpCancel(board);
    case VRX_OP_PAUSE_OP: return vrxOpPause(board);
    case VRX_OP_RESUME_OP: return vrxOpResume(board);
    case VRX_OP_SET_USER_INTERRUPT_FUNCTION:
        return KTB16AT_SetUserInterruptFunction(board, static_cast<const VRXUSERINTFUNC *>(block));
    default: return vrxUnsupportedOp();
    }
}

uint8_t GDL_ModelDispatch(const GDLMODEL &model, uint16_t handle, uint16_t op, void *block) {
    if (op == VRX_OP_INIT_BOARD) return GDLQ_InitBoard(static_cast<VRXBOARDCONFIG *>(block), model);
    VRXBOARD *board = vrxModuleBoard(handle, "INVALID BOARD HANDLE");
    if (!board) return VRX_ERR_BOARD_TYPE;
    const GDLDIGITAL &digital = model.digital;
    auto *port = static_cast<VRXPORTBLOCK *>(block);
    switch (op) {
    case VRX_OP_FREE_BOARD: return KTB48_FreeBoard(handle);
    case VRX_OP_DA_CONVERT: return GDL_DAConvert(board, static_cast<const VRXDACONVERTBLOCK *>(block));
    case VRX_OP_DA_CONVERT_SCAN: return GDL_DAConvertScan(board, static_cast<const VRXDASCAN *>(block));
    case VRX_OP_DIO_SET_CONFIG:
        KTB_Out(board, digital.config, *static_cast<const uint8_t *>(block));
        return VRX_ERR_NONE;
    case VRX_OP_DIO_INPUT_BYTE: return GDLQ_DIOInputByte(board, digital, port);
    case VRX_OP_DIO_OUTPUT_BYTE: return GDLQ_DIOOutputByte(board, digital, port->port, port->value);
    case VRX_OP_DIO_INPUT_BIT: return GDL_DIOInputBit(board, digital, port);
    case VRX_OP_DIO_OUTPUT_BIT: return GDLQ_DIOOutputBit(board, digital, port);
    default: break;
    }
    if (board->config.type != VRX_GDL) return vrxUnsupportedOp();
    return GDL_InterruptOp(board, op, block);
}

}  // namespace

uint8_t GDL_Dispatch(uint16_t handle, uint16_t op, void *block) { return GDL_ModelDispatch(kGDL, handle, op, block); }

uint8_t GDLR_Dispatch(uint16_t handle, uint16_t op, void *block) { return GDL_ModelDispatch(kGDLR, handle, op, block); }

uint8_t GDLQ_Dispatch(uint16_t handle, uint16_t op, void *block) { return GDL_ModelDispatch(kGDLQ, handle, op, block); }
