#pragma once
// What bounds the connections of both listeners, and what they hold now.

#include <chrono>
#include <cstddef>

#include "held_refusals.h"
#include "serve.h"

// Every connection is read by one event loop until its request has arrived
// whole; only then does a request thread serve it. A connection idle between
// keep-alive requests goes back to the loop.

// Request threads at once, by both listeners together.
inline constexpr int kMaxConnections = 256;
// Request threads serving one client address at once, so that no client can
// hold every thread: eight clients fill them. The rest of a client's whole
// requests wait for its own to end.
inline constexpr int kMaxConnectionsPerAddress = 32;
// Connections held (read or idle in the loop, or whole and waiting for a
// thread): at most this many of one address, the newest beyond that closed
// at once, and this many in all, the oldest of the address with the most then
// closed.
inline constexpr int kMaxWaitingPerAddress = 1024;
inline constexpr int kMaxWaiting = 4096;
// What the requests being read or waiting for a thread may hold in all;
// beyond it the largest of the address holding the most is closed.
inline constexpr size_t kMaxBufferedBytes = 64 * 1024 * 1024;

// Connections refused beyond their client's caps are held this long before
// they are closed, at most this many of one address and this many in all
// (and never the descriptors the held connections need): a client
// that reconnects at once then reconnects a few hundred times in that while.
inline constexpr int kMaxRefusalsHeldPerAddress = 256;
inline constexpr int kMaxRefusalsHeld = 16384;
inline constexpr std::chrono::seconds kRefusalHold{5};
// Those whose time is up are closed 64 every 10 ms (6,400 a second, twice
// what the bounds above may need), so that the connections of clients that
// reconnect at once never come faster than the listener takes them.
inline constexpr HeldRefusals::Pace kRefusalsClosing{64, std::chrono::milliseconds(10)};

// What bounds each connection.
struct ListenerLimits {
    int max_connections = kMaxConnections;
    int max_per_address = kMaxConnectionsPerAddress;
    int max_waiting_per_address = kMaxWaitingPerAddress;
    int max_waiting = kMaxWaiting;
    size_t max_buffered = kMaxBufferedBytes;
    int idle_seconds = 60;  // the wait for a request, and for each part of it
    int stall_seconds = 30; // each wait of an answer for the peer to take more
    int wait_seconds = 60;  // a whole request's wait for a thread, then it is closed
    // How long a request thread without a turn waits for the next before it
    // ends: a burst of requests reuses threads, and an idle server has none.
    std::chrono::milliseconds thread_idle = std::chrono::seconds(5);
    HeldRefusals::Limits refusals{kMaxRefusalsHeldPerAddress, kMaxRefusalsHeld, kRefusalHold};
    RequestDeadlines deadlines;
};
// Only tests change them, to reach a bound soon.
void set_listener_limits(const ListenerLimits &limits);
ListenerLimits listener_limits();

// Request threads running now.
int live_request_threads();
// Of them, those serving ADSampleMulti or ADScanMulti: at most half of
// max_connections, so that short requests always find a thread.
int long_request_threads();
// Connections held: being read, idle, or waiting for a thread.
int waiting_connections();
