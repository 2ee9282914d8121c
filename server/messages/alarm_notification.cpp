#include "alarm_notification.h"

#include "soapH.h"

int send_alarm_notification(struct soap *context, const char *endpoint, const AlarmNotice &notice, int *renew)
{
  *renew = 0;
  // The generated call takes non-const texts but only writes them out.
  const int error = soap_call_ns1__AlarmNotification(
      context, endpoint, nullptr, notice.result, const_cast<char *>(notice.alarmid),
      const_cast<char *>(notice.service), notice.value, notice.timestamp, const_cast<char *>(notice.message), renew);
  if (error)
    *renew = 0;
  return error;
}
