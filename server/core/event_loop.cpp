#include "event_loop.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "connection.h"
#include "handshakes.h"
#include "log.h"
#include "request_queue.h"
#include "server_key.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often the loop looks for connections past their deadlines.
constexpr auto kSweepEvery = std::chrono::milliseconds(100);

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
            std::lock_guard lock(turns().mutex);
            turns().unhold(link->address);
        }
        finish(link, false);
    }

    // The oldest connection of the address with the most held, to give way
    // to a newcomer when the loop holds as many as it may.
    Link *oldest_of_the_most() {
        std::string most;
        {
            std::lock_guard lock(turns().mutex);
            int count = 0;
            for (const auto &[address, held] : turns().held_from)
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

    // A newcomer taken in while every place was held takes the place of the
    // oldest connection of the address that holds the most.
    void make_room(const ListenerLimits &limits) {
        for (;;) {
            {
                std::lock_guard lock(turns().mutex);
                if (turns().held <= limits.max_waiting) return;
            }
            Link *oldest = oldest_of_the_most();
            if (!oldest) return;
            drop(oldest);
        }
    }

    // A connection the listener has counted as held.
    void admit(Link *link, const ListenerLimits &limits) {
        if (link->listener->key) {
            const std::shared_ptr<SSL_CTX> key = link->listener->key->current();
            link->ssl = key ? SSL_new(key.get()) : nullptr;
            if (!link->ssl || SSL_set_fd(link->ssl, link->socket) != 1) {
                log_line("Failed to negotiate SSL connection.");
                log_line("Failed to accept SSL connection.");
                std::lock_guard lock(turns().mutex);
                turns().unhold(link->address);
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
        if (link->ssl && !link->secured) {
            let_go(link);
            return shake_hands(link);
        }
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
        serve_in_turn(link);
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
        epoll_ctl(events, EPOLL_CTL_ADD, turns().wake, &wake);
        epoll_event ready[256];
        for (;;) {
            const int count = epoll_wait(events, ready, 256, static_cast<int>(kSweepEvery.count()));
            ListenerLimits limits;
            std::vector<Link *> accepted, returned;
            {
                std::lock_guard lock(turns().mutex);
                limits = turns().limits;
                accepted.swap(turns().accepted);
                returned.swap(turns().returned);
            }
            for (int i = 0; i < count; ++i) {
                auto *link = static_cast<Link *>(ready[i].data.ptr);
                if (!link) {
                    uint64_t woken;
                    [[maybe_unused]] const auto got = ::read(turns().wake, &woken, sizeof woken);
                } else if (reading.count(link)) {
                    read(link, limits);
                }
            }
            for (Link *link : returned) take(link);
            for (Link *link : accepted) admit(link, limits);
            make_room(limits);
            sweep();
        }
    }
};

}  // namespace

void start_loop() {
    static std::once_flag started;
    std::call_once(started, [] { std::thread([] { (new Loop)->run(); }).detach(); });
}
