/*
 * Runs one polling loop, watch, for four kinds of alarm; a WatcherKind table supplies the reading
 * function, the firing rule and the log lines. The thread entry points only pair a record with its
 * table, and watcher_of picks the entry point for a channel type. Each round looks at
 * cancellation, then expiry, then takes a reading, and calls alarm_action when there is something
 * to report. The loop ends by releasing the record, so nothing in the thread may touch it after
 * that.
 */
#include "alarm_watchers.h"

#include <cstring>
#include <strings.h>

#include "alarm_actions.h"
#include "alarm_clock.h"
#include "alarm_table.h"
#include "alarm_text.h"
#include "boards.h"
#include "driver_glue.h"
#include "log.h"

namespace {

struct Reading {
    int status;  // 0 or the driver's error code
    int value;
};

// What a line's format takes besides nothing at all.
enum class Args { ID, NUMBER_ID };

struct LogText {
    int level;
    const char *format;  // nullptr: this watcher writes no such line
    Args args = Args::ID;
};

// A watcher's lines; a format without conversions ignores its arguments.
struct WatcherKind {
    Reading (*read)(const AlarmRecord &alarm);
    // Also picks the firing rule in watch: true fires on a change of value, false on a value at or
    // beyond low_value or high_value.
    bool primes;  // first reading only sets the last value
    LogText starting, canceled, about_to_expire, not_renewed, read_failed, fired, fatal, exiting;
    LogText checking, value, quiet, sleeping_after_fire;
};

// The settings go along with each sample, because board_ad_sample applies them under the board's
// locks just before it converts. On failure sample stays 0, and watch uses the value only when
// status is 0.
Reading read_ad(const AlarmRecord &a) {
    AdSettings settings{a.range, a.gain, a.polarity};
    int16_t sample = 0;
    int status = board_ad_sample(a.board, a.channel, &settings, &sample);
    return {status, sample};
}

// Takes the value from the readback table in memory, so it needs no lock and its status is always
// 0.
Reading read_da(const AlarmRecord &a) { return {0, a.board->da_readback[a.channel]}; }

Reading read_dio_in(const AlarmRecord &a) {
    uint8_t bit = 0;
    int status = board_dio_input_bit(a.board, a.channel, a.bit, &bit);
    return {status, bit};
}

// Picks one bit out of the port's stored output byte: with 0x05 stored and bit 2, the shift gives
// 1 and the result is 1.
Reading read_dio_out(const AlarmRecord &a) { return {0, (a.board->dio_out_readback[a.channel] >> a.bit) & 1}; }

// The null format makes say return at once, so a table can leave a line out without a test in
// watch.
constexpr LogText NONE{0, nullptr};

// Does not prime, so a value that is already out of range at the start fires in the first round.
const WatcherKind AD_WATCHER{read_ad,
                             false,
                             {3, "AdOutOfRange thread: starting\n"},
                             {3, "AdOutOfRange thread: alarm has been canceled\n"},
                             {3, "AdOutOfRange thread: alarm about to expire\n"},
                             {3, "AdOutOfRange thread: Alarm expired and was not renewed\n"},
                             {3, "AdOutOfRange thread: AD operation failed, notifying\n"},
                             {3, "AdOutOfRange thread: AD value out of range, notifying\n"},
                             {3, "AdOutOfRange thread: alarm action fatal error\n"},
                             {3, "AdOutOfRange thread: exiting\n"},
                             NONE,
                             NONE,
                             NONE,
                             NONE};

// There is no line for a failed reading, since read_da cannot report one.
const WatcherKind DA_WATCHER{read_da,
                             true,
                             {3, "DAOnChange thread: starting (%s)\n"},
                             {3, "DAOnChange thread: Alarm canceled (%d) (%s)\n", Args::NUMBER_ID},
                             {3, "DAOnChange thread: alarm about to expire\n"},
                             {3, "DAOnChange thread: Alarm expired and was not renewed\n"},
                             NONE,
                             {3, "DAOnChange thread: DA changed, notifying\n"},
                             {3, "DAOnChange thread: Fatal error during notify\n"},
                             {3, "DAOnChange thread: exiting (%s)\n"},
                             {4, "DAOnChange thread: checking (%s)\n"},
                             NONE,
                             {4, "DAOnChange thread: sleeping (%s)\n"},
                             NONE};

// A failed reading still reaches alarm_action with the driver's code; only its log line is left
// out.
const WatcherKind DIO_IN_WATCHER{read_dio_in,
                                 true,
                                 {3, "DIOInOnChange thread: starting (%s)\n"},
                                 NONE,
                                 NONE,
                                 NONE,
                                 NONE,
                                 NONE,
                                 NONE,
                                 {3, "DIOInOnChange thread: exiting (%s)\n"},
                                 {3, "DIOInOnChange thread: checking (%s)\n"},
                                 {3, "DIOInOnChange thread: value %d (%s)\n", Args::NUMBER_ID},
                                 NONE,
                                 {3, "DIOInOnChange thread: sleeping (%s)\n"}};

// Runs the same loop and notifies like the others, but say prints nothing for it.
const WatcherKind DIO_OUT_WATCHER{read_dio_out, true, NONE, NONE, NONE, NONE, NONE, NONE,
                                  NONE,         NONE, NONE, NONE, NONE, NONE};

// Formats marked NUMBER_ID take the number before the id; the other order would hand an integer to
// %s. The id must be escaped already, as watch does once at its start.
void say(const LogText &text, const std::string &id, int number = 0) {
    if (!text.format) return;
    if (text.args == Args::NUMBER_ID)
        log_printf(text.level, text.format, number, id.c_str());
    else
        log_printf(text.level, text.format, id.c_str());
}

// A round ends in one of three ways: a quiet sleep for the period, a notification followed by the
// pause, or a break. Each break leads to the exiting line and to alarm_release, so a new way out
// must not return directly.
int watch(AlarmRecord *a, const WatcherKind &kind) {
    const std::string id = escape_controls(a->id);
    say(kind.starting, id);
    a->expiry = alarm_now() + a->duration;
    // True from the start for watchers that do not prime, so the priming step below is skipped for
    // them.
    bool primed = !kind.primes;
    int last = 0;
    for (;;) {
        if (a->cancel) {
            say(kind.canceled, id, 1);
            break;
        }
        // Reset in each round, so that a renewal granted by an earlier notification does not count
        // again.
        int renew = 0;
        // The comparison is strict: started at 1000 with a duration of 60, the alarm has expiry
        // 1060, still runs at 1060 and is expired at 1061. An expiry of 0 skips the check.
        if (a->expiry != 0 && a->expiry < alarm_now()) {
            say(kind.about_to_expire, id);
            alarm_action(a, -1, 0, &renew);
            if (!renew) {
                say(kind.not_renewed, id);
                break;
            }
            a->expiry = alarm_now() + a->duration;
        }
        say(kind.checking, id);
        Reading r = kind.read(*a);
        // A failed first reading is not taken as the starting state; it falls through to the error
        // branch.
        if (r.status == 0 && !primed) {
            // The state found at the start is no change: prime, read again.
            say(kind.value, id, r.value);
            last = r.value;
            primed = true;
            // The second reading is compared in this same round, so a change between the two
            // readings already fires.
            r = kind.read(*a);
        }
        // A failed reading is reported once and ends the watcher, whatever the action puts into
        // renew.
        if (r.status != 0) {
            say(kind.read_failed, id);
            alarm_action(a, r.status, 0, &renew);
            break;
        }
        say(kind.value, id, r.value);
        // The limits themselves count as out of range: with low 10 and high 20, a value of 20
        // fires and 19 does not.
        bool fired = kind.primes ? r.value != last : r.value <= a->low_value || r.value >= a->high_value;
        // Stored whether or not the alarm fires, so a change notifies once: after a primed 0, the
        // readings 1, 1 fire on the first 1 only. The range rule ignores last and fires again
        // after each pause while the value stays outside.
        last = r.value;
        if (!fired) {
            say(kind.quiet, id);
            alarm_sleep(a, a->period, alarm_end(a));
            continue;
        }
        say(kind.fired, id);
        // A nonzero result ends the watcher, and renew is looked at only after a success.
        if (alarm_action(a, 0, r.value, &renew) != 0) {
            say(kind.fatal, id);
            break;
        }
        if (renew) a->expiry = alarm_now() + a->duration;
        say(kind.sleeping_after_fire, id);
        alarm_sleep(a, a->post_alarm_pause, alarm_end(a));
    }
    say(kind.exiting, id);
    alarm_release(a);
    return 0;
}

}  // namespace

int ad_out_of_range_thread(void *alarm) { return watch(static_cast<AlarmRecord *>(alarm), AD_WATCHER); }
int da_on_change_thread(void *alarm) { return watch(static_cast<AlarmRecord *>(alarm), DA_WATCHER); }
int dio_in_on_change_thread(void *alarm) { return watch(static_cast<AlarmRecord *>(alarm), DIO_IN_WATCHER); }
int dio_out_on_change_thread(void *alarm) { return watch(static_cast<AlarmRecord *>(alarm), DIO_OUT_WATCHER); }

// Case is ignored. Any text other than AD, DA or DIOIN gets the digital output watcher, so this
// function is no check of the channel type.
watcher_routine watcher_of(const char *channel_type) {
    if (strcasecmp(channel_type, "AD") == 0) return ad_out_of_range_thread;
    if (strcasecmp(channel_type, "DA") == 0) return da_on_change_thread;
    if (strcasecmp(channel_type, "DIOIN") == 0) return dio_in_on_change_thread;
    return dio_out_on_change_thread;
}
