/*
 * Feeds endless answers, one byte at a time, to clients on a loopback TCP socket. A single thread
 * accepts connections in turn and drips on each until the other side hangs up or the stop flag is
 * set. The counters of begun and hung-up drips change under one mutex, and a condition variable
 * wakes the tests that wait on them.
 */
#include "drip_peer.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zelm::testing {

namespace {

constexpr int DRIP_MS = 20;

}  // namespace

void drip(int fd, const std::string &head, const std::string &repeated, const std::atomic<bool> &stop) {
    const std::string text = head + repeated;
    for (size_t sent = 0; !stop; ++sent) {
        // Past the end of `text` the index wraps within `repeated` alone, which must not be empty
        // because its size is the divisor. With a head of 17 bytes and 11 repeated ones, byte 28
        // maps to 17 + 11 % 11 = 17, the first repeated byte again.
        const size_t at = sent < text.size() ? sent : head.size() + (sent - head.size()) % repeated.size();
        if (send(fd, &text[at], 1, MSG_NOSIGNAL) != 1) return;
        // The pause between two bytes, cut short by anything the other side
        // sends; its hang-up ends the drip.
        const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(DRIP_MS);
        for (auto now = std::chrono::steady_clock::now(); now < next; now = std::chrono::steady_clock::now()) {
            pollfd readable{fd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
            // The cast cuts off fractions, so 0.4 ms left would become a poll of 0 and a busy
            // loop; the added 1 makes it sleep. A time-out goes back to the clock check.
            if (poll(&readable, 1, static_cast<int>(left) + 1) <= 0) continue;
            char chunk[4096];
            if (recv(fd, chunk, sizeof chunk, 0) <= 0) return;
        }
    }
}

int listen_on_loopback(int *port) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
    listen(listener, 16);
    // The port was left 0 for bind, so the kernel picked a free one; it has to be read back from
    // the socket.
    socklen_t size = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size);
    *port = ntohs(address.sin_port);
    return listener;
}

DripPeer::DripPeer(std::string head, std::string repeated)
    : listener_(listen_on_loopback(&port_)), head_(std::move(head)), repeated_(std::move(repeated)) {
    thread_ = std::thread([this] { serve(); });
}

DripPeer::~DripPeer() {
    // The flag goes first so that a running drip stops at its next byte; the shutdown then wakes a
    // blocked accept. The descriptor is closed only after the join, when the thread can no longer
    // use it.
    stop_ = true;
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
}

bool DripPeer::wait_dripping(int count, int bound_ms) { return wait(dripping_, count, bound_ms); }
bool DripPeer::wait_hung_up(int count, int bound_ms) { return wait(hung_up_, count, bound_ms); }

bool DripPeer::wait(const int &counter, int count, int bound_ms) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(bound_ms), [&] { return counter >= count; });
}

void DripPeer::serve() {
    for (;;) {
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        {
            std::lock_guard lock(mutex_);
            ++dripping_;
            changed_.notify_all();
        }
        drip(fd, head_, repeated_, stop_);
        close(fd);
        std::lock_guard lock(mutex_);
        // A drip ended by the destructor's flag is not counted as a hang-up by the other side.
        if (!stop_) ++hung_up_;
        changed_.notify_all();
    }
}

}  // namespace zelm::testing
