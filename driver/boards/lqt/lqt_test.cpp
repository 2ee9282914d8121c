// The LQT module against the board's model: relays with read-back, opto
// inputs and their polarity jumper.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "sim/testing/io_board_fixture.h"
#include "sim/models/lqt_models.h"

namespace {

using ::testing::ElementsAre;
using vrx::sim::IsWrite;
using vrx::sim::LqtModel;
using vrx::sim::writesOf;
using vrx::testing::boardConfig;
using vrx::testing::lastErrorMessage;

// Lies inside the accepted range 0x100 to 0x3C0. The model and the configuration block both take
// it, so the driver's port accesses reach the model.
constexpr uint16_t kBase = 0x2A0;

class Lqt : public vrx::testing::IoBoardFixture {
protected:
    // The base fixture is set up first, then the model goes in at kBase. Each test gets its own
    // model, so relay state and trace start afresh.
    void SetUp() override {
        IoBoardFixture::SetUp();
        model = std::make_unique<LqtModel>(kBase);
    }
    // A failed ASSERT returns from this helper only; the calling test records the failure but runs
    // on.
    void openBoard() { ASSERT_EQ(open(VRX_LQT, boardConfig(kBase)), VRX_ERR_NONE) << lastErrorMessage(); }

    std::unique_ptr<LqtModel> model;
};

TEST_F(Lqt, InitialisationProbesWithAPatternAndLeavesTheRelaysOff) {
    openBoard();
    // ElementsAre takes exactly these two writes in this order: the pattern, then the zero that
    // switches the relays off again.
    EXPECT_THAT(writesOf(model->trace().all()), ElementsAre(IsWrite(0, 0xA5), IsWrite(0, 0x00)));
    EXPECT_EQ(model->relays().relays(), 0);
    // Preset to a value the board does not hold, so the 0 checked below must have come from the
    // call.
    uint8_t value = 0xEE;
    ASSERT_EQ(vrxDIOInputByte(h, 0, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 0);
}

TEST_F(Lqt, ABoardThatDoesNotReadBackFailsAndHoldsNoSlot) {
    model->relays().breakReadBack(0x00);
    EXPECT_EQ(open(VRX_LQT, boardConfig(kBase)), VRX_ERR_HARDWARE);
    EXPECT_EQ(lastErrorMessage(), "HARDWARE FAILURE");
    EXPECT_EQ(model->relays().relays(), 0) << "a failed probe does not leave the pattern on the relays either";
    // The invalid board type shows that h does not name an open board after the failed probe.
    EXPECT_EQ(vrxDIOOutputByte(h, 0, 1), VRX_ERR_BOARD_TYPE);
}

TEST_F(Lqt, BaseAddressesOutside0x100To0x3C0AreRefusedBeforeTheBoardIsTouched) {
    // 0x0FF and 0x3C1 lie one step outside the limits; the other two lie further out.
    for (uint16_t base : {uint16_t{0x0F0}, uint16_t{0x0FF}, uint16_t{0x3C1}, uint16_t{0x3D0}}) {
        EXPECT_EQ(open(VRX_LQT, boardConfig(base)), VRX_ERR_PARAM) << base;
        EXPECT_EQ(lastErrorMessage(), "INVALID BASE ADDRESS SPECIFIED");
    }
    EXPECT_TRUE(model->trace().all().empty());
    for (uint16_t base : {uint16_t{0x100}, uint16_t{0x3C0}}) {
        // Each accepted base needs a model of its own to answer the probe. The board is freed
        // before that model goes out of scope at the end of the pass.
        LqtModel atEdge(base);
        ASSERT_EQ(open(VRX_LQT, boardConfig(base)), VRX_ERR_NONE) << base << ": " << lastErrorMessage();
        EXPECT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    }
}

TEST_F(Lqt, RelaysAreSetFromTheirReadBack) {
    openBoard();
    ASSERT_EQ(vrxDIOOutputBit(h, 0, 3, 1), VRX_ERR_NONE);
    // Bit 3 alone gives 0x08. Relay 7 then makes it 0x88, and clearing relay 3 leaves the 0x80
    // expected below, so both calls act on the same eight relays.
    EXPECT_EQ(model->relays().relays(), 0x08);
    ASSERT_EQ(vrxSetRelay(h, 7, 1), VRX_ERR_NONE);
    ASSERT_EQ(vrxSetRelay(h, 3, 0), VRX_ERR_NONE);
    EXPECT_EQ(model->relays().relays(), 0x80);
    uint8_t on = 0;
    ASSERT_EQ(vrxGetRelay(h, 7, &on), VRX_ERR_NONE);
    EXPECT_EQ(on, 1);
    ASSERT_EQ(vrxGetRelay(h, 6, &on), VRX_ERR_NONE);
    EXPECT_EQ(on, 0);
    // A byte write replaces all eight relays: relay 7, on until now, goes off because 0x3C lacks
    // its bit.
    ASSERT_EQ(vrxDIOOutputByte(h, 0, 0x3C), VRX_ERR_NONE);
    uint8_t value = 0;
    ASSERT_EQ(vrxDIOInputByte(h, 0, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 0x3C);
}

// A bit write builds on the relays as read back at offset 1: not on offset 0
// (the opto inputs), not on a copy of the last byte written.
TEST_F(Lqt, ABitWriteAfterAByteWriteKeepsTheOtherRelays) {
    openBoard();
    // Inputs that differ from the relays expose a read at the wrong offset: setting bit 0 on 0x41
    // would give 0x41, not 0x3D.
    model->optos().setInputs(0x41);
    ASSERT_EQ(vrxDIOOutputByte(h, 0, 0x3C), VRX_ERR_NONE);
    ASSERT_EQ(vrxDIOOutputBit(h, 0, 0, 1), VRX_ERR_NONE);
    EXPECT_EQ(model->relays().relays(), 0x3D);
    ASSERT_EQ(vrxDIOOutputBit(h, 0, 7, 1), VRX_ERR_NONE);
    EXPECT_EQ(model->relays().relays(), 0xBD) << "the highest relay";
    ASSERT_EQ(vrxOutp(kBase, 0x90), VRX_ERR_NONE);  // switched past the library
    ASSERT_EQ(vrxDIOOutputBit(h, 0, 4, 0), VRX_ERR_NONE);
    // The 0x90 read back, without bit 4, is 0x80. A remembered 0xBD would have given 0xAD instead.
    EXPECT_EQ(model->relays().relays(), 0x80);
}

TEST_F(Lqt, RelaysTheBoardDoesNotHaveAreRefused) {
    openBoard();
    // Counts reads as well as writes, so each refusal below has to come before the first access to
    // the board.
    const size_t before = model->trace().all().size();
    EXPECT_EQ(vrxSetRelay(h, 8, 1), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID PORT NUMBER");
    uint8_t on = 0;
    EXPECT_EQ(vrxGetRelay(h, 9, &on), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID PORT NUMBER");
    // The same number 8 is reported as a bad port by the relay calls and as a bad bit by the
    // digital ones.
    EXPECT_EQ(vrxDIOOutputBit(h, 0, 8, 1), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID BIT SPECIFIED");
    EXPECT_EQ(vrxDIOInputBit(h, 0, 8, &on), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID BIT SPECIFIED");
    // Bit 0 is valid here, so the refusal can only be due to port 1.
    EXPECT_EQ(vrxDIOInputBit(h, 1, 0, &on), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID PORT NUMBER");
    EXPECT_EQ(model->trace().all().size(), before) << "relay 0 was not switched in place of relay 8";
}

TEST_F(Lqt, OptoInputsAndPolarity) {
    openBoard();
    model->optos().setInputs(0x41);
    uint8_t value = 0;
    ASSERT_EQ(vrxOptoInputByte(h, 0, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 0x41);
    // 0x41 has bits 0 and 6 set, so the three reads give 1, 0 and 1.
    for (uint8_t bit : {0, 1, 6}) {
        ASSERT_EQ(vrxOptoInputBit(h, 0, bit, &value), VRX_ERR_NONE);
        EXPECT_EQ(value, (0x41 >> bit) & 1) << int(bit);
    }
    // Both settings are tried on one open board, so the second result shows that the polarity is
    // not remembered from the first call.
    for (bool inverted : {true, false}) {
        model->optos().setPolarity(inverted);
        uint8_t polarity = 0xEE;
        ASSERT_EQ(vrxGetOptoPolarity(h, &polarity), VRX_ERR_NONE);
        EXPECT_EQ(polarity, inverted ? 1 : 0);
    }
}

TEST_F(Lqt, OtherOperationsAreNotSupported) {
    openBoard();
    int16_t sample = 0;
    EXPECT_EQ(vrxADSample(h, &sample), VRX_ERR_SW_UNSUPPORTED);
    EXPECT_EQ(lastErrorMessage(), "OPERATION NOT SUPPORTED BY SOFTWARE");
    EXPECT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    EXPECT_EQ(vrxDIOOutputByte(h, 0, 1), VRX_ERR_BOARD_TYPE);
}

}  // namespace
