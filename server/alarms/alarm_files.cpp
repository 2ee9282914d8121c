/*
 * Turns the entries of a directory into alarms, each watched by a thread of its own. An entry is
 * parsed into a new record, which then goes into the table, is published and is handed to its
 * watcher. A failure at any of these steps drops that entry and the loop goes on, so one bad file
 * does not keep out the rest. How a dropped record is disposed of depends on whether the table had
 * already taken it.
 */
#include "alarm_files.h"

#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include "alarm_rules.h"
#include "alarm_table.h"
#include "alarm_text.h"
#include "alarm_watchers.h"
#include "boards.h"
#include "directory.h"
#include "log.h"
#include "settings.h"
#include "threads.h"

namespace {

// A longer message, for instance one with a long path, is cut to 255 characters.
constexpr int MESSAGE_SIZE = 256;
static_assert(MAX_ALARMS == 256, "the refusal of a file beyond the table names its size");

// Logs the message of the first bad key with the file's path.
void complain(const char *format, const std::string &path) {
    // The format must hold exactly one %s, which takes the path.
    char message[MESSAGE_SIZE];
    snprintf(message, sizeof message, format, path.c_str());
    log_line(message);
}

// The keyword of `choices` that `value` names (any case), or nullptr.
const char *keyword(const char *value, std::initializer_list<const char *> choices) {
    // The result is the literal from the list and not the caller's text. It stays valid when the
    // text buffer is reused, and its fixed upper case lets later code compare with plain strcmp.
    for (const char *choice : choices)
        if (strcasecmp(value, choice) == 0) return choice;
    return nullptr;
}

// Reads the file into the record; false (logged) at the first missing or
// invalid key, in the order the keys are read.
bool read_alarm_file(const std::string &path, AlarmRecord *a) {
    const char *file = path.c_str();
    char text[ALARM_TEXT_SIZE] = "";
    // A value without digits is there, and wrong: invalid, not missing.
    auto number = [&](const char *key, int *out) {
        const int read = read_config_int(file, key, out, 10);
        if (read == 0) return true;
        // Only the key is put in here; the %s stays for complain to fill. A period without digits
        // gives "Invalid 'period' in alarm file %s".
        complain((std::string(read == 2 ? "Invalid '" : "Missing '") + key + "' in alarm file %s").c_str(), path);
        return false;
    };
    // Hands the verdict back, so that a caller can log and return in one expression.
    auto checked = [&](bool valid, const char *invalid) {
        if (!valid) complain(invalid, path);
        return valid;
    };

    // Comes before the first key, so that a refused file is not reported as one with a missing
    // 'actiontype'.
    if (config_file_refused(file)) return false;
    if (read_config_string(file, "actiontype", text, sizeof text) != 0)
        return complain("Missing 'actiontype' in alarm file %s", path), false;
    const char *action = keyword(text, {"EMAIL", "LOG", "SOAP"});
    if (!checked(action != nullptr, "Invalid 'actiontype' in alarm file %s")) return false;
    copy_field(a->action_type, sizeof a->action_type, action);
    const bool email = strcmp(action, "EMAIL") == 0;
    // LOG needs no target, so the key is not even read for it. The form of a target is checked for
    // SOAP only; for EMAIL it just has to be there.
    if (email || strcmp(action, "SOAP") == 0) {
        if (read_config_string(file, "actiontarget", a->action_target, sizeof a->action_target) != 0)
            return complain("Missing 'actiontarget' in alarm file %s", path), false;
        if (!checked(email || valid_callback_target(a->action_target), "Invalid 'actiontarget' in alarm file %s"))
            return false;
    }
    // The message is optional, hence the ignored result.
    read_config_string(file, "message", a->message, sizeof a->message);

    // Emptied before each reuse, so that the value of an earlier key cannot be taken for this one.
    text[0] = '\0';
    if (read_config_string(file, "channeltype", text, sizeof text) != 0)
        return complain("Missing 'channeltype' in alarm file %s", path), false;
    a->channel_type = keyword(text, {"AD", "DA", "DIOIN", "DIOOUT"});
    if (!checked(a->channel_type != nullptr, "zelmd: Invalid 'channeltype' in alarm file %s")) return false;
    const bool ad = strcmp(a->channel_type, "AD") == 0;
    // The first three letters cover both DIOIN and DIOOUT. DA is neither ad nor digital and goes
    // straight on to the channel.
    const bool digital = strncmp(a->channel_type, "DIO", 3) == 0;
    a->alarm_type = ad ? "OUTOFRANGE" : "ONCHANGE";

    if (ad) {
        if (!number("lowvalue", &a->low_value)) return false;
        if (!number("highvalue", &a->high_value)) return false;
        text[0] = '\0';
        if (read_config_string(file, "polarity", text, sizeof text) != 0)
            return complain("Missing 'polarity' in alarm file %s", path), false;
        a->polarity = keyword(text, {"BIPOLAR", "UNIPOLAR"});
        if (!checked(a->polarity != nullptr, "Invalid 'polarity' in alarm file %s")) return false;
        if (!number("range", &a->range)) return false;
        if (!checked(valid_ad_range(a->range), "Invalid 'range' in alarm file %s")) return false;
        if (!number("gain", &a->gain)) return false;
        if (!checked(valid_ad_gain(a->gain), "Invalid 'gain' in alarm file %s")) return false;
    }
    if (digital) {
        if (!number("bit", &a->bit)) return false;
        if (!checked(valid_bit(a->bit), "Invalid 'bit' in alarm file %s")) return false;
    }
    if (!number("channel", &a->channel)) return false;
    if (!checked(valid_channel(a->channel), "Invalid 'channel' in alarm file %s")) return false;
    if (!number("period", &a->period)) return false;
    if (!checked(valid_seconds(a->period), "Invalid 'period' in alarm file %s")) return false;
    if (!number("duration", &a->duration)) return false;
    if (!checked(valid_seconds(a->duration), "Invalid 'duration' in alarm file %s")) return false;
    // An EMAIL alarm has a lower bound of its own, MIN_EMAIL_PAUSE, on top of the range that holds
    // for all actions.
    if (!number("postalarmpause", &a->post_alarm_pause)) return false;
    if (!checked(valid_seconds(a->post_alarm_pause) && (!email || a->post_alarm_pause >= MIN_EMAIL_PAUSE),
                 "Invalid 'postalarmpause' in alarm file %s"))
        return false;

    text[0] = '\0';
    if (read_config_string(file, "board", text, sizeof text) != 0)
        return complain("Missing 'board' in alarm file %s", path), false;
    // The record keeps this pointer, and the e-mail action reads the board's name through it
    // without a check, so null must not get past here.
    a->board = find_board(text);
    return checked(a->board != nullptr, "Invalid 'board' in alarm file %s");
}

}  // namespace

// Returns 1 only when memory for a record runs out. A directory that does not open and files that
// are refused are logged and still give 0.
int load_default_alarms(const char *directory) {
    DirListing *listing = dir_open(directory);
    if (!listing) {
        log_printf(2, "Could not open alarm directory\n");
        return 0;
    }
    int result = 0;
    char name[ALARM_TEXT_SIZE];
    while (dir_next(listing, name, sizeof name) == 0) {
        // Read before it takes a slot: an entry that is no alarm costs none,
        // and a full table refuses only the valid files beyond it.
        AlarmRecord *record = new (std::nothrow) AlarmRecord{};
        // The alarms started so far keep running, and the listing is still closed below.
        if (!record) {
            result = 1;
            break;
        }
        const std::string path = std::string(directory) + "\\" + name;
        if (!read_alarm_file(path, record)) {
            delete record;
            continue;
        }
        // The table did not take the record, so it is still owned here and is deleted directly.
        if (alarm_insert(record) != 0) {
            complain("Refused alarm file %s: the alarm table is full (256 alarms)", path);
            delete record;
            continue;
        }
        // From here on the record is in the table, so a failure to start the thread has to go
        // through alarm_release and not delete.
        alarm_publish(record);
        thread_handle watcher;
        // The channel type chooses the watcher function. The handle is dropped at the end of the
        // pass, so nothing here waits for the thread.
        if (thread_create(watcher_of(record->channel_type), record, &watcher) != 0) {
            complain("Failed creating thread for alarm file %s", path);
            alarm_release(record);
        }
    }
    dir_close(listing);
    return result;
}
