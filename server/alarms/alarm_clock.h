#pragma once

#include <cstddef>
#include <ctime>

struct AlarmRecord;

// The watchers' time. Normally the calendar clock; a test can take it over and
// move it by hand, so that periods, pauses, expiry and back-off of whole
// seconds cost no wall time.

std::time_t alarm_now();
// Sleeps `seconds` of watcher time, or less when the alarm is cancelled or
// the watcher time `until` comes first (0: no such bound).
void alarm_sleep(const AlarmRecord *alarm, int seconds, std::time_t until = 0);
// The first second of watcher time in which the alarm has expired, as a bound
// for alarm_sleep, so that an alarm ends at its duration and not up to a
// period, a pause or a back-off later; 0 for an alarm without expiry.
std::time_t alarm_end(const AlarmRecord *alarm);
// Wakes every sleeping watcher so that it looks at its cancel flag again.
void alarm_wake_all();

// Test control: from now on the watchers' time stands at `start` and moves only
// by alarm_clock_advance.
void alarm_clock_drive(std::time_t start);
void alarm_clock_advance(int seconds);
// Waits up to `bound_ms` of wall time until exactly `count` watchers sleep on
// the driven clock and none of them is due to wake; false when that did not
// happen in time.
bool alarm_clock_settle(size_t count, int bound_ms);
// Back to the calendar clock.
void alarm_clock_release();
