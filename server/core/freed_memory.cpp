#include "freed_memory.h"

#include <malloc.h>

#include <atomic>

namespace {

std::atomic<long> ended_connections{0};
// The looking thread's own: the count at its previous look, and when it last
// gave memory back.
long ended_at_last_look = 0;
long ended_at_last_return = 0;

}  // namespace

void note_connection_ended() { ended_connections.fetch_add(1, std::memory_order_relaxed); }

bool return_freed_memory() {
    const long ended = ended_connections.load(std::memory_order_relaxed);
    const bool burst_over = ended - ended_at_last_look < kConnectionsEndingAfterABurst;
    ended_at_last_look = ended;
    if (!burst_over || ended - ended_at_last_return < kConnectionsPerMemoryReturn) return false;
    ended_at_last_return = ended;
    malloc_trim(0);
    return true;
}
