/*
 * Runs the helpers with real threads and the real clock. Threads cannot be joined, so the first
 * test learns of their end from an atomic countdown and a promise.
 */
#include "threads.h"

#include <atomic>
#include <cstdlib>
#include <future>

#include <gtest/gtest.h>

namespace {

TEST(Threads, ThreadsShareACounterUnderAMutex) {
    struct Shared {
        mutex_handle mutex;
        long counter = 0;
        std::atomic<int> running{0};
        std::promise<void> done;
    } shared;
    ASSERT_EQ(mutex_create(&shared.mutex), 0);

    constexpr int threads = 8, rounds = 10000;
    // Set to the full count before the first start, so that an early finisher cannot reach 0.
    shared.running = threads;
    for (int i = 0; i < threads; ++i) {
        thread_handle handle;
        ASSERT_EQ(thread_create(
                      [](void *arg) {
                          auto *s = static_cast<Shared *>(arg);
                          for (int r = 0; r < rounds; ++r) {
                              mutex_lock(s->mutex);
                              ++s->counter;
                              mutex_unlock(s->mutex);
                          }
                          if (--s->running == 0) s->done.set_value();
                          return 0;
                      },
                      &shared, &handle),
                  0);
        EXPECT_NE(handle, thread_handle{});
    }
    ASSERT_EQ(shared.done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    mutex_lock(shared.mutex);
    EXPECT_EQ(shared.counter, long{threads} * rounds);
    mutex_unlock(shared.mutex);
    // A thread's last unlock comes before its decrement, so none still needs the mutex.
    delete shared.mutex;
}

TEST(Threads, GmtimeLockedGivesUtcNotLocalTime) {
    setenv("TZ", "ZLT-5", 1);  // five hours east of UTC
    tzset();
    ASSERT_EQ(gmtime_lock_init(), 0);
    time_t before = time(nullptr);
    struct tm utc;
    gmtime_locked(&utc);
    time_t after = time(nullptr);
    // timegm takes the fields as UTC: local time would come back 18000 seconds late, past `after`.
    time_t back = timegm(&utc);
    EXPECT_GE(back, before);
    EXPECT_LE(back, after);
}

}  // namespace
