#pragma once

// The HTTP and HTTPS listeners and the request thread of each connection.
// Every entry point takes its own SOAP context as its one argument.

// Bind cfg_port (retrying every second while it is taken), then accept for
// ever, one request thread per connection. Never return.
int http_listener_thread(void *context);
// The same on cfg_sslport, with the TLS settings on its context; the
// handshake runs in the request thread, under that thread's time-outs.
int https_listener_thread(void *context);

// Serves one connection (up to 100 requests), then closes it and frees the
// context; returns 0.
int request_thread(void *context);
