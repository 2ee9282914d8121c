#pragma once
// The connections between the event loop and the request threads: whole
// requests waiting for a thread in their turns, and the counts of what is
// held.

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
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
    size_t waiting_bytes = 0;  // what the whole requests waiting for a thread hold
    std::map<std::string, size_t> waiting_bytes_from;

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
        while (requests.take({limits.max_connections, limits.max_per_address}, turn)) {
            unhold(turn.address);
            count_out_waiting(*turn.item);
            turns.push_back(turn.item);
        }
        waiting_requests = requests.waiting();
        return turns;
    }
    // A repeated reading starts only with a long place of its own.
    bool take_long(Link &link) {
        if (!link.holds_long && !requests.take_long({limits.max_connections, limits.max_per_address})) return false;
        link.holds_long = true;
        return true;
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
// The one of the process. Never destroyed: request threads may still end
// while the process exits.
Turns &turns();

// A request thread per whole request; one that cannot be started closes its
// connection rather than leave it with no one to serve it.
void start_serving(const std::vector<Link *> &links);
// A connection is done with: its thread, if it had one, is counted out.
void finish(Link *link, bool was_serving);
