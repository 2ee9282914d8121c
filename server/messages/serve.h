#pragma once
// The serve loop that a request thread runs on its own copy of the context.

#include <chrono>

struct soap;

// Requests answered on one keep-alive connection before the server closes it.
inline constexpr int kRequestsPerConnection = 100;

// The most that one request may take to arrive, from its first byte, and one
// answer to leave. The context's own time-outs bound each single wait only, so
// a peer that drips a byte now and then, or reads its answer a byte at a time,
// would otherwise hold its thread for ever.
struct RequestDeadlines {
  std::chrono::milliseconds receive{std::chrono::seconds(30)};
  std::chrono::milliseconds send{std::chrono::seconds(60)};
};

// Serves the requests of one connection: up to kRequestsPerConnection on a
// keep-alive connection; the first fault ends it, and so does a request that
// misses its deadline or an answer that misses its own. Requests that a client
// sends before its answer came (pipelined) are not served: that answer carries
// "Connection: close" and the connection ends after it. Returns 0 when the
// connection ended normally, else the error of the request that failed.
// When given, `idle` is told (true) each time a kept-alive connection begins
// to wait for its next request and (false) when that request begins to
// arrive, so that the listener may close idle connections to make room.
using IdleWatch = void (*)(struct soap *soap, bool idle);
int zelm_serve(struct soap *soap, const RequestDeadlines &deadlines = {}, IdleWatch idle = nullptr);

// Input limits of every context that reads messages: received length,
// nesting depth, array items and the refusal of control characters in text.
void zelm_limit_context(struct soap *soap);

// Sets the client fault "Method '<element>' not implemented" and returns its
// error code, for an element that nothing serves.
int zelm_method_not_implemented(struct soap *soap, const char *element);
