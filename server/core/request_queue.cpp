/*
 * Passes connections with a whole request to the threads that serve them, with all shared state in
 * turns() under its mutex. serve_in_turn() queues a link and takes the turns now due,
 * start_serving() gives them to idle or new threads, and finish() ends a turn and starts those
 * that follow. start_serving() and finish() lock the mutex themselves, so callers release it
 * first.
 */
#include "request_queue.h"

#include "log.h"
#include "request_thread.h"
#include "threads.h"

// Never destroyed, so threads still running at process exit can go on using it.
Turns &turns() {
    static Turns &the_turns = *new Turns;
    return the_turns;
}

// Closes and deletes `link`, which callers must not touch afterwards. Only a link that was being
// served gives back a turn.
void finish(Link *link, bool was_serving) {
    std::vector<Link *> next;
    {
        std::lock_guard lock(turns().mutex);
        if (was_serving) {
            turns().end_serving(*link);
            next = turns().take_turns();
        }
    }
    link->close();
    delete link;
    start_serving(next);
}

void give_up_held(Link *link) {
    {
        std::lock_guard lock(turns().mutex);
        turns().unhold(link->address);
    }
    finish(link, false);
}

void start_serving(const std::vector<Link *> &links) {
    size_t handed;
    {
        std::lock_guard lock(turns().mutex);
        handed = turns().hand_to_idle(links);
    }
    // Idle threads took the first `handed` links. If a thread can't be created, finish() frees
    // that link's turn for others.
    for (size_t i = handed; i < links.size(); ++i) {
        thread_handle handle;
        if (thread_create(request_thread, links[i], &handle) == 0) continue;
        log_line("Failed to create request thread");
        finish(links[i], true);
    }
}

Link *next_handed_turn() {
    std::unique_lock lock(turns().mutex);
    turns().turn_handed.wait_for(lock, turns().limits.thread_idle, [] { return !turns().handed.empty(); });
    // Checked and counted down under one lock, so no turn can be handed over in between to a
    // thread that is leaving.
    if (turns().handed.empty()) {
        --turns().idle_threads;
        return nullptr;
    }
    Link *link = turns().handed.front();
    turns().handed.pop_front();
    return link;
}

void serve_in_turn(Link *link) {
    std::vector<Link *> next;
    {
        std::lock_guard lock(turns().mutex);
        turns().queue_whole(link);
        next = turns().take_turns();
    }
    start_serving(next);
}

void set_listener_limits(const ListenerLimits &limits) {
    std::lock_guard lock(turns().mutex);
    turns().limits = limits;
}

ListenerLimits listener_limits() {
    std::lock_guard lock(turns().mutex);
    return turns().limits;
}

int live_request_threads() {
    std::lock_guard lock(turns().mutex);
    return turns().requests.serving();
}

int long_request_threads() {
    std::lock_guard lock(turns().mutex);
    return turns().requests.long_serving();
}

int waiting_connections() {
    std::lock_guard lock(turns().mutex);
    return turns().held;
}
