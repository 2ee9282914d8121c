#include "errors.h"

#include <mutex>

namespace {

constexpr const char *kUnknownError = "UNKNOWN ERROR";

constexpr const char *kStandardTexts[] = {
    "NO ERRORS REPORTED",
    "HARDWARE FAILURE",
    "SOFTWARE FAILURE",
    "OPERATION NOT SUPPORTED BY HARDWARE",
    "OPERATION NOT SUPPORTED BY SOFTWARE",
    "INVALID PARAMETER",
    "ALTERNATE INTERRUPT OPERATION IN PROGRESS",
    "NO INTERRUPT OPERATION IN PROGRESS",
    "POINTER + SIZE OF DATA OVERRUN BUFFER",
    kUnknownError,  // 9 never had a text of its own
    "OPERATION ALREADY PAUSED",
    "AM9513A COUNTER FUNCTION OVERFLOWED OR BUFFER OVERFLOW",
    "INVALID FUNCTION FOR SELECTED BOARD",
    "LIBRARY HEADER VERSION MISMATCH",
    "INVALID BOARD TYPE SPECIFIED",
    "MAXIMUM NUMBER OF BOARDS REACHED",
    "ATTEMPT TO ACQUIRE BOARD TIMED OUT",
    "INVALID WINDRIVER HANDLE RETURNED",
    "INVALID WINDRIVER VERSION",
    "WINDRIVER BOARD INITIALIZATION FAILURE",
    "OPERATION TIMED OUT",
    "KERNEL PLUGIN INITIALIZATION FAILURE",
    "THREAD INITIALIZATION FAILURE",
};

// The last error is shared by every thread of the process. The message is a
// pointer to a constant text, so a reader never sees a half-written message;
// the lock keeps code and message together.
std::mutex lastErrorLock;
uint8_t lastCode = VRX_ERR_NONE;
const char *lastMessage = "";

}  // namespace

const char *vrxStandardText(uint8_t code) {
    return code < std::size(kStandardTexts) ? kStandardTexts[code] : kUnknownError;
}

uint8_t vrxSetLastError(uint8_t code, const char *message) {
    std::lock_guard lock(lastErrorLock);
    lastCode = code;
    lastMessage = message ? message : "";
    return code;
}

void vrxReadLastError(VRXERRORINFO *info) {
    std::lock_guard lock(lastErrorLock);
    info->code = lastCode;
    info->message = lastMessage;
}
