#pragma once
// One client connection of a listener, and its reading up to a whole request.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/ssl.h>
#include <stdsoap2.h>

#include "connection_limits.h"
#include "freed_memory.h"
#include "request_framing.h"
#include "serve.h"

class ServerKey;

struct Listener {
    Listener(const int &port, const char *bind_failed, const char *accept_failed, ServerKey *key)
        : port(port), bind_failed(bind_failed), accept_failed(accept_failed), key(key) {}
    const int &port;
    const char *bind_failed;
    const char *accept_failed;
    ServerKey *key;  // null for plain HTTP
    // What each request's context is copied from, and whose modes and buffer
    // sizes an accepted connection gets: the listener's settings as they were
    // before it bound its port.
    struct soap *pristine = nullptr;
};

// The log's two lines for a TLS handshake that failed or was given up.
void log_failed_handshake();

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
    std::chrono::steady_clock::time_point accepted = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_byte = accepted;
    std::optional<std::chrono::steady_clock::time_point> receive_by;  // from the request's first byte
    std::chrono::steady_clock::time_point queued;  // its whole request began to wait for a thread
    RequestFramer framer;
    // It was answered with a refusal of its request: what it still sends is
    // read and dropped until it hangs up or its deadline comes.
    bool refused = false;
    bool holds_long = false;  // its thread serves a repeated reading
    // Why the serve loop handed it back: to idle in the loop, with its next
    // request whole for the turns, or closed.
    enum class Back { closed, idle, whole } back = Back::closed;
    // Its answer is written by whoever holds it, as the socket takes it: at
    // once by its request thread, the rest by the loop. An answer must leave
    // by `send_by` (from its first byte), and the socket take some of it at
    // least every stall time.
    std::chrono::steady_clock::time_point send_by, last_sent;
    bool write_wants_read = false;  // TLS needs the socket readable to write on
    // The connection ends once its answer has gone.
    bool close_when_answered = false;

    // Defined with the request thread, which it serves.
    ~Link() { note_connection_ended(); }
    bool next_request(struct soap *soap) override;
    bool take_long_place() override;
    // Reads what the socket holds now, running the TLS handshake first where
    // it is not done. `more` when the request is not yet whole and the socket
    // may bring more (or it was refused, and its client is not yet gone),
    // `whole` when it is, with `framed` its length, `closed` when the
    // connection failed or ended without a request. A request over the size
    // limit, or whose framing cannot be read, is refused here.
    Read read_available();

    // Writes what the socket takes of the answer now, never waiting:
    // `whole` once it has all gone, `more` while some is left, `closed` when
    // the connection failed.
    Read write_answer();
    bool answering() const { return answer_sent < answer.size(); }
    // Whether an answer that has begun to leave has missed its deadline, or
    // the socket has taken nothing of it for the stall time.
    bool answer_late(std::chrono::steady_clock::time_point now) const;
    // What the connection holds of a request and an answer, for the budget.
    size_t held_bytes() const { return pending.size() + answer.size() - answer_sent; }

    bool wait_readable(std::chrono::steady_clock::time_point until) const;
    // Ends the connection; one whose answer has gone tells its client so
    // first (a TLS close and the end of the stream).
    void close();

private:
    Read drop_answer();
    void ask_for_body();
    void refuse(Refusal refusal);
};
