#include "alarm_peers.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include "serve.h"
#include "stdsoap2.h"

AlarmPeerLimits alarm_peer_limits;

namespace {

using Clock = std::chrono::steady_clock;

// How often an exchange that waits on its peer looks at the cancel flag: a
// cancelled alarm's watcher ends within this much of UnregisterAlarm.
constexpr std::chrono::milliseconds CANCEL_SLICE(50);

struct Exchange {
    Clock::time_point deadline;
    const std::atomic<bool> *cancel;
    SOAP_SOCKET (*runtime_open)(struct soap *, const char *, const char *, int);
    bool cut_by_cancel = false;
};

Exchange &exchange_of(struct soap *context) { return *static_cast<Exchange *>(context->user); }

bool stopped(Exchange &exchange) {
    if (exchange.cancel && exchange.cancel->load()) exchange.cut_by_cancel = true;
    return exchange.cut_by_cancel || Clock::now() >= exchange.deadline;
}

// Waits until the socket is ready for `events`, in slices short enough to see
// a cancel at once; false when the peer stalled `stall_seconds`, the
// exchange's deadline passed or the alarm was cancelled.
bool wait_ready(struct soap *context, short events, int stall_seconds) {
    const Clock::time_point stall_end = Clock::now() + std::chrono::seconds(stall_seconds);
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (stopped(exchange_of(context)) || now >= stall_end) return false;
        const auto slice =
            std::chrono::ceil<std::chrono::milliseconds>(std::min<Clock::duration>(CANCEL_SLICE, stall_end - now));
        pollfd ready{context->socket, events, 0};
        const int result = poll(&ready, 1, static_cast<int>(slice.count()));
        if (result > 0) return true;
        if (result < 0 && errno != EINTR) return false;
    }
}

bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

// One try of a TLS read or write (`call`): the bytes moved, or 0 with
// `events` set to what the connection waits for, or -1 when it failed. The
// socket must not block in the kernel: the waits are ours.
template <typename Call> ssize_t tls_try(struct soap *context, Call call, short *events) {
    const int flags = fcntl(context->socket, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(context->socket, F_SETFL, flags | O_NONBLOCK);
    ERR_clear_error();
    const int result = call();
    if (result > 0) return result;
    switch (SSL_get_error(context->ssl, result)) {
    case SSL_ERROR_WANT_READ: *events = POLLIN; return 0;
    case SSL_ERROR_WANT_WRITE: *events = POLLOUT; return 0;
    default: return -1;
    }
}

// Each read and write first looks at the deadline and the cancel flag, so a
// peer that always has a byte ready cannot keep the exchange going either.
int peer_send(struct soap *context, const char *data, size_t size) {
    context->errnum = 0;
    while (size > 0) {
        if (stopped(exchange_of(context))) return SOAP_EOF;
        short events = POLLOUT;
        const int chunk = static_cast<int>(std::min<size_t>(size, INT_MAX));
        ssize_t sent;
        if (context->ssl) {
            sent = tls_try(context, [&] { return SSL_write(context->ssl, data, chunk); }, &events);
        } else {
            sent = send(context->socket, data, chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && would_block()) sent = 0;
        }
        if (sent < 0) {
            context->errnum = errno;
            return SOAP_EOF;
        }
        data += sent;
        size -= static_cast<size_t>(sent);
        if (sent == 0 && !wait_ready(context, events, context->send_timeout)) return SOAP_EOF;
    }
    return SOAP_OK;
}

// 0 is the end of the answer, as for the runtime's own reads.
size_t peer_recv(struct soap *context, char *data, size_t size) {
    context->errnum = 0;
    const int chunk = static_cast<int>(std::min<size_t>(size, INT_MAX));
    for (;;) {
        if (stopped(exchange_of(context))) return 0;
        short events = POLLIN;
        ssize_t received;
        if (context->ssl) {
            received = tls_try(context, [&] { return SSL_read(context->ssl, data, chunk); }, &events);
        } else {
            received = recv(context->socket, data, chunk, MSG_DONTWAIT);
            if (received == 0) return 0;
            if (received < 0 && would_block()) received = 0;
        }
        if (received > 0) return static_cast<size_t>(received);
        if (received < 0) {
            context->errnum = errno;
            return 0;
        }
        if (!wait_ready(context, events, context->recv_timeout)) return 0;
    }
}

// The peer's certificate must name the host, as the runtime's own handshake
// demands.
void expect_host(SSL *ssl, const char *host) {
    unsigned char address[sizeof(in6_addr)];
    if (inet_pton(AF_INET, host, address) == 1 || inet_pton(AF_INET6, host, address) == 1) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host);
        return;
    }
    SSL_set_tlsext_host_name(ssl, host);
    SSL_set1_host(ssl, host);
}

// Before the socket is closed, so that nothing is ever written to its number
// once another connection may have it.
void drop_tls(struct soap *context) {
    SSL_free(context->ssl);
    context->ssl = nullptr;
}

bool tls_handshake(struct soap *context, const char *host) {
    if (!context->ctx && context->fsslauth(context) != SOAP_OK) return false;
    context->ssl = SSL_new(context->ctx);  // freed with the context
    if (!context->ssl || SSL_set_fd(context->ssl, context->socket) != 1) return false;
    expect_host(context->ssl, host);
    SSL_set_verify(context->ssl, SSL_VERIFY_PEER, nullptr);
    for (;;) {
        short events = POLLIN;
        const ssize_t result = tls_try(context, [&] { return SSL_connect(context->ssl); }, &events);
        if (result > 0) return true;
        if (result < 0 || !wait_ready(context, events, context->connect_timeout)) return false;
    }
}

// The runtime connects; the TLS handshake of an https peer is ours, because
// the runtime's own gives up only after a silence, and a peer that drips its
// handshake is never silent.
SOAP_SOCKET peer_open(struct soap *context, const char *endpoint, const char *host, int port) {
    const bool tls = strncasecmp(endpoint, "https:", 6) == 0;
    context->socket = exchange_of(context).runtime_open(context, tls ? "http:" : endpoint, host, port);
    if (!tls || !soap_valid_socket(context->socket)) return context->socket;
    if (!tls_handshake(context, host)) {
        drop_tls(context);
        context->fclosesocket(context, context->socket);
        context->socket = SOAP_INVALID_SOCKET;
        if (!context->error) context->error = SOAP_SSL_ERROR;
    }
    return context->socket;
}

}  // namespace

struct soap *alarm_peer_context(int mode, int deadline, const std::atomic<bool> *cancel) {
    struct soap *context = soap_new1(mode);
    if (!context) return nullptr;
    context->user = new Exchange{Clock::now() + std::chrono::seconds(deadline), cancel, context->fopen};
    context->connect_timeout = std::min(alarm_peer_limits.connect_timeout, deadline);
    context->send_timeout = alarm_peer_limits.send_timeout;
    context->recv_timeout = alarm_peer_limits.recv_timeout;
    context->fopen = peer_open;
    context->fsend = peer_send;
    context->frecv = peer_recv;
    // A listener's answer is read with the same limits as a client's request.
    zelm_limit_context(context);
    return context;
}

bool alarm_peer_cut_by_cancel(struct soap *context) { return exchange_of(context).cut_by_cancel; }

void alarm_peer_context_free(struct soap *context) {
    drop_tls(context);
    soap_force_closesock(context);
    delete static_cast<Exchange *>(context->user);
    soap_destroy(context);
    soap_end(context);
    soap_free(context);
}
