// Service functions of the operations. Until the channel, information and
// alarm operations are built, each of them answers the same client fault as
// an element that nothing serves, so a client learns at once that the server
// does not offer it yet.
#include "serve.h"
#include "soapH.h"

int ns1__Ping(struct soap *, int *result)
{
  *result = 0;
  return SOAP_OK;
}

// The server sends this notification to alarm listeners and never serves it.
int ns1__AlarmNotification(struct soap *, int, char *, char *, int, long, char *, int *) { return SOAP_NO_METHOD; }

int ns1__ADSample(struct soap *soap, int, ns1__ADSettings *, int *) { return zelm_method_not_implemented(soap, "ns1:ADSample"); }
int ns1__ADScan(struct soap *soap, int, int, ns1__ADSettings *, ArrayOfint *) { return zelm_method_not_implemented(soap, "ns1:ADScan"); }
int ns1__DAConvert(struct soap *soap, int, int, int *) { return zelm_method_not_implemented(soap, "ns1:DAConvert"); }
int ns1__DAConvertScan(struct soap *soap, int, int, ArrayOfint *, int *) { return zelm_method_not_implemented(soap, "ns1:DAConvertScan"); }
int ns1__DAReadback(struct soap *soap, int, int *) { return zelm_method_not_implemented(soap, "ns1:DAReadback"); }
int ns1__DAReadbackScan(struct soap *soap, int, int, ArrayOfint *) { return zelm_method_not_implemented(soap, "ns1:DAReadbackScan"); }
int ns1__DIOInputByte(struct soap *soap, int, int *) { return zelm_method_not_implemented(soap, "ns1:DIOInputByte"); }
int ns1__DIOInputBit(struct soap *soap, int, int, int *) { return zelm_method_not_implemented(soap, "ns1:DIOInputBit"); }
int ns1__DIOOutputByte(struct soap *soap, int, int, int *) { return zelm_method_not_implemented(soap, "ns1:DIOOutputByte"); }
int ns1__DIOOutputBit(struct soap *soap, int, int, int, int *) { return zelm_method_not_implemented(soap, "ns1:DIOOutputBit"); }
int ns1__DIOReadbackByte(struct soap *soap, int, int *) { return zelm_method_not_implemented(soap, "ns1:DIOReadbackByte"); }
int ns1__DIOReadbackBit(struct soap *soap, int, int, int *) { return zelm_method_not_implemented(soap, "ns1:DIOReadbackBit"); }
int ns1__GetBoardInfo(struct soap *soap, ArrayOfBoard *) { return zelm_method_not_implemented(soap, "ns1:GetBoardInfo"); }
int ns1__GetChannelInfo(struct soap *soap, ArrayOfChannel *) { return zelm_method_not_implemented(soap, "ns1:GetChannelInfo"); }
int ns1__GetAlarmInfo(struct soap *soap, ArrayOfAlarm *) { return zelm_method_not_implemented(soap, "ns1:GetAlarmInfo"); }
int ns1__ADSampleMulti(struct soap *soap, int, int, float, ns1__ADSettings *, ArrayOfint *)
{
  return zelm_method_not_implemented(soap, "ns1:ADSampleMulti");
}
int ns1__ADScanMulti(struct soap *soap, int, int, int, float, ns1__ADSettings *, ArrayOfint *)
{
  return zelm_method_not_implemented(soap, "ns1:ADScanMulti");
}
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
