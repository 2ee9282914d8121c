#pragma once

#include <chrono>

#include "serve.h"

// The HTTP and HTTPS listeners and the request thread of each connection.
// Every entry point takes its own SOAP context as its one argument.

// Connections served at once, by both listeners together. At the cap a
// listener accepts no more until one ends; the kernel keeps the rest waiting
// in the port's backlog.
inline constexpr int kMaxConnections = 256;

// What bounds each connection.
struct ListenerLimits {
    int max_connections = kMaxConnections;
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

// Bind cfg_port (retrying every second while it is taken), then accept for
// ever, one request thread per connection. Never return.
int http_listener_thread(void *context);
// The same on cfg_sslport, with the TLS settings on its context; the
// handshake runs in the request thread, under that thread's time-outs.
int https_listener_thread(void *context);

// Serves one connection (up to 100 requests), then closes it and frees the
// context; returns 0.
int request_thread(void *context);
