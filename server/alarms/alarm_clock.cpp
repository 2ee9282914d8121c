#include "alarm_clock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "alarm_table.h"

namespace {

// Never destroyed: the program ends with its watchers asleep on them, and
// destroying a condition variable that threads wait on blocks the exit for ever.
std::mutex &clock_mutex = *new std::mutex;
std::condition_variable &clock_changed = *new std::condition_variable;
bool driven;
std::time_t driven_now;
// Wake times of the watchers sleeping on the driven clock.
std::multiset<std::time_t> &sleepers = *new std::multiset<std::time_t>;

std::time_t now_locked() { return driven ? driven_now : std::time(nullptr); }

}  // namespace

std::time_t alarm_now() {
    std::lock_guard lock(clock_mutex);
    return now_locked();
}

void alarm_sleep(const AlarmRecord *alarm, int seconds, std::time_t until) {
    std::unique_lock lock(clock_mutex);
    auto cancelled = [alarm] { return alarm->cancel.load(); };
    if (!driven) {
        std::chrono::system_clock::duration span = std::chrono::seconds(seconds);
        if (until != 0)
            span = std::min(span, std::chrono::system_clock::from_time_t(until) - std::chrono::system_clock::now());
        clock_changed.wait_for(lock, span, cancelled);
        return;
    }
    std::time_t wake = driven_now + seconds;
    if (until != 0) wake = std::min(wake, until);
    if (wake <= driven_now) return;
    auto entry = sleepers.insert(wake);
    clock_changed.notify_all();
    clock_changed.wait(lock, [&] { return cancelled() || !driven || driven_now >= wake; });
    sleepers.erase(entry);
    clock_changed.notify_all();
}

std::time_t alarm_end(const AlarmRecord *alarm) { return alarm->expiry == 0 ? 0 : alarm->expiry + 1; }

void alarm_wake_all() {
    // Taking the mutex orders the caller's flag write before any sleeper's
    // next look at it, so no wake-up falls between a look and a wait.
    { std::lock_guard lock(clock_mutex); }
    clock_changed.notify_all();
}

void alarm_clock_drive(std::time_t start) {
    std::lock_guard lock(clock_mutex);
    driven = true;
    driven_now = start;
}

void alarm_clock_advance(int seconds) {
    {
        std::lock_guard lock(clock_mutex);
        driven_now += seconds;
    }
    clock_changed.notify_all();
}

bool alarm_clock_settle(size_t count, int bound_ms) {
    std::unique_lock lock(clock_mutex);
    return clock_changed.wait_for(lock, std::chrono::milliseconds(bound_ms), [count] {
        return sleepers.size() == count && (sleepers.empty() || *sleepers.begin() > driven_now);
    });
}

void alarm_clock_release() {
    {
        std::lock_guard lock(clock_mutex);
        driven = false;
    }
    clock_changed.notify_all();
}
