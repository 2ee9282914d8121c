/*
 * Turns failed checks and driver error codes into SOAP faults. The client, server and driver
 * variants all end in with_detail, which adds the detail element and passes the runtime's error
 * result back for the service function to return. Driver texts come from a table built on first
 * use and shared by the request threads.
 */
#include "operation_faults.h"

#include <stdsoap2.h>

#include <array>
#include <string>

#include "driver_glue.h"
#include "log.h"
#include "vrx.h"

// These texts double as results of the parameter checks, where null means no fault. Being
// literals, they can be handed around without copying.
const char *const FAULT_UNKNOWN_BOARD = "Invalid board in service request: Board unknown or not specified";
const char *const FAULT_SETTINGS = "Invalid parameter: SETTINGS out of range";
const char *const FAULT_POLARITY = "Invalid parameter: SETTINGS.POLARITY out of range";
const char *const FAULT_CHANNEL = "Invalid parameter: CHANNEL out of range";
const char *const FAULT_LOWCHANNEL = "Invalid parameter: LOWCHANNEL out of range";
const char *const FAULT_HIGHCHANNEL = "Invalid parameter: HIGHCHANNEL out of range";
const char *const FAULT_VALUE = "Invalid parameter: VALUE out of range";
const char *const FAULT_VALUES = "Invalid parameter: VALUES out of range";
const char *const FAULT_BIT = "Invalid parameter: BIT out of range";
const char *const FAULT_COUNT = "Invalid parameter: COUNT out of range";
const char *const FAULT_HZ = "Invalid parameter: HZ out of range";
const char *const FAULT_SCAN_SIZE = "lnvalid parameter: Count samples not a multiple of scan size";
const char *const FAULT_DENIED = "Permission denied: Access to channel is denied";
// A repeated reading may run for hours, so one that finds every long place
// taken is told at once rather than kept waiting for a place that may not
// free for as long.
const char *const FAULT_BUSY = "Server busy: every place for a repeated reading is taken, try again later";

void log_request(const char *operation) { log_printf(3, "ZELM %s: Got request\n", operation); }

namespace {

// A service's faults carry a detail element, empty unless it says more; the
// runtime would leave out a detail that is not given.
int with_detail(struct soap *context, int error, const char *detail) {
    // The fault itself was set while the arguments were evaluated, so its detail slot can be
    // filled now. The copy lets a caller pass text that ends with its own scope, as ad_fault does.
    if (const char **slot = soap_faultdetail(context)) *slot = detail ? soap_strdup(context, detail) : "";
    return error;
}

}  // namespace

int client_fault(struct soap *context, const char *text) { return client_fault(context, text, nullptr); }

int client_fault(struct soap *context, const char *text, const char *detail) {
    return with_detail(context, soap_sender_fault(context, text, nullptr), detail);
}

int server_fault(struct soap *context, const char *text) {
    return with_detail(context, soap_receiver_fault(context, text, nullptr), nullptr);
}

int driver_fault(struct soap *context, int code) { return server_fault(context, driver_error_message(code)); }

int ad_fault(struct soap *context, int code, const AdSettings &settings) {
    const RefusedSetting refused = refused_ad_setting(settings);
    // Both conditions are needed for a detail: another code has a different cause, and without a
    // named field there is nothing to add. A field called gain would read "settings.gain refused;
    // valid: " and then its values.
    if (code != VRX_ERR_PARAM || !refused.field) return driver_fault(context, code);
    const std::string detail = std::string("settings.") + refused.field + " refused; valid: " + refused.valid;
    return with_detail(context, soap_receiver_fault(context, driver_error_message(code), nullptr), detail.c_str());
}

int memory_fault(struct soap *context) { return server_fault(context, "Memory error: Unable to allocate memory"); }

const char *driver_error_message(int code) {
    // Initialising a local static is thread-safe, so simultaneous first calls build the table
    // once, and the pointers returned stay valid.
    static const std::array<std::string, 256> messages = [] {
        std::array<std::string, 256> texts;
        for (int c = 0; c < 256; ++c) texts[c] = std::string("Driver error: ") + vrxGetErrorString(uint8_t(c));
        return texts;
    }();
    // The cast keeps the index within the 256 entries: -1 reads entry 255 and 256 reads entry 0.
    return messages[uint8_t(code)].c_str();
}
