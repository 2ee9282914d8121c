#include "request_turns.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Turns = RequestTurns<std::string>;

// The items served, in order, until no thread may take another.
std::vector<std::string> take_all(Turns &turns, const Turns::Limits &limits) {
    std::vector<std::string> taken;
    Turns::Turn turn;
    while (turns.take(limits, turn)) taken.push_back(turn.item);
    return taken;
}

TEST(RequestTurns, TurnsGoRoundTheAddressesNotOldestFirst) {
    Turns turns;
    for (const char *item : {"a1", "a2", "a3"}) turns.add(item, "A", false);
    turns.add("b1", "B", false);
    turns.add("c1", "C", false);
    turns.add("b2", "B", false);
    EXPECT_EQ(take_all(turns, {6, 6}), (std::vector<std::string>{"a1", "b1", "c1", "a2", "b2", "a3"}));
    EXPECT_EQ(turns.waiting(), 0);
    EXPECT_EQ(turns.serving(), 6);
}

TEST(RequestTurns, AnAddressBeyondItsShareWaitsForItsOwnToEnd) {
    Turns turns;
    for (const char *item : {"a1", "a2", "a3"}) turns.add(item, "A", false);
    turns.add("b1", "B", false);
    EXPECT_EQ(take_all(turns, {10, 2}), (std::vector<std::string>{"a1", "b1", "a2"}));
    // Only the address's own wait: its threads need not make way for others.
    EXPECT_FALSE(turns.waiting_besides("A"));
    EXPECT_TRUE(turns.waiting_besides("B"));
    turns.ended("B");
    EXPECT_TRUE(take_all(turns, {10, 2}).empty());
    turns.ended("A");
    EXPECT_EQ(take_all(turns, {10, 2}), std::vector<std::string>{"a3"});
}

TEST(RequestTurns, NoMoreThanTheThreadsAndLongRequestsHoldAtMostHalf) {
    Turns turns;
    for (const char *item : {"long1", "long2", "long3"}) turns.add(item, "A", true);
    turns.add("short1", "A", false);
    turns.add("short2", "B", false);
    turns.add("short3", "C", false);
    const Turns::Limits limits{4, 4};
    // Half of four threads for long requests; a short one behind them in its
    // address's queue goes first.
    EXPECT_EQ(take_all(turns, limits), (std::vector<std::string>{"long1", "short2", "short3", "long2"}));
    EXPECT_EQ(turns.long_serving(), 2);
    turns.ended("B");
    EXPECT_EQ(take_all(turns, limits), std::vector<std::string>{"short1"});
    // A long request that ends frees its half for the next long one.
    turns.long_ended();
    turns.ended("A");
    EXPECT_EQ(take_all(turns, limits), std::vector<std::string>{"long3"});
    EXPECT_EQ(Turns::long_share({1, 1}), 1);
}

}  // namespace
