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
    for (const char *item : {"a1", "a2", "a3"}) turns.add(item, "A");
    turns.add("b1", "B");
    turns.add("c1", "C");
    turns.add("b2", "B");
    EXPECT_EQ(take_all(turns, {6, 6}), (std::vector<std::string>{"a1", "b1", "c1", "a2", "b2", "a3"}));
    EXPECT_EQ(turns.waiting(), 0);
    EXPECT_EQ(turns.serving(), 6);
}

TEST(RequestTurns, AnAddressBeyondItsShareWaitsForItsOwnToEnd) {
    Turns turns;
    for (const char *item : {"a1", "a2", "a3"}) turns.add(item, "A");
    turns.add("b1", "B");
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
    for (const char *item : {"a1", "a2", "a3", "a4"}) turns.add(item, "A");
    turns.add("b1", "B");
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
    turns.add("c1", "C");
    ASSERT_TRUE(take_all(turns, limits).size() == 1 && turns.serving() == 4);
    turns.add("c2", "C");
    EXPECT_TRUE(turns.others_could_take("A", limits));
    EXPECT_TRUE(turns.others_could_take("B", limits));
    EXPECT_FALSE(turns.others_could_take("C", limits));
}

TEST(RequestTurns, ARequestTakenOutOfTheTurnsIsNeitherServedNorWaiting) {
    Turns turns;
    for (const char *item : {"a1", "a2"}) turns.add(item, "A");
    turns.add("b1", "B");
    turns.remove("a1", "A");
    turns.remove("b1", "B");
    turns.remove("b1", "B");
    EXPECT_EQ(turns.waiting(), 1);
    std::vector<std::string> waiting;
    turns.for_each_waiting([&](const std::string &item) { waiting.push_back(item); });
    EXPECT_EQ(waiting, std::vector<std::string>{"a2"});
    waiting.clear();
    turns.for_each_waiting_of("B", [&](const std::string &item) { waiting.push_back(item); });
    EXPECT_TRUE(waiting.empty());
    turns.for_each_waiting_of("A", [&](const std::string &item) { waiting.push_back(item); });
    EXPECT_EQ(waiting, std::vector<std::string>{"a2"});
    EXPECT_EQ(take_all(turns, {4, 4}), std::vector<std::string>{"a2"});
    EXPECT_FALSE(turns.others_could_take("A", {4, 4}));
}

TEST(RequestTurns, NoMoreThanTheThreadsAndLongPlacesForHalfOfThem) {
    Turns turns;
    for (const char *item : {"a1", "a2"}) turns.add(item, "A");
    turns.add("b1", "B");
    const Turns::Limits limits{2, 2};
    EXPECT_EQ(take_all(turns, limits), (std::vector<std::string>{"a1", "b1"}));
    turns.ended("B");
    EXPECT_EQ(take_all(turns, limits), std::vector<std::string>{"a2"});
    // Half of the threads may run long; one that ends frees its place.
    EXPECT_TRUE(turns.take_long(limits, "A"));
    EXPECT_FALSE(turns.take_long(limits, "A"));
    EXPECT_EQ(turns.long_serving(), 1);
    turns.long_ended("A");
    EXPECT_TRUE(turns.take_long({4, 4}, "A"));
    EXPECT_TRUE(turns.take_long({4, 4}, "A"));
    EXPECT_FALSE(turns.take_long({4, 4}, "A"));
    EXPECT_EQ(Turns::long_share({1, 1}), 1);
}

// An address that took every long place while alone keeps them until its
// readings end, and then takes no more than an equal share of them with the
// other addresses that hold long places.
TEST(RequestTurns, AddressesHoldingLongPlacesShareThemEqually) {
    const Turns::Limits limits{8, 8};  // 4 long places
    Turns turns;
    enum Step { takes, is_refused, ends };
    const struct {
        const char *address;
        Step step;
        const char *why;
    } steps[] = {
        {"A", takes, "alone, every place"}, {"A", takes, ""}, {"A", takes, ""}, {"A", takes, ""},
        {"B", is_refused, "none is free"},
        {"A", ends, ""},
        {"B", takes, "the place A's reading freed"},
        {"A", ends, ""},
        {"A", is_refused, "a place is free, but A holds its 2 of 4"},
        {"B", takes, "its second"},
        {"B", ends, ""},
        {"C", takes, "a third address's share is 2 of 4"},
        {"C", ends, ""},
        {"A", is_refused, "C holds none now: A's share is 2 again"},
        {"B", takes, "the free place, its second"},
    };
    for (const auto &s : steps) {
        if (s.step == ends)
            turns.long_ended(s.address);
        else
            EXPECT_EQ(turns.take_long(limits, s.address), s.step == takes) << s.address << ": " << s.why;
    }
    EXPECT_EQ(turns.long_serving(), 4);
}

}  // namespace
