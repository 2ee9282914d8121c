#pragma once

struct AlarmRecord;

// Watcher threads, one per active alarm, each started with its record. Each
// frees its alarm's slot when it ends.
int ad_out_of_range_thread(void *alarm);
int da_on_change_thread(void *alarm);
int dio_in_on_change_thread(void *alarm);
int dio_out_on_change_thread(void *alarm);

// The watcher of a channel type ("AD", "DA", "DIOIN", "DIOOUT").
using watcher_routine = int (*)(void *alarm);
watcher_routine watcher_of(const char *channel_type);
