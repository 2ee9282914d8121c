// The EEPROM with its access key and busy bit, and the trim DACs.
#include "sim/eeprom.h"

#include <gtest/gtest.h>

#include "kernel/stand_in.h"

namespace {

using vrx::sim::Eeprom;
using vrx::sim::TrimDacs;

class Calibration : public ::testing::Test {
protected:
    void SetUp() override { clock().useTestTime(); }
    void TearDown() override { vrx::kernel::StandIn::instance().reset(); }
    static vrx::kernel::Clock &clock() { return vrx::kernel::StandIn::instance().clock(); }
};

TEST_F(Calibration, EepromWantsItsKeyBeforeEveryAccess) {
    Eeprom eeprom(128, 0xA5, 1000);
    EXPECT_FALSE(eeprom.write(64, 0x12)) << "no key";
    eeprom.presentKey(0x5A);
    EXPECT_FALSE(eeprom.write(64, 0x12)) << "wrong key";
    eeprom.presentKey(0xA5);
    EXPECT_TRUE(eeprom.write(64, 0x12));
    EXPECT_EQ(eeprom.at(64), 0x12);
    // Lets the 1000 microseconds of busy time pass, so that the missing key is the only reason
    // left for the next refusal.
    clock().advanceMicroseconds(1000);
    EXPECT_FALSE(eeprom.write(65, 0x34)) << "the key was used up";
    // No key, wrong key and used-up key make the three refusals.
    EXPECT_EQ(eeprom.refused(), 3u);
    EXPECT_EQ(eeprom.writes(), 1u);
}

TEST_F(Calibration, EepromIsBusyAfterEachAccess) {
    Eeprom eeprom(128, 0xA5, 1000);
    eeprom.set(32, 0x08);
    eeprom.presentKey(0xA5);
    uint8_t data = 0;
    EXPECT_TRUE(eeprom.read(32, data));
    EXPECT_EQ(data, 0x08);
    EXPECT_TRUE(eeprom.busy());
    EXPECT_EQ(eeprom.busyBit().at(5), 0x20);
    eeprom.presentKey(0xA5);
    EXPECT_FALSE(eeprom.read(32, data)) << "busy";
    clock().advanceMicroseconds(1000);
    EXPECT_FALSE(eeprom.busy());
    eeprom.presentKey(0xA5);
    // Key given and busy time over: only the address is at fault, one past the last of 128 bytes.
    EXPECT_FALSE(eeprom.write(128, 1)) << "outside";
}

TEST_F(Calibration, EepromBusyBitCanStick) {
    Eeprom eeprom(16, 1, 10);
    eeprom.busyBit().stick(true);
    eeprom.presentKey(1);
    // The key is right and no access came before, so the refusal comes from the stuck bit alone.
    EXPECT_FALSE(eeprom.write(0, 1));
    EXPECT_TRUE(eeprom.busy());
}

TEST_F(Calibration, TrimDacsStartAtMidScaleAndAreBusyAfterASet) {
    TrimDacs dacs(8, 500);
    EXPECT_EQ(dacs.value(3), 128);
    EXPECT_TRUE(dacs.set(3, 141));
    EXPECT_EQ(dacs.value(3), 141);
    EXPECT_TRUE(dacs.busy());
    EXPECT_FALSE(dacs.set(4, 1));
    clock().advanceMicroseconds(500);
    EXPECT_TRUE(dacs.set(4, 1));
    EXPECT_FALSE(dacs.set(8, 1));
    EXPECT_EQ(dacs.writes(3), 1u);
    // Channel 4 was set twice, but the attempt during the busy time does not count as a write.
    EXPECT_EQ(dacs.writes(4), 1u);
}

}  // namespace
