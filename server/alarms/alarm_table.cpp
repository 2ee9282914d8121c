#include "alarm_table.h"

#include <cstdio>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <sys/random.h>

#include "alarm_clock.h"
#include "alarm_text.h"
#include "log.h"
#include "settings.h"

namespace {

struct Slot {
    AlarmRecord *record;
    bool published;
    bool anonymous;       // registered without a login
    std::string address;  // of an anonymous one's client
};

Slot alarm_table[MAX_ALARMS];
// A mutex of static life: the alarm operations can be served before the server
// has started (and cleared the table), and must find it usable then too.
std::mutex alarm_table_mutex;
std::condition_variable slot_released;

// The random part comes from the system's source, not from a generator seeded
// with the start time, so that nobody can foresee another client's identifier.
int random_part() {
    unsigned int bits = 0;
    while (getrandom(&bits, sizeof bits, 0) != sizeof bits) {
    }
    return static_cast<int>(bits & 0x7fffffff);
}

bool id_taken(const char *id) {
    for (const Slot &slot : alarm_table)
        if (slot.record && strcmp(slot.record->id, id) == 0) return true;
    return false;
}

// Under the table mutex: two alarms made in one second may draw the same
// number, and the table must never hold one identifier twice.
void give_unique_id(AlarmRecord *record) {
    do {
        std::string id = std::to_string(random_part()) + "." + std::to_string(time(nullptr)) + "@" + cfg_hostname;
        copy_field(record->id, sizeof record->id, id.c_str());
    } while (id_taken(record->id));
}

Slot *find_published(const char *id) {
    if (!id) return nullptr;
    for (Slot &slot : alarm_table)
        if (slot.published && strcmp(slot.record->id, id) == 0) return &slot;
    return nullptr;
}

// Copies are taken under std::lock_guard, so that a failed allocation never
// leaves the table locked.
AlarmSnapshot snapshot(const Slot &slot) {
    const AlarmRecord &r = *slot.record;
    return AlarmSnapshot{r.id,      r.action_type, r.action_target,    r.message,    r.period,
                         r.duration, r.expiry.load(), r.post_alarm_pause, r.channel,    r.bit,
                         r.channel_type ? r.channel_type : "", r.alarm_type ? r.alarm_type : "",
                         r.low_value, r.high_value, r.board, !slot.anonymous};
}

int free_slot() {
    for (int i = 0; i < MAX_ALARMS; ++i)
        if (!alarm_table[i].record) return i;
    return -1;
}

// Under the table mutex.
void place(AlarmRecord *record, int slot, bool anonymous, const std::string &address) {
    record->slot = slot;
    give_unique_id(record);
    alarm_table[slot] = Slot{record, false, anonymous, address};
}

// Under the table mutex.
AlarmRecord *reserve_slot(bool anonymous, const std::string &address) {
    const int slot = free_slot();
    if (slot < 0) return nullptr;
    AlarmRecord *fresh = new (std::nothrow) AlarmRecord{};
    if (fresh) place(fresh, slot, anonymous, address);
    return fresh;
}

}  // namespace

void alarm_table_init() {
    std::lock_guard lock(alarm_table_mutex);
    for (Slot &slot : alarm_table) slot = Slot{};
}

int alarm_reserve(AlarmRecord **record) {
    std::lock_guard lock(alarm_table_mutex);
    *record = reserve_slot(false, {});
    return *record ? 0 : 1;
}

int alarm_insert(AlarmRecord *record) {
    std::lock_guard lock(alarm_table_mutex);
    const int slot = free_slot();
    if (slot < 0) return 1;
    place(record, slot, false, {});
    return 0;
}

AnonymousReserve alarm_reserve_anonymous(AlarmRecord **record, const std::string &address) {
    *record = nullptr;
    std::lock_guard lock(alarm_table_mutex);
    int anonymous = 0, from_address = 0;
    for (const Slot &slot : alarm_table) {
        if (!slot.record || !slot.anonymous) continue;
        ++anonymous;
        if (slot.address == address) ++from_address;
    }
    if (from_address >= MAX_ANONYMOUS_ALARMS_PER_ADDRESS) return AnonymousReserve::address_share_full;
    if (anonymous >= MAX_ANONYMOUS_ALARMS) return AnonymousReserve::share_full;
    *record = reserve_slot(true, address);
    return *record ? AnonymousReserve::done : AnonymousReserve::table_full;
}

void alarm_publish(AlarmRecord *record) {
    std::lock_guard lock(alarm_table_mutex);
    alarm_table[record->slot].published = true;
}

void alarm_release(AlarmRecord *record) {
    {
        std::lock_guard lock(alarm_table_mutex);
        // A restarted server clears the table under running watchers; the
        // slot may since hold another alarm, which must stay.
        if (alarm_table[record->slot].record == record) alarm_table[record->slot] = Slot{};
        // Under the mutex: whoever waits for an empty table may end the
        // program as soon as it sees one.
        slot_released.notify_all();
    }
    delete record;
}

void alarm_log_cancel(const char *id) {
    log_printf(3, "Zelm Alarm: Canceling alarm (%s)\n", escape_controls(id ? id : "").c_str());
}

int alarm_cancel(const char *id) {
    alarm_log_cancel(id);
    {
        std::lock_guard lock(alarm_table_mutex);
        Slot *slot = find_published(id);
        if (!slot) return 1;
        slot->record->cancel = true;
    }
    alarm_wake_all();
    return 0;
}

bool alarm_find(const char *id, AlarmSnapshot *found) {
    std::lock_guard lock(alarm_table_mutex);
    const Slot *slot = find_published(id);
    if (slot) *found = snapshot(*slot);
    return slot != nullptr;
}

std::vector<AlarmSnapshot> alarm_list() {
    std::vector<AlarmSnapshot> listed;
    std::lock_guard lock(alarm_table_mutex);
    for (const Slot &slot : alarm_table)
        if (slot.published) listed.push_back(snapshot(slot));
    return listed;
}

bool alarm_table_wait_empty(int bound_ms) {
    std::unique_lock lock(alarm_table_mutex);
    return slot_released.wait_for(lock, std::chrono::milliseconds(bound_ms), [] {
        for (const Slot &slot : alarm_table)
            if (slot.record) return false;
        return true;
    });
}
