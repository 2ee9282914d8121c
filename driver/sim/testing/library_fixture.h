// A test fixture that opens the library on a fresh simulated bus and closes it
// afterwards, with helpers for TEST boards.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kernel/stand_in.h"
#include "vrx.h"

namespace vrx::testing {

inline std::string lastErrorMessage() {
    VRXERRORINFO info{};
    vrxGetLastError(&info);
    return info.message ? info.message : "";
}

inline uint8_t lastErrorCode() {
    VRXERRORINFO info{};
    vrxGetLastError(&info);
    return info.code;
}

class LibraryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        kernel::StandIn::instance().reset();
        ASSERT_EQ(vrxInit(VRX_HEADER_VERSION), VRX_ERR_NONE);
    }

    void TearDown() override {
        vrxFree();
        kernel::StandIn::instance().reset();
    }

    static kernel::StandIn &standIn() { return kernel::StandIn::instance(); }

    // Opens a TEST board at interrupt level 5 and returns its handle.
    static uint16_t openTestBoard() {
        VRXBOARDCONFIG config{};
        config.irq = 5;
        uint16_t handle = 0xFFFF;
        EXPECT_EQ(vrxInitBoard(VRX_TEST, &config, &handle), VRX_ERR_NONE) << lastErrorMessage();
        return handle;
    }
};

}  // namespace vrx::testing
