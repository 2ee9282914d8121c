#include "freed_memory.h"

#include <gtest/gtest.h>

namespace {

void end_connections(int count) {
    for (int i = 0; i < count; ++i) note_connection_ended();
}

// Giving memory back holds every heap's lock in turn: once a burst is over,
// never while connections keep ending, and never for a few.
TEST(FreedMemory, GoesBackOnceABurstOfEndedConnectionsIsOver) {
    for (int burst = 1; burst <= 3; ++burst) {
        for (int look = 0; look < 4; ++look) {
            end_connections(kConnectionsPerMemoryReturn / 2);
            EXPECT_FALSE(return_freed_memory()) << "burst " << burst << ", look " << look << ", while they end";
        }
        EXPECT_TRUE(return_freed_memory()) << "burst " << burst << ", the first look after it";
        EXPECT_FALSE(return_freed_memory()) << "burst " << burst << ", at once again";
    }
    // A client that polls on new connections ends a few between looks: what
    // they free goes back once they add up to a burst.
    const int per_look = kConnectionsEndingAfterABurst - 1;
    int looks = 0;
    do {
        end_connections(per_look);
        ++looks;
    } while (!return_freed_memory() && looks < 10 * kConnectionsPerMemoryReturn);
    EXPECT_EQ(looks, (kConnectionsPerMemoryReturn + per_look - 1) / per_look);
}

}  // namespace
