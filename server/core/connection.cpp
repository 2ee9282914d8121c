#include "connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>

#include <openssl/err.h>

#include "log.h"
#include "request_framing.h"

namespace {
using Clock = std::chrono::steady_clock;

// How long a refused connection is read after its answer, at most.
constexpr auto kLingerAfterRefusal = std::chrono::seconds(2);
}  // namespace

void log_failed_handshake() {
    log_line("Failed to negotiate SSL connection.");
    log_line("Failed to accept SSL connection.");
}

Read Link::read_available() {
    wants_write = false;
    // The reason of a failure is read from this thread's error queue, which
    // other connections' failures (or a key file's) may have left filled.
    if (ssl) ERR_clear_error();
    if (ssl && !secured) {
        const int done = SSL_accept(ssl);
        if (done != 1) {
            const int error = SSL_get_error(ssl, done);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                wants_write = error == SSL_ERROR_WANT_WRITE;
                if (!receive_by) receive_by = Clock::now() + limits.deadlines.receive;
                return Read::more;
            }
            log_failed_handshake();
            return Read::closed;
        }
        secured = true;
    }
    char bytes[16 * 1024];
    while ((refused || pending.size() <= kMaxRequestBytes) && !ended) {
        long got;
        if (ssl) {
            got = SSL_read(ssl, bytes, sizeof bytes);
            if (got <= 0) {
                const int error = SSL_get_error(ssl, static_cast<int>(got));
                if (error == SSL_ERROR_WANT_READ) break;
                if (error == SSL_ERROR_WANT_WRITE) {
                    wants_write = true;
                    break;
                }
                if (error != SSL_ERROR_ZERO_RETURN) return Read::closed;
                got = 0;
            }
        } else {
            got = recv(socket, bytes, sizeof bytes, MSG_DONTWAIT);
            if (got < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
                return Read::closed;
            }
        }
        if (got == 0) {
            ended = true;
            break;
        }
        if (!receive_by) receive_by = Clock::now() + limits.deadlines.receive;
        last_byte = Clock::now();
        if (!refused) pending.append(bytes, static_cast<size_t>(got));
        // A short read took all the socket held: asking again would only
        // find nothing (what comes later, the next wait sees).
        if (!ssl && static_cast<size_t>(got) < sizeof bytes) break;
    }
    if (refused) return ended ? Read::closed : Read::more;
    if (pending.find_first_not_of(" \t\r\n") == std::string::npos) return ended ? Read::closed : Read::more;
    const Frame frame = framer.frame(pending, ended);
    switch (frame.kind) {
    case Frame::Kind::whole:
        framed = frame.length;
        // The runtime's own reading of chunks loses bodies of more than
        // about 32 KiB: it is given the body in one piece.
        if (auto unchunked = framer.with_length(std::string_view(pending).substr(0, framed))) {
            framed = unchunked->size();
            pending.replace(0, frame.length, *unchunked);
        }
        return Read::whole;
    case Frame::Kind::refused:
        refuse(frame.refusal);
        return Read::more;
    case Frame::Kind::partial:
        break;
    }
    ask_for_body();
    return Read::more;
}

namespace {
struct RefusalAnswer {
    std::string_view status;
    std::string text;
};

RefusalAnswer answer_to(Refusal refusal) {
    switch (refusal) {
    case Refusal::too_large:
        return {"413 Request Entity Too Large", "Request too large: a request may measure at most 64 KiB (" +
                                                    std::to_string(kMaxRequestBytes) + " bytes)"};
    case Refusal::unreadable_length:
        return {"400 Bad Request", "Bad request: a Content-Length or chunk size that is no number, or chunk data "
                                   "longer than its size"};
    case Refusal::conflicting_lengths:
        return {"400 Bad Request", "Bad request: Content-Length fields that differ"};
    case Refusal::unreadable_coding:
        return {"400 Bad Request", "Bad request: a Transfer-Encoding that is no list of codings ending in chunked"};
    case Refusal::unknown_coding:
        return {"501 Not Implemented", "Not implemented: a transfer coding other than chunked"};
    case Refusal::repeated_authorization:
        return {"400 Bad Request", "Bad request: more than one Authorization field"};
    case Refusal::header_line_too_long:
        return {"431 Request Header Fields Too Large", "Request header too large: a header line may measure at most " +
                                                           std::to_string(kMaxHeaderLineBytes) + " bytes"};
    }
    return {"400 Bad Request", "Bad request"};
}
}  // namespace

// Refused in the loop, without a thread: its client is told why, and what it
// still sends is read and dropped for a moment, so that its own sending ends
// before the connection closes (a close with unread bytes resets it, and the
// client may lose the answer).
void Link::refuse(Refusal refusal) {
    const auto [status, text] = answer_to(refusal);
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body><SOAP-ENV:Fault>"
        "<faultcode>SOAP-ENV:Client</faultcode><faultstring>" + text +
        "</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>\n";
    const std::string answer = "HTTP/1.1 " + std::string(status) +
                               "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    // The connection has sent nothing else: the answer fits the socket's
    // buffer, or the linger below ends it anyway.
    if (ssl) {
        SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
        SSL_shutdown(ssl);
    } else {
        send(socket, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    shutdown(socket, SHUT_WR);
    refused = true;
    pending.clear();
    pending.shrink_to_fit();
    receive_by = Clock::now() + kLingerAfterRefusal;
}

// A client that waits for leave to send its body is given it as soon as its
// header has come; it would otherwise wait a time-out of its own (a second,
// for some) before it sent the body anyway.
void Link::ask_for_body() {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    if (continue_sent || !framer.expects_continue()) return;
    // A fresh request's socket has nothing else to send: the few bytes go at
    // once, or the client's own time-out stands in.
    const long sent = ssl ? SSL_write(ssl, kContinue.data(), static_cast<int>(kContinue.size()))
                          : send(socket, kContinue.data(), kContinue.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    continue_sent = sent > 0;
}

Read Link::write_answer() {
    const auto now = Clock::now();
    if (last_sent == Clock::time_point{}) {
        send_by = now + limits.deadlines.send;
        last_sent = now;
    }
    write_wants_read = false;
    if (ssl) ERR_clear_error();
    while (answering()) {
        const char *data = answer.data() + answer_sent;
        const size_t size = std::min<size_t>(answer.size() - answer_sent, INT_MAX);
        long sent;
        if (ssl) {
            sent = SSL_write(ssl, data, static_cast<int>(size));
            if (sent <= 0) {
                const int error = SSL_get_error(ssl, static_cast<int>(sent));
                if (error == SSL_ERROR_WANT_READ) write_wants_read = true;
                if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ) return drop_answer();
                return Read::more;
            }
        } else {
            sent = send(socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) return Read::more;
                if (errno == EINTR) continue;
                return drop_answer();
            }
        }
        answer_sent += static_cast<size_t>(sent);
        last_sent = now;
    }
    drop_answer();
    return Read::whole;
}

Read Link::drop_answer() {
    answer.clear();
    answer.shrink_to_fit();
    answer_sent = 0;
    last_sent = {};
    return Read::closed;
}

bool Link::answer_late(Clock::time_point now) const {
    return answering() && (now > send_by || now > last_sent + std::chrono::seconds(limits.stall_seconds));
}

bool Link::wait_readable(Clock::time_point until) const {
    if (ssl && SSL_pending(ssl) > 0) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd ready{socket, static_cast<short>(wants_write ? POLLOUT : POLLIN), 0};
    return poll(&ready, 1, static_cast<int>(left)) > 0;
}

void Link::close() {
    if (close_when_answered && !answering()) {
        if (ssl) SSL_shutdown(ssl);
        shutdown(socket, SHUT_RDWR);
    }
    if (ssl) SSL_free(ssl);
    ssl = nullptr;
    if (soap_valid_socket(socket)) ::close(socket);
    socket = SOAP_INVALID_SOCKET;
}
