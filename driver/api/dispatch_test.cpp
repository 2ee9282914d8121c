// The dispatcher, the board table and the exports that touch no board.
#include <gtest/gtest.h>

#include <string>

#include "api/dispatch.h"
#include "kernel/stand_in.h"
#include "sim/testing/library_fixture.h"
#include "vrx.h"

namespace {

using vrx::kernel::StandIn;
using vrx::testing::lastErrorCode;
using vrx::testing::lastErrorMessage;

struct MacroCase {
    const char *name;
    uint8_t type;
};

// Two names may share a code: VRX_KTB32 and VRX_KTB32AT both give 12. The last two entries show
// that the case of the letters does not matter.
TEST(BoardMacros, EveryMacroAndAliasGivesItsTypeCode) {
    const MacroCase cases[] = {
        {"VRX_KTB16", 0},   {"VRX_GDL", 1},     {"VRX_BEW", 2},      {"VRX_UXLN", 3},    {"VRX_KTB", 4},
        {"VRX_FOQ", 5},     {"VRX_YHS", 6},     {"VRX_TVR", 7},      {"VRX_JEB", 8},     {"VRX_ZUC", 9},
        {"VRX_WFT", 10},    {"VRX_GDLQ", 11},   {"VRX_KTB32", 12},   {"VRX_KTB32AT", 12}, {"VRX_NRVDIO", 13},
        {"VRX_GDLR", 14},   {"VRX_KTBAT", 15},  {"VRX_KTB16AT", 16}, {"VRX_KP104", 17},  {"VRX_NRV8", 18},
        {"VRX_VANT", 19},   {"VRX_BRIX", 20},   {"VRX_LQT", 21},     {"VRX_KTB48", 22},  {"VRX_KTB48AT", 22},
        {"VRX_WFTDIO", 23}, {"VRX_TEST", 126},  {"vrx_ktb16at", 16}, {"Vrx_Test", 126},
    };
    for (const MacroCase &c : cases) {
        // 0xAA is no code in the table, so a lookup that leaves the output untouched fails the
        // comparison.
        uint8_t type = 0xAA;
        EXPECT_EQ(vrxGetBoardMacro(c.name, &type), VRX_ERR_NONE) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }
}

TEST(BoardMacros, UnknownMacroGives254AndParameterError) {
    // The first two are VRX_KTB16AT with a letter less and a letter more, so only a match of the
    // whole name counts. VRX_GENERIC has a module in the dispatcher's table but no macro name.
    for (const char *name : {"VRX_KTB16A", "VRX_KTB16ATX", "", "KTB16", "VRX_GENERIC"}) {
        uint8_t type = 0;
        EXPECT_EQ(vrxGetBoardMacro(name, &type), VRX_ERR_PARAM) << name;
        EXPECT_EQ(type, VRX_BOARD_MACRO_INVALID) << name;
        EXPECT_EQ(lastErrorMessage(), "INVALID BOARD MACRO");
    }
}

TEST(LibraryStart, WrongHeaderVersionOpensNothing) {
    StandIn::instance().reset();
    // Each value differs from 0x0570 in a single bit: bit 0, bit 12 and bit 15. The comparison
    // therefore has to cover the whole 16-bit word.
    for (uint16_t version : {uint16_t{0x571}, uint16_t{0x1570}, uint16_t{0x0570 ^ 0x8000}}) {
        EXPECT_EQ(vrxInit(version), VRX_ERR_VERSION) << std::hex << version;
        EXPECT_EQ(lastErrorMessage(), "LIBRARY HEADER VERSION MISMATCH");
    }
    VRXBOARDCONFIG config{};
    config.irq = 5;
    uint16_t handle;
    // The board opens although each start before it was refused: opening does not depend on a
    // successful start.
    EXPECT_EQ(vrxInitBoard(VRX_TEST, &config, &handle), VRX_ERR_NONE);
    vrxFree();
    // The dispatcher reads 32 bits from the block; vrxInitLibrary masks them with 0xFFFF, so the
    // 0xA5A5 in the upper half must not matter.
    uint32_t slot = 0xA5A50000u | VRX_HEADER_VERSION;
    EXPECT_EQ(vrxDispatch(0, VRX_OP_INIT, &slot), VRX_ERR_NONE) << "only the low 16 bits of the slot are the version";
    vrxFree();
}

class Dispatcher : public vrx::testing::LibraryFixture {};

TEST_F(Dispatcher, HandleOutsideTheTableOrNeverOpened) {
    int16_t sample = 0;
    // 16 is one past the last slot, 3 lies in the table but holds no board, and 0xFFFF becomes
    // slot -1 when the dispatcher casts it to int16_t.
    for (uint16_t handle : {uint16_t{16}, uint16_t{3}, uint16_t{0xFFFF}}) {
        EXPECT_EQ(vrxADSample(handle, &sample), VRX_ERR_BOARD_TYPE) << handle;
        EXPECT_EQ(lastErrorMessage(), "INVALID BOARD TYPE SPECIFIED");
    }
}

TEST_F(Dispatcher, TypesWithoutModuleAreRefusedAndHoldNoSlot) {
    // 2 and 5 have macro names but no module, 24 and 125 are gaps in the table, and 128 is the
    // first code that moduleFor refuses by range before it looks in the table.
    for (uint8_t type : {uint8_t{2}, uint8_t{5}, uint8_t{24}, uint8_t{125}, uint8_t{128}, uint8_t{200}, uint8_t{255}}) {
        VRXBOARDCONFIG config{};
        config.irq = 5;
        uint16_t handle = 0;
        EXPECT_EQ(vrxInitBoard(type, &config, &handle), VRX_ERR_BOARD_TYPE) << int(type);
        EXPECT_EQ(lastErrorMessage(), "INVALID BOARD TYPE SPECIFIED");
    }
    // All sixteen slots are still free.
    for (int i = 0; i < VRX_MAX_BOARDS; ++i) EXPECT_EQ(openTestBoard(), i);
}

TEST_F(Dispatcher, SeventeenthBoardIsRefused) {
    for (int i = 0; i < VRX_MAX_BOARDS; ++i) ASSERT_EQ(openTestBoard(), i);
    VRXBOARDCONFIG config{};
    config.irq = 5;
    uint16_t handle = 0;
    // The full table has an error code of its own, distinct from the one for a bad type or handle.
    EXPECT_EQ(vrxInitBoard(VRX_TEST, &config, &handle), VRX_ERR_MAX_BOARDS);
    EXPECT_EQ(lastErrorMessage(), "MAXIMUM NUMBER OF BOARDS REACHED");
    // The last slot's handle names a board like any other.
    ASSERT_EQ(vrxDIOOutputByte(15, 0, 0x3C), VRX_ERR_NONE) << lastErrorMessage();
    uint8_t value = 0;
    ASSERT_EQ(vrxDIOInputByte(15, 1, &value), VRX_ERR_NONE);
    // On the test board, what port 0 puts out is read back at port 1.
    EXPECT_EQ(value, 0x3C);
    // A freed slot is taken by the next board.
    ASSERT_EQ(vrxFreeBoard(7), VRX_ERR_NONE);
    EXPECT_EQ(openTestBoard(), 7);
}

TEST_F(Dispatcher, FreeingTwice) {
    const uint16_t h = openTestBoard();
    // Channel 7 is refused, which plants a known last error for the check after the free.
    ASSERT_EQ(vrxDAConvert(h, 7, 0), VRX_ERR_PARAM);
    EXPECT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    EXPECT_EQ(lastErrorCode(), VRX_ERR_PARAM) << "a successful free leaves the last error alone";
    // The slot is no longer open, so the dispatcher refuses before it looks for a module.
    EXPECT_EQ(vrxFreeBoard(h), VRX_ERR_BOARD_TYPE);
    int16_t sample;
    EXPECT_EQ(vrxADSample(h, &sample), VRX_ERR_BOARD_TYPE);
}

TEST_F(Dispatcher, SecondStartReleasesOpenBoards) {
    const uint16_t h = openTestBoard();
    ASSERT_EQ(vrxDIOOutputByte(h, 0, 0x5A), VRX_ERR_NONE);
    // vrxInitLibrary runs vrxFreeLibrary before it clears the table, so the open board is released
    // through its module and its handle goes dead.
    ASSERT_EQ(vrxInit(VRX_HEADER_VERSION), VRX_ERR_NONE);
    uint8_t value = 0;
    EXPECT_EQ(vrxDIOInputByte(h, 1, &value), VRX_ERR_BOARD_TYPE);
    EXPECT_EQ(openTestBoard(), 0);
    EXPECT_EQ(vrxDIOInputByte(0, 1, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 0) << "the new board starts clean";
}

TEST_F(Dispatcher, OperationsNoModelOffers) {
    const uint16_t h = openTestBoard();
    // The dispatcher passes on an operation code without judging it; the refusal is the module's.
    EXPECT_EQ(vrxDIOInputInt(h, nullptr), VRX_ERR_SW_UNSUPPORTED);
    EXPECT_EQ(lastErrorMessage(), "OPERATION NOT SUPPORTED BY SOFTWARE");
    EXPECT_EQ(vrxSetRelay(h, 3, 1), VRX_ERR_SW_UNSUPPORTED);
}

TEST_F(Dispatcher, FpgaRevision) {
    uint16_t revision = 0;
    EXPECT_EQ(vrxGetFPGARev(16, &revision), VRX_ERR_BOARD_TYPE);
    EXPECT_EQ(revision, 0xFFFF);
    EXPECT_EQ(vrxGetFPGARev(2, &revision), VRX_ERR_BOARD_TYPE) << "a slot that holds no board";
    const uint16_t h = openTestBoard();
    // Set back to 0, so that the 0xFFFF below must come from the second call and not from the
    // first.
    revision = 0;
    EXPECT_EQ(vrxGetFPGARev(h, &revision), VRX_ERR_SW_UNSUPPORTED);
    EXPECT_EQ(revision, 0xFFFF);
}

TEST_F(Dispatcher, InputExportsCopyOutZerosOnFailure) {
    // The outputs start at 0xEE bytes, so a zero afterwards was written by the export. Handle 16
    // names no slot, so no module could have supplied it.
    uint8_t byte = 0xEE;
    EXPECT_EQ(vrxDIOInputByte(16, 0, &byte), VRX_ERR_BOARD_TYPE);
    EXPECT_EQ(byte, 0);
    byte = 0xEE;
    EXPECT_EQ(vrxOptoInputBit(16, 0, 1, &byte), VRX_ERR_BOARD_TYPE);
    EXPECT_EQ(byte, 0);
    byte = 0xEE;
    EXPECT_EQ(vrxGetEEPROM(16, 4, &byte), VRX_ERR_BOARD_TYPE);
    EXPECT_EQ(byte, 0);
    uint16_t word = 0xEEEE;
    EXPECT_EQ(vrxTVRReadHoldRegister(16, 1, &word), VRX_ERR_BOARD_TYPE);
    EXPECT_EQ(word, 0);
    uint32_t dword = 0xEEEEEEEE;
    EXPECT_EQ(vrxTVRMeasurePeriod(16, 1, &dword), VRX_ERR_BOARD_TYPE);
    EXPECT_EQ(dword, 0u);
}

TEST_F(Dispatcher, KP104RelayNumbersOutsideOneToTwenty) {
    uint8_t value;
    // No board is open in slot 0, and the return code would be the same for that. Only the message
    // shows that the relay number is checked before the handle.
    for (uint8_t relay : {uint8_t{0}, uint8_t{21}}) {
        EXPECT_EQ(vrxKP104SetRelay(0, relay), VRX_ERR_BOARD_TYPE);
        EXPECT_EQ(lastErrorMessage(), "INVALID RELAY PORT");
        EXPECT_EQ(vrxKP104RelayInput(0, relay, &value), VRX_ERR_BOARD_TYPE);
        EXPECT_EQ(vrxKP104OptoInput(0, relay, &value), VRX_ERR_BOARD_TYPE);
        EXPECT_EQ(lastErrorMessage(), "INVALID OPTO PORT");
    }
}

TEST_F(Dispatcher, RegisterAccessBelow32NeedsABoard) {
    uint8_t value = 0;
    // Slot 9 holds no board. Addresses from 32 up are absolute ports and work without one; address
    // 4 is relative to a board and is refused.
    EXPECT_EQ(vrxRegisterRead(9, 0x300, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 0xFF) << "nothing answers at port 0x300";
    EXPECT_EQ(vrxRegisterRead(9, 4, &value), VRX_ERR_BOARD_TYPE);
    EXPECT_EQ(vrxRegisterWrite(9, 4, 1), VRX_ERR_BOARD_TYPE);
}

TEST_F(Dispatcher, FreeingTheLibraryClosesEveryBoard) {
    openTestBoard();
    openTestBoard();
    EXPECT_EQ(vrxFree(), VRX_ERR_NONE);
    int16_t sample;
    EXPECT_EQ(vrxADSample(0, &sample), VRX_ERR_BOARD_TYPE);
    EXPECT_EQ(vrxADSample(1, &sample), VRX_ERR_BOARD_TYPE);
}

}  // namespace
