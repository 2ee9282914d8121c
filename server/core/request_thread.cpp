#include "request_thread.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include <openssl/err.h>
#include <stdsoap2.h>

#include "connection.h"
#include "log.h"
#include "request_queue.h"
#include "serve.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long a request thread waits for the next request of its keep-alive
// connection before handing the connection back: a client that asks again
// at once is served without the loop's detour, and one that waits longer
// costs no thread.
constexpr auto kNextRequestGrace = std::chrono::milliseconds(5);

// Frees a context, also what a failure allocated (a fault record), and
// closes what it still holds of its connection.
void release(struct soap *soap) {
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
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
        // The thread may have served another connection, whose failures
        // left its error queue filled: the runtime would take a write that
        // must wait for the peer for a failure.
        ERR_clear_error();
        soap->imode |= SOAP_ENC_SSL;
        soap->omode |= SOAP_ENC_SSL;
    }
    soap->recv_timeout = link.limits.idle_seconds;
    soap->send_timeout = link.limits.stall_seconds;
    return soap;
}

// Takes the connection out of the context that served it, which is then
// freed without closing it: the connection's answer may still be leaving.
void detach(struct soap *soap, Link &link) {
    link.keep_alive = soap->keep_alive;
    soap->socket = SOAP_INVALID_SOCKET;
    soap->ssl = nullptr;
    release(soap);
}

// Serves a whole request and those that follow it at once; then the
// connection goes back to the loop (to idle, or to finish sending its answer
// first), to the turns, or is closed. Returns the next whole request whose
// turn has come, for the same thread to serve, or one handed to the thread
// while it waited; null when it is to end.
Link *serve_turn(Link *link) {
    link->back = Link::Back::closed;
    if (struct soap *soap = context_for(*link)) {
        if (zelm_serve(soap, link->limits.deadlines, link) != SOAP_OK || !soap->keep_alive)
            link->back = Link::Back::closed;
        detach(soap, *link);
    } else {
        log_line("Failed to create request thread");
    }
    // What the socket takes at once leaves now; the rest the loop sends.
    if (link->back == Link::Back::closed) {
        link->close_when_answered = true;
        if (link->answering()) link->write_answer();
    }
    const Link::Back back = link->back;
    const bool to_loop = back == Link::Back::idle || link->answering();
    std::vector<Link *> next;
    bool parked = false;
    {
        std::lock_guard lock(turns().mutex);
        turns().end_serving(*link);
        if (to_loop || back == Link::Back::whole) turns().hold(link->address);
        if (back == Link::Back::whole) turns().queue_whole(link);
        if (to_loop) turns().returned.push_back(link);
        next = turns().take_turns();
        // Counted as waiting before the lock is let go, so that a turn that
        // comes meanwhile is handed to this thread, not to a new one.
        if (next.empty()) parked = turns().park_thread();
    }
    if (!to_loop && back == Link::Back::closed) {
        link->close();
        delete link;
    }
    if (to_loop) turns().wake_loop();
    if (next.empty()) return parked ? next_handed_turn() : nullptr;
    start_serving({next.begin() + 1, next.end()});
    return next.front();
}

}  // namespace

namespace {

// Whether a request of another client address waits that a thread could
// take: then the next request of a connection waits its turn too, and a
// thread does not idle through the grace for it.
bool others_wait(const std::string &address) {
    if (turns().waiting_requests == 0) return false;
    std::lock_guard lock(turns().mutex);
    return turns().requests.others_could_take(address, turns().thread_limits());
}

}  // namespace

bool Link::take_long_place() {
    std::lock_guard lock(turns().mutex);
    return turns().take_long(*this);
}

// Between two requests of a kept-alive connection: serves the next one at
// once if it comes within the grace and no other address waits for a
// thread; otherwise the connection goes back to the loop, or with its next
// request to the turns.
bool Link::next_request(struct soap *) {
    if (holds_long) {
        std::vector<Link *> next;
        {
            std::lock_guard lock(turns().mutex);
            turns().release_long(*this);
            next = turns().take_turns();
        }
        start_serving(next);
    }
    framer.reset();
    receive_by.reset();
    back = Back::idle;
    // The client reads this answer before it asks again; one that does not
    // take it at once has the loop send it, and costs no thread.
    switch (write_answer()) {
    case Read::closed:
        back = Back::closed;
        return false;
    case Read::more:
        return false;
    case Read::whole:
        break;
    }
    last_byte = Clock::now();
    if (others_wait(address)) return false;
    const auto until = Clock::now() + kNextRequestGrace;
    while (wait_readable(until)) {
        switch (read_available()) {
        case Read::closed:
            back = Back::closed;
            return false;
        case Read::whole:
            if (!others_wait(address)) {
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

int request_thread(void *connection) {
    for (auto *link = static_cast<Link *>(connection); link;) link = serve_turn(link);
    return 0;
}
