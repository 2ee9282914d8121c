/*
 * Checks the library's error reporting from a caller's side: the fixed text behind each numeric
 * code, and the last-error record that a failing call leaves behind. The fixture tests make public
 * calls on a test board and read the record back afterwards.
 */
#include <gtest/gtest.h>

#include <string>

#include "sim/testing/library_fixture.h"
#include "vrx.h"

namespace {

using vrx::testing::lastErrorCode;
using vrx::testing::lastErrorMessage;

TEST(ErrorTexts, EveryCodeHasItsStandardText) {
    const char *named[] = {
        "NO ERRORS REPORTED",
        "HARDWARE FAILURE",
        "SOFTWARE FAILURE",
        "OPERATION NOT SUPPORTED BY HARDWARE",
        "OPERATION NOT SUPPORTED BY SOFTWARE",
        "INVALID PARAMETER",
        "ALTERNATE INTERRUPT OPERATION IN PROGRESS",
        "NO INTERRUPT OPERATION IN PROGRESS",
        "POINTER + SIZE OF DATA OVERRUN BUFFER",
        "UNKNOWN ERROR",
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
    for (int code = 0; code <= 255; ++code) {
        // Codes 0 to 22 index the table and 23 to 255 must give the fallback, which is also the
        // text of code 9.
        const std::string expected = code < 23 ? named[code] : "UNKNOWN ERROR";
        EXPECT_EQ(vrxGetErrorString(static_cast<uint8_t>(code)), expected) << "code " << code;
    }
}

class LastError : public vrx::testing::LibraryFixture {};

TEST_F(LastError, KeptAcrossSuccessfulCalls) {
    const uint16_t h = openTestBoard();
    ASSERT_EQ(vrxDAConvert(h, 9, 0), VRX_ERR_PARAM);
    ASSERT_EQ(vrxDAConvert(h, 0, 100), VRX_ERR_NONE);
    ASSERT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    // Neither the successful conversion nor the release of the board clears the record, so the
    // error from channel 9 outlives the handle.
    EXPECT_EQ(lastErrorCode(), VRX_ERR_PARAM);
    // The message recorded with a failure can be more specific than the standard texts: this one
    // is not in the table above.
    EXPECT_EQ(lastErrorMessage(), "INVALID CHANNEL SPECIFIED");
}

TEST_F(LastError, NextFailureReplacesIt) {
    const uint16_t h = openTestBoard();
    ASSERT_EQ(vrxDAConvert(h, 9, 0), VRX_ERR_PARAM);
    // Fails with a different code, so a record that kept the first error would show in both
    // checks.
    ASSERT_EQ(vrxADSampleInt(h, nullptr), VRX_ERR_SW_UNSUPPORTED);
    EXPECT_EQ(lastErrorCode(), VRX_ERR_SW_UNSUPPORTED);
    EXPECT_EQ(lastErrorMessage(), "OPERATION NOT SUPPORTED BY SOFTWARE");
}

}  // namespace
