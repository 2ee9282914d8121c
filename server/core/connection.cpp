#include "connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include <openssl/err.h>

#include "log.h"
#include "request_framing.h"

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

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
            log_line("Failed to negotiate SSL connection.");
            log_line("Failed to accept SSL connection.");
            return Read::closed;
        }
        secured = true;
    }
    char bytes[16 * 1024];
    while (pending.size() <= kMaxRequestBytes && !ended) {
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
        pending.append(bytes, static_cast<size_t>(got));
        // A short read took all the socket held: asking again would only
        // find nothing (what comes later, the next wait sees).
        if (!ssl && static_cast<size_t>(got) < sizeof bytes) break;
    }
    if (pending.find_first_not_of(" \t\r\n") == std::string::npos) return ended ? Read::closed : Read::more;
    if (pending.size() > kMaxRequestBytes || request_is_whole(pending, ended)) {
        runs_long = request_runs_long(pending);
        return Read::whole;
    }
    if (ended) return Read::closed;
    ask_for_body();
    return Read::more;
}

// A client that waits for leave to send its body is given it as soon as its
// header has come; it would otherwise wait a time-out of its own (a second,
// for some) before it sent the body anyway.
void Link::ask_for_body() {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    if (continue_sent || !request_expects_continue(pending)) return;
    // A fresh request's socket has nothing else to send: the few bytes go at
    // once, or the client's own time-out stands in.
    const long sent = ssl ? SSL_write(ssl, kContinue.data(), static_cast<int>(kContinue.size()))
                          : send(socket, kContinue.data(), kContinue.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    continue_sent = sent > 0;
}

bool Link::wait_readable(Clock::time_point until) const {
    if (ssl && SSL_pending(ssl) > 0) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd ready{socket, static_cast<short>(wants_write ? POLLOUT : POLLIN), 0};
    return poll(&ready, 1, static_cast<int>(left)) > 0;
}

void Link::close() {
    if (ssl) SSL_free(ssl);
    ssl = nullptr;
    if (soap_valid_socket(socket)) ::close(socket);
    socket = SOAP_INVALID_SOCKET;
}
