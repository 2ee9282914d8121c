#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct BoardRecord;

constexpr int MAX_ALARMS = 256;
// Alarms registered without a login hold at most half of the table together,
// and those of one client address at most this many: strangers never take the
// slots of the password file's users, nor one stranger those of the others.
constexpr int MAX_ANONYMOUS_ALARMS = MAX_ALARMS / 2;
constexpr int MAX_ANONYMOUS_ALARMS_PER_ADDRESS = 32;
// Fixed text fields hold at most ALARM_TEXT_SIZE - 1 characters and a zero.
constexpr int ALARM_TEXT_SIZE = 256;

// One active alarm. The registering thread fills it before it is published and
// its watcher starts; afterwards only the watcher writes it (expiry) and only
// alarm_cancel touches it from outside (cancel).
struct AlarmRecord {
    char id[ALARM_TEXT_SIZE];
    uint32_t origin;  // IPv4 address, first octet most significant; 0 for file alarms
    std::atomic<long> expiry;  // listed by GetAlarmInfo while the watcher moves it
    int channel;
    int bit;
    int low_value;
    int high_value;
    BoardRecord *board;
    int range;
    int gain;
    const char *polarity;
    int period;
    int duration;
    int post_alarm_pause;
    char action_type[ALARM_TEXT_SIZE];
    char action_target[ALARM_TEXT_SIZE];
    char message[ALARM_TEXT_SIZE];
    const char *channel_type;
    const char *alarm_type;
    std::atomic<bool> cancel;
    // Where the record lives, so that it is released by its own slot and never
    // by an identifier that another alarm might share.
    int slot;
};

// What an alarm looked like when it was listed; the copy outlives the record.
struct AlarmSnapshot {
    std::string id, action_type, action_target, message;
    int period, duration;
    long expires;
    int post_alarm_pause, channel, bit;
    std::string channel_type, alarm_type;
    int low_value, high_value;
    BoardRecord *board;  // boards live as long as the program
    // Registered with a login or read from an alarm file: the operator's, not
    // a stranger's.
    bool owned;
};

// Empties all slots; records still in them stay with their watchers, which
// free them when they end.
void alarm_table_init();
// Takes the first empty slot for a new zero-filled record that already carries
// an identifier unique in the table. Lookups and listings pass over it until
// alarm_publish. 0, or 1 when the table is full or memory is short.
int alarm_reserve(AlarmRecord **record);
// Places a record built outside the table (zero-filled when allocated) in the
// first empty slot, as alarm_reserve does a new one; 0, or 1 when the table is
// full, and the record is then still the caller's.
int alarm_insert(AlarmRecord *record);
enum class AnonymousReserve { done, table_full, share_full, address_share_full };
// alarm_reserve for an alarm registered without a login from `address` (see
// client_address), within the shares of such alarms.
AnonymousReserve alarm_reserve_anonymous(AlarmRecord **record, const std::string &address);
// Makes a filled record visible to lookups, cancels and listings.
void alarm_publish(AlarmRecord *record);
// Frees the record and empties its slot.
void alarm_release(AlarmRecord *record);
// Logs the cancel of this identifier, then sets the cancel flag of the
// published alarm with it and wakes its watcher; 0 when found, 1 when not.
int alarm_cancel(const char *id);
// The line with which alarm_cancel starts, for a cancel that is known to find
// nothing.
void alarm_log_cancel(const char *id);
// Copies the published alarm with this identifier; false when there is none.
bool alarm_find(const char *id, AlarmSnapshot *found);
// Copies every published alarm in slot order.
std::vector<AlarmSnapshot> alarm_list();

// For tests: waits up to bound_ms until every slot is empty again.
bool alarm_table_wait_empty(int bound_ms);
