// Interface definition of the ZELM service, compiled by soapcpp2 at build time.
// Declaration order is the order in which the dispatcher tries the skeletons.

//gsoap ns1 service name: zelm
//gsoap ns1 service namespace: urn:zelm
//gsoap ns1 service location: http://localhost:8444/zelm/soap/
//gsoap ns1 service style: rpc
//gsoap ns1 service encoding: encoded

// Every received text goes through the context's validation hook (serve.cpp), which refuses
// control characters; the pattern is what a schema would say, the hook enforces it.
typedef char *xsd__string "([^\\p{Cc}]|[\\t\\n\\r])*";

struct ns1__ADSettings { int range; int gain; xsd__string polarity; };
struct ns1__AlarmSettings { xsd__string actiontype; xsd__string actiontarget; xsd__string message; int period; int duration; int postalarmpause; };
struct ns1__Alarm { xsd__string id; xsd__string board; xsd__string actiontype; xsd__string actiontarget; xsd__string message; int period; int duration;
                    long expires; int postalarmpause; int channel; int bit; xsd__string channeltype; xsd__string alarmtype;
                    int lowvalue; int highvalue; };
struct ns1__Channel { int channel; xsd__string type; xsd__string security; };
struct ns1__Board { xsd__string board; xsd__string boardtype; int baseaddress; };

struct ArrayOfint { int *__ptr; int __size; };
struct ArrayOfAlarm { struct ns1__Alarm *__ptr; int __size; };
struct ArrayOfChannel { struct ns1__Channel *__ptr; int __size; };
struct ArrayOfBoard { struct ns1__Board *__ptr; int __size; };

// A single underscore in a member name is a hyphen on the wire ("low-channel").
int ns1__ADSample(int channel, struct ns1__ADSettings *settings, int *value);
int ns1__ADScan(int low_channel, int high_channel, struct ns1__ADSettings *settings, struct ArrayOfint *values);
int ns1__DAConvert(int channel, int value, int *status);
int ns1__DAConvertScan(int low_channel, int high_channel, struct ArrayOfint *values, int *status);
int ns1__DAReadback(int channel, int *value);
int ns1__DAReadbackScan(int low_channel, int high_channel, struct ArrayOfint *values);
int ns1__DIOInputByte(int channel, int *value);
int ns1__DIOInputBit(int channel, int bit, int *value);
int ns1__DIOOutputByte(int channel, int value, int *status);
int ns1__DIOOutputBit(int channel, int bit, int value, int *status);
int ns1__DIOReadbackByte(int channel, int *value);
int ns1__DIOReadbackBit(int channel, int bit, int *value);
int ns1__GetBoardInfo(struct ArrayOfBoard *boards);
int ns1__GetChannelInfo(struct ArrayOfChannel *channels);
int ns1__GetAlarmInfo(struct ArrayOfAlarm *channels);
int ns1__ADSampleMulti(int channel, int count, float hz, struct ns1__ADSettings *settings, struct ArrayOfint *values);
int ns1__ADScanMulti(int low_channel, int high_channel, int count, float hz, struct ns1__ADSettings *settings,
                     struct ArrayOfint *values);
int ns1__Ping(int *result);
int ns1__AlarmADOutOfRange(int channel, int low_value, int high_value, struct ns1__ADSettings *settings,
                           struct ns1__AlarmSettings *alarm, xsd__string *alarmid);
int ns1__AlarmDAOnChange(int channel, struct ns1__AlarmSettings *alarm, xsd__string *alarmid);
int ns1__AlarmDIOInOnChange(int channel, int bit, struct ns1__AlarmSettings *alarm, xsd__string *alarmid);
int ns1__AlarmDIOOutOnChange(int channel, int bit, struct ns1__AlarmSettings *alarm, xsd__string *alarmid);
int ns1__AlarmIsAlive(xsd__string alarmid, int *status);
int ns1__UnregisterAlarm(xsd__string alarmid, int *status);
int ns1__AlarmNotification(int result, xsd__string alarmid, xsd__string service, int value, long timestamp, xsd__string message,
                           int *renew);
