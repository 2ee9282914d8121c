// Waits, divisor splitting and the clock, on the simulated bus.
#include <gtest/gtest.h>

#include "core/hardware.h"
#include "kernel/device.h"
#include "kernel/stand_in.h"
#include "sim/testing/library_fixture.h"
#include "vrx.h"

namespace {

using vrx::testing::lastErrorMessage;

TEST(SplitDivisor, FactorsForTwoCascadedCounters) {
    struct Case {
        uint32_t n;
        uint16_t factor;
    };
    // The primes 7 and 65537 have no pair and step down by one, to 6 = 3 * 2 and 65536 = 256 *
    // 256. The zero row checks that the search ends with a usable factor of 1.
    const Case cases[] = {
        {0, 1}, {1, 1}, {2, 2}, {7, 3}, {100, 10}, {65537, 256}, {10000000, 3125},
        {0xFFFFu * 0xFFFFu, 0xFFFF},
        // Nothing above 0xFFFF * 0xFFFF splits: the search steps down to it.
        {0xFFFFFFFF, 0xFFFF},
    };
    for (const Case &c : cases) EXPECT_EQ(vrxSplitDivisor(c.n), c.factor) << c.n;
}

// One status register whose bit 3 follows `ready`.
class StatusDevice : public vrx::kernel::Device {
public:
    // Counts the reads, so that a test can tell how often the wait polled the port.
    uint8_t read(uint32_t) override {
        ++reads;
        return ready ? 0x08 : 0x00;
    }
    void write(uint32_t, uint8_t) override {}
    bool ready = false;
    int reads = 0;
};

class WaitForBit : public vrx::testing::LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        // Covers a single port, which leaves 0x280 without a device for the tests of unmapped
        // reads.
        standIn().attach(device, kPort, 1);
        standIn().clock().useTestTime(1000);
    }
    static constexpr uint32_t kPort = 0x300;
    StatusDevice device;
};

TEST_F(WaitForBit, BitAboveSevenFailsWithoutWaiting) {
    EXPECT_EQ(vrxWaitForBit(kPort, 8, 1, kHardwareWaitMs), VRX_ERR_SOFTWARE);
    EXPECT_EQ(lastErrorMessage(), "SOFTWARE FAILURE");
    // The one read is the discarded first read, made before the bit number is checked.
    EXPECT_EQ(device.reads, 1);
}

TEST_F(WaitForBit, BitAlreadyAtTheValue) {
    device.ready = true;
    EXPECT_EQ(vrxWaitForBit(kPort, 3, 1, kHardwareWaitMs), VRX_ERR_NONE);
    // The discarded read and one that already matches; the clock is not consulted.
    EXPECT_EQ(device.reads, 2);
    // The register reads 0x08, so bit 2 is already 0: a wait for a clear bit works the same way.
    EXPECT_EQ(vrxWaitForBit(kPort, 2, 0, kHardwareWaitMs), VRX_ERR_NONE);
}

TEST_F(WaitForBit, StuckBitTimesOutOnTheLibraryClock) {
    const uint32_t start = vrx::kernel::clockMs();
    EXPECT_EQ(vrxWaitForBit(kPort, 3, 1, kHardwareWaitMs), VRX_ERR_TIMEOUT);
    EXPECT_EQ(lastErrorMessage(), "OPERATION TIMED OUT");
    const uint32_t waited = vrx::kernel::clockMs() - start;
    // Exactly 3000 ms is still within the limit; the wait gives up once more than that has passed.
    EXPECT_GT(waited, kHardwareWaitMs);
    EXPECT_LE(waited, kHardwareWaitMs + 2);
}

TEST_F(WaitForBit, UnmappedPortReadsAllOnes) {
    EXPECT_EQ(vrxWaitForBit(0x280, 0, 1, kHardwareWaitMs), VRX_ERR_NONE);
    // Every bit of an unmapped port reads 1, so a wait for 0 has to time out.
    EXPECT_EQ(vrxWaitForBit(0x280, 0, 0, 10), VRX_ERR_TIMEOUT);
}

TEST_F(WaitForBit, SleepAndTimeFollowTheTestClock) {
    uint32_t before = 0, after = 0;
    vrxGetTime(&before);
    EXPECT_EQ(before, 1000u);
    EXPECT_EQ(vrxSleep(3000), VRX_ERR_NONE);
    vrxGetTime(&after);
    // The sleep must move the same clock that vrxGetTime reads, by exactly the time asked for.
    EXPECT_EQ(after - before, 3000u);
}

TEST_F(WaitForBit, PortExportsReachTheBus) {
    uint8_t byte = 0;
    device.ready = true;
    EXPECT_EQ(vrxInp(kPort, &byte), VRX_ERR_NONE);
    EXPECT_EQ(byte, 0x08);
    uint16_t words[3] = {};
    EXPECT_EQ(vrxInpws(0x280, words, 3), VRX_ERR_NONE);
    // The buffer started at zero, so all ones in the last word show that the whole count was
    // transferred.
    EXPECT_EQ(words[2], 0xFFFF);
}

}  // namespace
