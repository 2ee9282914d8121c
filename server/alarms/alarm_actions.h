#pragma once

struct AlarmRecord;

// Runs the alarm's action (EMAIL, LOG or SOAP, any case) for a status of 0
// (alarm, with the channel's value), -1 (expiry) or a driver error code.
// renew is cleared, then set only by a call-back whose listener asks for it.
// 0, or 1 when the action failed, which ends a fired alarm.
int alarm_action(const AlarmRecord *alarm, int status, int value, int *renew);

int alarm_action_log(const AlarmRecord *alarm, int status, int value);
int alarm_action_soap(const AlarmRecord *alarm, int status, int value, int *renew);
