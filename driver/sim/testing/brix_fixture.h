// A library on a simulated bus with the BRIX model plugged in and opened.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sim/models/brix_models.h"
#include "sim/testing/library_fixture.h"
#include "vrx.h"

namespace vrx::testing {

// Gives each test its own BrixModel and opens it through the public vrxInitBoard call with the
// same base and IRQ, so a test can act through the handle h and check the outcome on the model.
inline constexpr uint16_t kBrixBase = 0x300;
inline constexpr uint8_t kBrixIrq = 5;
inline constexpr uint16_t kBrixFpga = 0x0123;

class BrixFixture : public LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        standIn().clock().useTestTime();
        // The model must be on the bus before vrxInitBoard looks for the board.
        model = std::make_unique<sim::BrixModel>(kBrixBase, kBrixIrq, kBrixFpga);
        VRXBOARDCONFIG config{};
        config.base_address = kBrixBase;
        config.irq = kBrixIrq;
        // A failure here leaves SetUp at once, so revision and clockHz stay 0.
        ASSERT_EQ(vrxInitBoard(VRX_BRIX, &config, &h), VRX_ERR_NONE) << lastErrorMessage();
        revision = config.fpga_revision;
        clockHz = config.base_clock_hz;
    }

    void TearDown() override {
        // The library is taken down first, while the model it may still access exists.
        LibraryFixture::TearDown();
        model.reset();
    }

    // The board's own scan-interval code, with the other settings given.
    uint8_t settings(uint8_t channel, uint8_t gain, uint8_t polarity, uint8_t load = 0, uint8_t modelByte = 0) {
        VRXADSETTINGS s{channel, gain, 1, polarity, load, 4, modelByte};
        return vrxADSetSettings(h, &s);
    }

    int16_t sample() {
        int16_t value = 0;
        // A failed call marks the test as failed but does not stop it.
        EXPECT_EQ(vrxADSample(h, &value), VRX_ERR_NONE) << lastErrorMessage();
        return value;
    }

    std::unique_ptr<sim::BrixModel> model;
    uint16_t h = 0xFFFF;
    uint16_t revision = 0;
    uint32_t clockHz = 0;
};

}  // namespace vrx::testing
