// The NRV8: eight relocatable I/O channels that the board places in the PC's
// I/O space from a table the library writes once at initialisation, one
// digital port (the KTB family's port-3 routines), an EEPROM and the FPGA
// revision.
#include <cstring>

#include "boards/ktb/ktb_family.h"
#include "boards/module_support.h"
#include "boards/modules.h"
#include "core/blocks.h"
#include "core/errors.h"
#include "core/hardware.h"

namespace {

// --- Registers (offsets from the base address) ---------------------------------
constexpr uint8_t kPlacementIndex = 0;  // entry number of the placement table; 0x80 applies it
constexpr uint8_t kPlacementData = 1;   // the entry's value; also the presence probe
constexpr uint8_t kDigitalConfig = 2;
constexpr uint8_t kEepromControl = 4;   // bits 0-6 address; bit 7 write command (W) / busy (R)
constexpr uint8_t kEepromData = 5;
constexpr uint8_t kFpgaRevision = 6;

constexpr uint8_t kApplyPlacement = 0x80;
constexpr uint8_t kLevelEntries = 8;  // entry 8 + i holds channel i's interrupt level
constexpr uint8_t kEepromWrite = 0x80;
constexpr uint8_t kEepromBusyBit = 7;
constexpr uint8_t kProbePattern = 0x24;

// The channel table of the configuration block: eight 16-bit addresses at
// offset 34 and eight 16-bit interrupt levels at offset 50.
constexpr int kChannels = 8;
constexpr size_t kChannelAddresses = 34 - offsetof(VRXBOARDCONFIG, options);
constexpr size_t kChannelLevels = 50 - offsetof(VRXBOARDCONFIG, options);
// A channel is an 8-byte block whose address the board takes divided by 8 in
// one byte; it drives one of the ISA interrupt levels.
constexpr uint16_t kChannelBlock = 8;
constexpr uint16_t kChannelAddressLimit = 0x100 * kChannelBlock;
constexpr uint16_t kMinChannelLevel = 2;
constexpr uint16_t kMaxChannelLevel = 15;

constexpr uint32_t kEepromAddresses = 128;
constexpr uint16_t kMinBase = 256;
constexpr uint16_t kMaxBase = 976;

struct NRV8CHANNEL {
    uint16_t address;
    uint16_t level;
    bool placed() const { return address != 0 && level != 0; }
};

NRV8CHANNEL channelOf(const VRXBOARDCONFIG &config, int i) {
    NRV8CHANNEL channel{};
    std::memcpy(&channel.address, config.options + kChannelAddresses + 2 * i, sizeof channel.address);
    std::memcpy(&channel.level, config.options + kChannelLevels + 2 * i, sizeof channel.level);
    return channel;
}

// A placement the board cannot take would put the channel somewhere else.
uint8_t NRV8_CheckPlacement(const VRXBOARDCONFIG &config) {
    for (int i = 0; i < kChannels; ++i) {
        const NRV8CHANNEL channel = channelOf(config, i);
        if (!channel.placed()) continue;
        if (channel.address % kChannelBlock != 0 || channel.address >= kChannelAddressLimit)
            return vrxParamError("INVALID CHANNEL ADDRESS SPECIFIED");
        if (channel.level < kMinChannelLevel || channel.level > kMaxChannelLevel)
            return vrxParamError("INVALID CHANNEL INTERRUPT LEVEL SPECIFIED");
    }
    return VRX_ERR_NONE;
}

void NRV8_PlaceChannels(const VRXBOARD *board) {
    bool placed = false;
    for (int i = 0; i < kChannels; ++i) {
        const NRV8CHANNEL channel = channelOf(board->config, i);
        if (!channel.placed()) continue;
        KTB_Out(board, kPlacementIndex, static_cast<uint8_t>(i));
        KTB_Out(board, kPlacementData, static_cast<uint8_t>(channel.address / kChannelBlock));
        KTB_Out(board, kPlacementIndex, static_cast<uint8_t>(kLevelEntries + i));
        KTB_Out(board, kPlacementData, static_cast<uint8_t>(channel.level));
        placed = true;
    }
    if (placed) KTB_Out(board, kPlacementIndex, kApplyPlacement);
}

uint8_t NRV8_InitBoard(VRXBOARDCONFIG *config) {
    if (config->base_address < kMinBase || config->base_address > kMaxBase)
        return vrxParamError("INVALID BASE ADDRESS SPECIFIED");
    if (uint8_t error = NRV8_CheckPlacement(*config)) return error;
    VRXBOARD *board;
    if (uint8_t error = vrxReserveBoardQuietly(config, &board)) return error;
    if (uint8_t error = vrxSetUpBoardRecord(board, config)) return error;

    KTB_Out(board, kPlacementIndex, 0);
    const uint8_t saved = KTB_In(board, kPlacementData);
    KTB_Out(board, kPlacementData, kProbePattern);
    if (KTB_In(board, kPlacementData) != kProbePattern)
        return KTB_FreeWithError(board, VRX_ERR_HARDWARE, "HW FAILURE - COULD NOT ACCESS BOARD REGISTERS");
    KTB_Out(board, kPlacementData, saved);

    NRV8_PlaceChannels(board);
    board->config.fpga_revision = KTB_In(board, kFpgaRevision);
    board->initialised = 1;
    return VRX_ERR_NONE;
}

// Seven address bits: a larger address would reach another cell.
uint8_t checkEepromAddress(uint32_t address) {
    return address < kEepromAddresses ? VRX_ERR_NONE : vrxParamError("INVALID EEPROM ADDRESS SPECIFIED");
}

uint8_t waitEepromIdle(const VRXBOARD *board) {
    return vrxWaitForBit(KTB_Port(board, kEepromControl), kEepromBusyBit, 0, kHardwareWaitMs);
}

uint8_t NRV8_GetEEPROM(VRXBOARD *board, VRXADDRESSBLOCK *block) {
    if (uint8_t error = checkEepromAddress(block->address)) return error;
    KTB_Out(board, kEepromControl, static_cast<uint8_t>(block->address));
    if (uint8_t error = waitEepromIdle(board)) return error;
    block->data = KTB_In(board, kEepromData);
    return VRX_ERR_NONE;
}

uint8_t NRV8_SetEEPROM(VRXBOARD *board, const VRXADDRESSBLOCK *block) {
    if (uint8_t error = checkEepromAddress(block->address)) return error;
    KTB_Out(board, kEepromData, block->data);
    KTB_Out(board, kEepromControl, static_cast<uint8_t>(block->address | kEepromWrite));
    return waitEepromIdle(board);
}

}  // namespace

uint8_t NRV8_Dispatch(uint16_t handle, uint16_t op, void *block) {
    if (op == VRX_OP_INIT_BOARD) return NRV8_InitBoard(static_cast<VRXBOARDCONFIG *>(block));
    VRXBOARD *board = vrxGetOpenBoard(static_cast<int16_t>(handle));
    if (!board) return VRX_ERR_BOARD_TYPE;
    auto *port = static_cast<VRXPORTBLOCK *>(block);
    switch (op) {
    case VRX_OP_FREE_BOARD: return KTB48_FreeBoard(handle);
    case VRX_OP_DIO_SET_CONFIG:
        KTB_Out(board, kDigitalConfig, *static_cast<const uint8_t *>(block));
        return VRX_ERR_NONE;
    case VRX_OP_DIO_INPUT_BYTE: return KTB16AT_DIOInputByte(board, port);
    case VRX_OP_DIO_OUTPUT_BYTE: return NRV8_DIOOutputByte(board, port->port, port->value);
    case VRX_OP_DIO_INPUT_BIT: return KTBAT_DIOInputBit(board, port);
    case VRX_OP_DIO_OUTPUT_BIT: return KTB_DIOOutputBit(board, port);
    case VRX_OP_GET_EEPROM: return NRV8_GetEEPROM(board, static_cast<VRXADDRESSBLOCK *>(block));
    case VRX_OP_SET_EEPROM: return NRV8_SetEEPROM(board, static_cast<const VRXADDRESSBLOCK *>(block));
    default: return VRX_ERR_SW_UNSUPPORTED;
    }
}
