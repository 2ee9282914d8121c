#pragma once
// The HTTP and HTTPS listeners. Each takes its own SOAP context as its one
// argument. What bounds their connections is in connection_limits.h.

// Bind cfg_port (retrying every second while it is taken), then accept for
// ever on four threads, handing each connection to the event loop (or a whole first request
// to the turns) and refusing one beyond its client's caps. Never return.
int http_listener_thread(void *context);
// The same on cfg_sslport; the handshake threads run the handshake, without
// blocking, under the same deadlines as a request, with the key file as it
// is then.
int https_listener_thread(void *context);
