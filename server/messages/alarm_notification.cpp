#include "alarm_notification.h"

#include <sys/socket.h>

#include "serve.h"
#include "soapH.h"

int send_alarm_notification(const char *endpoint, const AlarmNotice &notice, int *renew)
{
  *renew = 0;
  struct soap *soap = soap_new2(SOAP_IO_KEEPALIVE, SOAP_IO_KEEPALIVE);
  if (!soap)
    return SOAP_EOM;
  soap->socket_flags = MSG_NOSIGNAL;
  zelm_limit_context(soap);
  // The generated call takes non-const texts but only writes them out.
  const int error = soap_call_ns1__AlarmNotification(
      soap, endpoint, nullptr, notice.result, const_cast<char *>(notice.alarmid), const_cast<char *>(notice.service),
      notice.value, notice.timestamp, const_cast<char *>(notice.message), renew);
  if (error)
    *renew = 0;
  soap_destroy(soap);
  soap_end(soap);
  soap_free(soap);
  return error;
}
