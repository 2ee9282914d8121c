#include "serve.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <tuple>

#include "draft_soap12.h"
#include "markup_guard.h"
#include "soapH.h"
#include "namespaces.nsmap"

namespace {

using Clock = std::chrono::steady_clock;

// The largest legal requests, with a long HTTP header (255-character board
// name, user and password): an alarm registration whose texts of 256
// characters are all character references, every value multi-referenced,
// about 7.5 KB; DAConvertScan of 32 values with types and positions, 4 KB.
// Eight times that (kMaxRequestBytes) leaves room for verbose clients and
// keeps many pending requests small.

// The largest array the server ever reads is DAConvertScan's values, one
// item per D/A channel. Every array is allocated at its declared size before
// its items arrive, so this bound is what keeps a small request small.
constexpr size_t kMaxArrayItems = 32;

bool is_refused_control(unsigned char c)
{
  return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F;
}

// Called by the runtime for every received xsd:string (the interface gives
// the type a pattern only so that the runtime calls this hook). The runtime's
// own text for a pattern violation is a bare error number, so say what it is.
int refuse_control_characters(struct soap *soap, const char *, const char *text)
{
  for (const char *c = text; c && *c; ++c)
    if (is_refused_control(static_cast<unsigned char>(*c))) {
      const std::string fault = std::string("Invalid parameter: control character in element '") + soap->tag + "'";
      return soap_sender_fault(soap, soap_strdup(soap, fault.c_str()), nullptr);
    }
  return SOAP_OK;
}

// What the serve loop keeps about its connection between the runtime's calls.
struct Connection {
  RequestDeadlines deadlines;
  std::optional<Clock::time_point> receive_by;  // set by the request's first byte
  std::optional<Clock::time_point> send_by;     // set by the answer's first byte
  // Where the request's body ends, counted like the context's received bytes,
  // when its HTTP header gave a length; and whether the parser asked for more.
  std::optional<ULONG64> body_end;
  bool ended_inside = false;
  int (*parse_header)(struct soap *) = nullptr;  // the runtime's
  int (*post_header)(struct soap *, const char *, const char *) = nullptr;  // the runtime's
  bool passing_over_continue = false;
  MarkupGuard guard;
  RequestSource *source = nullptr;
};

Connection &connection_of(struct soap *soap) { return *static_cast<Connection *>(soap->user); }

// The context's time-outs: seconds when positive, microseconds when negative,
// none when 0.
Clock::time_point stall_limit(int timeout)
{
  if (timeout > 0)
    return Clock::now() + std::chrono::seconds(timeout);
  if (timeout < 0)
    return Clock::now() + std::chrono::microseconds(-static_cast<long long>(timeout));
  return Clock::time_point::max();
}

Clock::time_point earliest(Clock::time_point limit, const std::optional<Clock::time_point> &deadline)
{
  return deadline && *deadline < limit ? *deadline : limit;
}

// Waits until the socket is ready for `events` (or has failed, which the next
// read or write reports); false once `until` has passed.
bool wait_for(int fd, short events, Clock::time_point until)
{
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0)
      return false;
    pollfd ready{fd, events, 0};
    const int result = poll(&ready, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
    if (result > 0)
      return true;
    if (result < 0 && errno != EINTR)
      return false;
  }
}

// The socket is non-blocking: every wait is a poll bounded by the stall
// time-out and by the whole request's deadline, never a blocking read.
size_t receive(struct soap *soap, char *buffer, size_t size)
{
  Connection &connection = connection_of(soap);
  // The parser wants more than the request holds: it ends inside an element.
  // Waiting would only hold the connection until its deadline.
  if (connection.body_end && soap->count >= *connection.body_end) {
    connection.ended_inside = true;
    return 0;
  }
  // A request read ahead ends where its framing ended: the parser that wants
  // more than that would otherwise wait on the socket for bytes that are not
  // the request's (a comment or CDATA holding the envelope's end tag).
  if (RequestSource *source = connection.source) {
    if (source->taken >= source->framed) {
      connection.ended_inside = true;
      return 0;
    }
    const size_t got = std::min(size, source->framed - source->taken);
    std::memcpy(buffer, source->pending.data() + source->taken, got);
    source->taken += got;
    if (!connection.receive_by)
      connection.receive_by = Clock::now() + connection.deadlines.receive;
    return got;
  }
  const Clock::time_point stalled = stall_limit(soap->recv_timeout);
  // A kept-alive client sends its next request only after reading the answer
  // to the last, so the first read of a request waits first: a read that
  // finds nothing would cost a call for nothing.
  if (!connection.receive_by && !soap->ssl && !wait_for(soap->socket, POLLIN, stalled))
    return 0;
  for (;;) {
    long got;
    short wait = POLLIN;
    if (soap->ssl) {
      got = SSL_read(soap->ssl, buffer, static_cast<int>(size > INT_MAX ? INT_MAX : size));
      if (got <= 0) {
        const int error = SSL_get_error(soap->ssl, static_cast<int>(got));
        if (error == SSL_ERROR_WANT_WRITE)
          wait = POLLOUT;
        else if (error != SSL_ERROR_WANT_READ)
          return 0;
      }
    } else {
      got = recv(soap->socket, buffer, size, MSG_DONTWAIT);
      if (got == 0)
        return 0;
      if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        soap->errnum = errno;
        return 0;
      }
    }
    if (got > 0) {
      if (!connection.receive_by)
        connection.receive_by = Clock::now() + connection.deadlines.receive;
      return static_cast<size_t>(got);
    }
    if (!wait_for(soap->socket, wait, earliest(stalled, connection.receive_by)))
      return 0;
  }
}

int send_all(struct soap *soap, const char *data, size_t size)
{
  Connection &connection = connection_of(soap);
  if (RequestSource *source = connection.source) {
    source->answer.append(data, size);
    return SOAP_OK;
  }
  if (!connection.send_by)
    connection.send_by = Clock::now() + connection.deadlines.send;
  while (size > 0) {
    const Clock::time_point stalled = stall_limit(soap->send_timeout);
    long sent;
    short wait = POLLOUT;
    if (soap->ssl) {
      sent = SSL_write(soap->ssl, data, static_cast<int>(size > INT_MAX ? INT_MAX : size));
      if (sent <= 0) {
        const int error = SSL_get_error(soap->ssl, static_cast<int>(sent));
        if (error == SSL_ERROR_WANT_READ)
          wait = POLLIN;
        else if (error != SSL_ERROR_WANT_WRITE)
          return SOAP_EOF;
      }
    } else {
      sent = send(soap->socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        soap->errnum = errno;
        return SOAP_EOF;
      }
    }
    if (sent > 0) {
      data += sent;
      size -= static_cast<size_t>(sent);
    } else if (!wait_for(soap->socket, wait, earliest(stalled, connection.send_by))) {
      return SOAP_EOF;
    }
  }
  return SOAP_OK;
}

// A source's connection stays open for its answer to leave: the source
// closes it once the answer has gone, when the context no longer keeps it
// alive.
int keep_open(struct soap *)
{
  return SOAP_OK;
}

// The runtime sends no fault to a client that it finds has stopped sending
// (a client that half-closed its end after its request): a source sends every
// answer as the socket takes it, and a client that has gone is seen there.
int peer_may_listen(struct soap *)
{
  return SOAP_OK;
}

int refuse(struct soap *soap, const std::string &text)
{
  // A request that arrived in one piece is judged while its HTTP header is
  // still being read, before the runtime has read the envelope that tells the
  // SOAP version: the envelope's own start tag tells it then.
  if (soap->version == 0)
    zelm_take_soap_version_of(soap, connection_of(soap).guard.root_namespace().c_str());
  const int error = soap_sender_fault(soap, soap_strdup(soap, text.c_str()), nullptr);
  // Not even that (no envelope yet, or not a SOAP one): the runtime would give
  // the fault a code of no version at all.
  if (soap->version == 0)
    *soap_faultcode(soap) = "SOAP-ENV:Client";
  return error;
}

int parse_header(struct soap *soap)
{
  Connection &connection = connection_of(soap);
  const int error = connection.parse_header(soap);
  if (error == SOAP_OK && soap->length > 0 && (soap->imode & SOAP_IO) != SOAP_IO_CHUNK)
    connection.body_end = soap->count - (soap->buflen - soap->bufidx) + soap->length;
  return error;
}

// The runtime tells a client that expects it "100 Continue" once it reads the
// header. A request read ahead has come whole: its client was told by the
// source where it waited, and an HTTP/1.0 client must not be told at all.
int post_header(struct soap *soap, const char *key, const char *value)
{
  Connection &connection = connection_of(soap);
  if (connection.source) {
    if (key && !value && !std::strcmp(key, "HTTP/1.1 100 Continue")) {
      connection.passing_over_continue = true;
      return SOAP_OK;
    }
    if (!key && connection.passing_over_continue) {  // the interim answer's blank line
      connection.passing_over_continue = false;
      return SOAP_OK;
    }
  }
  return connection.post_header(soap, key, value);
}

// A request that ended inside an element gets a client fault: the runtime
// sends none for the end of its input while the client still waits, and takes
// a body that ends inside a tag name for an element of that name.
int send_fault(struct soap *soap)
{
  if (connection_of(soap).ended_inside && (soap->error == SOAP_EOF || soap->error == SOAP_NO_METHOD))
    refuse(soap, "End of file or no input: the request ends inside an element");
  return soap_send_fault(soap);
}

// Sees every received byte before the parser does.
int watch_markup(struct soap *soap, const char *bytes, size_t size)
{
  MarkupGuard &guard = connection_of(soap).guard;
  switch (guard.feed(bytes, size)) {
  case MarkupGuard::Verdict::ok:
    return SOAP_OK;
  case MarkupGuard::Verdict::too_many_attributes:
    return refuse(soap, "Invalid parameter: more than " + std::to_string(kMaxAttributesPerElement) +
                            " attributes in one element");
  case MarkupGuard::Verdict::too_many_request_attributes:
    return refuse(soap, "Invalid parameter: more than " + std::to_string(kMaxAttributesPerRequest) +
                            " attributes in one request");
  case MarkupGuard::Verdict::too_many_namespaces:
    return refuse(soap, "Invalid parameter: more than " + std::to_string(kMaxNamespacesPerRequest) +
                            " namespace declarations in one request");
  case MarkupGuard::Verdict::duplicate_id:
    return refuse(soap, "Non-unique id attribute");
  case MarkupGuard::Verdict::mismatched_end_tag:
    return refuse(soap, "Validation constraint violation: end tag does not match the element it closes");
  case MarkupGuard::Verdict::too_deep:
    return refuse(soap, "Invalid parameter: elements nested more than " + std::to_string(kMaxNestingDepth) +
                            " deep");
  }
  return SOAP_OK;
}

bool only_white_space(const char *begin, const char *end)
{
  return std::all_of(begin, end, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// Answering overwrites the runtime's buffer, which may already hold the next
// request (and after a chunked request the runtime drops what follows the last
// chunk): a pipelined request would never be answered, so the answer to this
// one closes the connection instead. Many clients end a request with a line
// end: white space is no request, and what of it has arrived is passed over.
bool input_waiting(struct soap *soap)
{
  if (!only_white_space(soap->buf + soap->bufidx, soap->buf + soap->buflen) ||
      (soap->mode & SOAP_IO) == SOAP_IO_CHUNK)
    return true;
  char bytes[64];
  long peeked = 0;
  if (soap->ssl && SSL_pending(soap->ssl) > 0)
    peeked = SSL_peek(soap->ssl, bytes, sizeof bytes);
  else if (soap->ssl)  // records not yet decrypted cannot be judged
    return soap_valid_socket(soap->socket) && recv(soap->socket, bytes, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  else if (soap_valid_socket(soap->socket))
    peeked = recv(soap->socket, bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
  if (peeked <= 0)
    return false;
  if (!only_white_space(bytes, bytes + peeked))
    return true;
  if (soap->ssl)
    SSL_read(soap->ssl, bytes, static_cast<int>(peeked));
  else
    recv(soap->socket, bytes, static_cast<size_t>(peeked), MSG_DONTWAIT);
  return false;
}

// The runtime's soap_begin_serve with the draft's SOAP version taken in
// between the envelope and the header: reads a request up to its body. The
// runtime takes the end of the input inside the envelope's start tag (or
// before it) for the HTTP method's own status, which it answers with
// nothing: it is the end of the input.
int begin_request(struct soap *soap)
{
  soap_begin(soap);
  if (soap_begin_recv(soap) || soap_envelope_begin_in(soap) || zelm_adopt_draft_soap12(soap) || soap_recv_header(soap) ||
      soap_body_begin_in(soap)) {
    if (connection_of(soap).ended_inside && soap->error >= SOAP_STOP)
      soap->error = SOAP_EOF;
    if (soap->error < SOAP_STOP)
      return soap->error = send_fault(soap);
    return soap_closesock(soap);
  }
  return SOAP_OK;
}

// What the source read beyond the request: the start of a pipelined one.
bool read_ahead_beyond(const RequestSource *source)
{
  return source && !only_white_space(source->pending.data() + source->framed,
                                     source->pending.data() + source->pending.size());
}

int end_of_request(struct soap *soap)
{
  if (read_ahead_beyond(connection_of(soap).source) || input_waiting(soap))
    soap->keep_alive = 0;
  return SOAP_OK;
}

}  // namespace

void zelm_limit_context(struct soap *soap)
{
  soap->recv_maxlength = kMaxRequestBytes;
  soap->maxlevel = kMaxNestingDepth;
  soap->maxoccurs = kMaxArrayItems;
  soap->fsvalidate = refuse_control_characters;
}

bool zelm_take_long_place(struct soap *soap)
{
  // The serve loop's own hooks stand only while it serves.
  if (soap->fparse != parse_header)
    return true;
  RequestSource *source = connection_of(soap).source;
  return !source || source->take_long_place();
}

int zelm_method_not_implemented(struct soap *soap, const char *element)
{
  const std::string text = std::string("Method '") + element + "' not implemented";
  return soap_sender_fault(soap, soap_strdup(soap, text.c_str()), nullptr);
}

int zelm_serve(struct soap *soap, const RequestDeadlines &deadlines, RequestSource *source)
{
  zelm_limit_context(soap);
  Connection connection{};
  connection.deadlines = deadlines;
  connection.source = source;
  // The runtime's own hooks, put back for whatever the caller does after.
  const auto runtime_io = std::make_tuple(soap->user, soap->fsend, soap->frecv, soap->fpreparerecv,
                                          soap->fpreparefinalrecv, soap->fparse, soap->fposthdr, soap->fclose,
                                          soap->fpoll);
  connection.parse_header = soap->fparse;
  connection.post_header = soap->fposthdr;
  soap->user = &connection;
  soap->fparse = parse_header;
  soap->fposthdr = post_header;
  soap->fpreparerecv = watch_markup;
  soap->fpreparefinalrecv = end_of_request;
  if (soap_valid_socket(soap->socket)) {
    soap->fsend = send_all;
    soap->frecv = receive;
    fcntl(soap->socket, F_SETFL, fcntl(soap->socket, F_GETFL) | O_NONBLOCK);
    if (source) {
      soap->fclose = keep_open;
      soap->fpoll = peer_may_listen;
    }
  }

  int result = SOAP_OK;
  const int first = source ? source->served : 0;
  for (int served = first; served < kRequestsPerConnection; ++served) {
    // Each request starts with the previous one's memory released.
    soap_destroy(soap);
    soap_end(soap);
    connection.receive_by.reset();
    connection.send_by.reset();
    connection.body_end.reset();
    connection.ended_inside = false;
    if (source) {
      source->served = served;
      if (served > first) {
        source->pending.clear();
        source->framed = 0;
        source->taken = 0;
        source->continue_sent = false;
        if (!source->next_request(soap))
          break;
      }
    }
    if (begin_request(soap)) {
      result = soap->error;  // already answered with its fault, or the client left
      break;
    }
    if (served + 1 == kRequestsPerConnection)
      soap->keep_alive = 0;
    // The skeletons overwrite the tag as they read, so keep the body
    // element's name as the peer wrote it for the not-implemented fault.
    soap_peek_element(soap);
    const char *element = soap_strdup(soap, soap->tag);
    if (soap_serve_request(soap)) {
      if (soap->error == SOAP_NO_METHOD && !connection.ended_inside)
        zelm_method_not_implemented(soap, element);
      result = send_fault(soap);
      break;
    }
    if (!soap->keep_alive)
      break;
  }
  std::tie(soap->user, soap->fsend, soap->frecv, soap->fpreparerecv, soap->fpreparefinalrecv, soap->fparse,
           soap->fposthdr, soap->fclose, soap->fpoll) = runtime_io;
  return result;
}
