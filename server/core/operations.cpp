// Service functions of Ping, AlarmNotification and the alarm operations. Until
// the alarm operations are built, each of them answers the same client fault
// as an element that nothing serves, so a client learns at once that the
// server does not offer it yet.
#include "serve.h"
#include "soapH.h"

int ns1__Ping(struct soap *, int *result)
{
  *result = 0;
  return SOAP_OK;
}

// The server sends this notification to alarm listeners and never serves it.
int ns1__AlarmNotification(struct soap *, int, char *, char *, int, long, char *, int *) { return SOAP_NO_METHOD; }

int ns1__GetAlarmInfo(struct soap *soap, ArrayOfAlarm *) { return zelm_method_not_implemented(soap, "ns1:GetAlarmInfo"); }
int ns1__AlarmADOutOfRange(struct soap *soap, int, int, int, ns1__ADSettings *, ns1__AlarmSettings *, char **)
{
  return zelm_method_not_implemented(soap, "ns1:AlarmADOutOfRange");
}
int ns1__AlarmDAOnChange(struct soap *soap, int, ns1__AlarmSettings *, char **)
{
  return zelm_method_not_implemented(soap, "ns1:AlarmDAOnChange");
}
int ns1__AlarmDIOInOnChange(struct soap *soap, int, int, ns1__AlarmSettings *, char **)
{
  return zelm_method_not_implemented(soap, "ns1:AlarmDIOInOnChange");
}
int ns1__AlarmDIOOutOnChange(struct soap *soap, int, int, ns1__AlarmSettings *, char **)
{
  return zelm_method_not_implemented(soap, "ns1:AlarmDIOOutOnChange");
}
int ns1__AlarmIsAlive(struct soap *soap, char *, int *) { return zelm_method_not_implemented(soap, "ns1:AlarmIsAlive"); }
int ns1__UnregisterAlarm(struct soap *soap, char *, int *) { return zelm_method_not_implemented(soap, "ns1:UnregisterAlarm"); }
