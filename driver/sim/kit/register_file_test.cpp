// The register file: read and write meanings, pages, word transfers, the bus.
#include "sim/kit/register_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/kernel.h"
#include "kernel/stand_in.h"

namespace {

using namespace vrx::sim;
using ::testing::ElementsAre;
namespace kernel = vrx::kernel;

class RegisterFileTest : public ::testing::Test {
protected:
    void SetUp() override { kernel::StandIn::instance().reset(); }
    void TearDown() override { kernel::StandIn::instance().reset(); }
};

TEST_F(RegisterFileTest, MeaningsOfReadsAndWrites) {
    RegisterFile regs("board", 16);
    int starts = 0;
    // No read meaning is given, so reading this offset later returns the floating bus.
    regs.define(0, "start").writes([&](uint8_t) { ++starts; });
    regs.define(1, "latch").readsStored();
    regs.define(2, "id").readsValue(0x5A);
    regs.define(3, "input").reads([] { return uint8_t{0x81}; });
    regs.plug(0x300);

    kernel::writeByte(0x300, 0xFF);
    kernel::writeByte(0x301, 0x42);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(kernel::readByte(0x301), 0x42);
    EXPECT_EQ(kernel::readByte(0x302), 0x5A);
    EXPECT_EQ(kernel::readByte(0x303), 0x81);
    EXPECT_EQ(kernel::readByte(0x300), 0xFF) << "a write-only register reads the floating bus";
    // Offset 15 is the last one inside the span of 16; it has no register, yet the access still
    // appears in the trace.
    EXPECT_EQ(kernel::readByte(0x30F), 0xFF) << "an undefined one too";
    EXPECT_EQ(regs.stored(0), 0xFF) << "every write is stored";
    // The trace holds offsets from the base, so 0x30F appears as 15. The stored() call above
    // leaves no entry.
    EXPECT_THAT(regs.trace().all(), ElementsAre(IsWrite(0, 0xFF), IsWrite(1, 0x42), IsRead(1), IsRead(2), IsRead(3),
                                                IsRead(0), IsRead(15)));
}

TEST_F(RegisterFileTest, PagedRegisters) {
    RegisterFile regs("paged", 16);
    // Bit 6 of offset 10 selects page 1 of offsets 12 to 15.
    regs.define(10, "page").readsStored();
    // Runs inside each bus access while the file's lock is held; stored() locks it again on the
    // same thread.
    regs.selectPageWith([&] { return regs.stored(10) & 0x40 ? 1 : 0; });
    regs.define(12, "counter 0", 0).readsValue(0x11);
    regs.define(12, "EEPROM data", 1).readsValue(0x22);
    regs.define(13, "shared").readsValue(0x33);
    regs.plug(0x300);

    // Nothing has been written to offset 10, so its stored byte is 0 and page 0 is selected.
    EXPECT_EQ(kernel::readByte(0x30C), 0x11);
    // 0x40 has bit 6 set, so the next lookup of offset 12 finds the page 1 register.
    kernel::writeByte(0x30A, 0x40);
    EXPECT_EQ(kernel::readByte(0x30C), 0x22);
    EXPECT_EQ(kernel::readByte(0x30D), 0x33) << "a register on every page";
    EXPECT_THAT(regs.trace().all(), ElementsAre(::testing::AllOf(IsRead(12), OnPage(0)), IsWrite(10, 0x40),
                                                ::testing::AllOf(IsRead(12), OnPage(1)), IsRead(13)));
    // Names the page itself, so the selector plays no part, and store() adds nothing to the trace
    // checked above.
    regs.store(12, 0x99, 1);
    EXPECT_EQ(regs.stored(12, 1), 0x99);
    // Each page's register at one offset has its own stored byte.
    EXPECT_EQ(regs.stored(12, 0), 0);
}

TEST_F(RegisterFileTest, WordTransfers) {
    RegisterFile regs("words", 8);
    std::vector<uint16_t> written;
    regs.define(0, "data")
        .readsWord([] { return uint16_t{0xBEEF}; })
        .writesWord([&](uint16_t v) { written.push_back(v); });
    regs.define(2, "low").readsValue(0x34);
    regs.define(3, "high").readsValue(0x12);
    regs.define(4, "a").readsStored();
    regs.define(5, "b").readsStored();
    regs.plug(0x300);

    EXPECT_EQ(kernel::readWord(0x300), 0xBEEF);
    // Offsets 2 and 3 are joined as 0x34 | 0x12 << 8.
    EXPECT_EQ(kernel::readWord(0x302), 0x1234) << "without a word meaning: low byte, then the next offset";
    kernel::writeWord(0x300, 0x0ABC);
    // Offset 4 has no word meaning, so the word splits into 0x78 at offset 4 and 0x56 at offset 5,
    // and nothing is added to written.
    kernel::writeWord(0x304, 0x5678);
    EXPECT_EQ(written, (std::vector<uint16_t>{0x0ABC}));
    EXPECT_EQ(regs.stored(4), 0x78);
    EXPECT_EQ(regs.stored(5), 0x56);
    uint16_t words[2] = {};
    // Both words come from offset 0: the transfer repeats the same port and does not step through
    // the registers.
    kernel::readWords(0x300, words, 2);
    EXPECT_EQ(words[1], 0xBEEF);
    // A word split into two byte accesses still counts as one word entry, because the halves go
    // through the untraced helpers.
    EXPECT_THAT(regs.trace().all(), ElementsAre(IsWordRead(0), IsWordRead(2), IsWordWrite(0, 0x0ABC),
                                                IsWordWrite(4, 0x5678), IsWordRead(0), IsWordRead(0)));
}

TEST_F(RegisterFileTest, MeaningsMayAccessTheFileAgain) {
    RegisterFile regs("nested", 4);
    regs.define(0, "status").readsStored();
    // The meaning runs with the lock held and store() takes it again; a non-recursive mutex would
    // not allow this. Command 0x03 leaves 0x03 | 0x80 = 0x83 in the status register.
    regs.define(1, "command").writes([&](uint8_t v) { regs.store(0, static_cast<uint8_t>(v | 0x80)); });
    regs.plug(0x300);
    kernel::writeByte(0x301, 0x03);
    EXPECT_EQ(kernel::readByte(0x300), 0x83);
}

TEST_F(RegisterFileTest, UnpluggedAtTheEnd) {
    {
        RegisterFile regs("gone", 4);
        regs.define(0, "id").readsValue(0x01);
        regs.plug(0x300);
        EXPECT_EQ(kernel::readByte(0x300), 0x01);
    }
    EXPECT_EQ(kernel::readByte(0x300), 0xFF);
}

}  // namespace
