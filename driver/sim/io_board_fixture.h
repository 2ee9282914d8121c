// A library on a simulated bus for the boards without an A/D converter: opens
// a board of a type with a configuration block, keeps the block as the module
// left it, and counts the calls of a user interrupt function.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "sim/library_fixture.h"
#include "vrx.h"

namespace vrx::testing {

inline VRXBOARDCONFIG boardConfig(uint16_t base, uint8_t irq = 5) {
    VRXBOARDCONFIG config{};
    config.base_address = base;
    config.irq = irq;
    return config;
}

// Writes a 32-bit or 16-bit field of the configuration block at its offset.
template <class T>
void setConfigField(VRXBOARDCONFIG &config, size_t offset, T value) {
    std::memcpy(reinterpret_cast<char *>(&config) + offset, &value, sizeof value);
}

class IoBoardFixture : public LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        standIn().clock().useTestTime();
        userCalls = 0;
    }

    uint8_t open(uint8_t type, VRXBOARDCONFIG block) {
        config = block;
        return vrxInitBoard(type, &config, &h);
    }

    static void countCall(void *) { userCalls.fetch_add(1); }

    uint8_t startUserInt(VRXUSERINTPARAMS params = {}) { return vrxUserInt(h, &params, countCall); }

    bool attached(uint8_t irq) const { return standIn().interruptEnabled(irq); }

    uint16_t h = 0xFFFF;
    VRXBOARDCONFIG config{};
    static inline std::atomic<int> userCalls{0};
};

}  // namespace vrx::testing
