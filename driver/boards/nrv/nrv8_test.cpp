// The NRV8 module against the board's model: the channel placement it writes
// at initialisation (checked register by register), the probe, the EEPROM and
// the digital port.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "sim/testing/io_board_fixture.h"
#include "sim/models/nrv_models.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vrx::sim::ChannelPlacement;
using vrx::sim::IsRead;
using vrx::sim::IsWrite;
using vrx::sim::Nrv8Model;
using vrx::sim::writesOf;
using vrx::testing::boardConfig;
using vrx::testing::lastErrorCode;
using vrx::testing::lastErrorMessage;
using vrx::testing::setConfigField;

// 0x320 is 800, inside the accepted range 256 to 976.
constexpr uint16_t kBase = 0x320;
// The model reports this revision at offset 6; being non-zero, it cannot be mistaken for a cleared
// field.
constexpr uint8_t kFpga = 0x17;
// Counted from the start of the block. The driver starts from the same 34 and 50 but subtracts the
// offset of options, because it indexes that array.
constexpr size_t kChannelAddresses = 34;  // eight 16-bit words in the configuration block
constexpr size_t kChannelLevels = 50;

// Works on a copy and returns it, so calls can be chained to fill several channels. Channel 2 has
// its address at offset 38 and its level at offset 54.
VRXBOARDCONFIG withChannel(VRXBOARDCONFIG config, int channel, uint16_t address, uint16_t level) {
    setConfigField(config, kChannelAddresses + 2 * channel, address);
    setConfigField(config, kChannelLevels + 2 * channel, level);
    return config;
}

class Nrv8 : public vrx::testing::IoBoardFixture {
protected:
    void SetUp() override {
        IoBoardFixture::SetUp();
        model = std::make_unique<Nrv8Model>(kBase, kFpga);
        // The value differs from the probe pattern 0x24, so the write that restores it can be told
        // apart in the trace.
        model->registers().store(1, 0x5C);  // whatever the data register held before
    }
    // As the ASSERT sits in a helper, a failed open does not stop the test that called it.
    void openBoard(VRXBOARDCONFIG block = boardConfig(kBase)) {
        ASSERT_EQ(open(VRX_NRV8, block), VRX_ERR_NONE) << lastErrorMessage();
    }
    std::unique_ptr<Nrv8Model> model;
};

TEST_F(Nrv8, PlacesEachCompleteChannelThroughIndexAndDataThenApplies) {
    VRXBOARDCONFIG block = withChannel(boardConfig(kBase), 2, 0x3F8, 4);
    block = withChannel(block, 5, 0x2E0, 0);  // no level: not placed
    block = withChannel(block, 7, 0x108, 11);
    openBoard(block);
    // An address is written divided by 8 and its level goes to entry 8 + channel. Channel 2 gives
    // 0x3F8 / 8 = 0x7F and level entry 10; channel 7 gives 0x108 / 8 = 0x21 and level entry 15.
    EXPECT_THAT(writesOf(model->trace().all()),
                ElementsAre(IsWrite(0, 0x00), IsWrite(1, 0x24), IsWrite(1, 0x5C),  // probe, restored
                            IsWrite(0, 2), IsWrite(1, 0x7F), IsWrite(0, 10), IsWrite(1, 4),
                            IsWrite(0, 7), IsWrite(1, 0x21), IsWrite(0, 15), IsWrite(1, 11),
                            IsWrite(0, 0x80)));
    EXPECT_EQ(model->placement().placed(2), (ChannelPlacement::Placement{0x3F8, 4}));
    EXPECT_EQ(model->placement().placed(7), (ChannelPlacement::Placement{0x108, 11}));
    EXPECT_EQ(model->placement().placed(5), std::nullopt);
    // One apply command after the last entry covers both channels.
    EXPECT_EQ(model->placement().applies(), 1);
}

TEST_F(Nrv8, WithoutACompleteChannelNothingIsPlacedAndTheRevisionIsRead) {
    // An address without a level is an incomplete channel and is skipped, even though the address
    // itself would be valid.
    openBoard(withChannel(boardConfig(kBase), 0, 0x300, 0));
    const auto accesses = model->trace().all();
    EXPECT_THAT(writesOf(accesses), ElementsAre(IsWrite(0, 0x00), IsWrite(1, 0x24), IsWrite(1, 0x5C)));
    // The revision read at offset 6 ends the initialisation, after the placement step.
    EXPECT_THAT(accesses.back(), IsRead(6));
    EXPECT_EQ(model->placement().applies(), 0);
    uint16_t revision = 0;
    ASSERT_EQ(vrxGetFPGARev(h, &revision), VRX_ERR_NONE);
    EXPECT_EQ(revision, kFpga);
}

TEST_F(Nrv8, PlacementsTheBoardCannotTakeAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        uint16_t address, level;
        const char *message;
    };
    const Case cases[] = {
        {0x3F9, 4, "INVALID CHANNEL ADDRESS SPECIFIED"},  // not an 8-byte block: the board would place it at 0x3F8
        {0x800, 4, "INVALID CHANNEL ADDRESS SPECIFIED"},  // address / 8 does not fit the entry
        {0x300, 16, "INVALID CHANNEL INTERRUPT LEVEL SPECIFIED"},
        {0x300, 1, "INVALID CHANNEL INTERRUPT LEVEL SPECIFIED"},
        {0x300, 0x104, "INVALID CHANNEL INTERRUPT LEVEL SPECIFIED"},  // would be written as level 4
    };
    // The placement check runs before a slot is reserved, so repeated refusals do not use up the
    // board table.
    for (const Case &c : cases) {
        EXPECT_EQ(open(VRX_NRV8, withChannel(boardConfig(kBase), 3, c.address, c.level)), VRX_ERR_PARAM) << c.message;
        EXPECT_EQ(lastErrorMessage(), c.message);
    }
    EXPECT_THAT(model->trace().all(), IsEmpty());
    // The lowest and highest values the check accepts: 0x008 is written as 1 and 0x7F8 as 0xFF,
    // with levels 2 and 15. They sit in the first and last channel to cover the ends of the table
    // too.
    VRXBOARDCONFIG edges = withChannel(boardConfig(kBase), 0, 0x008, 2);
    openBoard(withChannel(edges, 7, 0x7F8, 15));
    EXPECT_EQ(model->placement().placed(0), (ChannelPlacement::Placement{0x008, 2}));
    EXPECT_EQ(model->placement().placed(7), (ChannelPlacement::Placement{0x7F8, 15}));
}

TEST_F(Nrv8, ABoardThatDoesNotEchoFailsAndGivesItsSlotBack) {
    // Without the echo, reading the data register does not return 0x24, and initialisation frees
    // the slot it had reserved.
    model->placement().breakEcho();
    EXPECT_EQ(open(VRX_NRV8, boardConfig(kBase)), VRX_ERR_HARDWARE);
    EXPECT_EQ(lastErrorMessage(), "HW FAILURE - COULD NOT ACCESS BOARD REGISTERS");
    uint8_t value = 0;
    EXPECT_EQ(vrxDIOInputByte(h, 0, &value), VRX_ERR_BOARD_TYPE);
}

TEST_F(Nrv8, BaseAddressesOutside256To976AreRefused) {
    // One below and one above the accepted range.
    for (uint16_t base : {uint16_t{255}, uint16_t{977}}) {
        EXPECT_EQ(open(VRX_NRV8, boardConfig(base)), VRX_ERR_PARAM) << base;
        EXPECT_EQ(lastErrorMessage(), "INVALID BASE ADDRESS SPECIFIED");
    }
    for (uint16_t base : {uint16_t{256}, uint16_t{976}}) {
        // The probe needs a board at the base under test. It is freed in the same pass, before its
        // model is destroyed.
        Nrv8Model atEdge(base, kFpga);
        ASSERT_EQ(open(VRX_NRV8, boardConfig(base)), VRX_ERR_NONE) << base << ": " << lastErrorMessage();
        EXPECT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    }
}

TEST_F(Nrv8, EepromBytesGoThroughControlAndData) {
    openBoard();
    // Drops the initialisation accesses so that the write list below holds the EEPROM traffic
    // alone.
    model->trace().clear();
    ASSERT_EQ(vrxSetEEPROM(h, 0x45, 0x9C), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(model->eeprom().at(0x45), 0x9C);
    // The data byte goes first because the control write carries the command bit that starts the
    // store: 0x45 | 0x80 = 0xC5.
    EXPECT_THAT(writesOf(model->trace().all()), ElementsAre(IsWrite(5, 0x9C), IsWrite(4, 0xC5)));
    model->eeprom().set(0x7F, 0x3E);
    uint8_t value = 0;
    ASSERT_EQ(vrxGetEEPROM(h, 0x7F, &value), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(value, 0x3E);
}

TEST_F(Nrv8, EepromAddressesBeyondSevenBitsAreRefused) {
    openBoard();
    // These are the cells the refused addresses would hit if cut to seven bits: 0x85 becomes 5 and
    // 128 becomes 0. Known contents show whether either was overwritten.
    model->eeprom().set(0x05, 0x11);
    model->eeprom().set(0x00, 0x33);
    model->trace().clear();
    uint8_t value = 0;
    for (uint16_t address : {uint16_t{0x85}, uint16_t{128}}) {
        EXPECT_EQ(vrxGetEEPROM(h, address, &value), VRX_ERR_PARAM) << address << " would read cell " << (address & 0x7F);
        EXPECT_EQ(lastErrorMessage(), "INVALID EEPROM ADDRESS SPECIFIED");
        EXPECT_EQ(vrxSetEEPROM(h, address, 0x22), VRX_ERR_PARAM) << address;
        EXPECT_EQ(lastErrorMessage(), "INVALID EEPROM ADDRESS SPECIFIED");
    }
    // The trace includes reads, so the address check must come before the control register is
    // touched.
    EXPECT_THAT(model->trace().all(), IsEmpty());
    EXPECT_EQ(model->eeprom().at(0), 0x33);
    EXPECT_EQ(model->eeprom().at(5), 0x11);
    ASSERT_EQ(vrxSetEEPROM(h, 127, 0x5A), VRX_ERR_NONE) << "the highest cell";
    EXPECT_EQ(model->eeprom().at(127), 0x5A);
    ASSERT_EQ(vrxGetEEPROM(h, 0, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 0x33);
}

TEST_F(Nrv8, ABusyEepromTimesOut) {
    openBoard();
    // Bit 7 of the control register stays set, so the wait for it to clear runs out in both calls.
    // The write has already sent its data and command by then; the read gives up before fetching
    // the data.
    model->eeprom().busyBit().stick(true);
    uint8_t value = 0;
    EXPECT_EQ(vrxGetEEPROM(h, 3, &value), VRX_ERR_TIMEOUT);
    EXPECT_EQ(lastErrorMessage(), "OPERATION TIMED OUT");
    EXPECT_EQ(vrxSetEEPROM(h, 3, 1), VRX_ERR_TIMEOUT);
}

TEST_F(Nrv8, DigitalPortAtOffset3ConfigurationAt2) {
    openBoard();
    model->trace().clear();
    // The configuration is passed by address, and the dispatcher takes one byte from it.
    uint8_t config = 0x82;
    ASSERT_EQ(vrxDIOSetConfig(h, &config), VRX_ERR_NONE);
    ASSERT_EQ(vrxDIOOutputByte(h, 1, 0x11), VRX_ERR_NONE);
    ASSERT_EQ(vrxDIOOutputBit(h, 0, 2, 1), VRX_ERR_NONE);
    // Port 1 and port 0 both end up at offset 3. The bit write builds on the byte before it: 0x11
    // with bit 2 set is 0x15.
    EXPECT_THAT(writesOf(model->trace().all()), ElementsAre(IsWrite(2, 0x82), IsWrite(3, 0x11), IsWrite(3, 0x15)));
    model->port().setInput(0, 0x80);
    uint8_t value = 0;
    // Asking for port 2 still reads the one port register, where the model presents 0x80.
    ASSERT_EQ(vrxDIOInputBit(h, 2, 7, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 1);
}

TEST_F(Nrv8, UnlistedOpsAreRefusedWithoutAText) {
    openBoard();
    VRXBOARDCONFIG other{};
    uint16_t handle = 0;
    // A separate handle variable keeps h pointing at the open board, which the next call needs.
    ASSERT_EQ(vrxInitBoard(0x55, &other, &handle), VRX_ERR_BOARD_TYPE);  // leaves a known text
    int16_t sample = 0;
    EXPECT_EQ(vrxADSample(h, &sample), VRX_ERR_SW_UNSUPPORTED);
    EXPECT_EQ(lastErrorMessage(), "INVALID BOARD TYPE SPECIFIED");
}

// A full table is reported by the code alone: the last error keeps what the
// caller saw before, and the board is never touched.
TEST_F(Nrv8, AFullTableIsRefusedWithoutAText) {
    // Slots are handed out in ascending order from 0, so this fills the table completely.
    for (int i = 0; i < VRX_MAX_BOARDS; ++i) ASSERT_EQ(openTestBoard(), i);
    uint8_t type = 0;
    ASSERT_EQ(vrxGetBoardMacro("VRX_NRV9", &type), VRX_ERR_PARAM);  // leaves a known text
    EXPECT_EQ(open(VRX_NRV8, boardConfig(kBase)), VRX_ERR_MAX_BOARDS);
    // The returned code is VRX_ERR_MAX_BOARDS while the stored one is still that of the macro
    // lookup: neither code nor text was replaced.
    EXPECT_EQ(lastErrorCode(), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID BOARD MACRO");
    EXPECT_THAT(model->trace().all(), IsEmpty());
    ASSERT_EQ(vrxFreeBoard(3), VRX_ERR_NONE);
    openBoard();
    EXPECT_EQ(h, 3) << "the freed slot";
}

}  // namespace
