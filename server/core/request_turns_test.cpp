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
    turns.ended("B");
    EXPECT_TRUE(take_all(turns, {10, 2}).empty());
    turns.ended("A");
    EXPECT_EQ(take_all(turns, {10, 2}), std::vector<std::string>{"a3"});
}

// A thread whose connection's next request has come serves it at once only
// when no other address waits with a request that a thread could take.
TEST(RequestTurns, ANextRequestYieldsOnlyToARequestThatCouldTakeTheThread) {
    const Turns::Limits limits{4, 2};
    Turns turns;
    // A at its share, with more of its requests waiting; B served once.
    for (const char *item : {"a1", "a2", "a3", "a4"}) turns.add(item, "A", false);
    turns.add("b1", "B", false);
    ASSERT_EQ(take_all(turns, limits), (std::vector<std::string>{"a1", "b1", "a2"}));
    const struct {
        const char *name;
        const char *address;
        bool yields;
    } before[] = {
        {"A's own wait is no reason", "A", false},
        {"A's requests wait for A's threads, not B's", "B", false},
    };
    for (const auto &c : before) EXPECT_EQ(turns.others_could_take(c.address, limits), c.yields) << c.name;

    // C's request waits only because every thread is taken.
    turns.add("c1", "C", false);
    ASSERT_TRUE(take_all(turns, limits).size() == 1 && turns.serving() == 4);
    turns.add("c2", "C", false);
    EXPECT_TRUE(turns.others_could_take("A", limits));
    EXPECT_TRUE(turns.others_could_take("B", limits));
    EXPECT_FALSE(turns.others_could_take("C", limits));

    // A long reading that finds the long half full waits for a long one to end.
    Turns readings;
    readings.add("long1", "D", true);
    readings.add("long2", "E", true);
    ASSERT_EQ(take_all(readings, {2, 2}), std::vector<std::string>{"long1"});
    EXPECT_FALSE(readings.others_could_take("F", {2, 2}));
    readings.long_ended();
    EXPECT_TRUE(readings.others_could_take("F", {2, 2}));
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
