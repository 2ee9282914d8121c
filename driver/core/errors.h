// The library's error model: one-byte codes, their standard texts and the
// process-wide last error.
#pragma once

#include <cstdint>

#include "vrx.h"

// Standard text of an error code; every code has one ("UNKNOWN ERROR" for the
// codes without a name). The texts are constants that live as long as the library.
const char *vrxStandardText(uint8_t code);

// Records code and message as the last error and returns the code, so that a
// failing routine can end with `return vrxSetLastError(...)`. The message must be
// a text that lives as long as the library (a literal); callers read it later
// through vrxGetLastError without any lock of ours.
uint8_t vrxSetLastError(uint8_t code, const char *message);

// The parameter failure every module reports: VRX_ERR_PARAM with `message`.
inline uint8_t vrxParamError(const char *message) { return vrxSetLastError(VRX_ERR_PARAM, message); }

// Writes the last code and message (behind vrxGetLastError).
void vrxReadLastError(VRXERRORINFO *info);

// Messages shared by the frame and every module.
inline constexpr const char *kMsgInvalidBoardType = "INVALID BOARD TYPE SPECIFIED";
inline constexpr const char *kMsgNotSupportedBySoftware = "OPERATION NOT SUPPORTED BY SOFTWARE";
inline constexpr const char *kMsgMaxBoards = "MAXIMUM NUMBER OF BOARDS REACHED";
inline constexpr const char *kMsgMutexFailed = "MUTEX CREATION OR LOCKING OPERATION FAILED";
inline constexpr const char *kMsgSoftwareFailure = "SOFTWARE FAILURE";
inline constexpr const char *kMsgTimedOut = "OPERATION TIMED OUT";
inline constexpr const char *kMsgHardwareFailure = "HARDWARE FAILURE";
inline constexpr const char *kMsgNoInterruptOperation = "NO INTERRUPT OPERATION IN PROGRESS";
