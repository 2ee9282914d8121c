#include "freed_memory.h"

#include <malloc.h>

#include <atomic>

namespace {

std::atomic<int> ended_connections{0};

}  // namespace

void note_connection_ended() { ended_connections.fetch_add(1, std::memory_order_relaxed); }

bool return_freed_memory() {
    const int ended = ended_connections.load(std::memory_order_relaxed);
    if (ended < kConnectionsPerMemoryReturn) return false;
    ended_connections.fetch_sub(ended, std::memory_order_relaxed);
    malloc_trim(0);
    return true;
}
