#include "listeners.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <stdsoap2.h>

#include "client_address.h"
#include "connection.h"
#include "event_loop.h"
#include "held_refusals.h"
#include "log.h"
#include "paths.h"
#include "request_queue.h"
#include "server_key.h"
#include "settings.h"

namespace {

// The server takes every connection from the kernel at once and keeps those
// that must wait itself; the kernel's queue only has to absorb a burst of
// connections that arrive faster than the listener takes them, on a busy
// machine, without dropping the next client's connection attempt (which
// then costs it a second). A flood's first connections come in such a burst:
// the most the system allows (the kernel takes net.core.somaxconn at most).
constexpr int BACKLOG = INT_MAX;

void pause_a_second() { std::this_thread::sleep_for(std::chrono::seconds(1)); }

// The retry line names neither the port nor the reason; they are said once,
// so that a terminal that shows the log learns them without a line a second.
void log_bind_failure(const struct soap *soap, const Listener &listener) {
    std::string reason = soap->errnum ? std::strerror(soap->errnum) : "no socket";
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    log_line(((listener.key ? "SSL port " : "port ") + std::to_string(listener.port) + ": " + reason).c_str());
}

// After the retry lines, the one that says the port is served at last.
void log_bound(const Listener &listener) {
    log_line(((listener.key ? "Bound to SSL server port " : "Bound to server port ") + std::to_string(listener.port) +
              ".").c_str());
}

// Waiting connections hold a descriptor each: take what the system allows.
void raise_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Held refusals take what descriptors the process may open beyond the
// connections it holds and a reserve for its files, threads and sockets.
constexpr int kReservedDescriptors = 1024;
int descriptors_for_refusals(const ListenerLimits &limits) {
    // Read once, after the listener has raised it.
    static const rlimit open_files = [] {
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = 0;
        return limit;
    }();
    if (open_files.rlim_cur == RLIM_INFINITY) return INT_MAX;
    const rlim_t taken = static_cast<rlim_t>(limits.max_waiting) + kReservedDescriptors;
    return open_files.rlim_cur > taken ? static_cast<int>(std::min<rlim_t>(open_files.rlim_cur - taken, INT_MAX)) : 0;
}

// The refusals of both listeners. Never destroyed: the listeners run while
// the process exits.
struct Refusals {
    std::mutex mutex;
    HeldRefusals held{kRefusalsClosing};
};
Refusals &refusals() {
    static auto *const refusals = new Refusals;
    return *refusals;
}

void close_all(const std::vector<int> &sockets) {
    for (const int socket : sockets) ::close(socket);
}

void hold_refused(int socket, const std::string &address, const ListenerLimits &limits) {
    HeldRefusals::Limits bounds = limits.refusals;
    bounds.in_all = std::min(bounds.in_all, descriptors_for_refusals(limits));
    std::lock_guard lock(refusals().mutex);
    close_all(refusals().held.refuse(socket, address, HeldRefusals::Clock::now(), bounds));
}

// Closes held refusals as they fall due, and waits until a connection comes
// or more fall due. `events` watches the listening socket.
void wait_for_connections(int events) {
    int wait_ms = -1;
    {
        std::lock_guard lock(refusals().mutex);
        const auto now = HeldRefusals::Clock::now();
        close_all(refusals().held.due(now));
        HeldRefusals::Clock::time_point due;
        if (refusals().held.next_due(due))
            wait_ms = std::max(0, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count()));
    }
    epoll_event ready;
    epoll_wait(events, &ready, 1, wait_ms);
}

// A connection taken from the kernel's queue.
struct Accepted {
    int socket = -1;
    decltype(soap::peer) peer{};
    socklen_t peerlen = 0;
};
enum class Accept { taken, none_waiting, failed };

// Takes the next connection of the queue without waiting for one; the
// connection is non-blocking: its reads and writes wait in a poll.
Accept accept_next(int master, Accepted &accepted) {
    for (;;) {
        accepted.peerlen = sizeof accepted.peer;
        accepted.socket =
            accept4(master, &accepted.peer.addr, &accepted.peerlen, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (accepted.socket >= 0) return Accept::taken;
        switch (errno) {
        case EAGAIN:
            return Accept::none_waiting;
        // A connection that failed while it waited, or a network error that
        // the next connection need not share.
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            continue;
        default:
            return Accept::failed;
        }
    }
}

// A client beyond its caps is refused as its connection is accepted, before
// the loop knows of it, so that a client that reconnects as fast as it can
// costs the loop nothing; its connection is held a while before it is
// closed. Any other is counted as held.
bool refused_beyond_caps(const Accepted &accepted) {
    const std::string address = client_address(&accepted.peer.addr);
    ListenerLimits limits;
    {
        std::lock_guard lock(turns().mutex);
        if (!turns().refuses(address)) {
            turns().hold(address);
            // Taken in beyond the cap: the loop frees a place of the address
            // that holds the most.
            if (turns().held > turns().limits.max_waiting) turns().wake_loop();
            return false;
        }
        limits = turns().limits;
    }
    hold_refused(accepted.socket, address, limits);
    return true;
}

// The socket options the runtime gives the connections it accepts, and what
// it tells a context of its peer.
Link *take_accepted(const Accepted &accepted, Listener &listener) {
    const struct soap &pristine = *listener.pristine;
    const int on = 1;
    const bool keep_alive = ((pristine.imode | pristine.omode) & SOAP_IO_KEEPALIVE) != 0;
    if (keep_alive) setsockopt(accepted.socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    if (pristine.sndbuf > 0) setsockopt(accepted.socket, SOL_SOCKET, SO_SNDBUF, &pristine.sndbuf, sizeof(int));
    if (pristine.rcvbuf > 0) setsockopt(accepted.socket, SOL_SOCKET, SO_RCVBUF, &pristine.rcvbuf, sizeof(int));
    setsockopt(accepted.socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    auto *link = new Link;
    link->listener = &listener;
    link->socket = accepted.socket;
    link->peer = accepted.peer;
    link->peerlen = accepted.peerlen;
    char host[INET6_ADDRSTRLEN] = "";
    if (accepted.peer.addr.sa_family == AF_INET) {
        link->ip = ntohl(accepted.peer.in.sin_addr.s_addr);
        link->ip6[2] = 0xFFFF;
        link->ip6[3] = static_cast<unsigned int>(link->ip);
        link->port = ntohs(accepted.peer.in.sin_port);
        inet_ntop(AF_INET, &accepted.peer.in.sin_addr, host, sizeof host);
    } else if (accepted.peer.addr.sa_family == AF_INET6) {
        const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(accepted.peer.storage);
        for (int i = 0; i < 16; ++i) link->ip6[i / 4] = (link->ip6[i / 4] << 8) + in6.sin6_addr.s6_addr[i];
        if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) link->ip = link->ip6[3];
        link->port = ntohs(in6.sin6_port);
        inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
    }
    link->host = host;
    link->keep_alive = keep_alive ? -1 : 0;
    link->address = client_address(&accepted.peer.addr);
    link->limits = listener_limits();
    return link;
}

// A plain connection whose whole first request has come by the time it is
// accepted goes to the turns from the listener's thread: the loop would only
// be woken to read it, and every connection of a kept-alive client (closed
// after a number of requests) would pay that wake-up once more. The loop
// takes every other one: what has yet to arrive, and a TLS handshake.
bool queued_at_once(Link *link) {
    if (link->listener->key) return false;
    if (link->read_available() != Read::whole) return false;
    serve_in_turn(link);
    return true;
}

// Hands a connection to the loop, which is woken only when it may have taken
// those handed before: it takes them all when it wakes.
void hand_to_loop(Link *link) {
    bool first;
    {
        std::lock_guard lock(turns().mutex);
        first = turns().accepted.empty();
        turns().accepted.push_back(link);
    }
    if (first) turns().wake_loop();
}

// Takes every connection waiting in the kernel's queue; false when the
// queue could not be read.
bool accept_waiting(Listener &listener, int master) {
    Accepted accepted;
    for (;;) {
        switch (accept_next(master, accepted)) {
        case Accept::none_waiting:
            return true;
        case Accept::failed:
            return false;
        case Accept::taken:
            break;
        }
        if (refused_beyond_caps(accepted)) continue;
        Link *link = take_accepted(accepted, listener);
        if (!queued_at_once(link)) hand_to_loop(link);
    }
}

// Threads that take the connections of each listener: a flood's first
// connections come faster than one thread takes them, and what the kernel's
// queue cannot hold meanwhile it drops, a newcomer's attempt among them.
constexpr int kAcceptingThreads = 4;

[[noreturn]] void accept_forever(Listener &listener, int master) {
    // Each connection that comes wakes one of the threads that wait.
    const int events = epoll_create1(EPOLL_CLOEXEC);
    epoll_event watch{};
    watch.events = EPOLLIN | EPOLLEXCLUSIVE;
    epoll_ctl(events, EPOLL_CTL_ADD, master, &watch);
    for (;;) {
        wait_for_connections(events);
        if (listener.pristine && accept_waiting(listener, master)) continue;
        log_line(listener.accept_failed);
        pause_a_second();
    }
}

[[noreturn]] void listen_forever(struct soap *soap, Listener &listener) {
    listener.pristine = soap_copy(soap);
    raise_descriptor_limit();
    start_loop();
    bool retried = false;
    for (; !soap_valid_socket(soap_bind(soap, nullptr, listener.port, BACKLOG)); retried = true) {
        log_line(listener.bind_failed);
        if (!retried) log_bind_failure(soap, listener);
        pause_a_second();
    }
    if (retried) log_bound(listener);
    fcntl(soap->master, F_SETFL, fcntl(soap->master, F_GETFL) | O_NONBLOCK);
    const int master = soap->master;
    for (int i = 1; i < kAcceptingThreads; ++i)
        std::thread([&listener, master] { accept_forever(listener, master); }).detach();
    accept_forever(listener, master);
}

}  // namespace

// A listener lives as long as the process: its connections refer to it.
int http_listener_thread(void *context) {
    listen_forever(static_cast<struct soap *>(context),
                   *new Listener(cfg_port, "Failed to bind to server port.  Retrying in 1 second.",
                                 "Failed to accept connection.  Retrying in 1 second.", nullptr));
}

int https_listener_thread(void *context) {
    listen_forever(static_cast<struct soap *>(context),
                   *new Listener(cfg_sslport, "Failed to bind to SSL server port.  Retrying in 1 second.",
                                 "Failed to accept SSL connection.  Retrying in 1 second.",
                                 new ServerKey(native_path(cfg_sslcert), cfg_sslpassword)));
}
