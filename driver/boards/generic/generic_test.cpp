// The GENERIC module: a board of any make registered over the caller's I/O
// range, reached through the raw register and port exports, with its
// interrupts handed to a user function.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/dispatch.h"
#include "sim/kit/interrupt_line.h"
#include "sim/testing/io_board_fixture.h"
#include "sim/kit/register_file.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vrx::sim::InterruptLine;
using vrx::sim::IsRead;
using vrx::sim::IsWrite;
using vrx::sim::RegisterFile;
using vrx::sim::writesOf;
using vrx::testing::boardConfig;
using vrx::testing::lastErrorMessage;

// Opens a simulated register file as a VRX_GENERIC board and compares what the library did with
// the file's access trace. The fixture plugs the registers in before opening, so the trace also
// covers initialisation. Tests then go through the raw exports, the user interrupt and release,
// while a separate interrupt line stands for the board's request. An empty trace is the proof that
// the module makes no port access of its own.
constexpr uint16_t kBase = 0x1F0;
constexpr uint16_t kRange = 12;
constexpr uint8_t kIrq = 7;

class Generic : public vrx::testing::IoBoardFixture {
protected:
    void SetUp() override {
        IoBoardFixture::SetUp();
        // A board the library knows nothing of: a few plain registers.
        board = std::make_unique<RegisterFile>("any board", kRange);
        // Offset 11 is the last one inside the 12-byte range, so the raw-access test reaches the
        // range's upper edge.
        for (uint32_t offset : {0u, 3u, 11u}) board->define(offset, "register").readsStored();
        board->plug(kBase);
        VRXBOARDCONFIG block = boardConfig(kBase, kIrq);
        block.io_range_length = kRange;
        ASSERT_EQ(open(VRX_GENERIC, block), VRX_ERR_NONE) << lastErrorMessage();
    }
    std::unique_ptr<RegisterFile> board;
    InterruptLine line{kIrq};
};

TEST_F(Generic, RegistersTheCallersRangeAndLevelAndTouchesNothing) {
    const auto cards = standIn().cards();
    ASSERT_EQ(cards.size(), 1u);
    ASSERT_EQ(cards[0].io.size(), 1u);
    EXPECT_EQ(cards[0].io[0].base, kBase);
    EXPECT_EQ(cards[0].io[0].length, kRange);
    EXPECT_TRUE(cards[0].hasInterrupt);
    EXPECT_EQ(cards[0].irq, kIrq);
    EXPECT_THAT(board->trace().all(), IsEmpty());
}

TEST_F(Generic, RawAccessReachesTheConfiguredRegisters) {
    ASSERT_EQ(vrxRegisterWrite(h, 3, 0x6B), VRX_ERR_NONE);
    // The port exports take absolute addresses: kBase + 11 is 0x1FB, the same register that offset
    // 11 names. Writing one way and reading back the other shows that both reach one register.
    ASSERT_EQ(vrxOutp(kBase + 11, 0x21), VRX_ERR_NONE);
    uint8_t value = 0;
    ASSERT_EQ(vrxRegisterRead(h, 11, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 0x21);
    ASSERT_EQ(vrxInp(kBase + 3, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 0x6B);
    EXPECT_THAT(board->trace().all(), ElementsAre(IsWrite(3, 0x6B), IsWrite(11, 0x21), IsRead(11), IsRead(3)));
}

TEST_F(Generic, UserInterruptHandsEachInterruptToTheFunctionAndAcknowledgesNothing) {
    ASSERT_EQ(startUserInt(), VRX_ERR_NONE) << lastErrorMessage();
    for (int i = 0; i < 2; ++i) {
        line.raise();
        // Waiting inside the loop finishes one interrupt before the next is raised, which makes
        // the count of two exact.
        ASSERT_TRUE(line.waitUntilHandled());
    }
    EXPECT_EQ(userCalls.load(), 2);
    EXPECT_THAT(board->trace().all(), IsEmpty()) << "acknowledging is the user function's business";
    expectRefusedStartChangesNothing(line);
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    EXPECT_FALSE(attached(kIrq));
    EXPECT_EQ(vrxDispatch(h, VRX_OP_USER_INT, nullptr), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID USER FUNCTION SPECIFIED");
}

TEST_F(Generic, ReleaseDetachesARunningUserInterrupt) {
    ASSERT_EQ(startUserInt(), VRX_ERR_NONE);
    EXPECT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    EXPECT_FALSE(attached(kIrq));
    EXPECT_TRUE(standIn().cards().empty());
}

TEST_F(Generic, RefusalsOfItsOwnLeaveTheLastErrorAlone) {
    uint8_t missing = 0;
    // A failing call plants a known last-error text, against which the later refusals are
    // compared.
    ASSERT_EQ(vrxGetBoardMacro("VRX_GENERIC", &missing), VRX_ERR_PARAM) << "127 is no board macro";
    const std::string before = lastErrorMessage();
    int16_t sample = 0;
    EXPECT_EQ(vrxADSample(h, &sample), VRX_ERR_SW_UNSUPPORTED);
    EXPECT_EQ(lastErrorMessage(), before);

    // Starts at 1 because the fixture's board already holds one slot.
    for (int i = 1; i < VRX_MAX_BOARDS; ++i) openTestBoard();
    // Ports 0x200 to 0x203 lie clear of the fixture's 0x1F0 to 0x1FB, so that an overlap with it
    // cannot be the reason for refusal.
    VRXBOARDCONFIG block = boardConfig(kBase + 0x10, kIrq);
    block.io_range_length = 4;
    uint16_t handle = 0;
    EXPECT_EQ(vrxInitBoard(VRX_GENERIC, &block, &handle), VRX_ERR_MAX_BOARDS);
    EXPECT_EQ(lastErrorMessage(), before);
}

}  // namespace
