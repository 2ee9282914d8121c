// A library on a simulated bus with a VANT board model and the watchdog that
// VANT boards share plugged in, the board opened at interrupt level 5.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "sim/testing/io_board_fixture.h"
#include "sim/testing/library_fixture.h"
#include "sim/models/vant_models.h"
#include "vrx.h"

namespace vrx::testing {

inline constexpr uint16_t kVantBase = 0x300;
inline constexpr uint8_t kVantIrq = 5;
inline constexpr uint8_t kVantFpga = 7;
// Configuration-block offsets of the three option bytes.
inline constexpr size_t kVantOption66 = 66;
inline constexpr size_t kVantOption67 = 67;
inline constexpr size_t kVantOption68 = 68;

// Offsets of the board's register table, for tests that look at the registers.
namespace vant_registers {
inline constexpr uint32_t kCommand = 0;
inline constexpr uint32_t kChannels = 2;
inline constexpr uint32_t kADControl = 3;
inline constexpr uint32_t kIntClock = 4;
inline constexpr uint32_t kThreshold = 5;
inline constexpr uint32_t kRequests = 7;  // read: bit 4 FIFO threshold, bit 6 timer
inline constexpr uint32_t kDIOConfig = 11;
inline constexpr uint32_t kPacerCommand = 15;
}  // namespace vant_registers

class VantFixture : public LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        standIn().clock().useTestTime();
        model = std::make_unique<sim::VantModel>(kVantBase, kVantIrq, kVantFpga);
        watchdog = std::make_unique<sim::VantWatchdog>();
    }

    void TearDown() override {
        LibraryFixture::TearDown();
        model.reset();
        watchdog.reset();
    }

    uint8_t open(VRXBOARDCONFIG config = boardConfig(kVantBase)) { return vrxInitBoard(VRX_VANT, &config, &h); }

    void openBoard(VRXBOARDCONFIG config = boardConfig(kVantBase)) {
        ASSERT_EQ(open(config), VRX_ERR_NONE) << lastErrorMessage();
    }

    uint8_t settings(uint8_t channel, uint8_t gain) {
        VRXADSETTINGS s{channel, gain, 0, 0, 0, 0, 0};
        return vrxADSetSettings(h, &s);
    }

    std::unique_ptr<sim::VantModel> model;
    std::unique_ptr<sim::VantWatchdog> watchdog;
    uint16_t h = 0xFFFF;
};

}  // namespace vrx::testing
