// The kit blocks of the digital and D/A boards: channel placement, the keyless
// EEPROM, D/A latches and their update, relays and opto inputs. Accessed
// through the register file as the bus would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "kernel/stand_in.h"
#include "sim/kit_fixture.h"
#include "sim/channel_placement.h"
#include "sim/da_latches.h"
#include "sim/digital_ports.h"
#include "sim/relay_opto.h"

namespace {

using namespace vrx::sim;
namespace kernel = vrx::kernel;

using IoKit = vrx::testing::KitFixture;

// Register 0 selects an entry and register 1 fills it: index 4 takes channel 4's base, index 12 (4
// + 8) its level. The base byte 0x40 comes out as 0x200, eight times its value.
TEST_F(IoKit, PlacementTakesOnlyCompleteEntriesAndOnlyWhenApplied) {
    ChannelPlacement placement(regs, 0, 1);
    regs.write(0, 4);
    regs.write(1, 0x40);
    regs.write(0, 12);
    regs.write(1, 9);
    regs.write(0, 5);
    regs.write(1, 0x41);  // no level for channel 5
    EXPECT_EQ(placement.placed(4), std::nullopt) << "not applied yet";
    EXPECT_EQ(regs.read(1), 0x41) << "the data register echoes";
    regs.write(0, ChannelPlacement::kApply);
    EXPECT_EQ(placement.placed(4), (ChannelPlacement::Placement{0x200, 9}));
    EXPECT_EQ(placement.placed(5), std::nullopt);
    placement.breakEcho();
    EXPECT_EQ(regs.read(1), RegisterFile::kFloatingBus);
}

// Bit 7 of the byte written to register 4 tells a write request from a read; the low bits are the
// address.
TEST_F(IoKit, KeylessEepromReadsWritesAndLosesRequestsWhileBusy) {
    KeylessEeprom eeprom(regs, 4, 5, 100);
    eeprom.set(0x11, 0xAB);
    regs.write(4, 0x11);
    EXPECT_EQ(regs.read(4) & 0x80, 0x80) << "busy after a request";
    EXPECT_EQ(regs.read(5), 0xAB);
    regs.write(5, 0x3C);
    regs.write(4, 0x80 | 0x22);  // lost: still busy
    EXPECT_EQ(eeprom.at(0x22), 0);
    kernel::StandIn::instance().clock().advanceMicroseconds(200);
    EXPECT_EQ(regs.read(4) & 0x80, 0);
    // The data register still holds 0x3C from before the lost request, so repeating the request
    // byte is enough.
    regs.write(4, 0x80 | 0x22);
    EXPECT_EQ(eeprom.at(0x22), 0x3C);
}

TEST_F(IoKit, DaOutputsChangeOnlyOnTheirUpdate) {
    DaLatches shared(8);
    defineSharedLowByteDa(regs, shared, 8, 0);
    regs.write(8, 0xCD);
    // 0x1B keeps only 0xB, which joins the shared low byte 0xCD to make 0xBCD.
    regs.write(6, 0x1B);  // high part: only the low four bits count
    EXPECT_EQ(shared.latched(6), 0xBCD);
    EXPECT_EQ(shared.output(6), 0);
    shared.update(4, 4);
    EXPECT_EQ(shared.output(6), 0xBCD);

    RegisterFile other("addressed", 16);
    DaLatches addressed(16);
    defineAddressRegisterDa(other, addressed, 0, 1, 2);
    other.write(0, 0x34);
    other.write(2, 13);
    // Low byte 0x34 and channel 13 are already in place when the high part 0x02 arrives, giving
    // 0x234.
    other.write(1, 0x02);
    EXPECT_EQ(addressed.latched(13), 0x234);
    other.write(2, 16);  // no such channel
    other.write(1, 0x0F);
    EXPECT_EQ(addressed.latched(13), 0x234);

    RegisterFile words("words", 16);
    DaLatches wordDa(4);
    defineWordDa(words, wordDa, 0);
    words.writeWord(4, 0x0000);
    // Each channel takes two byte offsets, so 4 is channel 2 and 6 is channel 3. Adding mid-scale
    // 0x8000 turns 0x0000 into 0x8000, and 0x8000 wraps to 0x0000 in 16 bits.
    words.writeWord(6, 0x8000);
    EXPECT_EQ(wordDa.latched(2), 0x8000) << "the word is the code less mid-scale";
    EXPECT_EQ(wordDa.latched(3), 0x0000);
}

TEST_F(IoKit, RelaysReadBackAndOptosShowTheirLinesAndJumper) {
    // Both blocks use offset 0: writes there go to the relays, reads come from the opto inputs.
    // Offset 1 reads the relays back.
    RelayBank relays(regs, 0, 1);
    OptoInputs optos(regs, 0, 2, 0);
    regs.write(0, 0x5A);
    EXPECT_EQ(regs.read(1), 0x5A);
    optos.setInputs(0x81);
    EXPECT_EQ(regs.read(0), 0x81) << "the shared offset reads the inputs, not the relays";
    EXPECT_EQ(regs.read(2) & 1, 0);
    optos.setPolarity(true);
    EXPECT_EQ(regs.read(2) & 1, 1);
    relays.breakReadBack(0x00);
    EXPECT_EQ(regs.read(1), 0x00);
    // The broken read-back changes only what the bus sees; the relays keep their state.
    EXPECT_EQ(relays.relays(), 0x5A);
}

TEST_F(IoKit, SixPortsSitAroundTheirTwoConfigurationRegisters) {
    DigitalPorts ports = DigitalPorts::sixPortsTwoConfigs(regs);
    for (size_t p = 0; p < 6; ++p) ports.setInput(p, static_cast<uint8_t>(p + 1));
    // Offset 3 is a configuration register, so port 3 sits at offset 4 and port 5 at 6. The write
    // to offset 5 below therefore reaches port 4.
    EXPECT_EQ(regs.read(4), 4);
    EXPECT_EQ(regs.read(6), 6);
    regs.write(5, 0x77);
    EXPECT_EQ(ports.output(4), 0x77);
    regs.write(7, 0x9B);
    EXPECT_EQ(regs.read(7), 0x9B);
}

}  // namespace
