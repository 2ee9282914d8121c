#pragma once

#include <chrono>

#include "serve.h"

// The HTTP and HTTPS listeners and the request thread of each connection.
// Every entry point takes its own SOAP context as its one argument.

// Connections served at once, by both listeners together.
inline constexpr int kMaxConnections = 256;
// Connections of one client address served at once, so that no client can
// hold every slot: eight clients fill them. The rest of a client's
// connections wait for its own to end.
inline constexpr int kMaxConnectionsPerAddress = 32;
// Connections accepted but not yet served wait their turn in the server (the
// kernel's backlog would hold them unseen, ahead of every other client); at
// most this many of one address, the newest beyond that closed at once, and
// this many in all, the oldest of the address with the most then closed.
inline constexpr int kMaxWaitingPerAddress = 1024;
inline constexpr int kMaxWaiting = 4096;

// What bounds each connection.
struct ListenerLimits {
    int max_connections = kMaxConnections;
    int max_per_address = kMaxConnectionsPerAddress;
    int max_waiting_per_address = kMaxWaitingPerAddress;
    int max_waiting = kMaxWaiting;
    int idle_seconds = 60;  // the wait for a request, and for each part of it
    int stall_seconds = 30; // each wait of an answer for the peer to take more
    RequestDeadlines deadlines;
};
// Only tests change them, to reach a bound soon; a connection takes the
// limits of the moment it is accepted.
void set_listener_limits(const ListenerLimits &limits);
ListenerLimits listener_limits();

// Request threads running now (the connections being served).
int live_request_threads();
// Connections accepted and waiting for a slot.
int waiting_connections();

// Bind cfg_port (retrying every second while it is taken), then accept for
// ever, one request thread per connection. Never return.
int http_listener_thread(void *context);
// The same on cfg_sslport; the handshake runs in the request thread, under
// that thread's time-outs, with the key file as it is at that moment.
int https_listener_thread(void *context);

// Serves one connection (up to 100 requests), then closes it and frees the
// context; returns 0.
int request_thread(void *context);
