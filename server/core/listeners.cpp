#include "listeners.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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
// then costs it a second). A flood's connections come in such bursts (held
// refusals fall due together): the most the system allows.
constexpr int BACKLOG = SOMAXCONN;

void pause_a_second() { std::this_thread::sleep_for(std::chrono::seconds(1)); }

// The retry line names neither the port nor the reason; they are said once,
// so that a terminal that shows the log learns them without a line a second.
void log_bind_failure(const struct soap *soap, const Listener &listener) {
    std::string reason = soap->errnum ? std::strerror(soap->errnum) : "no socket";
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    log_line(((listener.key ? "SSL port " : "port ") + std::to_string(listener.port) + ": " + reason).c_str());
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
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur == RLIM_INFINITY) return INT_MAX;
    const rlim_t taken = static_cast<rlim_t>(limits.max_waiting) + kReservedDescriptors;
    return limit.rlim_cur > taken ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur - taken, INT_MAX)) : 0;
}

// The refusals of both listeners. Never destroyed: the listeners run while
// the process exits.
struct Refusals {
    std::mutex mutex;
    HeldRefusals held;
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

// Waits for the next connection, closing held refusals as they fall due;
// false when none has come yet.
bool connection_waits(struct soap *soap) {
    int wait_ms = -1;
    {
        std::lock_guard lock(refusals().mutex);
        const auto now = HeldRefusals::Clock::now();
        close_all(refusals().held.due(now));
        HeldRefusals::Clock::time_point due;
        if (refusals().held.next_due(due))
            wait_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
    }
    pollfd listening{soap->master, POLLIN, 0};
    return poll(&listening, 1, wait_ms) > 0;
}

// A client beyond its caps is refused as its connection is accepted, before
// the loop knows of it, so that a client that reconnects as fast as it can
// costs the loop nothing; its connection is held a while before it is
// closed. Any other is counted as held.
bool refused_beyond_caps(struct soap *soap) {
    const std::string address = client_address(&soap->peer.addr);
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
    hold_refused(soap->socket, address, limits);
    soap->socket = SOAP_INVALID_SOCKET;
    return true;
}

Link *take_accepted(struct soap *soap, Listener &listener) {
    auto *link = new Link;
    link->listener = &listener;
    link->socket = soap->socket;
    link->peer = soap->peer;
    link->peerlen = soap->peerlen;
    link->ip = soap->ip;
    std::memcpy(link->ip6, soap->ip6, sizeof link->ip6);
    link->port = soap->port;
    link->keep_alive = soap->keep_alive;
    link->host = soap->host;
    link->address = client_address(&soap->peer.addr);
    link->limits = listener_limits();
    // Every read and write of a connection waits in a poll, never in the call.
    fcntl(link->socket, F_SETFL, fcntl(link->socket, F_GETFL) | O_NONBLOCK);
    soap->socket = SOAP_INVALID_SOCKET;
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

[[noreturn]] void listen_forever(struct soap *soap, Listener &listener) {
    listener.pristine = soap_copy(soap);
    raise_descriptor_limit();
    start_loop();
    for (bool told = false; !soap_valid_socket(soap_bind(soap, nullptr, listener.port, BACKLOG)); told = true) {
        log_line(listener.bind_failed);
        if (!told) log_bind_failure(soap, listener);
        pause_a_second();
    }
    for (;;) {
        if (!connection_waits(soap)) continue;
        if (listener.pristine && soap_valid_socket(soap_accept(soap))) {
            if (refused_beyond_caps(soap)) continue;
            Link *link = take_accepted(soap, listener);
            if (queued_at_once(link)) continue;
            {
                std::lock_guard lock(turns().mutex);
                turns().accepted.push_back(link);
            }
            turns().wake_loop();
            continue;
        }
        log_line(listener.accept_failed);
        pause_a_second();
    }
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
