#pragma once

// Faults and the request line shared by the channel and information operations.

struct soap;
struct AdSettings;

extern const char *const FAULT_UNKNOWN_BOARD;
extern const char *const FAULT_SETTINGS;
extern const char *const FAULT_POLARITY;
extern const char *const FAULT_CHANNEL;
extern const char *const FAULT_LOWCHANNEL;
extern const char *const FAULT_HIGHCHANNEL;
extern const char *const FAULT_VALUE;
extern const char *const FAULT_VALUES;
extern const char *const FAULT_BIT;
extern const char *const FAULT_COUNT;
extern const char *const FAULT_HZ;
extern const char *const FAULT_SCAN_SIZE;
extern const char *const FAULT_DENIED;
extern const char *const FAULT_BUSY;

// Logs "ZELM <operation>: Got request".
void log_request(const char *operation);

// The client fault with `text` and an empty detail; returns the runtime's
// fault result.
int client_fault(struct soap *context, const char *text);
// The client fault with `text` and the detail `detail` (empty when null).
int client_fault(struct soap *context, const char *text, const char *detail);
// The server fault with `text`.
int server_fault(struct soap *context, const char *text);
// The server fault "Driver error: <the driver's text for code>".
int driver_fault(struct soap *context, int code);
// The driver's fault for a failed A/D sample or scan; when the driver glue
// refused the settings, the detail names the refused field and its values.
int ad_fault(struct soap *context, int code, const AdSettings &settings);
// The server fault "Memory error: Unable to allocate memory".
int memory_fault(struct soap *context);

// "Driver error: %s" for every code, built once: request threads share the
// texts and nothing ever writes them again.
const char *driver_error_message(int code);
