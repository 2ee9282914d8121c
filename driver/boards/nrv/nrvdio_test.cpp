// The NRVDIO module against the board's model: ports, the banked edge and
// interrupt registers behind the control register, user interrupts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>

#include "api/dispatch.h"
#include "sim/testing/io_board_fixture.h"
#include "sim/testing/nothing_written.h"
#include "sim/models/nrv_models.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vrx::sim::IsRead;
using vrx::sim::IsWrite;
using vrx::sim::NrvdioModel;
using vrx::sim::writesOf;
using vrx::testing::boardConfig;
using vrx::testing::expectNothingWritten;
using vrx::testing::lastErrorMessage;

// Tests that open a board pass this base and level to both the model and the board configuration,
// so the two must stay equal for driver traffic to reach the model.
constexpr uint16_t kBase = 0x1C0;
constexpr uint8_t kIrq = 10;

// The packed state record: ports at 0, six 32-bit configuration flags at 6,
// banks 1, 2 and 3 at 30, 34 and 38, clear requests at 42, the valid words at
// 45 (ports), 49 (flags), 53 (bank 1) and 57 (bank 2), offset 6's byte at 61.
struct StateRecord {
    // The record is zero-filled, so no valid word is set until a test asks for one. 62 bytes end
    // exactly at the state byte, offset 61.
    std::array<uint8_t, 62> bytes{};

    // Copied with memcpy because offsets such as 45 and 49 are not aligned for a 32-bit store. The
    // caller keeps at + 4 within the record; the last valid word, at 57, ends just before the
    // state byte.
    void word(size_t at, uint32_t value) { std::memcpy(&bytes[at], &value, sizeof value); }
    // Port 5's flag lands at 26 to 29, directly before bank 1 at 30.
    void flag(int port, uint32_t value) { word(6 + 4 * port, value); }
    void portsValid() { word(45, 1); }
    void flagsValid() { word(49, 1); }
    void bank1Valid() { word(53, 1); }
    void bank2Valid() { word(57, 1); }
    uint8_t &port(int p) { return bytes[p]; }
    // Banks count from 1 and their registers from 0: bank(3, 1) is 30 + 8 + 1 = 39. A bank takes
    // four bytes though the tests use three of them.
    uint8_t &bank(int b, int r) { return bytes[30 + 4 * (b - 1) + r]; }
    uint8_t &clear(int r) { return bytes[42 + r]; }
    uint8_t stateByte() const { return bytes[61]; }
};

// The interrupt-reset block: use-flags word at 0, six flags at 4, three clear requests at 28.
struct ResetBlock {
    // 4 bytes of use-flags, 6 * 4 bytes of flags and 3 clear requests make 31.
    std::array<uint8_t, 31> bytes{};
    void word(size_t at, uint32_t value) { std::memcpy(&bytes[at], &value, sizeof value); }
};

// Opens one NRVDIO board on a fresh model for each test. The handle h and the user-interrupt
// helpers come from the base fixture.
class Nrvdio : public vrx::testing::IoBoardFixture {
protected:
    // The model is built before open, which then runs against it. Clearing the trace last removes
    // the traffic of opening, so the exact sequences expected below begin with the test's own
    // calls.
    void SetUp() override {
        IoBoardFixture::SetUp();
        model = std::make_unique<NrvdioModel>(kBase, kIrq);
        ASSERT_EQ(open(VRX_NRVDIO, boardConfig(kBase, kIrq)), VRX_ERR_NONE) << lastErrorMessage();
        model->trace().clear();
    }
    std::unique_ptr<NrvdioModel> model;
};

TEST_F(Nrvdio, SetStateWithOnlyAClearRequestSelectsBank3AndClearsThatRegister) {
    // Latch two different registers of bank 3, so that clearing one can be told apart from
    // clearing the whole bank.
    model->latchFlags(1, 0x0C);
    model->latchFlags(2, 0x01);
    StateRecord state;
    state.clear(1) = 1;
    ASSERT_EQ(vrxNRVDIOSetState(h, state.bytes.data()), VRX_ERR_NONE);
    // The top two bits of register 7 select the bank, so 0xC0 is bank 3 with no configuration
    // flag. The bank's registers appear at 8 to 10, and register 1 is cleared by writing 0xFF to
    // 9.
    EXPECT_THAT(model->trace().all(), ElementsAre(IsWrite(7, 0xC0), IsWrite(9, 0xFF)));
    EXPECT_EQ(model->bank(3, 1), 0);
    EXPECT_EQ(model->bank(3, 2), 0x01);
}

TEST_F(Nrvdio, SetStateWritesFlagsPortsAndBothBanksUnderTheFlags) {
    StateRecord state;
    state.flagsValid();
    state.flag(0, 1);
    // The low byte of 0x100 is zero, so a driver that tested just that byte would lose port 2's
    // flag.
    state.flag(2, 0x100);  // any non-zero word
    state.flag(5, 1);
    state.portsValid();
    for (int p = 0; p < 6; ++p) state.port(p) = static_cast<uint8_t>(0x30 + p);
    state.bank1Valid();
    state.bank2Valid();
    for (int r = 0; r < 3; ++r) {
        state.bank(1, r) = static_cast<uint8_t>(0x10 + r);
        state.bank(2, r) = static_cast<uint8_t>(0x20 + r);
    }
    ASSERT_EQ(vrxNRVDIOSetState(h, state.bytes.data()), VRX_ERR_NONE);
    // Flags 0, 2 and 5 give 1 + 4 + 32 = 0x25. That value stays in the low bits of each bank
    // select: 0x65 for bank 1, 0xA5 for bank 2 and 0xE5 for bank 3. The sequence ends on bank 3
    // although no clear was requested.
    EXPECT_THAT(model->trace().all(),
                ElementsAre(IsWrite(7, 0x25), IsWrite(0, 0x30), IsWrite(1, 0x31), IsWrite(2, 0x32), IsWrite(3, 0x33),
                            IsWrite(4, 0x34), IsWrite(5, 0x35), IsWrite(7, 0x65), IsWrite(8, 0x10), IsWrite(9, 0x11),
                            IsWrite(10, 0x12), IsWrite(7, 0xA5), IsWrite(8, 0x20), IsWrite(9, 0x21), IsWrite(10, 0x22),
                            IsWrite(7, 0xE5)));
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(model->bank(1, r), 0x10 + r);
        EXPECT_EQ(model->bank(2, r), 0x20 + r);
    }
    EXPECT_EQ(model->configuration(), 0x25);
    EXPECT_EQ(model->selectedBank(), 3);
    // Port 4 was last written by SetState as 0x34. Setting bit 7 must give 0xB4; a shadow that
    // SetState had not updated would lose the 0x34 bits.
    ASSERT_EQ(vrxDIOOutputBit(h, 4, 7, 1), VRX_ERR_NONE);
    EXPECT_EQ(model->ports().output(4), 0xB4) << "the state's port values are the shadows' too";
}

TEST_F(Nrvdio, GetStateAlwaysReadsBank3AndTheStateByte) {
    model->latchFlags(0, 0x81);
    model->latchFlags(2, 0x42);
    model->setStateByte(0x6D);
    StateRecord state;
    ASSERT_EQ(vrxNRVDIOGetState(h, state.bytes.data()), VRX_ERR_NONE);
    // No valid word is set, so ports and banks 1 and 2 are left out. What remains is the bank 3
    // select, its three registers and then the state byte from register 6.
    EXPECT_THAT(model->trace().all(),
                ElementsAre(IsWrite(7, 0xC0), IsRead(8), IsRead(9), IsRead(10), IsRead(6)));
    EXPECT_EQ(state.bank(3, 0), 0x81);
    EXPECT_EQ(state.bank(3, 1), 0x00);
    EXPECT_EQ(state.bank(3, 2), 0x42);
    EXPECT_EQ(state.stateByte(), 0x6D);
}

TEST_F(Nrvdio, GetStateReadsPortsAndBanksUnderTheCallersFlags) {
    StateRecord written;
    written.bank1Valid();
    written.bank2Valid();
    for (int r = 0; r < 3; ++r) {
        written.bank(1, r) = static_cast<uint8_t>(0x51 + r);
        written.bank(2, r) = static_cast<uint8_t>(0x61 + r);
    }
    // Fill banks 1 and 2 through the driver, so that the reads below have known values to find.
    ASSERT_EQ(vrxNRVDIOSetState(h, written.bytes.data()), VRX_ERR_NONE);
    for (int p = 0; p < 6; ++p) model->ports().setInput(p, static_cast<uint8_t>(0x70 + p));
    model->trace().clear();

    StateRecord state;
    // The flags are an input here: GetState combines the caller's flags with each bank number it
    // writes.
    state.flagsValid();
    state.flag(1, 1);
    state.portsValid();
    state.bank1Valid();
    state.bank2Valid();
    ASSERT_EQ(vrxNRVDIOGetState(h, state.bytes.data()), VRX_ERR_NONE);
    for (int p = 0; p < 6; ++p) EXPECT_EQ(state.port(p), 0x70 + p);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(state.bank(1, r), 0x51 + r);
        EXPECT_EQ(state.bank(2, r), 0x61 + r);
    }
    // Port 1's flag is 0x02, which turns the selects of banks 1, 2 and 3 into 0x42, 0x82 and 0xC2.
    // There is no separate write of 0x02 before them.
    EXPECT_THAT(model->trace().writesTo(7), ElementsAre(0x42, 0x82, 0xC2)) << "the flags themselves are not written";
}

// The flags of ports 0 and 5 are the lowest and highest configuration bits:
// a mask that dropped either would lose that port's configuration.
TEST_F(Nrvdio, ResetIntKeepsTheBoardsFlagsUnlessTheBlockSetsThem) {
    StateRecord setup;
    setup.flagsValid();
    setup.flag(0, 1);
    setup.flag(3, 1);
    setup.flag(5, 1);
    ASSERT_EQ(vrxNRVDIOSetState(h, setup.bytes.data()), VRX_ERR_NONE);
    model->latchFlags(0, 0xFF);
    model->latchFlags(1, 0x04);
    model->latchFlags(2, 0x10);
    model->trace().clear();

    ResetBlock keep;
    // Byte 28 requests a clear of register 0, while the use-flags word stays 0, so the block's own
    // flags must not count.
    keep.bytes[28] = 1;
    ASSERT_EQ(vrxNRVDIOResetInt(h, keep.bytes.data()), VRX_ERR_NONE);
    // Flags 0, 3 and 5 are 1 + 8 + 32 = 0x29, and with bank 3 that makes 0xE9. Reads are filtered
    // out, so the test does not fix how the driver learns the current flags.
    EXPECT_THAT(writesOf(model->trace().all()), ElementsAre(IsWrite(7, 0xE9), IsWrite(8, 0xFF)));
    EXPECT_EQ(model->configuration(), 0x29);
    EXPECT_EQ(model->bank(3, 0), 0);
    EXPECT_EQ(model->bank(3, 1), 0x04);
    EXPECT_EQ(model->bank(3, 2), 0x10);

    model->trace().clear();
    ResetBlock set;
    set.word(0, 1);
    set.word(4 + 4 * 1, 1);
    // Its low 16 bits are zero, so the flag must be tested as a whole 32-bit word.
    set.word(4 + 4 * 5, 0x10000);  // any non-zero word
    set.bytes[29] = 1;
    set.bytes[30] = 1;
    ASSERT_EQ(vrxNRVDIOResetInt(h, set.bytes.data()), VRX_ERR_NONE);
    // The block's flags replace the old ones: 1 and 5 give 0x22, and bits 0 and 3 of the earlier
    // 0x29 are gone. The configuration is written first, then bank 3 is selected with it as 0xE2.
    EXPECT_THAT(writesOf(model->trace().all()),
                ElementsAre(IsWrite(7, 0x22), IsWrite(7, 0xE2), IsWrite(9, 0xFF), IsWrite(10, 0xFF)));
    EXPECT_EQ(model->bank(3, 1), 0);
    EXPECT_EQ(model->bank(3, 2), 0);
}

TEST_F(Nrvdio, PortsAndTheirBits) {
    // 0x84 has bits 2 and 7 set, so bit 2 reads as 1.
    model->ports().setInput(5, 0x84);
    uint8_t value = 0;
    ASSERT_EQ(vrxDIOInputBit(h, 5, 2, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(vrxDIOInputByte(h, 5, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 0x84);
    ASSERT_EQ(vrxDIOOutputByte(h, 3, 0x0F), VRX_ERR_NONE);
    // Bit writes build on the last byte written: 0x0F without bit 0 is 0x0E, and below 0x41 with
    // bit 7 is 0xC1.
    ASSERT_EQ(vrxDIOOutputBit(h, 3, 0, 0), VRX_ERR_NONE);
    EXPECT_EQ(model->ports().output(3), 0x0E);
    ASSERT_EQ(vrxDIOOutputByte(h, 5, 0x41), VRX_ERR_NONE);
    ASSERT_EQ(vrxDIOOutputBit(h, 5, 7, 1), VRX_ERR_NONE);
    EXPECT_EQ(model->ports().output(5), 0xC1);
    ASSERT_EQ(vrxDIOOutputByte(h, 0, 0x81), VRX_ERR_NONE);
    EXPECT_EQ(model->ports().output(0), 0x81);
    // Ports run from 0 to 5, so 6 is the first invalid one. The mark lets the last check cover
    // just the refused calls.
    const size_t mark = model->trace().mark();
    EXPECT_EQ(vrxDIOOutputByte(h, 6, 1), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID PORT NUMBER");
    EXPECT_EQ(vrxDIOInputByte(h, 6, &value), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID PORT NUMBER");
    EXPECT_EQ(vrxDIOOutputBit(h, 6, 0, 1), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID PORT NUMBER");
    EXPECT_EQ(vrxDIOInputBit(h, 6, 0, &value), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID PORT NUMBER");
    expectNothingWritten(model->trace(), mark);
}

TEST_F(Nrvdio, UserInterruptAttachesOnceAndCancels) {
    ASSERT_EQ(startUserInt(), VRX_ERR_NONE) << lastErrorMessage();
    model->line().raise();
    ASSERT_TRUE(model->line().waitUntilHandled());
    EXPECT_EQ(userCalls.load(), 1);
    expectRefusedStartChangesNothing(model->line());
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    EXPECT_FALSE(attached(kIrq));
    // After the cancel, a start with no block is refused and must leave the interrupt detached.
    EXPECT_EQ(vrxDispatch(h, VRX_OP_USER_INT, nullptr), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID USER FUNCTION SPECIFIED");
    EXPECT_FALSE(attached(kIrq));
    // The trace still covers the whole test, so starting, handling and cancelling a user interrupt
    // write no board register.
    EXPECT_THAT(writesOf(model->trace().all()), IsEmpty());
}

// Opens no board in SetUp, because each case below makes its own open call.
class NrvdioInit : public vrx::testing::IoBoardFixture {};

TEST_F(NrvdioInit, RefusesBaseAddressesAndLevelsTheBoardCannotUse) {
    // These lie one below and one above the accepted range, whose ends 256 and 960 are opened
    // further down.
    for (uint16_t base : {uint16_t{255}, uint16_t{961}}) {
        EXPECT_EQ(open(VRX_NRVDIO, boardConfig(base, 5)), VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), "INVALID BASE ADDRESS SPECIFIED");
    }
    for (uint8_t irq : {1, 8, 9, 16}) {
        EXPECT_EQ(open(VRX_NRVDIO, boardConfig(kBase, irq)), VRX_ERR_PARAM) << int(irq);
        EXPECT_EQ(lastErrorMessage(), "INVALID INTERRUPT LEVEL SPECIFIED");
    }
    struct Accepted {
        uint16_t base;
        uint8_t irq;
    };
    // Each board is freed before the next open, so no pass depends on the board of the one before.
    for (const Accepted &a : {Accepted{256, 2}, Accepted{960, 15}, Accepted{kBase, 7}, Accepted{kBase, 10}}) {
        ASSERT_EQ(open(VRX_NRVDIO, boardConfig(a.base, a.irq)), VRX_ERR_NONE) << a.base << " " << int(a.irq);
        EXPECT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    }
}

}  // namespace
