#include "listeners.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdsoap2.h>

#include "freed_memory.h"
#include "log.h"
#include "paths.h"
#include "request_framing.h"
#include "request_turns.h"
#include "serve.h"
#include "server_key.h"
#include "settings.h"
#include "threads.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The server takes every connection from the kernel at once and keeps those
// that must wait itself; the kernel's queue only has to absorb a burst of
// connections that arrive faster than the listener takes them, on a busy
// machine, without dropping the next client's connection attempt (which
// then costs it a second).
constexpr int BACKLOG = 1024;
// How long a request thread waits for the next request of its keep-alive
// connection before handing the connection back: a client that asks again
// at once is served without the loop's detour, and one that waits longer
// costs no thread.
constexpr auto kNextRequestGrace = 5ms;
// How often the loop looks for connections past their deadlines.
constexpr auto kSweepEvery = 100ms;

struct Listener {
    Listener(const int &port, const char *bind_failed, const char *accept_failed, ServerKey *key)
        : port(port), bind_failed(bind_failed), accept_failed(accept_failed), key(key) {}
    const int &port;
    const char *bind_failed;
    const char *accept_failed;
    ServerKey *key;  // null for plain HTTP
    // What each request's context is copied from: the listener's own context
    // is busy accepting in its thread.
    struct soap *pristine = nullptr;
};

void pause_a_second() { std::this_thread::sleep_for(std::chrono::seconds(1)); }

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

// What reading a connection found.
enum class Read { more, whole, closed };

// One client connection, without a context of its own (a context is large)
// except while a request thread serves it. Owned by the loop while it reads
// or idles, by the turns while its whole request waits, by its request
// thread while served: whoever holds it alone touches its fields.
struct Link final : RequestSource {
    Listener *listener = nullptr;
    SOAP_SOCKET socket = SOAP_INVALID_SOCKET;
    decltype(soap::peer) peer{};
    size_t peerlen = 0;
    unsigned long ip = 0;
    unsigned int ip6[4] = {};
    int port = 0;
    int keep_alive = 0;
    std::string host;
    std::string address;  // the client's address alone: whose share it counts to
    ListenerLimits limits;  // those of the moment it was accepted

    SSL *ssl = nullptr;
    bool secured = false;     // its TLS handshake is done
    bool wants_write = false; // TLS needs the socket writable to go on
    bool ended = false;       // the peer sends no more
    Clock::time_point accepted = Clock::now();
    Clock::time_point last_byte = accepted;
    std::optional<Clock::time_point> receive_by;  // from the request's first byte
    bool runs_long = false;   // its whole request is a repeated reading
    bool holds_long = false;  // its thread counts as one of those
    // Why the serve loop handed it back: to idle in the loop, or with its next
    // request whole, for the turns.
    enum class Back { closed, idle, whole } back = Back::closed;

    ~Link() { note_connection_ended(); }
    bool next_request(struct soap *soap) override;
    Read read_available();
    void ask_for_body();
    bool wait_readable(Clock::time_point until) const;
    void close() {
        if (ssl) SSL_free(ssl);
        ssl = nullptr;
        if (soap_valid_socket(socket)) ::close(socket);
        socket = SOAP_INVALID_SOCKET;
    }
};

// Reads what the socket holds now, running the TLS handshake first where it
// is not done. `more` when the request is not yet whole and the socket may
// bring more, `whole` when it is (or exceeds what a request may measure,
// for the serve loop to refuse), `closed` when the connection failed or ended
// without a request.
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

// Frees a context, also what a failure allocated (a fault record), and
// closes what it still holds of its connection.
void release(struct soap *soap) {
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
}

// The connections between the loop and the request threads: whole requests
// waiting for a thread in their turns, and the counts of what is held. Never
// destroyed: request threads may still end while the process exits.
struct Turns {
    std::mutex mutex;
    ListenerLimits limits;
    // The loop's wake-up, and what it is woken for.
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::vector<Link *> accepted, returned;
    RequestTurns<Link *> requests;
    // requests.waiting() once the turns are taken, for a look without the
    // lock: only a request that no thread may take yet waits.
    std::atomic<int> waiting_requests{0};
    int held = 0;
    std::map<std::string, int> held_from;

    void wake_loop() {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = write(wake, &one, sizeof one);
    }
    void hold(const std::string &address) {
        ++held;
        ++held_from[address];
    }
    void unhold(const std::string &address) {
        --held;
        if (--held_from[address] == 0) held_from.erase(address);
    }
    void queue_whole(Link *link) {
        requests.add(link, link->address, link->runs_long);
    }
    std::vector<Link *> take_turns() {
        std::vector<Link *> turns;
        RequestTurns<Link *>::Turn turn;
        while (requests.take({limits.max_connections, limits.max_per_address}, turn)) {
            unhold(turn.address);
            turn.item->holds_long = turn.runs_long;
            turns.push_back(turn.item);
        }
        waiting_requests = requests.waiting();
        return turns;
    }
    void release_long(Link &link) {
        if (!link.holds_long) return;
        link.holds_long = false;
        requests.long_ended();
    }
    void end_serving(Link &link) {
        release_long(link);
        requests.ended(link.address);
    }
};
Turns &turns = *new Turns;

void start_serving(const std::vector<Link *> &links);

// A connection is done with: its thread, if it had one, is counted out.
void finish(Link *link, bool was_serving) {
    std::vector<Link *> next;
    {
        std::lock_guard lock(turns.mutex);
        if (was_serving) {
            turns.end_serving(*link);
            next = turns.take_turns();
        }
    }
    link->close();
    delete link;
    start_serving(next);
}

// A request thread per whole request; one that cannot be started closes its
// connection rather than leave it with no one to serve it.
void start_serving(const std::vector<Link *> &links) {
    for (Link *link : links) {
        thread_handle handle;
        if (thread_create(request_thread, link, &handle) == 0) continue;
        log_line("Failed to create request thread");
        finish(link, true);
    }
}

// The loop's own: the connections it reads, in no order.
struct Loop {
    int events = epoll_create1(EPOLL_CLOEXEC);
    std::unordered_set<Link *> reading;
    size_t buffered = 0;  // what the connections it reads hold
    Clock::time_point next_sweep = Clock::now();

    void watch(Link *link, int operation) {
        epoll_event event{};
        event.events = link->wants_write ? EPOLLOUT : EPOLLIN;
        event.data.ptr = link;
        epoll_ctl(events, operation, link->socket, &event);
    }
    void take(Link *link) {
        reading.insert(link);
        buffered += link->pending.size();
        watch(link, EPOLL_CTL_ADD);
    }
    void let_go(Link *link) {
        epoll_ctl(events, EPOLL_CTL_DEL, link->socket, nullptr);
        reading.erase(link);
        buffered -= link->pending.size();
    }
    void drop(Link *link) {
        let_go(link);
        {
            std::lock_guard lock(turns.mutex);
            turns.unhold(link->address);
        }
        finish(link, false);
    }

    // The oldest connection of the address with the most held, to give way
    // to a newcomer when the loop holds as many as it may.
    Link *oldest_of_the_most() {
        std::string most;
        {
            std::lock_guard lock(turns.mutex);
            int count = 0;
            for (const auto &[address, held] : turns.held_from)
                if (held > count) count = held, most = address;
        }
        Link *oldest = nullptr;
        for (Link *link : reading)
            if (link->address == most && (!oldest || link->accepted < oldest->accepted)) oldest = link;
        return oldest;
    }
    // The connection with the largest request of the address that holds the
    // most bytes.
    Link *largest_of_the_most() {
        std::map<std::string, size_t> bytes;
        for (Link *link : reading) bytes[link->address] += link->pending.size();
        std::string most;
        size_t count = 0;
        for (const auto &[address, held] : bytes)
            if (held > count) count = held, most = address;
        Link *largest = nullptr;
        for (Link *link : reading)
            if (link->address == most && (!largest || link->pending.size() > largest->pending.size()))
                largest = link;
        return largest;
    }

    void admit(Link *link, const ListenerLimits &limits) {
        bool room, full = false;
        {
            std::lock_guard lock(turns.mutex);
            const auto own = turns.held_from.find(link->address);
            room = own == turns.held_from.end() || own->second < limits.max_waiting_per_address;
            if (room) {
                full = turns.held >= limits.max_waiting;
                turns.hold(link->address);
            }
        }
        if (!room) {
            finish(link, false);
            return;
        }
        if (full)
            if (Link *oldest = oldest_of_the_most()) drop(oldest);
        if (link->listener->key) {
            const std::shared_ptr<SSL_CTX> key = link->listener->key->current();
            link->ssl = key ? SSL_new(key.get()) : nullptr;
            if (!link->ssl || SSL_set_fd(link->ssl, link->socket) != 1) {
                log_line("Failed to negotiate SSL connection.");
                log_line("Failed to accept SSL connection.");
                std::lock_guard lock(turns.mutex);
                turns.unhold(link->address);
                link->close();
                delete link;
                return;
            }
        }
        take(link);
        // The listener may have read its request already: the socket may
        // bring nothing more to wake the loop for it.
        if (!link->pending.empty()) read(link, limits);
    }

    void read(Link *link, const ListenerLimits &limits) {
        const size_t before = link->pending.size();
        const Read found = link->read_available();
        buffered += link->pending.size() - before;
        while (buffered > limits.max_buffered) {
            Link *largest = largest_of_the_most();
            if (!largest) break;
            drop(largest);
            if (largest == link) return;
        }
        if (found == Read::closed) return drop(link);
        if (found == Read::more) return watch(link, EPOLL_CTL_MOD);
        let_go(link);
        std::vector<Link *> next;
        {
            std::lock_guard lock(turns.mutex);
            turns.queue_whole(link);
            next = turns.take_turns();
        }
        start_serving(next);
    }

    // A connection that sends nothing for the idle time, or whose request
    // misses its deadline, is closed.
    void sweep() {
        const auto now = Clock::now();
        if (now < next_sweep) return;
        next_sweep = now + kSweepEvery;
        std::vector<Link *> late;
        for (Link *link : reading)
            if ((link->receive_by && now > *link->receive_by) ||
                now > link->last_byte + std::chrono::seconds(link->limits.idle_seconds))
                late.push_back(link);
        for (Link *link : late) drop(link);
    }

    [[noreturn]] void run() {
        epoll_event wake{};
        wake.events = EPOLLIN;
        wake.data.ptr = nullptr;
        epoll_ctl(events, EPOLL_CTL_ADD, turns.wake, &wake);
        epoll_event ready[256];
        for (;;) {
            const int count = epoll_wait(events, ready, 256, static_cast<int>(kSweepEvery.count()));
            if (count == 0) return_freed_memory();
            ListenerLimits limits;
            std::vector<Link *> accepted, returned;
            {
                std::lock_guard lock(turns.mutex);
                limits = turns.limits;
                accepted.swap(turns.accepted);
                returned.swap(turns.returned);
            }
            for (int i = 0; i < count; ++i) {
                auto *link = static_cast<Link *>(ready[i].data.ptr);
                if (!link) {
                    uint64_t woken;
                    [[maybe_unused]] const auto got = ::read(turns.wake, &woken, sizeof woken);
                } else if (reading.count(link)) {
                    read(link, limits);
                }
            }
            for (Link *link : returned) take(link);
            for (Link *link : accepted) admit(link, limits);
            sweep();
        }
    }
};

void start_loop() {
    static std::once_flag started;
    std::call_once(started, [] { std::thread([] { (new Loop)->run(); }).detach(); });
}

// Between two requests of a kept-alive connection: serves the next one at
// once if it comes within the grace and nobody waits for a thread;
// otherwise the connection goes back to the loop, or with a long request to
// the turns.
bool Link::next_request(struct soap *) {
    if (holds_long) {
        std::vector<Link *> next;
        {
            std::lock_guard lock(turns.mutex);
            turns.release_long(*this);
            next = turns.take_turns();
        }
        start_serving(next);
    }
    receive_by.reset();
    last_byte = Clock::now();
    back = Back::idle;
    if (turns.waiting_requests > 0) {
        std::lock_guard lock(turns.mutex);
        if (turns.requests.waiting_besides(address)) return false;
    }
    const auto until = Clock::now() + kNextRequestGrace;
    while (wait_readable(until)) {
        switch (read_available()) {
        case Read::closed:
            back = Back::closed;
            return false;
        case Read::whole:
            if (!runs_long) {
                back = Back::closed;  // unless the serve loop hands it back after this one
                return true;
            }
            back = Back::whole;
            return false;
        case Read::more:
            break;
        }
    }
    return false;
}

struct soap *context_for(const Link &link) {
    struct soap *soap = soap_copy(link.listener->pristine);
    if (!soap) return nullptr;
    soap->socket = link.socket;
    soap->peer = link.peer;
    soap->peerlen = link.peerlen;
    soap->ip = link.ip;
    std::memcpy(soap->ip6, link.ip6, sizeof soap->ip6);
    soap->port = link.port;
    soap->keep_alive = link.keep_alive;
    std::strncpy(soap->host, link.host.c_str(), sizeof soap->host - 1);
    soap->host[sizeof soap->host - 1] = '\0';
    soap->ssl = link.ssl;
    if (link.ssl) {
        soap->imode |= SOAP_ENC_SSL;
        soap->omode |= SOAP_ENC_SSL;
    }
    soap->recv_timeout = link.limits.idle_seconds;
    soap->send_timeout = link.limits.stall_seconds;
    return soap;
}

// Takes the connection out of the context that served it, which is then
// freed without closing it.
void detach(struct soap *soap, Link &link) {
    link.keep_alive = soap->keep_alive;
    soap->socket = SOAP_INVALID_SOCKET;
    soap->ssl = nullptr;
    release(soap);
}

// Waiting connections hold a descriptor each: take what the system allows.
void raise_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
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
// takes every other one: what has yet to arrive, a TLS handshake, and a
// client that must first make room.
bool queued_at_once(Link *link) {
    if (link->listener->key) return false;
    if (link->read_available() != Read::whole) return false;
    std::vector<Link *> next;
    {
        std::lock_guard lock(turns.mutex);
        const auto own = turns.held_from.find(link->address);
        if ((own != turns.held_from.end() && own->second >= turns.limits.max_waiting_per_address) ||
            turns.held >= turns.limits.max_waiting)
            return false;
        turns.hold(link->address);
        turns.queue_whole(link);
        next = turns.take_turns();
    }
    start_serving(next);
    return true;
}

[[noreturn]] void listen_forever(struct soap *soap, Listener &listener) {
    listener.pristine = soap_copy(soap);
    raise_descriptor_limit();
    start_loop();
    while (!soap_valid_socket(soap_bind(soap, nullptr, listener.port, BACKLOG))) {
        log_line(listener.bind_failed);
        pause_a_second();
    }
    for (;;) {
        if (listener.pristine && soap_valid_socket(soap_accept(soap))) {
            Link *link = take_accepted(soap, listener);
            if (queued_at_once(link)) continue;
            {
                std::lock_guard lock(turns.mutex);
                turns.accepted.push_back(link);
            }
            turns.wake_loop();
            continue;
        }
        log_line(listener.accept_failed);
        pause_a_second();
    }
}

// Serves a whole request and those that follow it at once; then the
// connection goes back to the loop, to the turns, or is closed. Returns the
// next whole request whose turn has come, for the same thread to serve.
Link *serve_turn(Link *link) {
    struct soap *soap = context_for(*link);
    if (!soap) {
        log_line("Failed to create request thread");
    } else {
        link->back = Link::Back::closed;
        // The runtime closes a connection that must not be kept itself.
        if (zelm_serve(soap, link->limits.deadlines, link) != SOAP_OK || !soap->keep_alive ||
            !soap_valid_socket(soap->socket))
            link->back = Link::Back::closed;
        if (link->back == Link::Back::closed) {
            release(soap);  // closes the connection
            link->socket = SOAP_INVALID_SOCKET;
            link->ssl = nullptr;
        } else {
            detach(soap, *link);
        }
    }
    const Link::Back back = soap ? link->back : Link::Back::closed;
    std::vector<Link *> next;
    {
        std::lock_guard lock(turns.mutex);
        turns.end_serving(*link);
        if (back != Link::Back::closed) turns.hold(link->address);
        if (back == Link::Back::whole) turns.queue_whole(link);
        if (back == Link::Back::idle) turns.returned.push_back(link);
        next = turns.take_turns();
    }
    if (back == Link::Back::closed) {
        link->close();
        delete link;
    }
    if (back == Link::Back::idle) turns.wake_loop();
    if (next.empty()) return nullptr;
    start_serving({next.begin() + 1, next.end()});
    return next.front();
}

}  // namespace

void set_listener_limits(const ListenerLimits &limits) {
    std::lock_guard lock(turns.mutex);
    turns.limits = limits;
}

ListenerLimits listener_limits() {
    std::lock_guard lock(turns.mutex);
    return turns.limits;
}

int live_request_threads() {
    std::lock_guard lock(turns.mutex);
    return turns.requests.serving();
}

int long_request_threads() {
    std::lock_guard lock(turns.mutex);
    return turns.requests.long_serving();
}

int waiting_connections() {
    std::lock_guard lock(turns.mutex);
    return turns.held;
}

int request_thread(void *connection) {
    for (auto *link = static_cast<Link *>(connection); link;) link = serve_turn(link);
    return 0;
}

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
