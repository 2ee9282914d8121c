// Service functions of Ping and AlarmNotification.
#include "operation_faults.h"
#include "serve.h"
#include "soapH.h"

int ns1__Ping(struct soap *, int *result)
{
  log_request("Ping");
  *result = 0;
  return SOAP_OK;
}

// The server sends this notification to alarm listeners and never serves it.
int ns1__AlarmNotification(struct soap *, int, char *, char *, int, long, char *, int *) { return SOAP_NO_METHOD; }

