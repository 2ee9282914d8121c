#include "held_refusals.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
const HeldRefusals::Clock::time_point t0{};

TEST(HeldRefusals, EachAddressAndAllTogetherHoldNoMoreThanTheirBound) {
    HeldRefusals refusals;
    const HeldRefusals::Limits limits{2, 3, 1s};
    const struct {
        int socket;
        const char *address;
        std::vector<int> closed_now;
    } cases[] = {
        {10, "A", {}}, {11, "A", {}}, {12, "A", {12}},  // the address's bound
        {20, "B", {}}, {21, "C", {21}},                 // the bound of all
    };
    for (const auto &refused : cases)
        EXPECT_EQ(refusals.refuse(refused.socket, refused.address, t0, limits), refused.closed_now) << refused.socket;
    EXPECT_EQ(refusals.held(), 3);
}

TEST(HeldRefusals, HeldUntilTheirTimeIsUpThenTheirPlacesAreFree) {
    HeldRefusals refusals;
    const HeldRefusals::Limits limits{1, 8, 1s};
    refusals.refuse(10, "A", t0, limits);
    refusals.refuse(20, "B", t0 + 500ms, limits);
    HeldRefusals::Clock::time_point when;
    ASSERT_TRUE(refusals.next_due(when));
    EXPECT_EQ(when, t0 + 1s);
    EXPECT_TRUE(refusals.due(t0 + 999ms).empty());
    EXPECT_EQ(refusals.due(t0 + 1s), std::vector<int>{10});
    EXPECT_EQ(refusals.refuse(11, "A", t0 + 1s, limits), std::vector<int>{});  // A's place is free again
    EXPECT_EQ(refusals.due(t0 + 2s), (std::vector<int>{20, 11}));
    EXPECT_FALSE(refusals.next_due(when));
}

}  // namespace
