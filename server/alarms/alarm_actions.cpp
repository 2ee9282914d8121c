#include "alarm_actions.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "alarm_clock.h"
#include "alarm_mail.h"
#include "alarm_notification.h"
#include "alarm_peers.h"
#include "alarm_table.h"
#include "alarm_text.h"
#include "boards.h"
#include "log.h"
#include "paths.h"
#include "settings.h"
#include "soapH.h"

namespace {

constexpr int NOTIFY_ATTEMPTS = 11;

std::string alarm_text(const AlarmRecord &a, int value) {
    char text[ALARM_TEXT_SIZE];
    if (strcmp(a.channel_type, "AD") == 0)
        snprintf(text, sizeof text, "AD CHANNEL %d OUTOFRANGE %d - %d [%d]", a.channel, a.low_value, a.high_value,
                 value);
    else
        snprintf(text, sizeof text, "%s CHANNEL %d ONCHANGE [%d]", a.channel_type, a.channel, value);
    return text;
}

// One attempt on a connection of its own, over by its deadline or as soon as
// the alarm is cancelled.
int notify_once(const AlarmRecord &a, int status, int value, long timestamp, const char *service, int *renew) {
    struct soap *context = alarm_peer_context(SOAP_IO_KEEPALIVE, alarm_peer_limits.callback_deadline, &a.cancel);
    if (!context) return SOAP_EOM;
    const AlarmNotice notice{status, a.id, service, value, timestamp, a.message};
    const int error = send_alarm_notification(context, a.action_target, notice, renew);
    alarm_peer_context_free(context);
    return error;
}

}  // namespace

int alarm_action(const AlarmRecord *alarm, int status, int value, int *renew) {
    *renew = 0;
    if (strcasecmp(alarm->action_type, "EMAIL") == 0)
        return alarm_action_email(alarm, alarm->board->name, status, value);
    if (strcasecmp(alarm->action_type, "LOG") == 0) return alarm_action_log(alarm, status, value);
    if (strcasecmp(alarm->action_type, "SOAP") == 0) return alarm_action_soap(alarm, status, value, renew);
    log_printf(3, "Zelm Alarm: Action type unknown\n");
    return 1;
}

int alarm_action_log(const AlarmRecord *alarm, int status, int value) {
    log_printf(3, "Zelm Alarm: Logging alarm to file\n");
    if (status != 0) return 0;
    std::string text = alarm_text(*alarm, value);
    time_t now = alarm_now();
    char when[32];
    ctime_r(&now, when);
    when[strcspn(when, "\n")] = '\0';
    FILE *file = fopen(native_path(cfg_logfile).c_str(), "a+e");
    if (!file) return 1;
    // A full disk or a file-size limit shows only in the results of the
    // writes, or of the close that flushes them: a line that did not reach
    // the file is a failed action.
    bool written = fprintf(file, "ALARM %s %s\n", when, text.c_str()) >= 0;
    if (alarm->message[0])
        written = fprintf(file, "ALARM MESSAGE %s\n", escape_controls(alarm->message).c_str()) >= 0 && written;
    written = fclose(file) == 0 && written;
    return written ? 0 : 1;
}

int alarm_action_soap(const AlarmRecord *alarm, int status, int value, int *renew) {
    const std::string target = escape_controls(alarm->action_target);
    log_printf(3, "Zelm Alarm: Starting SOAP notification to %s\n", target.c_str());
    const long timestamp = alarm_now();
    char service[ALARM_TEXT_SIZE];
    copy_field(service, sizeof service,
               ("http://" + std::string(cfg_hostname) + ":" + std::to_string(cfg_port) + "/zelm/soap/").c_str());
    for (int attempt = 0; attempt < NOTIFY_ATTEMPTS; ++attempt) {
        if (alarm->cancel) {
            log_printf(3, "Zelm Alarm: Alarm canceled during notify\n");
            return 1;
        }
        if (status != -1 && alarm->expiry != 0 && alarm->expiry < alarm_now()) {
            log_printf(3, "Zelm Alarm: Alarm expired during notify\n");
            return 1;
        }
        if (notify_once(*alarm, status, value, timestamp, service, renew) == 0) {
            log_printf(3, "Zelm Alarm: Alarm notify succeeded\n");
            return 0;
        }
        // The back-off of an alarm's notification ends with the alarm; that
        // of the closing one, sent past the end, runs its course.
        if (attempt + 1 < NOTIFY_ATTEMPTS) alarm_sleep(alarm, 1 << attempt, status == -1 ? 0 : alarm_end(alarm));
        log_printf(3, "Zelm Alarm: Retrying SOAP notification to %s\n", target.c_str());
    }
    return 1;
}
