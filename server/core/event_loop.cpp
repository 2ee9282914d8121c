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
#include "request_queue.h"
#include "server_key.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often the loop looks for connections past their deadlines.
constexpr auto kSweepEvery = std::chrono::milliseconds(100);

// The loop's own: the connections it reads or whose answers it sends, in no
// order.
struct Loop {
    int events = epoll_create1(EPOLL_CLOEXEC);
    std::unordered_set<Link *> reading;
    size_t buffered = 0;  // what the connections it holds hold, requests and answers
    std::map<std::string, size_t> buffered_from;  // the same by address
    Clock::time_point next_sweep = Clock::now();

    void watch(Link *link, int operation) {
        epoll_event event{};
        const bool writable = link->answering() ? !link->write_wants_read : link->wants_write;
        event.events = writable ? EPOLLOUT : EPOLLIN;
        event.data.ptr = link;
        epoll_ctl(events, operation, link->socket, &event);
    }
    void count_in(const Link *link, size_t bytes) {
        if (bytes == 0) return;
        buffered += bytes;
        buffered_from[link->address] += bytes;
    }
    void count_out(const Link *link, size_t bytes) {
        if (bytes == 0) return;
        buffered -= bytes;
        const auto from = buffered_from.find(link->address);
        if ((from->second -= bytes) == 0) buffered_from.erase(from);
    }
    void take(Link *link) {
        reading.insert(link);
        count_in(link, link->held_bytes());
        watch(link, EPOLL_CTL_ADD);
    }
    void let_go(Link *link) {
        epoll_ctl(events, EPOLL_CTL_DEL, link->socket, nullptr);
        reading.erase(link);
        count_out(link, link->held_bytes());
    }
    void drop(Link *link) {
        let_go(link);
        give_up_held(link);
    }

    // Closes a connection of the address that holds the most, among those
    // read here and those whose whole request waits for a thread: by
    // connections its oldest, to give way to a newcomer when every place is
    // taken; by bytes its largest request. Returns the one closed (to compare
    // only: it is gone), or null when none is held.
    enum class Most { connections, bytes };
    Link *close_one_of_the_most(Most most) {
        Link *chosen = nullptr;
        bool waiting = false;
        {
            std::lock_guard lock(turns().mutex);
            std::map<std::string, size_t> held_from;
            if (most == Most::connections) {
                held_from.insert(turns().held_from.begin(), turns().held_from.end());
            } else {
                held_from = buffered_from;
                for (const auto &[from, bytes] : turns().waiting_bytes_from) held_from[from] += bytes;
            }
            std::string address;
            size_t count = 0;
            for (const auto &[from, held] : held_from)
                if (held > count) count = held, address = from;
            const auto better = [&](const Link *link) {
                return !chosen || (most == Most::bytes ? link->held_bytes() > chosen->held_bytes()
                                                       : link->accepted < chosen->accepted);
            };
            for (Link *link : reading)
                if (link->address == address && better(link)) chosen = link;
            turns().requests.for_each_waiting_of(address, [&](Link *link) {
                if (better(link)) chosen = link, waiting = true;
            });
            if (waiting) turns().unqueue(chosen);
        }
        if (waiting)
            finish(chosen, false);
        else if (chosen)
            drop(chosen);
        return chosen;
    }
    bool over_budget(const ListenerLimits &limits) {
        std::lock_guard lock(turns().mutex);
        return buffered + turns().waiting_bytes > limits.max_buffered;
    }

    // A newcomer taken in while every place was held takes the place of the
    // oldest connection of the address that holds the most.
    void make_room(const ListenerLimits &limits) {
        for (;;) {
            {
                std::lock_guard lock(turns().mutex);
                if (turns().held <= limits.max_waiting) return;
            }
            if (!close_one_of_the_most(Most::connections)) return;
        }
    }

    // A connection the listener has counted as held.
    void admit(Link *link, const ListenerLimits &limits) {
        if (link->listener->key) {
            const std::shared_ptr<SSL_CTX> key = link->listener->key->current();
            link->ssl = key ? SSL_new(key.get()) : nullptr;
            if (!link->ssl || SSL_set_fd(link->ssl, link->socket) != 1) {
                log_failed_handshake();
                give_up_held(link);
                return;
            }
        }
        take(link);
        // The listener may have read its request already: the socket may
        // bring nothing more to wake the loop for it.
        if (!link->pending.empty()) read(link, limits);
    }

    // Sends what the socket takes of a connection's answer; once it has all
    // gone, the connection waits for its next request, or ends.
    void write(Link *link) {
        const size_t before = link->held_bytes();
        const Read found = link->write_answer();
        count_out(link, before - link->held_bytes());
        if (found == Read::closed || (found == Read::whole && link->close_when_answered)) return drop(link);
        if (found == Read::whole) link->last_byte = Clock::now();
        watch(link, EPOLL_CTL_MOD);
    }

    void read(Link *link, const ListenerLimits &limits) {
        if (link->ssl && !link->secured) {
            let_go(link);
            return shake_hands(link);
        }
        const size_t before = link->pending.size();
        const Read found = link->read_available();
        if (link->pending.size() >= before)
            count_in(link, link->pending.size() - before);
        else
            count_out(link, before - link->pending.size());
        while (over_budget(limits)) {
            const Link *largest = close_one_of_the_most(Most::bytes);
            if (!largest || largest == link) return;
        }
        if (found == Read::closed) return drop(link);
        if (found == Read::more) return watch(link, EPOLL_CTL_MOD);
        let_go(link);
        serve_in_turn(link);
    }

    // A connection that sends nothing for the idle time, whose request
    // misses its deadline, or whose answer is late, is closed, and so is a
    // whole request that has waited its time for a thread. The listener
    // queues requests too: what they hold is checked here.
    void sweep(const ListenerLimits &limits) {
        const auto now = Clock::now();
        if (now < next_sweep) return;
        next_sweep = now + kSweepEvery;
        std::vector<Link *> late;
        for (Link *link : reading)
            if (link->answering() ? link->answer_late(now)
                                  : (link->receive_by && now > *link->receive_by) ||
                                        now > link->last_byte + std::chrono::seconds(link->limits.idle_seconds))
                late.push_back(link);
        for (Link *link : late) drop(link);
        std::vector<Link *> waited;
        {
            std::lock_guard lock(turns().mutex);
            turns().requests.for_each_waiting([&](Link *link) {
                if (now > link->queued + std::chrono::seconds(link->limits.wait_seconds)) waited.push_back(link);
            });
            for (Link *link : waited) turns().unqueue(link);
        }
        for (Link *link : waited) finish(link, false);
        while (over_budget(limits) && close_one_of_the_most(Most::bytes)) {
        }
    }

    [[noreturn]] void run() {
        epoll_event wake{};
        wake.events = EPOLLIN;
        wake.data.ptr = nullptr;
        epoll_ctl(events, EPOLL_CTL_ADD, turns().wake, &wake);
        epoll_event ready[256];
        for (;;) {
            const int count = epoll_wait(events, ready, 256, static_cast<int>(kSweepEvery.count()));
            if (count == 0) return_freed_memory();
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
                    if (link->answering())
                        write(link);
                    else
                        read(link, limits);
                }
            }
            for (Link *link : returned) take(link);
            for (Link *link : accepted) admit(link, limits);
            make_room(limits);
            sweep(limits);
        }
    }
};

}  // namespace

void start_loop() {
    static std::once_flag started;
    std::call_once(started, [] { std::thread([] { (new Loop)->run(); }).detach(); });
}
