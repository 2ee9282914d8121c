// A library on a simulated bus for the boards without an A/D converter: opens
// a board of a type with a configuration block, keeps the block as the module
// left it, and counts the calls of a user interrupt function.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "sim/kit/interrupt_line.h"
#include "sim/testing/library_fixture.h"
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
        otherCalls = 0;
    }

    uint8_t open(uint8_t type, VRXBOARDCONFIG block) {
        config = block;
        return vrxInitBoard(type, &config, &h);
    }

    static void countCall(void *) { userCalls.fetch_add(1); }
    static void countOtherCall(void *) { otherCalls.fetch_add(1); }

    uint8_t startUserInt(VRXUSERINTPARAMS params = {}) { return vrxUserInt(h, &params, countCall); }

    bool attached(uint8_t irq) const { return standIn().interruptEnabled(irq); }

    // A second caller's start, refused while a user interrupt runs, changes
    // nothing: the next interrupt calls the running operation's function, never
    // the refused caller's.
    void expectRefusedStartChangesNothing(sim::InterruptLine &line) {
        const int before = userCalls.load();
        VRXUSERINTPARAMS params{};
        EXPECT_EQ(vrxUserInt(h, &params, countOtherCall), VRX_ERR_ALT_INT_OP);
        EXPECT_EQ(lastErrorMessage(), "ALTERNATE INTERRUPT OPERATION IN PROGRESS");
        line.raise();
        ASSERT_TRUE(line.waitUntilHandled());
        EXPECT_EQ(userCalls.load(), before + 1);
        EXPECT_EQ(otherCalls.load(), 0);
    }

    uint16_t h = 0xFFFF;
    VRXBOARDCONFIG config{};
    static inline std::atomic<int> userCalls{0};
    static inline std::atomic<int> otherCalls{0};
};

}  // namespace vrx::testing
