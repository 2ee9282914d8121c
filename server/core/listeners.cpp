#include "listeners.h"

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <unistd.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <stdsoap2.h>

#include "log.h"
#include "paths.h"
#include "serve.h"
#include "server_key.h"
#include "settings.h"
#include "threads.h"

namespace {

using Clock = std::chrono::steady_clock;

// The server takes every connection from the kernel at once and keeps those
// that must wait itself; the kernel's queue only has to absorb a burst of
// connections that arrive faster than the listener takes them, on a busy
// machine, without dropping the next client's connection attempt (which
// then costs it a second).
constexpr int BACKLOG = 1024;

struct Listener {
    Listener(const int &port, const char *bind_failed, const char *accept_failed, thread_routine request)
        : port(port), bind_failed(bind_failed), accept_failed(accept_failed), request(request) {}
    const int &port;
    const char *bind_failed;
    const char *accept_failed;
    thread_routine request;
    // What each connection's context is copied from, by whichever thread
    // gives the connection its slot (under the slots' lock): the listener's
    // own context is busy accepting in its thread.
    struct soap *pristine = nullptr;
};

void pause_a_second() { std::this_thread::sleep_for(std::chrono::seconds(1)); }

// A connection taken from the kernel: what accepting wrote into the
// listener's context, kept without a context of its own (a context is large)
// until the connection's turn comes.
struct Accepted {
    Listener *listener;
    SOAP_SOCKET socket;
    decltype(soap::peer) peer;
    size_t peerlen;
    unsigned long ip;
    unsigned int ip6[4];
    int port;
    int keep_alive;
    std::string host;
    std::string address;  // the client's address alone: whose share it counts to
};

// The peer's address without its port; an IPv4 client that reaches an IPv6
// socket counts as the same client as over IPv4.
std::string client_address(const sockaddr *peer) {
    if (peer->sa_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(peer);
        return std::string(reinterpret_cast<const char *>(&in->sin_addr), 4);
    }
    if (peer->sa_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(peer);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
            return std::string(reinterpret_cast<const char *>(&in6->sin6_addr) + 12, 4);
        return std::string(reinterpret_cast<const char *>(&in6->sin6_addr), 16);
    }
    return {};
}

Accepted take_accepted(struct soap *soap, Listener &listener) {
    Accepted taken{&listener, soap->socket, soap->peer, soap->peerlen, soap->ip,   {},
                   soap->port, soap->keep_alive, soap->host, client_address(&soap->peer.addr)};
    std::memcpy(taken.ip6, soap->ip6, sizeof taken.ip6);
    soap->socket = SOAP_INVALID_SOCKET;
    return taken;
}

struct soap *context_for(const Accepted &taken) {
    struct soap *copy = soap_copy(taken.listener->pristine);
    if (!copy) return nullptr;
    copy->socket = taken.socket;
    copy->peer = taken.peer;
    copy->peerlen = taken.peerlen;
    copy->ip = taken.ip;
    std::memcpy(copy->ip6, taken.ip6, sizeof copy->ip6);
    copy->port = taken.port;
    copy->keep_alive = taken.keep_alive;
    std::strncpy(copy->host, taken.host.c_str(), sizeof copy->host - 1);
    copy->host[sizeof copy->host - 1] = '\0';
    return copy;
}

struct Served {
    std::string address;
    // A descriptor of its own on the connection's socket, open as long as the
    // entry: the serve loop may close the connection's descriptor, whose
    // number another connection may then take.
    int watch = -1;
    // Written by its own thread without the lock (twice a request), read
    // under it: between two requests, waiting for the next one, since when.
    std::atomic<bool> idle{false};
    std::atomic<Clock::rep> idle_since{0};
    bool closing = false;  // closed to make room; its thread is ending
};

// A connection whose turn has come, with its context and the routine of its
// listener's request threads.
struct Turn {
    struct soap *context;
    thread_routine request;
};

// Every connection the server holds: served ones by their context, waiting
// ones in the order they came. Never destroyed: request threads may still end
// while the process exits.
struct ConnectionSlots {
    std::mutex mutex;
    ListenerLimits limits;
    std::unordered_map<const struct soap *, Served> served;
    std::map<std::string, int> served_from;
    std::deque<Accepted> waiting;
    std::atomic<int> waiting_count{0};  // waiting.size(), for a look without the lock
    std::map<std::string, int> waiting_from;
    int closing = 0;

    bool may_serve(const std::string &address) {
        return static_cast<int>(served.size()) < limits.max_connections &&
               served_from[address] < limits.max_per_address;
    }
    // Counts the connection as served; its context, or null (the connection
    // closed) when none could be made.
    struct soap *serve(const Accepted &taken) {
        struct soap *context = context_for(taken);
        if (!context) {
            log_line("Failed to create request thread");
            soap_closesocket(taken.socket);
            return nullptr;
        }
        Served &connection = served[context];
        connection.address = taken.address;
        connection.watch = fcntl(taken.socket, F_DUPFD_CLOEXEC, 0);
        ++served_from[taken.address];
        return context;
    }
    void forget_served(const struct soap *context) {
        const auto found = served.find(context);
        if (found == served.end()) return;
        if (found->second.closing) --closing;
        if (found->second.watch >= 0) close(found->second.watch);
        if (--served_from[found->second.address] == 0) served_from.erase(found->second.address);
        served.erase(found);
    }
    void wait(Accepted taken) {
        ++waiting_from[taken.address];
        waiting.push_back(std::move(taken));
        ++waiting_count;
    }
    Accepted stop_waiting(std::deque<Accepted>::iterator at) {
        Accepted taken = std::move(*at);
        waiting.erase(at);
        --waiting_count;
        if (--waiting_from[taken.address] == 0) waiting_from.erase(taken.address);
        return taken;
    }
    // Whether a connection may wait: not beside as many of its client as
    // may wait; when as many wait as may in all, the oldest waiting one of
    // the client that has the most waiting is closed for it.
    bool room_to_wait(const Accepted &taken) {
        const auto own = waiting_from.find(taken.address);
        if (own != waiting_from.end() && own->second >= limits.max_waiting_per_address) return false;
        if (static_cast<int>(waiting.size()) < limits.max_waiting) return true;
        auto most = waiting_from.begin();
        for (auto at = most; at != waiting_from.end(); ++at)
            if (at->second > most->second) most = at;
        const std::string hog = most->first;
        for (auto at = waiting.begin(); at != waiting.end(); ++at)
            if (at->address == hog) {
                soap_closesocket(stop_waiting(at).socket);
                break;
            }
        return true;
    }
    // The waiting connections whose turn has come, oldest first.
    std::vector<Turn> take_turns() {
        std::vector<Turn> turns;
        for (auto at = waiting.begin();
             at != waiting.end() && static_cast<int>(served.size()) < limits.max_connections;) {
            if (!may_serve(at->address)) {
                ++at;
                continue;
            }
            const Accepted taken = stop_waiting(at);
            if (struct soap *context = serve(taken)) turns.push_back({context, taken.listener->request});
            at = waiting.begin();
        }
        return turns;
    }
    // Whether every slot is taken while a connection waits that its client's
    // share would let in: closing an idle connection then makes room. Not
    // more often than connections wait. A client that waits for its own
    // share waits for its own connections instead.
    bool room_wanted() {
        if (closing >= static_cast<int>(waiting.size()) ||
            static_cast<int>(served.size()) < limits.max_connections)
            return false;
        for (const auto &[from, count] : waiting_from)
            if (served_from[from] < limits.max_per_address) return true;
        return false;
    }
    // Whether the connection is idle and may be closed: a next request that
    // has begun to arrive keeps it. What remains is the race that every server
    // closing idle connections has with a request just being sent.
    static bool closable(const Served &connection) {
        char byte;
        return connection.idle && !connection.closing && connection.watch >= 0 &&
               recv(connection.watch, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
    }
    // The request thread sees its connection end and ends; its slot then
    // goes to the next in turn.
    void close_idle(Served &connection) {
        connection.closing = true;
        ++closing;
        shutdown(connection.watch, SHUT_RDWR);
    }
    // After a connection was made to wait: closes the connection idle the
    // longest, if that lets a waiting one in.
    void make_room() {
        if (!room_wanted()) return;
        Served *oldest = nullptr;
        for (auto &[context, connection] : served)
            if ((!oldest || connection.idle_since < oldest->idle_since) && closable(connection))
                oldest = &connection;
        if (oldest) close_idle(*oldest);
    }
};
ConnectionSlots &slots = *new ConnectionSlots;

// Also frees what a failure allocated (a fault record), and closes the socket.
void release(struct soap *soap) {
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
}

void start_serving(const std::vector<Turn> &turns);

// Counts the connection out and gives its slot to the next in turn; the
// caller then releases its context.
void end_serving(const struct soap *context) {
    std::vector<Turn> turns;
    {
        std::lock_guard lock(slots.mutex);
        slots.forget_served(context);
        turns = slots.take_turns();
    }
    start_serving(turns);
}

// A connection whose thread cannot be started is closed at once rather than
// left open with no one to serve it.
void start_serving(const std::vector<Turn> &turns) {
    for (const Turn &turn : turns) {
        thread_handle handle;
        if (thread_create(turn.request, turn.context, &handle) == 0) continue;
        log_line("Failed to create request thread");
        end_serving(turn.context);
        release(turn.context);
    }
}

// A connection just accepted is served at once when its client's share and a
// slot allow, else it waits its turn behind the client's earlier ones.
void admit(Accepted taken) {
    std::vector<Turn> turns;
    {
        std::lock_guard lock(slots.mutex);
        if (!slots.waiting_from.count(taken.address) && slots.may_serve(taken.address)) {
            if (struct soap *context = slots.serve(taken)) turns.push_back({context, taken.listener->request});
        } else if (!slots.room_to_wait(taken)) {
            soap_closesocket(taken.socket);
        } else {
            slots.wait(std::move(taken));
            slots.make_room();
        }
    }
    start_serving(turns);
}

// Told by the serve loop when a connection starts waiting for its next
// request and when that request begins to arrive. A connection that turns
// idle while others wait for its slot is closed at once. Without the lock
// unless connections wait: this runs twice a request.
void watch_idle(struct soap *soap, bool idle) {
    // One thread serves one connection, whose entry stays until the thread
    // counts it out.
    thread_local const struct soap *known = nullptr;
    thread_local Served *connection = nullptr;
    if (known != soap) {
        std::lock_guard lock(slots.mutex);
        const auto found = slots.served.find(soap);
        known = soap;
        connection = found == slots.served.end() ? nullptr : &found->second;
    }
    if (!connection) return;
    connection->idle_since = Clock::now().time_since_epoch().count();
    connection->idle = idle;
    // Read after `idle` is set: a connection made to wait after this look
    // finds this one idle itself.
    if (!idle || slots.waiting_count == 0) return;
    std::lock_guard lock(slots.mutex);
    if (slots.room_wanted() && ConnectionSlots::closable(*connection)) slots.close_idle(*connection);
}

// Waiting connections hold a descriptor each: take what the system allows.
void raise_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

[[noreturn]] void listen_forever(struct soap *soap, Listener &listener) {
    listener.pristine = soap_copy(soap);
    raise_descriptor_limit();
    while (!soap_valid_socket(soap_bind(soap, nullptr, listener.port, BACKLOG))) {
        log_line(listener.bind_failed);
        pause_a_second();
    }
    for (;;) {
        if (listener.pristine && soap_valid_socket(soap_accept(soap))) {
            admit(take_accepted(soap, listener));
            continue;
        }
        log_line(listener.accept_failed);
        pause_a_second();
    }
}

void set_timeouts(struct soap *soap, const ListenerLimits &limits) {
    soap->recv_timeout = limits.idle_seconds;
    soap->send_timeout = limits.stall_seconds;
}

// Serves the connection, then closes it and gives its slot to the next.
void serve_connection(struct soap *soap, const ListenerLimits &limits) {
    zelm_serve(soap, limits.deadlines, watch_idle);
    end_serving(soap);
    release(soap);
}

// The HTTPS listener's contexts carry its key file, as their user data.
int ssl_request_thread(void *context) {
    auto *soap = static_cast<struct soap *>(context);
    const ListenerLimits limits = listener_limits();
    set_timeouts(soap, limits);
    // Kept for the whole connection: the context only borrows it.
    const std::shared_ptr<SSL_CTX> key = static_cast<ServerKey *>(soap->user)->current();
    soap->ctx = key.get();
    // Under the time-outs just set, so a client that connects and says nothing
    // holds this thread only, never the listener; a failed handshake costs
    // the listener nothing either.
    if (key && soap_ssl_accept(soap) == SOAP_OK) {
        serve_connection(soap, limits);
    } else {
        log_line("Failed to negotiate SSL connection.");
        log_line("Failed to accept SSL connection.");
        end_serving(soap);
        release(soap);
    }
    return 0;
}

}  // namespace

void set_listener_limits(const ListenerLimits &limits) {
    std::lock_guard lock(slots.mutex);
    slots.limits = limits;
}

ListenerLimits listener_limits() {
    std::lock_guard lock(slots.mutex);
    return slots.limits;
}

int live_request_threads() {
    std::lock_guard lock(slots.mutex);
    return static_cast<int>(slots.served.size());
}

int waiting_connections() {
    std::lock_guard lock(slots.mutex);
    return static_cast<int>(slots.waiting.size());
}

int request_thread(void *context) {
    auto *soap = static_cast<struct soap *>(context);
    const ListenerLimits limits = listener_limits();
    set_timeouts(soap, limits);
    serve_connection(soap, limits);
    return 0;
}

// A listener and what it hands its connections live as long as the process:
// waiting connections and request threads refer to them.
int http_listener_thread(void *context) {
    listen_forever(static_cast<struct soap *>(context),
                   *new Listener(cfg_port, "Failed to bind to server port.  Retrying in 1 second.",
                                 "Failed to accept connection.  Retrying in 1 second.", request_thread));
}

int https_listener_thread(void *context) {
    auto *soap = static_cast<struct soap *>(context);
    soap->user = new ServerKey(native_path(cfg_sslcert), cfg_sslpassword);
    listen_forever(soap, *new Listener(cfg_sslport, "Failed to bind to SSL server port.  Retrying in 1 second.",
                                       "Failed to accept SSL connection.  Retrying in 1 second.",
                                       ssl_request_thread));
}
