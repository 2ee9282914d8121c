// A library on a simulated bus with one KTB16-family board model plugged in.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "sim/ktb16_models.h"
#include "sim/library_fixture.h"
#include "vrx.h"

namespace vrx::testing {

inline constexpr uint16_t kKtbBase = 0x300;
inline constexpr uint8_t kKtbIrq = 5;
inline constexpr uint8_t kNewFpga = 40;  // second mode table
inline constexpr uint8_t kOldFpga = 38;  // first mode table

inline uint8_t openBoard(uint8_t type, uint16_t base, uint8_t irq, uint16_t *handle) {
    VRXBOARDCONFIG config{};
    config.base_address = base;
    config.irq = irq;
    return vrxInitBoard(type, &config, handle);
}

template <class Model>
class KtbBoardFixture : public LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        standIn().clock().useTestTime();
    }

    void TearDown() override {
        LibraryFixture::TearDown();
        model.reset();
    }

    // Plugs the model in and opens it as `type`.
    template <class... Args>
    void open(uint8_t type, Args... args) {
        model = std::make_unique<Model>(kKtbBase, kKtbIrq, args...);
        ASSERT_EQ(openBoard(type, kKtbBase, kKtbIrq, &h), VRX_ERR_NONE) << lastErrorMessage();
    }

    uint8_t settings(uint8_t channel, uint8_t gain, uint8_t range, uint8_t polarity, uint8_t load = 0) {
        VRXADSETTINGS s{channel, gain, range, polarity, load, 0, 0};
        return vrxADSetSettings(h, &s);
    }

    std::unique_ptr<Model> model;
    uint16_t h = 0xFFFF;
};

}  // namespace vrx::testing
