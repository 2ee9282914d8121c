// The EEPROM with its access key, busy bit and key check, the trim DACs, and
// the calibration interface that reaches them in both protocols.
#include "sim/kit/eeprom.h"

#include "sim/kit/analog.h"
#include "sim/kit/calibration_interface.h"
#include "sim/kit/register_file.h"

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
    // Ends the busy time of the accepted write, so that the next refusal can only come from the
    // used-up key.
    clock().advanceMicroseconds(1000);
    EXPECT_FALSE(eeprom.write(65, 0x34)) << "the key was used up";
    // The missing, the wrong and the used-up key make three refusals beside one accepted write.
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
    // The flag placed at bit position 5: 1 << 5 = 0x20.
    EXPECT_EQ(eeprom.busyBit().at(5), 0x20);
    // With the right key the busy time is the only reason left to refuse. The refusal uses up this
    // key as well, so the last access needs another.
    eeprom.presentKey(0xA5);
    EXPECT_FALSE(eeprom.read(32, data)) << "busy";
    clock().advanceMicroseconds(1000);
    EXPECT_FALSE(eeprom.busy());
    eeprom.presentKey(0xA5);
    // Address 128 is one past the last byte. The key is right and the busy time is over, so the
    // range check alone refuses.
    EXPECT_FALSE(eeprom.write(128, 1)) << "outside";
}

TEST_F(Calibration, EepromBusyBitCanStick) {
    Eeprom eeprom(16, 1, 10);
    // The bit is stuck before any access, so even the first request with the right key is refused.
    eeprom.busyBit().stick(true);
    eeprom.presentKey(1);
    EXPECT_FALSE(eeprom.write(0, 1));
    EXPECT_TRUE(eeprom.busy());
}

TEST_F(Calibration, TrimDacsStartAtMidScaleAndAreBusyAfterASet) {
    TrimDacs dacs(8, 500);
    EXPECT_EQ(dacs.value(3), 128);
    EXPECT_TRUE(dacs.set(3, 141));
    EXPECT_EQ(dacs.value(3), 141);
    EXPECT_TRUE(dacs.busy());
    // DAC 4 exists, so only the busy time refuses this; the same call succeeds 500 microseconds
    // later.
    EXPECT_FALSE(dacs.set(4, 1));
    clock().advanceMicroseconds(500);
    EXPECT_TRUE(dacs.set(4, 1));
    // The numbers run from 0 to 7, and the range is tested before the busy bit.
    EXPECT_FALSE(dacs.set(8, 1));
    EXPECT_EQ(dacs.writes(3), 1u);
    EXPECT_EQ(dacs.writes(4), 1u);
}

TEST_F(Calibration, AKeyCheckRefusesTheCommandsThatComeTooSoon) {
    Eeprom eeprom(128, 0xA5, 10);
    eeprom.checkKeyFor(20);
    eeprom.presentKey(0xA5);
    EXPECT_TRUE(eeprom.keyCheckBit().value());
    EXPECT_FALSE(eeprom.write(3, 1)) << "still checking the key";
    // The refused write used up the first key. Presenting it again starts another check of 20
    // microseconds, which must pass before the write.
    eeprom.presentKey(0xA5);
    clock().advanceMicroseconds(20);
    EXPECT_FALSE(eeprom.keyCheckBit().value());
    EXPECT_TRUE(eeprom.write(3, 1));
    EXPECT_EQ(eeprom.refused(), 1u);
}

class Interface : public Calibration {
protected:
    vrx::sim::RegisterFile regs{"calibration", 16};
    Eeprom eeprom{128, 0x5A, 100};
    TrimDacs trims{8, 50};
    vrx::sim::AnalogFrontEnd analog{8, 16};
    static constexpr vrx::sim::CalibrationInterface::Registers kAt{12, 13, 14, 15, vrx::sim::RegisterFile::kAnyPage};

    // The command goes last, since it acts on the data and address written before it. Trim
    // commands pass false for `key`, as only the EEPROM asks for one.
    void request(uint8_t address, uint8_t data, uint8_t command, bool key = true) {
        if (key) regs.write(15, 0x5A);
        regs.write(12, data);
        regs.write(13, address);
        regs.write(14, command);
    }
};

TEST_F(Interface, TheNewerProtocolShowsItsBusyBitsInTheCommandRegister) {
    vrx::sim::CalibrationInterface cal(regs, kAt, vrx::sim::CalibrationInterface::Protocol::Newer, eeprom, trims,
                                       analog, 52);
    // Offset 15 takes the key on a write but reads as the revision given to the constructor.
    EXPECT_EQ(regs.read(15), 52) << "the FPGA revision";
    request(40, 0x77, 0x80);
    EXPECT_EQ(eeprom.at(40), 0x77);
    EXPECT_EQ(regs.read(14), 0x20) << "EEPROM busy";
    EXPECT_EQ(cal.statusBits(), 0);
    clock().advanceMicroseconds(100);
    request(40, 0, 0xD0);  // read, multiplexer on
    EXPECT_EQ(regs.read(12), 0x77) << "at once";
    EXPECT_TRUE(analog.calMux());
    // 0x20 for the EEPROM, busy with the read, plus 0x10 for the multiplexer that the command
    // switched on.
    EXPECT_EQ(regs.read(14), 0x30);
    request(6, 99, 0x08, false);
    EXPECT_EQ(trims.value(6), 99);
    EXPECT_FALSE(analog.calMux()) << "a command without bit 4 switches the multiplexer off";
    // Masked because the clock has not moved since the EEPROM read, whose busy bit may stand
    // beside this one.
    EXPECT_EQ(regs.read(14) & 0x40, 0x40) << "trim busy";
    EXPECT_EQ(cal.unknownCommands(), 0u);
}

TEST_F(Interface, TheOlderProtocolWantsBitFourToWriteAndShowsBusyElsewhere) {
    vrx::sim::CalibrationInterface cal(regs, kAt, vrx::sim::CalibrationInterface::Protocol::Older, eeprom, trims,
                                       analog, 45);
    request(40, 0x77, 0x80);
    // Every byte starts as 0xFF, so this one was not touched.
    EXPECT_EQ(eeprom.at(40), 0xFF) << "0x80 alone writes nothing";
    EXPECT_EQ(cal.unknownCommands(), 1u);
    request(40, 0x77, 0x90);
    EXPECT_EQ(eeprom.at(40), 0x77);
    EXPECT_EQ(regs.read(14), 0x10) << "the multiplexer bit alone";
    EXPECT_EQ(cal.statusBits(), 0x20);
    clock().advanceMicroseconds(100);
    request(40, 0, 0xC0);
    // request() wrote 0 to the data register, so a 0x77 there can only come from the EEPROM, once
    // its 100 microseconds are over.
    EXPECT_NE(regs.read(12), 0x77) << "not before the read has finished";
    clock().advanceMicroseconds(100);
    EXPECT_EQ(regs.read(12), 0x77);
    // 0x18 is the trim command 0x08 with bit 4 added, which this protocol wants for a write.
    request(2, 5, 0x18, false);
    EXPECT_EQ(trims.value(2), 5);
    EXPECT_EQ(cal.statusBits(), 0x40);
}

}  // namespace
