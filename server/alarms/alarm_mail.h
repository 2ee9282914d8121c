#pragma once

#include <ctime>
#include <string>

struct AlarmRecord;
struct soap;

// The text of an alarm mail from its first header to its footer, lines ended
// by CRLF, before dot-stuffing.
std::string alarm_mail_text(const AlarmRecord &alarm, const char *board_name, int value, const struct tm &utc);
// The mail text as it goes after DATA: every line that begins with "." gets
// one more, so that no text of a client can end the mail early.
std::string smtp_data(const std::string &text);

// Sends one command line and reads the reply to its last line; 0 when the
// reply is positive (2xx or 3xx), 1 otherwise or when the connection broke.
int smtp_command(struct soap *context, const char *line);

// Mails the alarm to its target through cfg_mailserver; status other than 0
// sends nothing. Always 0: a mail that cannot go never ends the alarm.
int alarm_action_email(const AlarmRecord *alarm, const char *board_name, int status, int value);
