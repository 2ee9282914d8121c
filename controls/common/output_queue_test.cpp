// The writes that wait for a server: one per output, the newest value.
#include "output_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace zelm::controls;

OutputCall Da(int32_t channel, int32_t value) { return {0, false, channel, -1, value, CLIENT_OK, {}}; }
OutputCall Byte(int32_t port, int32_t value) { return {0, true, port, -1, value, CLIENT_OK, {}}; }
OutputCall Bit(int32_t port, int32_t bit, int32_t value) { return {0, true, port, bit, value, CLIENT_OK, {}}; }

struct Written {
    bool digital;
    int32_t channel, bit, value;
    bool operator==(const Written &) const = default;
};

std::vector<Written> Drain(OutputQueue &queue) {
    std::vector<Written> taken;
    while (auto call = queue.Take()) taken.push_back({call->digital, call->channel, call->bit, call->value});
    return taken;
}

TEST(OutputQueue, TheNewestValueOfEachOutputWaitsInTheOrderOutputsCame) {
    struct Case {
        const char *what;
        std::vector<OutputCall> puts;
        std::vector<int> changes;  // of the number waiting for the put's port
        std::vector<Written> taken;
    };
    const std::vector<Case> cases = {
        {"a drag: the last step only", {Da(0, 1), Da(0, 2), Da(0, 3)}, {1, 0, 0}, {{false, 0, -1, 3}}},
        {"other outputs keep their places",
         {Da(0, 1), Da(1, 5), Da(0, 2), Bit(0, 3, 1)},
         {1, 1, 0, 1},
         {{false, 0, -1, 2}, {false, 1, -1, 5}, {true, 0, 3, 1}}},
        {"a D/A channel and the port of its number are two outputs",
         {Da(0, 1), Byte(0, 2)},
         {1, 1},
         {{false, 0, -1, 1}, {true, 0, -1, 2}}},
        {"bits of a port are outputs of their own", {Bit(0, 0, 1), Bit(0, 1, 1), Bit(0, 0, 0)}, {1, 1, 0},
         {{true, 0, 0, 0}, {true, 0, 1, 1}}},
        {"a byte replaces what waits for its port and its bits",
         {Bit(0, 0, 1), Bit(1, 0, 1), Bit(0, 1, 1), Byte(0, 9)},
         {1, 1, 1, -1},
         {{true, 1, 0, 1}, {true, 0, -1, 9}}},
        {"a bit after a byte comes after it", {Byte(0, 9), Bit(0, 0, 0), Bit(0, 0, 1)}, {1, 1, 0},
         {{true, 0, -1, 9}, {true, 0, 0, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OutputQueue queue;
        std::vector<int> changes;
        for (const OutputCall &call : c.puts) changes.push_back(queue.Put(call));
        EXPECT_EQ(changes, c.changes);
        EXPECT_EQ(Drain(queue), c.taken);
    }
}

// However many writes come while the server does not answer, no more wait
// than there are outputs.
TEST(OutputQueue, ItHoldsOneCallPerOutputAtMost) {
    OutputQueue queue;
    for (int32_t i = 0; i < 10000; ++i) {
        queue.Put(Da(i % 3, i));
        queue.Put(Bit(1, i % 8, i % 2));
        queue.Put(Byte(2, i));
    }
    EXPECT_EQ(queue.size(), 3u + 8u + 1u);
    EXPECT_FALSE(queue.Take()->digital);
}

}  // namespace
