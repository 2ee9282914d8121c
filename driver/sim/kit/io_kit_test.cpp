// The kit blocks of the digital and D/A boards: channel placement, the keyless
// EEPROM, D/A latches and their update, relays and opto inputs; the page
// register, three ports with their configuration, auxiliary lines and the
// caller-set FIFO threshold. Accessed
// through the register file as the bus would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "kernel/stand_in.h"
#include "sim/testing/kit_fixture.h"
#include "sim/kit/channel_placement.h"
#include "sim/kit/da_latches.h"
#include "sim/kit/digital_ports.h"
#include "sim/kit/fifo.h"
#include "sim/kit/page_register.h"
#include "sim/kit/relay_opto.h"

namespace {

using namespace vrx::sim;
namespace kernel = vrx::kernel;

using IoKit = vrx::testing::KitFixture;

TEST_F(IoKit, PlacementTakesOnlyCompleteEntriesAndOnlyWhenApplied) {
    ChannelPlacement placement(regs, 0, 1);
    regs.write(0, 4);
    regs.write(1, 0x40);
    // Index 12 is channel 4 plus 8 and takes the channel's level; index 4 took the other half of
    // the entry.
    regs.write(0, 12);
    regs.write(1, 9);
    regs.write(0, 5);
    regs.write(1, 0x41);  // no level for channel 5
    EXPECT_EQ(placement.placed(4), std::nullopt) << "not applied yet";
    EXPECT_EQ(regs.read(1), 0x41) << "the data register echoes";
    regs.write(0, ChannelPlacement::kApply);
    // The byte 0x40 comes out as 0x200, eight times its value, beside the level 9.
    EXPECT_EQ(placement.placed(4), (ChannelPlacement::Placement{0x200, 9}));
    EXPECT_EQ(placement.placed(5), std::nullopt);
    placement.breakEcho();
    EXPECT_EQ(regs.read(1), RegisterFile::kFloatingBus);
}

TEST_F(IoKit, KeylessEepromReadsWritesAndLosesRequestsWhileBusy) {
    KeylessEeprom eeprom(regs, 4, 5, 100);
    eeprom.set(0x11, 0xAB);
    // An address without the top bit asks for a read; 0x80 with an address asks for a write.
    regs.write(4, 0x11);
    EXPECT_EQ(regs.read(4) & 0x80, 0x80) << "busy after a request";
    EXPECT_EQ(regs.read(5), 0xAB);
    // The data register takes the byte even while the EEPROM is busy and keeps it, so the repeated
    // request below stores 0x3C without writing it again.
    regs.write(5, 0x3C);
    regs.write(4, 0x80 | 0x22);  // lost: still busy
    EXPECT_EQ(eeprom.at(0x22), 0);
    kernel::StandIn::instance().clock().advanceMicroseconds(200);
    EXPECT_EQ(regs.read(4) & 0x80, 0);
    regs.write(4, 0x80 | 0x22);
    EXPECT_EQ(eeprom.at(0x22), 0x3C);
}

TEST_F(IoKit, DaOutputsChangeOnlyOnTheirUpdate) {
    DaLatches shared(8);
    defineSharedLowByteDa(regs, shared, 8, 0);
    regs.write(8, 0xCD);
    // Offset 6 is the high part of channel 6 and offset 8 the low byte that the channels share:
    // 0x1B keeps 0xB, and 0xB << 8 | 0xCD = 0xBCD.
    regs.write(6, 0x1B);  // high part: only the low four bits count
    EXPECT_EQ(shared.latched(6), 0xBCD);
    EXPECT_EQ(shared.output(6), 0);
    // Updates the group of four that starts at channel 4, which includes channel 6.
    shared.update(4, 4);
    EXPECT_EQ(shared.output(6), 0xBCD);

    RegisterFile other("addressed", 16);
    DaLatches addressed(16);
    defineAddressRegisterDa(other, addressed, 0, 1, 2);
    other.write(0, 0x34);
    other.write(2, 13);
    // Written last, once the low byte and the channel are in place: 0x02 << 8 | 0x34 = 0x234 goes
    // to channel 13.
    other.write(1, 0x02);
    EXPECT_EQ(addressed.latched(13), 0x234);
    // Channels run from 0 to 15. A code for channel 16 must be dropped and not land in the channel
    // addressed before.
    other.write(2, 16);  // no such channel
    other.write(1, 0x0F);
    EXPECT_EQ(addressed.latched(13), 0x234);

    RegisterFile words("words", 16);
    DaLatches wordDa(4);
    defineWordDa(words, wordDa, 0);
    words.writeWord(4, 0x0000);
    // Each channel takes two offsets, so this is channel 3. Adding mid-scale to 0x8000 wraps in 16
    // bits to 0x0000, while the 0x0000 of channel 2 becomes 0x8000.
    words.writeWord(6, 0x8000);
    EXPECT_EQ(wordDa.latched(2), 0x8000) << "the word is the code less mid-scale";
    EXPECT_EQ(wordDa.latched(3), 0x0000);
}

TEST_F(IoKit, RelaysReadBackAndOptosShowTheirLinesAndJumper) {
    RelayBank relays(regs, 0, 1);
    OptoInputs optos(regs, 0, 2, 0);
    regs.write(0, 0x5A);
    EXPECT_EQ(regs.read(1), 0x5A);
    optos.setInputs(0x81);
    EXPECT_EQ(regs.read(0), 0x81) << "the shared offset reads the inputs, not the relays";
    EXPECT_EQ(regs.read(2) & 1, 0);
    optos.setPolarity(true);
    EXPECT_EQ(regs.read(2) & 1, 1);
    // Only the read-back is falsified; the bank itself keeps 0x5A.
    relays.breakReadBack(0x00);
    EXPECT_EQ(regs.read(1), 0x00);
    EXPECT_EQ(relays.relays(), 0x5A);
}

TEST_F(IoKit, SixPortsSitAroundTheirTwoConfigurationRegisters) {
    DigitalPorts ports = DigitalPorts::sixPortsTwoConfigs(regs);
    // Each port's input is its number plus one, which tells the ports apart: offset 4 shows port 3
    // and offset 6 shows port 5.
    for (size_t p = 0; p < 6; ++p) ports.setInput(p, static_cast<uint8_t>(p + 1));
    EXPECT_EQ(regs.read(4), 4);
    EXPECT_EQ(regs.read(6), 6);
    regs.write(5, 0x77);
    EXPECT_EQ(ports.output(4), 0x77);
    regs.write(7, 0x9B);
    EXPECT_EQ(regs.read(7), 0x9B);
}

TEST_F(IoKit, APageRegisterSelectsThePageOfThePagedRegisters) {
    PageRegister page(regs, 8, 0x03);
    page.reg().reads([] { return uint8_t{0xA0}; });
    regs.define(12, "page 0 register", 0).readsStored();
    regs.define(12, "page 1 register", 1).readsStored();
    // No page has been selected yet, so this lands on page 0.
    regs.write(12, 0x11);
    regs.write(8, 0x09);  // page 1 and a command bit
    EXPECT_EQ(page.page(), 1);
    regs.write(12, 0x22);
    EXPECT_EQ(regs.read(12), 0x22);
    EXPECT_EQ(regs.read(8), 0xA0) << "reads are the board's";
    // 0x08 & 0x03 = 0 returns to page 0, where 0x11 has survived the 0x22 written to the same
    // offset on page 1.
    regs.write(8, 0x08);
    EXPECT_EQ(regs.read(12), 0x11);
    regs.write(8, 0x02);
    EXPECT_EQ(regs.read(12), RegisterFile::kFloatingBus) << "nothing on page 2";
    EXPECT_EQ(regs.trace().all().back().page, 2);

    RegisterFile high("high page bits", 16);
    PageRegister upper(high, 0, 0x30);
    // The mask keeps 0x20 of 0x2F, and its position is shifted out: 0x20 >> 4 = 2.
    high.write(0, 0x2F);
    EXPECT_EQ(upper.page(), 2);
}

TEST_F(IoKit, ThreePortsTakeTheirDirectionsFromTheConfiguration) {
    PageRegister page(regs, 8, 0x03);
    ThreePortDio ports(regs, 12, 1);
    // The ports answer on page 1 only, so it must be selected before they are written.
    regs.write(8, 1);
    // Inputs of 0xA5 against latches of 0x30 to 0x32 show at each read whether a line is an input
    // or an output.
    for (size_t p = 0; p < 3; ++p) ports.setInput(p, 0xA5);
    for (uint32_t p = 0; p < 3; ++p) regs.write(12 + p, static_cast<uint8_t>(0x30 + p));
    EXPECT_EQ(regs.read(12), 0x30) << "every line an output until configured";
    struct Case {
        uint8_t configuration;
        uint8_t a, b, c;
    };
    // The third port turns in halves: 0x81 makes its low half an input, so 0x32 and 0xA5 mix to
    // 0x35, and 0x88 makes its high half one, which gives 0xA2. The last case follows one with
    // inputs throughout, so it also shows that the latches outlive a configuration.
    for (const Case &c : {Case{0x90, 0xA5, 0x31, 0x32}, Case{0x82, 0x30, 0xA5, 0x32}, Case{0x81, 0x30, 0x31, 0x35},
                          Case{0x88, 0x30, 0x31, 0xA2}, Case{0x9B, 0xA5, 0xA5, 0xA5}, Case{0x64, 0x30, 0x31, 0x32}}) {
        regs.write(15, c.configuration);
        EXPECT_EQ(regs.read(12), c.a) << std::hex << int(c.configuration);
        EXPECT_EQ(regs.read(13), c.b) << std::hex << int(c.configuration);
        EXPECT_EQ(regs.read(14), c.c) << std::hex << int(c.configuration);
        EXPECT_EQ(regs.read(15), c.configuration);
    }
    EXPECT_EQ(ports.configurations(), 6u);
    EXPECT_EQ(ports.driven(2), 0x32) << "0x64 makes no line an input";
    // On page 0 the write to offset 15 misses the ports, which keep the last configuration of the
    // loop.
    regs.write(8, 0);
    regs.write(15, 0x9B);
    EXPECT_EQ(ports.configuration(), 0x64) << "the configuration lives on its page";
}

TEST_F(IoKit, AuxiliaryLinesLatchTheOutputAndShowTheMaskedInputs) {
    AuxiliaryLines aux(0x07);
    // 0xFD & 0x07 = 0x05. The mask applies to the inputs only: the output below is kept whole.
    aux.setInputs(0xFD);
    EXPECT_EQ(aux.inputBits(), 0x05);
    aux.latch(0x3C);
    EXPECT_EQ(aux.output(), 0x3C);
    EXPECT_EQ(aux.writes(), 1u);
}

TEST_F(IoKit, TheThresholdRegisterHoldsHalfTheDepth) {
    Fifo fifo(512, 512);
    defineHalfDepthThreshold(regs, fifo, 6);
    regs.write(6, 3);
    for (uint16_t i = 0; i < 5; ++i) fifo.push(i);
    EXPECT_FALSE(fifo.atThreshold());
    fifo.push(5);
    EXPECT_TRUE(fifo.atThreshold()) << "six samples";
    regs.write(6, 0);
    EXPECT_EQ(fifo.threshold(), 512u);
    // The largest byte gives 2 * 255 = 510, less than the 512 that 0 stands for.
    regs.write(6, 255);
    EXPECT_EQ(fifo.threshold(), 510u);
}

}  // namespace

namespace {

TEST_F(IoKit, TransferRegisterHandsTheCodeToTheChannelWritten) {
    DaLatches da(8);
    std::vector<size_t> transferred;
    defineTransferRegisterDa(regs, da, 0, 1, 7, [&](size_t c) { transferred.push_back(c); });
    regs.write(0, 0x34);
    // 0xF2 keeps its low four bits: 0x2 << 8 | 0x34 = 0x234, held until a channel is named.
    regs.write(1, 0xF2);  // bits 8-11 only
    EXPECT_EQ(da.output(5), 0) << "nothing before the transfer";
    regs.write(7, 5);
    EXPECT_EQ(da.output(5), 0x234);
    // One past the last channel: it changes no output and does not reach the callback.
    regs.write(7, 8);  // ends the transfer
    EXPECT_EQ(transferred, std::vector<size_t>{5});
    for (size_t c = 0; c < 8; ++c)
        if (c != 5) { EXPECT_EQ(da.output(c), 0) << c; }
}

TEST_F(IoKit, OptoEdgesAreTheOnesEachJumperSelects) {
    OptoEdgeInputs optos(regs, 7, 6, 8, 4, 4);
    optos.setPolarity(0x0A);  // inputs 1 and 3 (from 0) see falling edges
    // The jumpers read back four bits up: 0x0A << 4 = 0xA0.
    EXPECT_EQ(regs.read(8), 0xA0);
    optos.setInputs(0x1F);
    EXPECT_EQ(regs.read(7), 0x0F) << "four lines";
    // All four lines rose, but jumpers 1 and 3 select falling edges: 0x0F & ~0x0A = 0x05.
    EXPECT_EQ(regs.read(6), 0x05) << "rising edges of 0 and 2";
    optos.setInputs(0x00);
    // Edges add up until cleared: 0x05 from the rise joins 0x0A from the fall.
    EXPECT_EQ(regs.read(6), 0x0F) << "falling edges of 1 and 3 too";
    regs.write(6, 0);
    EXPECT_EQ(optos.edges(), 0) << "software clears them";
}

}  // namespace
