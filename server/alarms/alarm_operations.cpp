// Service functions of the alarm operations: the four registrations and the
// test, cancel and listing of alarms.
#include <algorithm>
#include <cstring>
#include <new>
#include <strings.h>

#include "access.h"
#include "alarm_rules.h"
#include "alarm_table.h"
#include "alarm_text.h"
#include "alarm_watchers.h"
#include "boards.h"
#include "client_address.h"
#include "log.h"
#include "operation_faults.h"
#include "soapH.h"
#include "threads.h"

namespace {

constexpr const char *NO_SUCH_ALARM = "Invalid parameter: ALARMID does not match a valid active alarm";
constexpr const char *NO_ALARM_OBJECT = "Server error: Unable to create alarm object";
// The table's own fault, with the reason why there is no slot for this client.
constexpr const char *ANONYMOUS_SHARE_FULL =
    "Server error: Unable to create alarm object: the 128 alarms allowed without login are registered";
constexpr const char *ADDRESS_SHARE_FULL =
    "Server error: Unable to create alarm object: the 32 alarms allowed without login from one client address "
    "are registered";
static_assert(MAX_ANONYMOUS_ALARMS == 128 && MAX_ANONYMOUS_ALARMS_PER_ADDRESS == 32, "the faults name the shares");

enum class Watched { AD, CHANGE, BIT };

struct Registration {
    const char *channel_type;
    const char *target_fault;
    Watched watched;
    watcher_routine watcher;
};

constexpr const char *NO_URL = "Invalid parameter: ALARM.NOTIFYURL out of range";
const Registration AD_ALARM{"AD", "Invalid parameter: ALARM.ACTIONTARGET out of range", Watched::AD,
                            ad_out_of_range_thread};
const Registration DA_ALARM{"DA", NO_URL, Watched::CHANGE, da_on_change_thread};
const Registration DIO_IN_ALARM{"DIOIN", NO_URL, Watched::BIT, dio_in_on_change_thread};
const Registration DIO_OUT_ALARM{"DIOOUT", NO_URL, Watched::BIT, dio_out_on_change_thread};

// The driver can be given these, so a watcher never samples with settings it
// refuses on every reading.
bool usable(const ns1__ADSettings *settings) {
    return settings && valid_ad_range(settings->range) && valid_ad_gain(settings->gain);
}

bool is(const char *text, const char *word) { return text && strcasecmp(text, word) == 0; }

// The actions a watcher can carry out: any other type would be registered
// only to end at its first firing.
bool known_action(const char *type) { return is(type, "EMAIL") || is(type, "SOAP") || is(type, "LOG"); }

// Longer texts would be cut in their fields, and a cut address or URL reaches
// somebody else.
bool fits_field(const char *text) { return !text || strlen(text) < ALARM_TEXT_SIZE; }

constexpr const char *ACTION_TYPES = "alarm.actiontype refused; valid: EMAIL, SOAP or LOG";
static_assert(ALARM_TEXT_SIZE == 256, "the details name the limit");

// Why a registration is refused: the fault, and a detail that names the
// refused member and what it may be.
struct Refusal {
    const char *fault = nullptr;
    const char *detail = nullptr;
};

// A mail needs an address; a call-back a web service, never whatever other
// scheme the runtime would also open.
Refusal target_problem(const Registration &r, const ns1__AlarmSettings &alarm) {
    const char *target = alarm.actiontarget;
    if (is(alarm.actiontype, "EMAIL") && !target)
        return {r.target_fault, "alarm.actiontarget refused; valid: a mail address for an EMAIL alarm"};
    if (is(alarm.actiontype, "SOAP") && !(target && valid_callback_target(target)))
        return {r.target_fault, "alarm.actiontarget refused; valid: an http or https URL for a SOAP alarm"};
    if (!fits_field(target)) return {r.target_fault, "alarm.actiontarget refused; valid: at most 255 bytes"};
    return {};
}

// The first failing check of the request's own values, in the order clients
// know; no fault when there is none.
Refusal registration_problem(const Registration &r, BoardRecord *board, int channel, int bit,
                             const ns1__ADSettings *settings, const ns1__AlarmSettings *alarm) {
    if (!board) return {FAULT_UNKNOWN_BOARD};
    if (r.watched == Watched::AD && !usable(settings)) return {FAULT_SETTINGS};
    if (!alarm) return {"Invalid parameter: ALARM out of range"};
    if (!alarm->actiontype) return {r.target_fault, ACTION_TYPES};
    if (!known_action(alarm->actiontype)) return {"Invalid parameter: ALARM.ACTIONTYPE out of range", ACTION_TYPES};
    if (const Refusal target = target_problem(r, *alarm); target.fault) return target;
    if (!fits_field(alarm->message))
        return {"Invalid parameter: ALARM.MESSAGE out of range", "alarm.message refused; valid: at most 255 bytes"};
    if (!valid_channel(channel)) return {FAULT_CHANNEL, "channel refused; valid: 0 to 31"};
    if (r.watched == Watched::BIT && !valid_bit(bit)) return {FAULT_BIT, "bit refused; valid: 0 to 7"};
    if (!valid_seconds(alarm->period))
        return {"Invalid parameter: PERIOD out of range", "alarm.period refused; valid: 1 to 86400 seconds"};
    if (!valid_seconds(alarm->duration))
        return {"Invalid parameter: DURATION out of range", "alarm.duration refused; valid: 1 to 86400 seconds"};
    if (!valid_seconds(alarm->postalarmpause))
        return {"Invalid parameter: POSTALARMPAUSE out of range",
                "alarm.postalarmpause refused; valid: 1 to 86400 seconds"};
    if (is(alarm->actiontype, "EMAIL") && alarm->postalarmpause < MIN_EMAIL_PAUSE)
        return {"Invalid parameter: POSTALARMPAUSE out of range for email alarm",
                "alarm.postalarmpause refused; valid: 60 to 86400 seconds for an EMAIL alarm"};
    return {};
}

bool logged_in(struct soap *soap) { return login_lookup(request_credentials(soap)) == 0; }

// A mail or a call-back goes to an address the client names, under the
// site's name: only users of the password file may send the server there.
bool reaches_beyond_server(const ns1__AlarmSettings &alarm) {
    return is(alarm.actiontype, "EMAIL") || is(alarm.actiontype, "SOAP");
}

void fill(AlarmRecord *a, struct soap *soap, const Registration &r, BoardRecord *board, int channel, int bit,
          int low, int high, const ns1__ADSettings *settings, const ns1__AlarmSettings &alarm) {
    a->origin = soap->ip;
    a->channel = channel;
    a->bit = r.watched == Watched::BIT ? bit : -1;
    a->board = board;
    if (settings) {
        a->low_value = low;
        a->high_value = high;
        a->range = settings->range;
        a->gain = settings->gain;
        a->polarity =
            settings->polarity && strncasecmp(settings->polarity, "BIPOLAR", 7) == 0 ? "BIPOLAR" : "UNIPOLAR";
    }
    a->period = alarm.period;
    a->duration = alarm.duration;
    a->post_alarm_pause = alarm.postalarmpause;
    copy_field(a->action_type, sizeof a->action_type, alarm.actiontype);
    copy_field(a->action_target, sizeof a->action_target, alarm.actiontarget);
    copy_field(a->message, sizeof a->message, alarm.message);
    a->channel_type = r.channel_type;
    a->alarm_type = r.watched == Watched::AD ? "OUTOFRANGE" : "ONCHANGE";
}

int register_alarm(struct soap *soap, const Registration &r, int channel, int bit, int low, int high,
                   ns1__ADSettings *settings, ns1__AlarmSettings *alarm, char **alarmid) {
    BoardRecord *board = board_from_request(soap);
    const Refusal refused = registration_problem(r, board, channel, bit, settings, alarm);
    if (refused.fault) return client_fault(soap, refused.fault, refused.detail);
    if (check_channel_access(soap, board, r.channel_type, channel, channel) != 0) return client_fault(soap, FAULT_DENIED);
    const bool with_login = logged_in(soap);
    if (!with_login && reaches_beyond_server(*alarm)) return client_fault(soap, FAULT_DENIED);
    AlarmRecord *record;
    if (with_login) {
        if (alarm_reserve(&record) != 0) return server_fault(soap, NO_ALARM_OBJECT);
    } else {
        switch (alarm_reserve_anonymous(&record, client_address(&soap->peer.addr))) {
        case AnonymousReserve::done: break;
        case AnonymousReserve::table_full: return server_fault(soap, NO_ALARM_OBJECT);
        case AnonymousReserve::share_full: return server_fault(soap, ANONYMOUS_SHARE_FULL);
        case AnonymousReserve::address_share_full: return server_fault(soap, ADDRESS_SHARE_FULL);
        }
    }
    fill(record, soap, r, board, channel, bit, low, high, settings, *alarm);
    // The answer is taken before the watcher runs: it may end and free the
    // record at once (an action that fails at its first firing).
    *alarmid = soap_strdup(soap, record->id);
    alarm_publish(record);
    thread_handle watcher;
    if (thread_create(r.watcher, record, &watcher) != 0) {
        alarm_release(record);
        return server_fault(soap, "Server error: Unable to create thread");
    }
    if (r.watcher == da_on_change_thread) log_printf(3, "AlarmDAOnChange: success\n");
    return SOAP_OK;
}

enum class Reach { found, absent, denied };

// The alarm with this identifier, if the caller may use its channel: the
// identifier alone is no right to an alarm on a guarded channel. Ending the
// operator's alarms (registered with a login, or read from a file) takes a
// login as well.
Reach reachable_alarm(struct soap *soap, const char *id, bool to_cancel) {
    AlarmSnapshot alarm;
    if (!alarm_find(id, &alarm)) return Reach::absent;
    if (check_channel_access(soap, alarm.board, alarm.channel_type.c_str(), alarm.channel, alarm.channel) != 0)
        return Reach::denied;
    if (to_cancel && alarm.owned && !logged_in(soap)) return Reach::denied;
    return Reach::found;
}

}  // namespace

int ns1__AlarmADOutOfRange(struct soap *soap, int channel, int low_value, int high_value, ns1__ADSettings *settings,
                           ns1__AlarmSettings *alarm, char **alarmid) {
    return register_alarm(soap, AD_ALARM, channel, -1, low_value, high_value, settings, alarm, alarmid);
}

int ns1__AlarmDAOnChange(struct soap *soap, int channel, ns1__AlarmSettings *alarm, char **alarmid) {
    return register_alarm(soap, DA_ALARM, channel, -1, 0, 0, nullptr, alarm, alarmid);
}

int ns1__AlarmDIOInOnChange(struct soap *soap, int channel, int bit, ns1__AlarmSettings *alarm, char **alarmid) {
    return register_alarm(soap, DIO_IN_ALARM, channel, bit, 0, 0, nullptr, alarm, alarmid);
}

int ns1__AlarmDIOOutOnChange(struct soap *soap, int channel, int bit, ns1__AlarmSettings *alarm, char **alarmid) {
    return register_alarm(soap, DIO_OUT_ALARM, channel, bit, 0, 0, nullptr, alarm, alarmid);
}

int ns1__AlarmIsAlive(struct soap *soap, char *alarmid, int *status) {
    switch (reachable_alarm(soap, alarmid, false)) {
    case Reach::found: *status = 0; return SOAP_OK;
    case Reach::denied: return client_fault(soap, FAULT_DENIED);
    case Reach::absent: break;
    }
    log_printf(3, "AlarmIsAlive: failed\n");
    return client_fault(soap, NO_SUCH_ALARM);
}

int ns1__UnregisterAlarm(struct soap *soap, char *alarmid, int *status) {
    log_printf(3, "UnregisterAlarm: (%s)\n", escape_controls(alarmid ? alarmid : "").c_str());
    const Reach reach = reachable_alarm(soap, alarmid, true);
    if (reach == Reach::denied) return client_fault(soap, FAULT_DENIED);
    // An identifier that matched nothing is logged as cancelled all the same,
    // but never cancels an alarm published since, whose channel went unchecked.
    if (reach == Reach::absent) alarm_log_cancel(alarmid);
    if (reach == Reach::absent || alarm_cancel(alarmid) != 0) {
        log_printf(3, "UnregisterAlarm: failed\n");
        return client_fault(soap, NO_SUCH_ALARM);
    }
    log_printf(3, "UnregisterAlarm: success\n");
    *status = 0;
    return SOAP_OK;
}

int ns1__GetAlarmInfo(struct soap *soap, ArrayOfAlarm *channels) {
    channels->__ptr = nullptr;
    channels->__size = 0;
    try {
        std::vector<AlarmSnapshot> listed = alarm_list();
        std::erase_if(listed, [soap](const AlarmSnapshot &a) {
            return check_channel_access(soap, a.board, a.channel_type.c_str(), a.channel, a.channel) != 0;
        });
        if (listed.empty()) return SOAP_OK;
        // Where the operator's mails and call-backs go is for users to see.
        const bool hide_targets =
            std::any_of(listed.begin(), listed.end(), [](const AlarmSnapshot &a) { return a.owned; }) &&
            !logged_in(soap);
        auto *items = static_cast<ns1__Alarm *>(soap_malloc(soap, listed.size() * sizeof(ns1__Alarm)));
        if (!items) throw std::bad_alloc();
        for (size_t i = 0; i < listed.size(); ++i) {
            const AlarmSnapshot &a = listed[i];
            ns1__Alarm &item = items[i];
            new (&item) ns1__Alarm();
            item.id = soap_strdup(soap, a.id.c_str());
            item.board = soap_strdup(soap, a.board->name);
            item.actiontype = soap_strdup(soap, a.action_type.c_str());
            if (!(hide_targets && a.owned)) item.actiontarget = soap_strdup(soap, a.action_target.c_str());
            item.message = soap_strdup(soap, a.message.c_str());
            item.period = a.period;
            item.duration = a.duration;
            item.expires = a.expires;
            item.postalarmpause = a.post_alarm_pause;
            item.channel = a.channel;
            item.bit = a.bit;
            item.channeltype = soap_strdup(soap, a.channel_type.c_str());
            item.alarmtype = soap_strdup(soap, a.alarm_type.c_str());
            item.lowvalue = a.low_value;
            item.highvalue = a.high_value;
        }
        channels->__ptr = items;
        channels->__size = static_cast<int>(listed.size());
        return SOAP_OK;
    } catch (const std::bad_alloc &) {
        return memory_fault(soap);
    }
}
