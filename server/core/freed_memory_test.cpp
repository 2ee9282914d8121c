#include "freed_memory.h"

#include <gtest/gtest.h>

namespace {

// Giving memory back costs the thread that does it a walk over every heap (a
// tenth of a second after a burst of thousands of TLS handshakes): once a
// burst, never for each connection.
TEST(FreedMemory, GoesBackOncePerBurstOfEndedConnections) {
    for (int burst = 1; burst <= 3; ++burst) {
        for (int ended = 1; ended < kConnectionsPerMemoryReturn; ++ended) note_connection_ended();
        EXPECT_FALSE(return_freed_memory()) << "burst " << burst << ", one connection short";
        note_connection_ended();
        EXPECT_TRUE(return_freed_memory()) << "burst " << burst;
        EXPECT_FALSE(return_freed_memory()) << "burst " << burst << ", at once again";
    }
}

}  // namespace
