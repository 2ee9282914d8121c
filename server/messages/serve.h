#pragma once
// The serve loop that a request thread runs on its own copy of the context.

#include <chrono>
#include <cstddef>
#include <string>

struct soap;

// The most that one request may measure, HTTP header included.
inline constexpr size_t kMaxRequestBytes = 64 * 1024;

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

// Where a connection's requests come from when its listener reads them ahead
// of the serve loop: the bytes already received, read before the socket, and
// what comes after each answer on a kept-alive connection. It also takes the
// answers: the serve loop writes them into `answer` and never to the socket,
// nor closes it.
class RequestSource {
public:
  std::string pending;  // received and not yet read by the runtime
  size_t framed = 0;    // of `pending`, the request: the runtime reads no further
  size_t taken = 0;     // of `pending`, what the runtime has read
  int served = 0;       // requests answered on the connection so far
  // The client was told "100 Continue" for this request already.
  bool continue_sent = false;
  // The answers written and not yet sent, whole: the source sends them as its
  // socket takes them, and the serve loop never waits for the client.
  std::string answer;
  size_t answer_sent = 0;  // of `answer`, what the socket took
  // True when the next request has arrived whole and is to be served now;
  // false ends this serve with the connection left open to its owner.
  virtual bool next_request(struct soap *soap) = 0;
  // A place among the requests that may run for hours, for the one being
  // served; false when every place is taken.
  virtual bool take_long_place() = 0;

protected:
  ~RequestSource() = default;
};

// Serves the requests of one connection: up to kRequestsPerConnection on a
// keep-alive connection; the first fault ends it, and so does a request that
// misses its deadline or an answer that misses its own. Requests that a client
// sends before its answer came (pipelined) are not served: that answer carries
// "Connection: close" and the connection ends after it. Returns 0 when the
// connection ended normally (or, with a source, was handed back to it), else
// the error of the request that failed.
int zelm_serve(struct soap *soap, const RequestDeadlines &deadlines = {}, RequestSource *source = nullptr);

// Whether the request being served may start a repeated reading: one read
// ahead by a source needs a long place of it; any other may.
bool zelm_take_long_place(struct soap *soap);

// Input limits of every context that reads messages: received length,
// nesting depth, array items and the refusal of control characters in text.
void zelm_limit_context(struct soap *soap);

// Sets the client fault "Method '<element>' not implemented" and returns its
// error code, for an element that nothing serves.
int zelm_method_not_implemented(struct soap *soap, const char *element);
