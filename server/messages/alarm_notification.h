#pragma once
// The server's call-back to an alarm listener.

struct AlarmNotice {
  int result;           // 0 alarm, -1 expiry, else the driver error code
  const char *alarmid;
  const char *service;  // the server's own endpoint URL
  int value;
  long timestamp;       // seconds since 1970, the same for every attempt
  const char *message;
};

struct soap;

// One attempt on `context`, which the caller made with the time-outs and limits
// it wants and frees afterwards. Returns 0 when the listener's answer was read,
// else the runtime's error code. renew is the answer's renew, 0 when the answer
// has none or the call failed.
int send_alarm_notification(struct soap *context, const char *endpoint, const AlarmNotice &notice, int *renew);
