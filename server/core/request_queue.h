#pragma once
// The connections between the event loop and the request threads: whole
// requests waiting for a thread in their turns, and the counts of what is
// held.

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "connection.h"
#include "connection_limits.h"
#include "request_turns.h"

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
    // How many addresses hold each count, for the most any address holds.
    std::map<int, int> addresses_holding;
    size_t waiting_bytes = 0;  // what the whole requests waiting for a thread hold
    std::map<std::string, size_t> waiting_bytes_from;
    // Request threads that have served their turn and wait a while for the
    // next one, so that a burst of requests does not start a thread each, and
    // the turns handed to them that none has taken up yet.
    int idle_threads = 0;
    std::deque<Link *> handed;
    std::condition_variable turn_handed;

    void wake_loop() {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = write(wake, &one, sizeof one);
    }
    void hold(const std::string &address) {
        ++held;
        const int own = ++held_from[address];
        recount(own - 1, own);
    }
    void unhold(const std::string &address) {
        --held;
        const int own = --held_from[address];
        if (own == 0) held_from.erase(address);
        recount(own + 1, own);
    }
    int most_held() const { return addresses_holding.empty() ? 0 : addresses_holding.rbegin()->first; }
    // Whether a new connection of `address` is to be closed as it is
    // accepted: the address holds all it may, or every place is taken and
    // it holds about as many as the address that holds the most (whose
    // oldest would give way to it, and then take the place back).
    bool refuses(const std::string &address) const {
        const auto found = held_from.find(address);
        const int own = found == held_from.end() ? 0 : found->second;
        if (own >= limits.max_waiting_per_address) return true;
        if (held < limits.max_waiting) return false;
        return own + 1 >= most_held() || held >= limits.max_waiting + kMaxPlacesOwed;
    }
    void queue_whole(Link *link) {
        link->queued = std::chrono::steady_clock::now();
        waiting_bytes += link->pending.size();
        waiting_bytes_from[link->address] += link->pending.size();
        requests.add(link, link->address);
    }
    void count_out_waiting(const Link &link) {
        waiting_bytes -= link.pending.size();
        const auto from = waiting_bytes_from.find(link.address);
        if ((from->second -= link.pending.size()) == 0) waiting_bytes_from.erase(from);
    }
    // A waiting request given up: the caller closes its connection.
    void unqueue(Link *link) {
        requests.remove(link, link->address);
        count_out_waiting(*link);
        unhold(link->address);
        waiting_requests = requests.waiting();
    }
    std::vector<Link *> take_turns() {
        std::vector<Link *> turns;
        RequestTurns<Link *>::Turn turn;
        while (requests.take(thread_limits(), turn)) {
            unhold(turn.address);
            count_out_waiting(*turn.item);
            turns.push_back(turn.item);
        }
        waiting_requests = requests.waiting();
        return turns;
    }
    RequestTurns<Link *>::Limits thread_limits() const { return {limits.max_connections, limits.max_per_address}; }
    // A repeated reading starts only with a long place of its own.
    bool take_long(Link &link) {
        if (!link.holds_long && !requests.take_long(thread_limits(), link.address)) return false;
        link.holds_long = true;
        return true;
    }
    void release_long(Link &link) {
        if (!link.holds_long) return;
        link.holds_long = false;
        requests.long_ended(link.address);
    }
    void end_serving(Link &link) {
        release_long(link);
        requests.ended(link.address);
    }
    // A thread whose turn has ended waits for the next while the threads
    // serving and waiting together stay within the threads' cap.
    bool park_thread() {
        if (requests.serving() + idle_threads >= limits.max_connections) return false;
        ++idle_threads;
        return true;
    }
    // Hands the first of `links` to waiting threads; returns how many.
    size_t hand_to_idle(const std::vector<Link *> &links) {
        size_t count = 0;
        for (; count < links.size() && idle_threads > 0; ++count) {
            --idle_threads;
            handed.push_back(links[count]);
            turn_handed.notify_one();
        }
        return count;
    }

private:
    // Newcomers taken in while every place is held, whose places the loop has
    // yet to free: a bound on the descriptors beyond the cap.
    static constexpr int kMaxPlacesOwed = 64;
    void recount(int was, int now) {
        if (was > 0 && --addresses_holding[was] == 0) addresses_holding.erase(was);
        if (now > 0) ++addresses_holding[now];
    }
};
// The one of the process. Never destroyed: request threads may still end
// while the process exits.
Turns &turns();

// Each whole request to a request thread that waits for a turn, or to a new
// one; a request whose thread cannot be started is closed rather than left
// with no one to serve it.
void start_serving(const std::vector<Link *> &links);
// For a thread that Turns::park_thread let wait: the next turn handed to it,
// or null once it has waited its idle time and is to end.
Link *next_handed_turn();
// A held connection whose request is whole waits its turn, and those whose
// turn has come are served.
void serve_in_turn(Link *link);
// A connection is done with: its thread, if it had one, is counted out.
void finish(Link *link, bool was_serving);
// A connection held without a thread is given up: counted out and closed.
void give_up_held(Link *link);
