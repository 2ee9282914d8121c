#include "listeners.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <stdsoap2.h>

#include "log.h"
#include "paths.h"
#include "serve.h"
#include "settings.h"
#include "threads.h"

namespace {

constexpr int BACKLOG = 100;

struct Listener {
    const int &port;
    const char *bind_failed;
    const char *accept_failed;
    thread_routine request;
};

void pause_a_second() { std::this_thread::sleep_for(std::chrono::seconds(1)); }

// The request threads running, counted against the limits' max_connections.
// Each listener waits for a free slot before it accepts; the two listeners may
// pass the cap by one between them, for a moment. Never destroyed: request
// threads may still end while the process exits.
struct ConnectionSlots {
    std::mutex mutex;
    std::condition_variable freed;
    int running = 0;
    ListenerLimits limits;
};
ConnectionSlots &slots = *new ConnectionSlots;

void wait_for_a_free_slot() {
    std::unique_lock lock(slots.mutex);
    slots.freed.wait(lock, [] { return slots.running < slots.limits.max_connections; });
}

void count_thread(int change) {
    {
        std::lock_guard lock(slots.mutex);
        slots.running += change;
    }
    if (change < 0) slots.freed.notify_all();
}

// Also frees what a failure allocated (a fault record), and closes the socket.
void release(struct soap *soap) {
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
}

// Takes the connection just accepted on `soap` into a context and thread of
// its own. When that fails the connection is closed at once rather than left
// open with no one to serve it.
bool hand_over(struct soap *soap, thread_routine request) {
    struct soap *copy = soap_copy(soap);
    thread_handle handle;
    count_thread(+1);
    if (copy && thread_create(request, copy, &handle) == 0) return true;
    count_thread(-1);
    log_line("Failed to create request thread");
    if (copy)
        release(copy);
    else
        soap_force_closesock(soap);
    return false;
}

[[noreturn]] void listen_forever(struct soap *soap, const Listener &listener) {
    while (!soap_valid_socket(soap_bind(soap, nullptr, listener.port, BACKLOG))) {
        log_line(listener.bind_failed);
        pause_a_second();
    }
    for (;;) {
        wait_for_a_free_slot();
        if (soap_valid_socket(soap_accept(soap)) && hand_over(soap, listener.request)) continue;
        log_line(listener.accept_failed);
        pause_a_second();
    }
}

void serve_connection(struct soap *soap, const ListenerLimits &limits) {
    zelm_serve(soap, limits.deadlines);
    release(soap);
}

void set_timeouts(struct soap *soap, const ListenerLimits &limits) {
    soap->recv_timeout = limits.idle_seconds;
    soap->send_timeout = limits.stall_seconds;
}

int ssl_request_thread(void *context) {
    auto *soap = static_cast<struct soap *>(context);
    const ListenerLimits limits = listener_limits();
    set_timeouts(soap, limits);
    // Under the time-outs just set, so a client that connects and says nothing
    // holds this thread only, never the listener.
    if (soap_ssl_accept(soap) != SOAP_OK) {
        log_line("Failed to negotiate SSL connection.");
        release(soap);
    } else {
        serve_connection(soap, limits);
    }
    count_thread(-1);
    return 0;
}

// gSOAP keeps the pointer: the key file's name must outlive the listener.
std::string key_file;

}  // namespace

void set_listener_limits(const ListenerLimits &limits) {
    {
        std::lock_guard lock(slots.mutex);
        slots.limits = limits;
    }
    slots.freed.notify_all();
}

ListenerLimits listener_limits() {
    std::lock_guard lock(slots.mutex);
    return slots.limits;
}

int live_request_threads() {
    std::lock_guard lock(slots.mutex);
    return slots.running;
}

int request_thread(void *context) {
    auto *soap = static_cast<struct soap *>(context);
    const ListenerLimits limits = listener_limits();
    set_timeouts(soap, limits);
    serve_connection(soap, limits);
    count_thread(-1);
    return 0;
}

int http_listener_thread(void *context) {
    listen_forever(static_cast<struct soap *>(context),
                   {cfg_port, "Failed to bind to server port.  Retrying in 1 second.",
                    "Failed to accept connection.  Retrying in 1 second.", request_thread});
}

int https_listener_thread(void *context) {
    auto *soap = static_cast<struct soap *>(context);
    key_file = native_path(cfg_sslcert);
    // TLS 1.2 and 1.3 only; no temporary RSA key (obsolete), no client
    // certificates, no Diffie-Hellman, CA or random file. A key file that
    // cannot be read leaves a context without a key, so every handshake fails
    // and says so in the log.
    soap_ssl_server_context(soap, SOAP_SSL_NO_AUTHENTICATION | SOAP_TLSv1_2 | SOAP_TLSv1_3, key_file.c_str(),
                            cfg_sslpassword, nullptr, nullptr, nullptr, nullptr, nullptr);
    listen_forever(soap, {cfg_sslport, "Failed to bind to SSL server port.  Retrying in 1 second.",
                          "Failed to accept SSL connection.  Retrying in 1 second.", ssl_request_thread});
}
