// The KP104, UXLN and ZUC modules against their boards' models.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "sim/testing/io_board_fixture.h"
#include "sim/testing/nothing_written.h"
#include "sim/kit/register_file.h"
#include "sim/models/zuc_models.h"

namespace {

using ::testing::ElementsAre;
using vrx::sim::IsRead;
using vrx::sim::IsWrite;
using vrx::sim::Kp104Model;
using vrx::sim::SimplePortModel;
using vrx::testing::boardConfig;
using vrx::testing::expectNothingWritten;
using vrx::testing::lastErrorCode;
using vrx::testing::lastErrorMessage;

// Lies inside the accepted range of 0x240 to 0x3C0.
constexpr uint16_t kBase = 0x300;

class Kp104 : public vrx::testing::IoBoardFixture {
protected:
    void SetUp() override {
        IoBoardFixture::SetUp();
        // The model is in place before the board is opened, so that any access made from then on
        // finds it.
        model = std::make_unique<Kp104Model>(kBase);
        ASSERT_EQ(open(VRX_KP104, boardConfig(kBase)), VRX_ERR_NONE) << lastErrorMessage();
    }
    std::unique_ptr<Kp104Model> model;
};

// Relay 3 is addressed as 8, whose zero-based index 7 is port 0, bit 7, hence 0x80. Relays above
// 10 are not mirrored: relay 20 has index 19, which is port 2, bit 3, hence 0x08.
TEST_F(Kp104, RelaysFollowTheirMirroredNumbering) {
    struct Case {
        uint8_t relay;
        int port;
        uint8_t mask;
    };
    // Relays 1-10 are wired in reverse: relay r is addressed as 11 - r.
    const Case cases[] = {{1, 1, 0x02}, {10, 0, 0x01}, {11, 1, 0x04}, {12, 1, 0x08}, {3, 0, 0x80}, {20, 2, 0x08}};
    for (const Case &c : cases) {
        // The ports are cleared for each case because a bit write keeps whatever the relays
        // already show.
        for (int p = 0; p < 3; ++p) model->setRelays(p, 0);
        ASSERT_EQ(vrxKP104SetRelay(h, c.relay), VRX_ERR_NONE) << int(c.relay);
        // The two other ports must stay 0, so a relay that lands on the wrong port is caught as
        // well.
        for (int p = 0; p < 3; ++p) EXPECT_EQ(model->relays(p), p == c.port ? c.mask : 0) << int(c.relay);
        uint8_t on = 0;
        ASSERT_EQ(vrxKP104RelayInput(h, c.relay, &on), VRX_ERR_NONE);
        EXPECT_EQ(on, 1) << int(c.relay);
        ASSERT_EQ(vrxKP104ClearRelay(h, c.relay), VRX_ERR_NONE);
        EXPECT_EQ(model->relays(c.port), 0) << int(c.relay);
    }
}

// The board-neutral relay exports count relays from 0: relay r is the KP104's r + 1.
TEST_F(Kp104, RelayExportsCountFromZero) {
    ASSERT_EQ(vrxSetRelay(h, 0, 1), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(model->relays(1), 0x02) << "relay 1, mirrored to 10";
    // The relay is switched on the model directly, so the driver can only report it by reading the
    // board, not from its shadow.
    model->setRelays(2, 0x08);
    uint8_t on = 0;
    ASSERT_EQ(vrxGetRelay(h, 19, &on), VRX_ERR_NONE);
    EXPECT_EQ(on, 1) << "relay 20";
    // Number 18 is relay 19, bit 2 of port 2, which 0x08 leaves off.
    ASSERT_EQ(vrxGetRelay(h, 18, &on), VRX_ERR_NONE);
    EXPECT_EQ(on, 0);
    ASSERT_EQ(vrxSetRelay(h, 0, 0), VRX_ERR_NONE);
    EXPECT_EQ(model->relays(1), 0x00);
    // Numbers run from 0 to 19, so 20 is the first one refused.
    EXPECT_EQ(vrxSetRelay(h, 20, 1), VRX_ERR_BOARD_TYPE);
    EXPECT_EQ(lastErrorMessage(), "INVALID RELAY PORT");
}

// The shadow holds 0x11 while the board shows 0x41. Building on the board gives 0x45; building on
// the stale shadow would give 0x15 and undo the other process's change.
TEST_F(Kp104, BitOutputKeepsRelaysSwitchedElsewhere) {
    ASSERT_EQ(vrxDIOOutputByte(h, 1, 0x11), VRX_ERR_NONE);
    model->setRelays(1, 0x41);  // another process switched relays on the board
    ASSERT_EQ(vrxDIOOutputBit(h, 1, 2, 1), VRX_ERR_NONE);
    EXPECT_EQ(model->relays(1), 0x45);
}

// Opto input 20 has zero-based index 19, which is bit 3 of the third opto port, port 5. That port
// sits at offset 6, as the trace confirms, and input 19 is the clear bit 2 beside it.
TEST_F(Kp104, OptoInputsAreReadOneOffsetUp) {
    model->setOptos(5, 0x08);
    uint8_t value = 0;
    ASSERT_EQ(vrxKP104OptoInput(h, 20, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 1);
    EXPECT_THAT(model->trace().all().back(), IsRead(6));
    ASSERT_EQ(vrxKP104OptoInput(h, 19, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 0);
    model->setOptos(3, 0x5A);
    ASSERT_EQ(vrxDIOInputByte(h, 3, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 0x5A);
}

// Port 3 is the first that cannot be written, although it can be read; port 6 is the first that
// cannot be read. The empty trace at the end also shows that opening the board made no access.
TEST_F(Kp104, PortsBeyondTheBoardAreRefusedAsABoardTypeError) {
    uint8_t value = 0;
    EXPECT_EQ(vrxDIOOutputByte(h, 3, 0xFF), VRX_ERR_BOARD_TYPE);
    EXPECT_EQ(lastErrorMessage(), "INVALID PORT");
    EXPECT_EQ(vrxDIOOutputBit(h, 3, 0, 1), VRX_ERR_BOARD_TYPE);
    EXPECT_EQ(lastErrorMessage(), "INVALID PORT");
    EXPECT_EQ(vrxDIOInputByte(h, 6, &value), VRX_ERR_BOARD_TYPE);
    EXPECT_EQ(lastErrorMessage(), "INVALID PORT");
    EXPECT_EQ(vrxDIOInputBit(h, 6, 0, &value), VRX_ERR_BOARD_TYPE);
    EXPECT_EQ(lastErrorMessage(), "INVALID PORT");
    EXPECT_TRUE(model->trace().all().empty()) << "nothing reaches the board";
}

// The last relay port and the last opto port are the board's.
TEST_F(Kp104, TheHighestPortsAreServed) {
    ASSERT_EQ(vrxDIOOutputByte(h, 2, 0x81), VRX_ERR_NONE);
    EXPECT_EQ(model->relays(2), 0x81);
    // Bit 6 is 0x40, so 0x81 becomes 0xC1.
    ASSERT_EQ(vrxDIOOutputBit(h, 2, 6, 1), VRX_ERR_NONE);
    EXPECT_EQ(model->relays(2), 0xC1);
    model->setOptos(5, 0x96);
    uint8_t value = 0;
    ASSERT_EQ(vrxDIOInputByte(h, 5, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 0x96);
    ASSERT_EQ(vrxDIOInputBit(h, 5, 7, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(vrxDIOInputByte(h, 2, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 0xC1) << "relay ports read back at their own offsets";
    // Port 5 still holds 0x96 here, so a 0 shows that input 1 is not taken from that port.
    ASSERT_EQ(vrxKP104OptoInput(h, 1, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 0);
    model->setOptos(3, 0x01);
    ASSERT_EQ(vrxKP104OptoInput(h, 1, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 1) << "opto input 1 is bit 0 of port 3";
}

// Has no set-up of its own: each test plugs in the model it needs and then opens the board.
class SmallPorts : public vrx::testing::IoBoardFixture {};

TEST_F(SmallPorts, UxlnIgnoresThePortNumber) {
    auto model = std::make_unique<SimplePortModel>("UXLN", kBase, 1, true);
    ASSERT_EQ(open(VRX_UXLN, boardConfig(kBase)), VRX_ERR_NONE) << lastErrorMessage();
    model->setInput(0x24);
    uint8_t value = 0;
    ASSERT_EQ(vrxDIOInputByte(h, 3, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 0x24);
    // Bit 5 of 0x24 is set, and port 7 is ignored just as port 3 was.
    ASSERT_EQ(vrxDIOInputBit(h, 7, 5, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(vrxDIOOutputByte(h, 2, 0x80), VRX_ERR_NONE);
    // The relay call ends in a bit write of bit 1. Built on the written 0x80 it gives 0x82; built
    // on the input lines, 0x24, it would give 0x26.
    ASSERT_EQ(vrxSetRelay(h, 1, 1), VRX_ERR_NONE);
    EXPECT_EQ(model->output(0), 0x82) << "bit writes start from what was written, not from the input lines";
}

TEST_F(SmallPorts, ZucBitOutputBuildsOnItsShadow) {
    auto model = std::make_unique<SimplePortModel>("ZUC", kBase, 2, false);
    // The board has no port 2: a write meant for it would land on whatever sits next on the bus.
    vrx::sim::RegisterFile neighbour("next board", 1);
    neighbour.plug(kBase + 2);
    ASSERT_EQ(open(VRX_ZUC, boardConfig(kBase)), VRX_ERR_NONE) << lastErrorMessage();
    ASSERT_EQ(vrxDIOOutputByte(h, 0, 0x0C), VRX_ERR_NONE);
    ASSERT_EQ(vrxDIOOutputByte(h, 1, 0x80), VRX_ERR_NONE);
    ASSERT_EQ(vrxDIOOutputBit(h, 1, 0, 1), VRX_ERR_NONE);
    ASSERT_EQ(vrxDIOOutputBit(h, 0, 7, 1), VRX_ERR_NONE);
    // The list must match the whole trace, so it also proves that the bit writes made no reads.
    // Bit 0 turns 0x80 into 0x81 on port 1, and bit 7 turns 0x0C into 0x8C on port 0.
    EXPECT_THAT(model->trace().all(),
                ElementsAre(IsWrite(0, 0x0C), IsWrite(1, 0x80), IsWrite(1, 0x81), IsWrite(0, 0x8C)))
        << "each port builds on its own shadow";
    // The mark is set after the four good writes, so that only traffic from the refused calls
    // counts; the neighbour is checked from its start.
    const size_t mark = model->trace().mark();
    EXPECT_EQ(vrxDIOOutputByte(h, 2, 1), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID PORT");
    EXPECT_EQ(vrxDIOOutputBit(h, 2, 0, 1), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID PORT");
    expectNothingWritten(model->trace(), mark);
    expectNothingWritten(neighbour.trace(), 0);
    uint8_t value = 0;
    EXPECT_EQ(vrxDIOInputByte(h, 0, &value), VRX_ERR_SW_UNSUPPORTED);
    EXPECT_EQ(lastErrorMessage(), "OPERATION NOT SUPPORTED BY SOFTWARE");
}

// Tries the last address outside and the first inside at both ends of the range, for all three
// models, since they share one initialisation routine.
TEST_F(SmallPorts, BaseAddressesOutside0x240To0x3C0AreRefused) {
    for (uint8_t type : {uint8_t{VRX_KP104}, uint8_t{VRX_UXLN}, uint8_t{VRX_ZUC}}) {
        for (uint16_t base : {uint16_t{0x23F}, uint16_t{0x3C1}}) {
            EXPECT_EQ(open(type, boardConfig(base)), VRX_ERR_PARAM) << int(type) << " " << base;
            EXPECT_EQ(lastErrorMessage(), "INVALID BASE ADDRESS");
        }
        for (uint16_t base : {uint16_t{0x240}, uint16_t{0x3C0}}) {
            ASSERT_EQ(open(type, boardConfig(base)), VRX_ERR_NONE) << int(type) << " " << base;
            // Freeing the board here means no pass starts with the previous pass's board still
            // open.
            EXPECT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
        }
    }
}

}  // namespace
