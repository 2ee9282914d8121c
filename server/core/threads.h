#pragma once

#include <ctime>
#include <mutex>
#include <pthread.h>

// Thread, lock and time helpers of the core. Threads are detached: the core
// never waits for one, and a handle only names the thread.

using thread_routine = int (*)(void *arg);
using thread_handle = pthread_t;
using mutex_handle = std::mutex *;

// 0 and the new thread's handle in *handle, or 1 and 0 when it did not start.
int thread_create(thread_routine routine, void *arg, thread_handle *handle);

// 0 and a new unowned mutex in *mutex, or 1 when none could be made.
int mutex_create(mutex_handle *mutex);
void mutex_lock(mutex_handle mutex);
void mutex_unlock(mutex_handle mutex);

// Creates the mutex behind gmtime_locked; the console calls it once at start.
int gmtime_lock_init();
// The current time in UTC, broken down; the C library's conversion hands out
// one shared record, so every caller copies it under one mutex.
void gmtime_locked(struct tm *out);
