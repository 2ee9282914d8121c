/*
 * Turns std::thread and std::mutex failures into plain result codes, so that callers handle no
 * std::system_error from them.
 */
#include "threads.h"

#include <new>
#include <system_error>
#include <thread>

namespace {
// Null until gmtime_lock_init has succeeded, which must therefore come before the first
// gmtime_locked.
mutex_handle gmtime_mutex;
}

int thread_create(thread_routine routine, void *arg, thread_handle *handle) {
    *handle = 0;
    try {
        std::thread thread(routine, arg);
        *handle = thread.native_handle();
        // The destructor of a std::thread that is still joinable ends the process.
        thread.detach();
        return 0;
    } catch (const std::system_error &) {
        return 1;
    }
}

int mutex_create(mutex_handle *mutex) {
    *mutex = new (std::nothrow) std::mutex;
    return *mutex ? 0 : 1;
}

void mutex_lock(mutex_handle mutex) { mutex->lock(); }

void mutex_unlock(mutex_handle mutex) { mutex->unlock(); }

int gmtime_lock_init() { return mutex_create(&gmtime_mutex); }

void gmtime_locked(struct tm *out) {
    mutex_lock(gmtime_mutex);
    time_t now = time(nullptr);
    *out = *gmtime(&now);
    mutex_unlock(gmtime_mutex);
}
