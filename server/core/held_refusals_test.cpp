/*
 * Drives HeldRefusals with made-up socket numbers and hand-set times, so nothing sleeps and no
 * real descriptor is closed. The tests fill the bounds, let holds run out, then pace the closing.
 * Within a test each step builds on those before it: a held refusal keeps its place until due()
 * hands its socket back.
 */
#include "held_refusals.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
const HeldRefusals::Clock::time_point t0{};

TEST(HeldRefusals, EachAddressAndAllTogetherHoldNoMoreThanTheirBound) {
    HeldRefusals refusals({8, 0s});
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
    HeldRefusals refusals({8, 0s});
    const HeldRefusals::Limits limits{1, 8, 1s};
    refusals.refuse(10, "A", t0, limits);
    refusals.refuse(20, "B", t0 + 500ms, limits);
    HeldRefusals::Clock::time_point when;
    ASSERT_TRUE(refusals.next_due(when));
    EXPECT_EQ(when, t0 + 1s);
    EXPECT_TRUE(refusals.due(t0 + 999ms).empty());
    EXPECT_EQ(refusals.due(t0 + 1s), std::vector<int>{10});
    EXPECT_EQ(refusals.refuse(11, "A", t0 + 1s, limits), std::vector<int>{});  // A's place is free again
    // 20 was refused at 500 ms and falls due at 1.5 s, 11 at exactly 2 s: a due time equal to now
    // counts as up, and the earlier comes first.
    EXPECT_EQ(refusals.due(t0 + 2s), (std::vector<int>{20, 11}));
    EXPECT_FALSE(refusals.next_due(when));
}

// Their clients may reconnect as soon as they are closed: a few at a time,
// oldest first, however many fell due together.
TEST(HeldRefusals, ThoseDueAreClosedAFewAtATime) {
    HeldRefusals refusals({2, 10ms});
    const HeldRefusals::Limits limits{8, 8, 1s};
    for (int socket = 10; socket < 15; ++socket) refusals.refuse(socket, "A", t0 + socket * 1ms, limits);
    const auto t = t0 + 2s;
    const struct {
        HeldRefusals::Clock::time_point now;
        std::vector<int> closed;
    } steps[] = {
        {t, {10, 11}}, {t + 9ms, {}}, {t + 10ms, {12, 13}}, {t + 15ms, {}}, {t + 20ms, {14}},
    };
    HeldRefusals::Clock::time_point when;
    for (const auto &step : steps) {
        ASSERT_TRUE(refusals.next_due(when));
        // next_due() has to agree with due() at every step: once two have closed at t it names t +
        // 10 ms, so at t + 9 ms nothing closes although three are overdue.
        EXPECT_EQ(when <= step.now, !step.closed.empty()) << (step.now - t).count();
        EXPECT_EQ(refusals.due(step.now), step.closed) << (step.now - t).count();
    }
    EXPECT_FALSE(refusals.next_due(when));
}

}  // namespace
