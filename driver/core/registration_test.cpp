// Board registration: the items each board type registers with the
// kernel driver, and their release.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/board.h"
#include "core/hardware.h"
#include "kernel/stand_in.h"
#include "sim/testing/library_fixture.h"

namespace {

using vrx::kernel::CardRecord;
using vrx::kernel::IoItem;
using vrx::testing::lastErrorMessage;

// The longest range tested from this base, 40 ports, ends at 0x2C7. The fixed second range of type
// 19 at 0x218 lies outside it, so the two cannot be confused.
constexpr uint16_t kBase = 0x2A0;
constexpr uint8_t kIrq = 9;
// Differs from the fixed lengths 8, 16 and 32, so a match for type 127 shows that the length came
// from io_range_length.
constexpr uint16_t kGenericLength = 40;

// expectedFor fills this by position, so a new or moved field means changing each of its return
// lines.
struct Expected {
    uint8_t result;
    bool card;  // a card is registered
    std::vector<IoItem> io;
    bool interrupt;
};

// vrxRegisterBoard's items, type by type.
Expected expectedFor(unsigned type) {
    switch (type) {
    case 3: case 9: case 14: case 17: case 18: case 23:
        // The test sets an irq for these types too, so a registration that claimed it anyway would
        // fail the interrupt check.
        return {VRX_ERR_NONE, true, {{kBase, 8, false}}, false};
    case 11:
        return {VRX_ERR_NONE, true, {{kBase, 16, false}}, false};
    case 126:
        // Success without a card: the board still gets its kernel block, but no ports and no
        // interrupt.
        return {VRX_ERR_NONE, false, {}, false};
    case 0: case 1: case 4: case 7: case 8: case 10: case 12: case 13: case 15: case 16: case 21: case 22:
        return {VRX_ERR_NONE, true, {{kBase, 16, false}}, true};
    case 6:
        return {VRX_ERR_NONE, true, {{kBase, 8, false}}, true};
    case 20:
        return {VRX_ERR_NONE, true, {{kBase, 32, false}}, true};
    case 127:
        return {VRX_ERR_NONE, true, {{kBase, kGenericLength, false}}, true};
    case 19:
        // The second range is fixed and does not follow the base address. Its place in the list
        // matters, since the comparison is made on text built in list order.
        return {VRX_ERR_NONE, true, {{kBase, 16, false}, {0x218, 2, false}}, true};
    default:  // 2, 5, 24 to 125, 128 to 255
        // Types 2 and 5 have macros in vrx.h, yet registration refuses them like the unnamed
        // codes.
        return {VRX_ERR_BOARD_TYPE, false, {}, false};
    }
}

// Turns a list into one string, so that a mismatch prints readably. Type 19 gives "672+16 536+2 "
// in decimal; an exclusive item would show an x after its length.
std::string describe(const std::vector<IoItem> &items) {
    std::string text;
    for (const IoItem &i : items)
        text += std::to_string(i.base) + "+" + std::to_string(i.length) + (i.exclusive ? "x " : " ");
    return text;
}

class RegistrationItems : public vrx::testing::LibraryFixture {};

TEST_F(RegistrationItems, EveryTypeRegistersWhatPart3103Says) {
    VRXBOARD *board = vrxGetBoard(0);
    for (unsigned type = 0; type < 256; ++type) {
        const Expected expected = expectedFor(type);
        // One board slot serves all 256 types in turn, so each pass clears it before setting the
        // four fields.
        vrxClearBoard(board);
        board->config.type = static_cast<uint8_t>(type);
        board->config.base_address = kBase;
        board->config.irq = kIrq;
        board->config.io_range_length = kGenericLength;

        EXPECT_EQ(vrxRegisterBoard(board), expected.result) << type;
        const std::vector<CardRecord> cards = standIn().cards();
        // A refused type must leave neither a kernel block nor a card behind, which is why this
        // branch can skip the release.
        if (expected.result != VRX_ERR_NONE) {
            EXPECT_EQ(lastErrorMessage(), "INVALID BOARD TYPE SPECIFIED") << type;
            EXPECT_EQ(board->kernel, nullptr) << type;
            EXPECT_TRUE(cards.empty()) << type;
            continue;
        }
        EXPECT_NE(board->kernel, nullptr) << type << ": every board gets its kernel block and mutex";
        // ASSERT and not EXPECT: cards[0] is read below, and with an empty list that would be out
        // of bounds.
        ASSERT_EQ(cards.size(), expected.card ? 1u : 0u) << type;
        if (expected.card) {
            EXPECT_EQ(describe(cards[0].io), describe(expected.io)) << type;
            EXPECT_EQ(cards[0].hasInterrupt, expected.interrupt) << type;
            if (expected.interrupt) {
                EXPECT_EQ(cards[0].irq, kIrq) << type;
                EXPECT_EQ(board->kernel->interruptHandle, cards[0].interruptHandle) << type;
            }
            EXPECT_EQ(board->kernel->cardHandle, cards[0].handle) << type;
        }
        EXPECT_EQ(vrxReleaseBoard(board), VRX_ERR_NONE) << type;
        EXPECT_EQ(board->kernel, nullptr) << type;
        EXPECT_TRUE(standIn().cards().empty()) << type << ": the release unregisters the card";
    }
    vrxClearBoard(board);
}

TEST_F(RegistrationItems, AnInterruptLevelServesOneCard) {
    VRXBOARD *first = vrxGetBoard(0);
    VRXBOARD *second = vrxGetBoard(1);
    for (VRXBOARD *board : {first, second}) {
        vrxClearBoard(board);
        board->config.type = VRX_KTB16AT;
        board->config.base_address = kBase;
        // Both boards get the same ports and the same level. The ports are not what makes the
        // second one fail, as its later registration at the same base shows.
        board->config.irq = kIrq;
    }
    EXPECT_EQ(vrxRegisterBoard(first), VRX_ERR_NONE);
    EXPECT_EQ(vrxRegisterBoard(second), VRX_ERR_DRIVER_BOARD_INIT);
    EXPECT_EQ(lastErrorMessage(), "WINDRIVER BOARD INITIALIZATION FAILURE");
    EXPECT_EQ(second->kernel, nullptr);
    // A board without an interrupt shares nothing.
    second->config.type = VRX_UXLN;
    // The failed attempt left no kernel block, so the board can register again under a new type
    // without a release. The first board still holds its card at this point.
    EXPECT_EQ(vrxRegisterBoard(second), VRX_ERR_NONE);
    vrxReleaseBoard(first);
    vrxReleaseBoard(second);
    vrxClearBoard(first);
    vrxClearBoard(second);
}

TEST_F(RegistrationItems, ATestBoardRegistersNothing) {
    const uint16_t h = openTestBoard();
    EXPECT_TRUE(standIn().cards().empty());
    // Having no card does not mean having no kernel block; the block exists until the free below.
    EXPECT_NE(vrxGetBoard(static_cast<int16_t>(h))->kernel, nullptr);
    EXPECT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    EXPECT_EQ(vrxGetBoard(static_cast<int16_t>(h))->kernel, nullptr) << "its free closes only its mutex";
}

}  // namespace
