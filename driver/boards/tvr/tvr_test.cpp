// The TVR module through the library's exports, against the board's
// register-level model with its two timing controllers.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "sim/testing/library_fixture.h"
#include "sim/testing/nothing_written.h"
#include "sim/models/tvr_model.h"
#include "vrx.h"

namespace {

using ::testing::ElementsAre;
using vrx::sim::IsWrite;
using vrx::sim::TvrModel;
using vrx::sim::writesOf;
using vrx::testing::expectNothingWritten;
using vrx::testing::lastErrorMessage;

constexpr uint16_t kBase = 0x300;
constexpr uint8_t kIrq = 5;
// This and the next three are register offsets as the trace records them, not absolute ports.
// Offset 0, which the master mode test writes as a bare number, is chip 1's data port.
constexpr uint32_t kChip1Command = 1;
constexpr uint32_t kChip2Command = 5;
constexpr uint32_t kInterruptEnable = 6;
constexpr uint32_t kInterruptClear = 7;

// Returns the library's code unchecked, so the same helper serves openings that must succeed and
// those that must be refused. Config fields other than address and interrupt level stay zero.
uint8_t openAt(uint16_t base, uint8_t irq, uint16_t *handle) {
    VRXBOARDCONFIG config{};
    config.base_address = base;
    config.irq = irq;
    return vrxInitBoard(VRX_TVR, &config, handle);
}

uint64_t nowMs() { return vrx::kernel::StandIn::instance().clock().nowMicroseconds() / 1000; }

// Measurements come back as the bit pattern of a float inside a uint32_t. Copying the bytes keeps
// the pattern, so 0x3F800000 becomes 1.0, where a cast would convert the integer's value instead.
float asFloat(uint32_t bits) {
    float f = 0;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// A caller's block laid out byte by byte.
struct Block {
    explicit Block(size_t size) : bytes(size, 0) {}
    // Copies sizeof(T) bytes, so T decides the field's width: a bare literal deduces int and would
    // fill four bytes, which is why callers spell out put<uint8_t>. The copy also allows unaligned
    // offsets, such as the float at 2 in the PWM block. There is no bounds check: offset plus
    // sizeof(T) must stay within the size given to the constructor. Returning the block lets calls
    // be chained.
    template <class T>
    Block &put(size_t offset, T value) {
        std::memcpy(bytes.data() + offset, &value, sizeof value);
        return *this;
    }
    // Reads a field the library wrote back, under the same width and bounds rules as put.
    template <class T>
    T get(size_t offset) const {
        T value{};
        std::memcpy(&value, bytes.data() + offset, sizeof value);
        return value;
    }
    void *data() { return bytes.data(); }
    std::vector<uint8_t> bytes;
};

// Parameters stand in the block's byte order: group, FOUT divider, FOUT source, two comparator
// flags and time-of-day mode, one byte each.
Block mmr(uint8_t group, uint8_t divider, uint8_t source, uint8_t comp1, uint8_t comp2, uint8_t tod) {
    Block b(6);
    b.bytes = {group, divider, source, comp1, comp2, tod};
    return b;
}

// Counter, gating, source edge, source, special gate, reload, repetition, BCD, count up, output.
Block cmr(std::vector<uint8_t> fields) {
    // The assignment below replaces these ten bytes, so the block ends up as long as the caller's
    // list. A list with fewer than ten fields would give the library a short block.
    Block b(10);
    b.bytes = std::move(fields);
    return b;
}

// Lays out the inputs of the 19-byte block: reconfigure flag at 0, counter at 1, frequency at 2
// and duty in percent at 6. Bytes 10 to 18 start at zero and are filled by the call: time base at
// 10, on count at 14, off count at 16 and, at 18, a flag that makes the next call reconfigure.
Block pwm(uint8_t counter, float hz, float duty, uint8_t reconfigure = 1) {
    Block b(19);
    b.put<uint8_t>(0, reconfigure).put<uint8_t>(1, counter).put<float>(2, hz).put<float>(6, duty);
    return b;
}

class Tvr : public vrx::testing::LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        // The clock is switched before the board is opened, so the opening and everything after it
        // run on test time.
        standIn().clock().useTestTime();
        model = std::make_unique<TvrModel>(kBase, kIrq);
        // The model must exist before this call, because the opening's own register writes are
        // examined later. A fatal failure in SetUp makes GoogleTest skip the test body, so tests
        // can rely on h being valid.
        ASSERT_EQ(openAt(kBase, kIrq, &h), VRX_ERR_NONE) << lastErrorMessage();
    }

    void TearDown() override {
        // The base teardown runs while the model still exists, and the model goes last, the
        // reverse of the order in SetUp.
        LibraryFixture::TearDown();
        model.reset();
    }

    // Counter 4 as a square wave from F2 (400 kHz): period 2 * load ticks.
    void squareWaveOnCounter4(uint16_t load) {
        // Source 12 is F2, repetition is on and output 2 toggles at each terminal count, so one
        // full wave takes two runs of the load value. A load of 200 gives 400 ticks of 400 kHz,
        // which is 1 ms.
        auto mode = cmr({4, 0, 0, 12, 0, 0, 1, 0, 0, 2});
        // A failed ASSERT leaves only this helper. The calling test carries on with the failure
        // recorded.
        ASSERT_EQ(vrxTVRSetCMR(h, mode.data()), VRX_ERR_NONE) << lastErrorMessage();
        ASSERT_EQ(vrxTVRSetLoadRegister(h, 4, load), VRX_ERR_NONE);
        // Action 3 loads and arms in one command, so the counter starts from the value just
        // written.
        ASSERT_EQ(vrxTVRSingleCounterControl(h, 4, 3), VRX_ERR_NONE);
    }

    // The library call is evaluated as the first argument, before this body runs, so the text read
    // here is the one that call left. EXPECT rather than ASSERT lets a table of cases run to its
    // end after one mismatch.
    void expectParamError(uint8_t result, const std::string &text) {
        EXPECT_EQ(result, VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), text);
    }

    // The library takes a plain function pointer, so the callbacks are static and cannot reach the
    // fixture object.
    static void countCall(void *) { ++userCalls; }
    static void countOtherCall(void *) { ++otherCalls; }

    std::unique_ptr<TvrModel> model;
    // A starting value that a successful opening replaces with the real handle.
    uint16_t h = 0xFFFF;
    // Static counters outlive a single test, so a test that checks them must set them to zero
    // first. They are atomic so that a callback may run on another thread than the test.
    static inline std::atomic<int> userCalls{0};
    static inline std::atomic<int> otherCalls{0};
};

// --- Initialisation and reset -------------------------------------------------------------

TEST_F(Tvr, InitialisationResetsBothChipsAndRefusesAddressesAndLevelsOutsideItsRange) {
    // Besides the master reset, the time bases: BCD scaling, FOUT as after the reset.
    EXPECT_EQ(model->trace().writesTo(kChip1Command), (std::vector<uint16_t>{0xFF, 0x17, 0x5F, 0x15}));
    // Both chips get the same sequence. 0x17 selects the master mode register, as the master mode
    // test also shows, and 0x5F is action 2 applied to the five counters of a chip: (2 << 5) |
    // 0x1F.
    EXPECT_EQ(model->trace().writesTo(kChip2Command), (std::vector<uint16_t>{0xFF, 0x17, 0x5F, 0x15}));
    EXPECT_EQ(model->chip(1).masterMode(), 0xC000);
    EXPECT_EQ(model->chip(2).masterMode(), 0xC000);
    struct Case {
        uint16_t base;
        uint8_t irq;
        const char *text;
    };
    // Each value lies one step outside its limit: addresses run from 0x240 to 0x3C0 and levels
    // from 2 to 7. The bad levels are paired with a valid address, so that the level alone can
    // cause the refusal.
    for (const Case &c : {Case{0x23F, 5, "INVALID BASE ADDRESS SPECIFIED"}, Case{0x3C1, 5, "INVALID BASE ADDRESS SPECIFIED"},
                          Case{0x240, 1, "INVALID INTERRUPT LEVEL SPECIFIED"},
                          Case{0x240, 8, "INVALID INTERRUPT LEVEL SPECIFIED"}}) {
        uint16_t other = 0xFFFF;
        expectParamError(openAt(c.base, c.irq, &other), c.text);
    }
    // The limits themselves are accepted. These boards are opened beside the fixture's own at
    // 0x300, so three are open at once.
    uint16_t edge = 0xFFFF;
    EXPECT_EQ(openAt(0x3C0, 7, &edge), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(openAt(0x240, 2, &edge), VRX_ERR_NONE) << lastErrorMessage();
}

TEST_F(Tvr, ResetDisarmsEveryCounterOfBothChips) {
    squareWaveOnCounter4(100);
    // Counter 8 is the third counter of chip 2: numbers 6 to 10 map to elements 1 to 5 there. One
    // armed counter per chip shows that the reset reaches both.
    ASSERT_EQ(vrxTVRSingleCounterControl(h, 8, 1), VRX_ERR_NONE);
    ASSERT_TRUE(model->chip(1).armed(4));
    ASSERT_TRUE(model->chip(2).armed(3));
    EXPECT_EQ(vrxTVRReset(h), VRX_ERR_NONE);
    EXPECT_FALSE(model->chip(1).armed(4));
    EXPECT_FALSE(model->chip(2).armed(3));
}

TEST_F(Tvr, AnOperationTheBoardDoesNotHaveIsUnsupported) {
    int16_t sample = 0;
    EXPECT_EQ(vrxADSample(h, &sample), VRX_ERR_SW_UNSUPPORTED);
    EXPECT_EQ(lastErrorMessage(), "OPERATION NOT SUPPORTED BY SOFTWARE");
}

// --- Digital port ----------------------------------------------------------------------------

TEST_F(Tvr, DigitalPortIsReachedThroughTheFirstChipsStatusPointerWhateverThePortNumber) {
    // Only bit 7 is set, so the two bit reads below must give 1 for bit 7 and 0 for bit 0. The
    // port numbers used in this test differ on purpose: 3, 0 and 2 reach the same port.
    model->setDigitalInput(0x80);
    uint8_t value = 0;
    EXPECT_EQ(vrxDIOInputByte(h, 3, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 0x80);
    EXPECT_EQ(vrxDIOInputBit(h, 0, 7, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(vrxDIOInputBit(h, 0, 0, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 0);

    // A register access leaves chip 1's data pointer off the status register.
    ASSERT_EQ(vrxTVRSetLoadRegister(h, 2, 0x0102), VRX_ERR_NONE);
    EXPECT_EQ(vrxDIOOutputByte(h, 2, 0x11), VRX_ERR_NONE);
    // The pointer is moved away again so that the bit output, like the byte output before it, has
    // to select the status register itself.
    ASSERT_EQ(vrxTVRSetLoadRegister(h, 2, 0x0102), VRX_ERR_NONE);
    EXPECT_EQ(vrxDIOOutputBit(h, 0, 2, 1), VRX_ERR_NONE);
    EXPECT_EQ(vrxDIOOutputBit(h, 0, 0, 0), VRX_ERR_NONE);
    // Bit outputs keep the other bits of the last output: 0x11 with bit 2 set is 0x15, and with
    // bit 0 cleared it is 0x14. The input value 0x80 does not leak in, so the base is what was
    // last written and not what is read from the port.
    EXPECT_EQ(model->digitalOutputs(), (std::vector<uint8_t>{0x11, 0x15, 0x14}));
}

// --- Chip registers ----------------------------------------------------------------------------

TEST_F(Tvr, MasterModeGoesToTheGroupsChipWithFixedBitsAndADividerOf16AsZero) {
    auto first = mmr(1, 16, 11, 0, 0, 0);
    const size_t mark = model->trace().mark();
    ASSERT_EQ(vrxTVRSetMMR(h, first.data()), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(model->trace().writesTo(kChip1Command, mark), (std::vector<uint16_t>{0x17}));
    // The 16-bit value 0xC0B0 goes out low byte first. Source 11 fills bits 4 to 7 as 0xB0, and a
    // divider of 16 leaves bits 8 to 11 at zero under the fixed 0xC000.
    EXPECT_EQ(model->trace().writesTo(0, mark), (std::vector<uint16_t>{0xB0, 0xC0}));
    auto second = mmr(2, 5, 3, 1, 7, 2);
    ASSERT_EQ(vrxTVRSetMMR(h, second.data()), VRX_ERR_NONE) << lastErrorMessage();
    // Divider 5 gives 0x0500, source 3 gives 0x30, the comparators give 4 and 8, and time-of-day
    // mode 2 gives 2, which makes 0xC53E with the fixed bits. The second comparator is passed as 7
    // yet sets just its one bit, so a nonzero flag cannot spill into its neighbours.
    EXPECT_EQ(model->chip(2).masterMode(), 0xC53E);
    // Chip 1 still holds the value from the first call, so the write for group 2 did not touch it.
    EXPECT_EQ(model->chip(1).masterMode(), 0xC0B0);
    EXPECT_DOUBLE_EQ(model->chip(2).foutHz(), 0.0);  // source 3: SRC3 carries no signal
    EXPECT_DOUBLE_EQ(model->chip(1).foutHz(), 4'000'000.0 / 16);
}

TEST_F(Tvr, MasterModeRefusesEachFieldOutOfRangeAndLeavesTheChipsAlone) {
    struct Case {
        Block block;
        const char *text;
    };
    const std::vector<Case> cases = {
        {mmr(0, 1, 0, 0, 0, 0), "GROUP MUST BE EITHER 1 OR 2"}, {mmr(3, 1, 0, 0, 0, 0), "GROUP MUST BE EITHER 1 OR 2"},
        {mmr(1, 0, 0, 0, 0, 0), "FOUT DIVIDER MUST BE 1-16"},   {mmr(2, 17, 0, 0, 0, 0), "FOUT DIVIDER MUST BE 1-16"},
        {mmr(1, 1, 16, 0, 0, 0), "FOUT SOURCE MUST BE 0-15"},   {mmr(1, 1, 0, 0, 0, 4), "TOD MODE MUST BE 0-3"},
        // Two fields out of range: the first in the order checked is reported.
        {mmr(0, 0, 0, 0, 0, 0), "GROUP MUST BE EITHER 1 OR 2"}, {mmr(1, 17, 16, 0, 0, 0), "FOUT DIVIDER MUST BE 1-16"},
        {mmr(2, 1, 16, 0, 0, 4), "FOUT SOURCE MUST BE 0-15"},
    };
    const size_t mark = model->trace().mark();
    // Case is copied because Block::data() is not const and the table is.
    for (Case c : cases) expectParamError(vrxTVRSetMMR(h, c.block.data()), c.text);
    // An empty trace rules out reads as well as writes: the fields are checked before the board is
    // accessed at all.
    EXPECT_TRUE(model->trace().since(mark).empty());
}

TEST_F(Tvr, MasterModeTakesTheHighestSourceAndTimeOfDayModeAndTheLowestDivider) {
    auto highest = mmr(1, 1, 15, 0, 0, 3);
    ASSERT_EQ(vrxTVRSetMMR(h, highest.data()), VRX_ERR_NONE) << lastErrorMessage();
    // Divider 1 gives 0x0100, source 15 gives 0xF0 and time-of-day mode 3 gives 3, on top of
    // 0xC000.
    EXPECT_EQ(model->chip(1).masterMode(), 0xC1F3);
}

TEST_F(Tvr, CounterModeOfEachCounterReachesItsChipAndElement) {
    auto seventh = cmr({7, 6, 1, 12, 1, 1, 1, 1, 1, 5});
    const size_t mark = model->trace().mark();
    ASSERT_EQ(vrxTVRSetCMR(h, seventh.data()), VRX_ERR_NONE) << lastErrorMessage();
    // Counter 7 is element 2 of chip 2, and the command selecting its mode register is the element
    // number alone.
    EXPECT_EQ(model->trace().writesTo(kChip2Command, mark), (std::vector<uint16_t>{0x02}));
    // Gating 6 becomes 0xC000, the source edge 0x1000 and source 12 0x0C00, which makes 0xDC in
    // the high byte. The five flags set 0x80, 0x40, 0x20, 0x10 and 0x08, and output 5 completes
    // 0xFD.
    EXPECT_EQ(model->chip(2).mode(2), 0xDCFD);
    auto first = cmr({1, 8, 0, 3, 0, 0, 0, 0, 0, 2});  // gating 8: no gating bits
    ASSERT_EQ(vrxTVRSetCMR(h, first.data()), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(model->chip(1).mode(1), 0x0302);
    auto tenth = cmr({10, 4, 0, 15, 0, 0, 0, 0, 1, 0});
    ASSERT_EQ(vrxTVRSetCMR(h, tenth.data()), VRX_ERR_NONE) << lastErrorMessage();
    // Gating 4 is 0x8000 and source 15 is 0x0F00. Counting up sets 0x08.
    EXPECT_EQ(model->chip(2).mode(5), 0x8F08);
}

TEST_F(Tvr, CounterModeRefusesEachFieldOutOfRange) {
    struct Case {
        Block block;
        const char *text;
    };
    const std::vector<Case> cases = {
        {cmr({0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "INVALID COUNTER, MUST BE 1-10"},
        {cmr({11, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "INVALID COUNTER, MUST BE 1-10"},
        {cmr({1, 9, 0, 0, 0, 0, 0, 0, 0, 0}), "INVALID GATING OPTION, MUST BE 0-8"},
        {cmr({1, 0, 0, 16, 0, 0, 0, 0, 0, 0}), "INVALID SOURCE, MUST BE 0-15"},
        {cmr({1, 0, 0, 0, 0, 0, 0, 0, 0, 6}), "INVALID OUTPUT, MUST BE 0-5"},
        // Two fields out of range: the first in the order checked is reported.
        {cmr({11, 9, 0, 0, 0, 0, 0, 0, 0, 0}), "INVALID COUNTER, MUST BE 1-10"},
        {cmr({1, 9, 0, 16, 0, 0, 0, 0, 0, 0}), "INVALID GATING OPTION, MUST BE 0-8"},
        {cmr({10, 0, 0, 16, 0, 0, 0, 0, 0, 6}), "INVALID SOURCE, MUST BE 0-15"},
    };
    const size_t mark = model->trace().mark();
    for (Case c : cases) expectParamError(vrxTVRSetCMR(h, c.block.data()), c.text);
    EXPECT_TRUE(model->trace().since(mark).empty());
}

TEST_F(Tvr, LoadAndHoldRegistersOfEitherChipAreWrittenAndHoldReadsBack) {
    EXPECT_EQ(vrxTVRSetLoadRegister(h, 3, 0x1234), VRX_ERR_NONE);
    EXPECT_EQ(vrxTVRSetHoldRegister(h, 8, 0xBEEF), VRX_ERR_NONE);
    EXPECT_EQ(model->chip(1).load(3), 0x1234);
    EXPECT_EQ(model->chip(2).hold(3), 0xBEEF);
    // Element 3 of chip 1 keeps an empty hold register, so the write for counter 8 went to chip 2
    // alone.
    EXPECT_EQ(model->chip(1).hold(3), 0);
    uint16_t value = 0;
    EXPECT_EQ(vrxTVRReadHoldRegister(h, 8, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 0xBEEF);
    // The first and last counter of each chip.
    for (auto [counter, chip, element] : {std::tuple{1, 1, 1}, {5, 1, 5}, {6, 2, 1}, {10, 2, 5}}) {
        // The value carries the counter number, and hold differs from load by 0x100, so a write to
        // the wrong counter or the wrong register shows up. Counter 10 gets 0xA00A in load and
        // 0xA10A in hold.
        const auto value = static_cast<uint16_t>(0xA000 + counter);
        ASSERT_EQ(vrxTVRSetLoadRegister(h, static_cast<uint8_t>(counter), value), VRX_ERR_NONE) << counter;
        ASSERT_EQ(vrxTVRSetHoldRegister(h, static_cast<uint8_t>(counter), static_cast<uint16_t>(value + 0x100)),
                  VRX_ERR_NONE);
        EXPECT_EQ(model->chip(chip).load(element), value) << counter;
        EXPECT_EQ(model->chip(chip).hold(element), value + 0x100) << counter;
        uint16_t read = 0;
        ASSERT_EQ(vrxTVRReadHoldRegister(h, static_cast<uint8_t>(counter), &read), VRX_ERR_NONE);
        EXPECT_EQ(read, value + 0x100) << counter;
    }
    for (uint8_t counter : {0, 11}) {
        expectParamError(vrxTVRSetLoadRegister(h, counter, 1), "INVALID COUNTER, MUST BE 1-10");
        expectParamError(vrxTVRSetHoldRegister(h, counter, 1), "INVALID COUNTER, MUST BE 1-10");
        expectParamError(vrxTVRReadHoldRegister(h, counter, &value), "INVALID COUNTER, MUST BE 1-10");
    }
}

// --- Counter control ------------------------------------------------------------------------------

TEST_F(Tvr, CounterControlWritesEachGroupsActionAndReturnsBothStatusBytes) {
    // Counter 2's toggled output set high, so that the two chips' status bytes differ.
    auto toggled = cmr({2, 0, 0, 11, 0, 0, 0, 0, 0, 2});
    ASSERT_EQ(vrxTVRSetCMR(h, toggled.data()), VRX_ERR_NONE) << lastErrorMessage();
    Block setToggle(4);
    // Counter 2, action 1, which sets the toggled output. The last two bytes hold the alarm value,
    // which only action 3 needs.
    setToggle.bytes = {2, 1, 0, 0};
    ASSERT_EQ(vrxTVRSpecialCounterFunction(h, setToggle.data()), VRX_ERR_NONE) << lastErrorMessage();
    ASSERT_NE(model->chip(1).readStatus(), model->chip(2).readStatus());
    // Each group is an action followed by a mask of its five counters, sent as (action << 5) |
    // mask. Action 3 with 0x18 becomes 0x78 for chip 1, and action 1 with 0x04 becomes 0x24 for
    // chip 2.
    uint8_t groups[4] = {3, 0x18, 1, 0x04};  // load and arm 4 and 5; arm counter 8
    // A value that neither status byte is expected to have, so a result left unwritten is noticed.
    uint8_t results[2] = {0xEE, 0xEE};
    const size_t mark = model->trace().mark();
    ASSERT_EQ(vrxTVRCounterControl(h, groups, results), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(model->trace().writesTo(kChip1Command, mark), (std::vector<uint16_t>{0x78}));
    EXPECT_EQ(model->trace().writesTo(kChip2Command, mark), (std::vector<uint16_t>{0x24}));
    EXPECT_TRUE(model->chip(1).armed(4) && model->chip(1).armed(5) && model->chip(2).armed(3));
    EXPECT_EQ(results[0], model->chip(1).readStatus());
    EXPECT_EQ(results[1], model->chip(2).readStatus());

    // Action 6 disarms. Counter 8 stops while counter 4 on the other chip keeps running.
    EXPECT_EQ(vrxTVRSingleCounterControl(h, 8, 6), VRX_ERR_NONE);
    EXPECT_FALSE(model->chip(2).armed(3));
    EXPECT_TRUE(model->chip(1).armed(4));
}

// Each counter reaches its own chip's command port with its own mask bit; a
// number outside 1-10 would wrap onto another counter and is refused instead.
TEST_F(Tvr, SingleCounterControlNamesExactlyOneCounter) {
    for (uint8_t counter = 1; counter <= 10; ++counter) {
        const size_t mark = model->trace().mark();
        ASSERT_EQ(vrxTVRSingleCounterControl(h, counter, 1), VRX_ERR_NONE) << int(counter);
        // Action 1 is 0x20, and the mask bit restarts at 1 for counter 6. Counter 8 gives 0x24,
        // counter 10 gives 0x30.
        const uint16_t arm = static_cast<uint16_t>(0x20 | (1u << ((counter - 1) % 5)));
        const std::vector<uint16_t> none{};
        const std::vector<uint16_t> armed{arm};
        EXPECT_EQ(model->trace().writesTo(kChip1Command, mark), counter <= 5 ? armed : none) << int(counter);
        EXPECT_EQ(model->trace().writesTo(kChip2Command, mark), counter <= 5 ? none : armed) << int(counter);
    }
    for (uint8_t counter : {0, 11, 14, 15, 255}) {
        const size_t mark = model->trace().mark();
        expectParamError(vrxTVRSingleCounterControl(h, counter, 6), "INVALID COUNTER, MUST BE 1-10");
        EXPECT_TRUE(model->trace().since(mark).empty()) << int(counter);
    }
}

TEST_F(Tvr, CounterControlWithoutActionsTouchesNothingAndBadRecordsAreRefused) {
    // Action 0 skips the group, and its mask is then not checked either: 0xFF would be refused
    // beside a real action, where 31 is the limit. The result bytes are left as they were.
    uint8_t none[4] = {0, 0xFF, 0, 0xFF};
    uint8_t results[2] = {0xEE, 0xEE};
    const size_t mark = model->trace().mark();
    EXPECT_EQ(vrxTVRCounterControl(h, none, results), VRX_ERR_NONE);
    EXPECT_TRUE(model->trace().since(mark).empty());
    EXPECT_EQ(results[0], 0xEE);
    struct Case {
        std::array<uint8_t, 4> groups;
        const char *text;
    };
    // The highest action and mask of each group are taken.
    uint8_t highest[4] = {6, 31, 6, 31};
    EXPECT_EQ(vrxTVRCounterControl(h, highest, results), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(model->trace().writesTo(kChip1Command, mark), (std::vector<uint16_t>{0xDF}));
    EXPECT_EQ(model->trace().writesTo(kChip2Command, mark), (std::vector<uint16_t>{0xDF}));
    const size_t refusals = model->trace().mark();
    // The actions of both groups are checked before either mask, so a bad action in group 2 is
    // reported ahead of a bad mask in group 1. The masks then follow in group order.
    for (Case c : {Case{{7, 1, 0, 0}, "INVALID COUNTER ACTION"}, Case{{0, 0, 7, 1}, "INVALID COUNTER ACTION"},
                   Case{{1, 32, 0, 0}, "INVALID COUNTER SELECTION FOR GROUP 1"},
                   Case{{0, 0, 1, 32}, "INVALID COUNTER SELECTION FOR GROUP 2"},
                   // Two faults: the first in the order checked is reported.
                   Case{{1, 32, 7, 1}, "INVALID COUNTER ACTION"},
                   Case{{1, 32, 1, 32}, "INVALID COUNTER SELECTION FOR GROUP 1"}})
        expectParamError(vrxTVRCounterControl(h, c.groups.data(), results), c.text);
    EXPECT_TRUE(model->trace().since(refusals).empty());
}

// --- Special counter functions ------------------------------------------------------------------------

TEST_F(Tvr, ToggleAndStepCommandsReachTheCountersChipAndAlarmsTheirRegisters) {
    struct Case {
        uint8_t counter;
        uint8_t action;
        uint32_t port;
        uint8_t command;
    };
    // The low three bits of the command hold the element, so counter 9 on chip 2 appears as 4.
    // Clearing the toggle is 0xE0, setting it 0xE8 and stepping 0xF0.
    for (Case c : {Case{2, 0, kChip1Command, 0xE2}, Case{2, 1, kChip1Command, 0xEA}, Case{9, 2, kChip2Command, 0xF4}}) {
        Block b(4);
        b.put<uint8_t>(0, c.counter).put<uint8_t>(1, c.action);
        const size_t mark = model->trace().mark();
        ASSERT_EQ(vrxTVRSpecialCounterFunction(h, b.data()), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(model->trace().writesTo(c.port, mark), (std::vector<uint16_t>{c.command}));
    }
    struct Alarm {
        uint8_t counter;
        int chip;
        int which;
    };
    // Only the first two counters of each chip have an alarm register, so counters 6 and 7 map to
    // alarms 1 and 2 of chip 2. The value carries the counter number to expose a mix-up.
    for (Alarm a : {Alarm{1, 1, 1}, Alarm{2, 1, 2}, Alarm{6, 2, 1}, Alarm{7, 2, 2}}) {
        Block b(4);
        b.put<uint8_t>(0, a.counter).put<uint8_t>(1, 3).put<uint16_t>(2, static_cast<uint16_t>(0x1100 + a.counter));
        ASSERT_EQ(vrxTVRSpecialCounterFunction(h, b.data()), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(model->chip(a.chip).alarm(a.which), 0x1100 + a.counter);
    }
}

TEST_F(Tvr, SpecialFunctionsRefuseBadCountersActionsAndAlarmCounters) {
    struct Case {
        uint8_t counter;
        uint8_t action;
        const char *text;
    };
    // The counter's range is checked first, then the action, and last whether the counter has an
    // alarm. Counter 3 with action 4 is therefore reported as a bad action.
    for (Case c : {Case{0, 0, "INVALID COUNTER, MUST BE 1-10"}, Case{11, 0, "INVALID COUNTER, MUST BE 1-10"},
                   Case{1, 4, "INVALID ACTION"}, Case{3, 3, "INVALID COUNTER.  CAN ONLY SET ALARM ON 1,2,6 OR 7"},
                   Case{8, 3, "INVALID COUNTER.  CAN ONLY SET ALARM ON 1,2,6 OR 7"},
                   // Two faults: the first in the order checked is reported.
                   Case{11, 4, "INVALID COUNTER, MUST BE 1-10"}, Case{3, 4, "INVALID ACTION"}}) {
        Block b(4);
        b.put<uint8_t>(0, c.counter).put<uint8_t>(1, c.action);
        const size_t mark = model->trace().mark();
        expectParamError(vrxTVRSpecialCounterFunction(h, b.data()), c.text);
        expectNothingWritten(model->trace(), mark);
    }
}

// --- Frequency measurement -------------------------------------------------------------------------------

TEST_F(Tvr, MeasuresTheInputFrequencyWithinOneCountOfItsGate) {
    struct Case {
        uint8_t interval;
        uint8_t pin;
        double hz;
        double gateSeconds;
    };
    // Each interval makes the gate ten times longer, from 1 ms to 10 s, by using a time base ten
    // times slower for the same 4000 ticks.
    for (Case c : {Case{0, 1, 25'000, 0.001}, Case{1, 2, 3'210, 0.01}, Case{2, 3, 12'345, 0.1}, Case{3, 5, 777, 1},
                   Case{4, 4, 1'234.5, 10}}) {
        model->setInputHz(c.pin, c.hz);
        uint32_t bits = 0;
        const uint32_t start = nowMs();
        ASSERT_EQ(vrxTVRMeasureFrequency(h, c.interval, c.pin, &bits), VRX_ERR_NONE) << lastErrorMessage();
        // The gate is 4000 ticks of its time base, the first of which may come
        // up to one tick after the start: one count, plus what that tick misses.
        EXPECT_NEAR(asFloat(bits), c.hz, (1 + c.hz * c.gateSeconds / 4000) / c.gateSeconds) << "interval " << int(c.interval);
        // The call must return soon after the gate closes, instead of waiting out its time limit.
        EXPECT_LT(nowMs() - start, c.gateSeconds * 1000 + 100);
        // The input is switched off again so that the next case measures its own pin alone.
        model->setInputHz(c.pin, 0);
    }
}

TEST_F(Tvr, MeasuringNoSignalGivesZero) {
    for (uint8_t source : {1, 9}) {
        // This pattern is a NaN when read as a float, so the comparison with zero fails unless the
        // call really writes a result.
        uint32_t bits = 0xFFFFFFFF;
        ASSERT_EQ(vrxTVRMeasureFrequency(h, 0, source, &bits), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(asFloat(bits), 0.0f);
        // The pulses are counted by counter 5 of chip 1. 0x8000 is gating option 4, and the source
        // number sits below it, so source 9 gives 0x8900.
        EXPECT_EQ(model->chip(1).mode(5) & 0xFF00, 0x8000 + (source << 8)) << "counts source " << int(source);
    }
}

TEST_F(Tvr, ACountThatRanPastItsSixteenBitsIsReportedAsOverflowNotAsAFrequency) {
    model->setInputHz(1, 100'000);  // 100,000 counts in the 1 s gate
    uint32_t bits = 0;
    EXPECT_EQ(vrxTVRMeasureFrequency(h, 3, 1, &bits), VRX_ERR_OVERFLOW);
    EXPECT_EQ(lastErrorMessage(), "MEASURE FREQUENCY RESULTED IN COUNTER OVERFLOW");
    model->setInputHz(1, 65'538);  // counts exactly 0xFFFF in this gate: no measure either
    EXPECT_EQ(vrxTVRMeasureFrequency(h, 3, 1, &bits), VRX_ERR_OVERFLOW) << asFloat(bits);
    model->setInputHz(1, 65'000);  // a count just below the limit still measures
    ASSERT_EQ(vrxTVRMeasureFrequency(h, 3, 1, &bits), VRX_ERR_NONE) << lastErrorMessage();
    // By the rule of the earlier test the allowance is 1 + 65,000 / 4000 = 17.25 Hz for a 1 s
    // gate, rounded up to 18.
    EXPECT_NEAR(asFloat(bits), 65'000, 18);
}

TEST_F(Tvr, FrequencyMeasurementRefusesBadIntervalsAndSourcesAndTimesOutWithoutABoard) {
    uint32_t bits = 0;
    const size_t mark = model->trace().mark();
    expectParamError(vrxTVRMeasureFrequency(h, 5, 1, &bits), "INVALID INTERVAL, MUST BE 0-4");
    expectParamError(vrxTVRMeasureFrequency(h, 0, 0, &bits), "INVALID SOURCE, MUST BE 1-9");
    expectParamError(vrxTVRMeasureFrequency(h, 0, 10, &bits), "INVALID SOURCE, MUST BE 1-9");
    // Both arguments are bad here, and the interval is the one reported.
    expectParamError(vrxTVRMeasureFrequency(h, 5, 0, &bits), "INVALID INTERVAL, MUST BE 0-4");
    expectNothingWritten(model->trace(), mark);
    model->registers().unplug();  // the status byte floats high: the gate never closes
    // The limit grows with the gate: 3 s covers the 1 s gate of interval 3, but would cut off the
    // 10 s gate of interval 4, which gets 13 s.
    for (auto [interval, limitMs] : {std::pair{3, 3'000u}, std::pair{4, 13'000u}}) {
        const uint32_t start = nowMs();
        EXPECT_EQ(vrxTVRMeasureFrequency(h, static_cast<uint8_t>(interval), 1, &bits), VRX_ERR_TIMEOUT);
        EXPECT_EQ(lastErrorMessage(), "OPERATION TIMED OUT");
        EXPECT_NEAR(nowMs() - start, limitMs, 5);
    }
}

// --- Period measurement ---------------------------------------------------------------------------------

TEST_F(Tvr, MeasuresThePeriodOfTheGateSignalWithinOneTickOfItsTimeBase) {
    squareWaveOnCounter4(200);  // 1 ms
    // The 1 ms period is 4000 ticks at 4 MHz but only 4 at 4 kHz, so the allowance of one tick
    // widens from 0.25 microseconds to 0.25 ms. At 400 Hz it would be less than half a tick, which
    // is why code 4 is tried below with a longer period.
    for (auto [code, hz] : {std::pair{0, 4e6}, std::pair{1, 4e5}, std::pair{2, 4e4}, std::pair{3, 4e3}}) {
        uint32_t bits = 0;
        ASSERT_EQ(vrxTVRMeasurePeriod(h, static_cast<uint8_t>(code), &bits), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_NEAR(asFloat(bits), 0.001, 1 / hz) << "time base " << code;
    }
    squareWaveOnCounter4(40'000);  // 200 ms: 80 ticks of 400 Hz
    uint32_t bits = 0;
    ASSERT_EQ(vrxTVRMeasurePeriod(h, 4, &bits), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_NEAR(asFloat(bits), 0.2, 1.0 / 400);
}

TEST_F(Tvr, APeriodTooLongForTheTimeBaseOverflowsAndNoSignalTimesOut) {
    // 400,000 ticks cannot fit a 16-bit count, whose limit is 65,535.
    squareWaveOnCounter4(20'000);  // 100 ms: 400,000 ticks of 4 MHz
    uint32_t bits = 0;
    EXPECT_EQ(vrxTVRMeasurePeriod(h, 0, &bits), VRX_ERR_OVERFLOW);
    EXPECT_EQ(lastErrorMessage(), "AM9513A COUNTER FUNCTION OVERFLOWED OR BUFFER OVERFLOW");
    ASSERT_EQ(vrxTVRSingleCounterControl(h, 4, 6), VRX_ERR_NONE);  // the gate signal stops
    // The limits match those of the frequency measurement: the slowest time base gets 13 s, since
    // a full 16-bit count is not what ends the wait when no edge arrives.
    for (auto [code, limitMs] : {std::pair{3, 3'000u}, std::pair{4, 13'000u}}) {
        const uint32_t start = nowMs();
        EXPECT_EQ(vrxTVRMeasurePeriod(h, static_cast<uint8_t>(code), &bits), VRX_ERR_TIMEOUT);
        EXPECT_EQ(lastErrorMessage(), "OPERATION TIMED OUT");
        EXPECT_NEAR(nowMs() - start, limitMs, 5);
    }
    expectParamError(vrxTVRMeasurePeriod(h, 5, &bits), "INVALID FREQUENCY, MUST BE 0-4");
}

// --- PWM output -------------------------------------------------------------------------------------------

TEST_F(Tvr, PwmPicksTheTimeBaseSplitsTheCountsAndGeneratesTheRequestedFrequency) {
    struct Case {
        uint8_t counter;
        float hz;
        float duty;
        uint32_t timeBase;
        uint16_t on;
        uint16_t off;
    };
    // In each row the time base is the fastest one whose whole period fits 16 bits. At 0.5 Hz, 40
    // kHz would need 80,000 ticks, so 4 kHz is used with 8000, split 2000 on and 6000 off. At 70
    // Hz, 4 MHz gives 57,142 ticks after truncation. 30 percent of that is 17,142, and the
    // remaining 40,000 are off.
    for (Case c : {Case{1, 0.5f, 25, 4'000, 2'000, 6'000}, Case{3, 0.01f, 25, 400, 10'000, 30'000},
                   Case{7, 1'000, 50, 4'000'000, 2'000, 2'000}, Case{10, 70, 30, 4'000'000, 17'142, 40'000},
                   Case{6, 50, 10, 400'000, 800, 7'200}}) {
        auto b = pwm(c.counter, c.hz, c.duty);
        ASSERT_EQ(vrxTVRPulseWidthModulation(h, b.data()), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(b.get<uint32_t>(10), c.timeBase);
        EXPECT_EQ(b.get<uint16_t>(14), c.on);
        EXPECT_EQ(b.get<uint16_t>(16), c.off);
        // The call clears the reconfigure flag in the caller's block, so passing the same block
        // again updates the running output instead of setting it up anew.
        EXPECT_EQ(b.get<uint8_t>(0), 0);
        EXPECT_EQ(b.get<uint8_t>(18), 0);
        const int chip = c.counter <= 5 ? 1 : 2;
        const int element = c.counter <= 5 ? c.counter : c.counter - 5;
        EXPECT_EQ(model->chip(chip).load(element), c.on);
        EXPECT_EQ(model->chip(chip).hold(element), c.off);
        EXPECT_TRUE(model->chip(chip).armed(element));
        // A period lasts 2 s at 0.5 Hz and 100 s at 0.01 Hz, so those rows are judged by their
        // registers only.
        if (c.hz >= 50) {
            const double expected = c.timeBase / double(c.on + c.off);
            EXPECT_NEAR(model->outputHz(c.counter, 2'000'000), expected, 1.0) << "counter " << int(c.counter);
        }
    }
}

TEST_F(Tvr, PwmAtFullDutyHoldsTheOutputAndTheNextCallReconfigures) {
    auto full = pwm(2, 100, 100);
    ASSERT_EQ(vrxTVRPulseWidthModulation(h, full.data()), VRX_ERR_NONE) << lastErrorMessage();
    // The low three bits are the output field. Full duty uses output 4 and zero duty output 0,
    // both with the counter left out of the waveform, whereas a running PWM uses the toggled
    // output 2.
    EXPECT_EQ(model->chip(1).mode(2) & 7, 4);
    EXPECT_FALSE(model->chip(1).armed(2));
    EXPECT_EQ(full.get<uint8_t>(18), 1);
    auto half = pwm(2, 100, 50, 0);
    // The caller carries byte 18 from one block to the next. Here it is 1, so this call
    // reconfigures although its own reconfigure flag is 0. Without the copy the counter would be
    // treated as already running.
    half.put<uint8_t>(18, full.get<uint8_t>(18));
    ASSERT_EQ(vrxTVRPulseWidthModulation(h, half.data()), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(model->chip(1).mode(2), 0x0B62);  // F1, alternate reload, repetitive, toggled
    EXPECT_TRUE(model->chip(1).armed(2));
    EXPECT_EQ(half.get<uint8_t>(18), 0);
    auto none = pwm(2, 100, 0, 0);
    ASSERT_EQ(vrxTVRPulseWidthModulation(h, none.data()), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(model->chip(1).mode(2) & 7, 0);
    EXPECT_EQ(none.get<uint8_t>(18), 1) << "a held low output also reconfigures on the next call";
}

TEST_F(Tvr, UpdatingARunningPwmKeepsItsDutyAndFrequency) {
    auto first = pwm(4, 1'000, 25);
    ASSERT_EQ(vrxTVRPulseWidthModulation(h, first.data()), VRX_ERR_NONE) << lastErrorMessage();
    const double before = model->highFraction(4, 1'000'000);
    auto again = pwm(4, 1'000, 25, 0);
    const size_t mark = model->trace().mark();
    ASSERT_EQ(vrxTVRPulseWidthModulation(h, again.data()), VRX_ERR_NONE) << lastErrorMessage();
    // 0x0C and 0x14 select counter 4's load and hold registers. No mode, load or arm command
    // follows, so the new counts are taken up without disturbing the running wave.
    EXPECT_EQ(model->trace().writesTo(kChip1Command, mark), (std::vector<uint16_t>{0x0C, 0x14}));  // no restart
    EXPECT_NEAR(model->highFraction(4, 1'000'000), before, 0.01);
    EXPECT_NEAR(model->outputHz(4, 1'000'000), 1'000, 1);
    auto other = pwm(4, 1'000, 10, 0);
    ASSERT_EQ(vrxTVRPulseWidthModulation(h, other.data()), VRX_ERR_NONE) << lastErrorMessage();
    // The distance from one half is 0.4 for a high share of 0.1 and of 0.9, so the check holds for
    // either polarity of the toggled output.
    EXPECT_NEAR(std::abs(model->highFraction(4, 1'000'000) - 0.5), 0.4, 0.01);
}

TEST_F(Tvr, PwmRefusesBadCountersAndFrequencies) {
    struct Case {
        uint8_t counter;
        float hz;
        const char *text;
    };
    // 4,000,001 is still exact in a float, so this row really lies above the limit and is not
    // rounded down onto it.
    for (Case c : {Case{0, 100, "INVALID COUNTER, MUST BE 1-10"}, Case{11, 100, "INVALID COUNTER, MUST BE 1-10"},
                   Case{1, 0.009f, "INVALID OUTPUT FREQUENCY, MUST BE 0.01Hz - 4MHz"},
                   Case{1, 4'000'001, "INVALID OUTPUT FREQUENCY, MUST BE 0.01Hz - 4MHz"},
                   // Both faults: the counter is checked first.
                   Case{11, 0.009f, "INVALID COUNTER, MUST BE 1-10"}}) {
        auto b = pwm(c.counter, c.hz, 50);
        const size_t mark = model->trace().mark();
        expectParamError(vrxTVRPulseWidthModulation(h, b.data()), c.text);
        expectNothingWritten(model->trace(), mark);
    }
    // The upper limit itself is accepted. One period is then a single tick of the 4 MHz time base,
    // so full duty gives an on count of 1.
    auto fastest = pwm(5, 4'000'000, 100);
    EXPECT_EQ(vrxTVRPulseWidthModulation(h, fastest.data()), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(fastest.get<uint16_t>(14), 1);
}

// --- User interrupts ---------------------------------------------------------------------------------------

TEST_F(Tvr, UserInterruptEnablesTheBoardCallsTheFunctionPerRequestAndStopsOnCancel) {
    userCalls = 0;
    VRXUSERINTPARAMS params{};
    const size_t started = model->trace().mark();
    ASSERT_EQ(vrxUserInt(h, &params, countCall), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_TRUE(model->interruptEnabled());
    // The enable sits behind the second chip's Status pointer.
    EXPECT_THAT(writesOf(model->trace().since(started)), ElementsAre(IsWrite(kChip2Command, 0x1F), IsWrite(kInterruptEnable, 1)));
    const size_t mark = model->trace().mark();
    ASSERT_TRUE(model->pace(3));
    EXPECT_EQ(userCalls.load(), 3);
    // Each request is acknowledged by one read of the clear register, so three requests must leave
    // exactly three reads.
    EXPECT_EQ(model->trace().readsOf(kInterruptClear, mark), 3u);
    const size_t cancelled = model->trace().mark();
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    EXPECT_FALSE(model->interruptEnabled());
    // Cancelling selects the status register again before writing 0, since the pointer may have
    // moved since the start.
    EXPECT_THAT(writesOf(model->trace().since(cancelled)), ElementsAre(IsWrite(kChip2Command, 0x1F), IsWrite(kInterruptEnable, 0)));
}

TEST_F(Tvr, ASecondUserInterruptStartIsRefusedAndDoesNotAttachAgain) {
    userCalls = 0;
    VRXUSERINTPARAMS params{};
    ASSERT_EQ(vrxUserInt(h, &params, countCall), VRX_ERR_NONE) << lastErrorMessage();
    // Taken after the first start, so that the comparison below shows whether the refused start
    // enabled the interrupt line a second time.
    const auto enables = standIn().lineStats(kIrq).enables;
    otherCalls = 0;
    EXPECT_EQ(vrxUserInt(h, &params, countOtherCall), VRX_ERR_ALT_INT_OP);
    EXPECT_EQ(lastErrorMessage(), "ALTERNATE INTERRUPT OPERATION IN PROGRESS");
    EXPECT_EQ(standIn().lineStats(kIrq).enables, enables);
    ASSERT_TRUE(model->pace(2));
    EXPECT_EQ(userCalls.load(), 2);  // one call per request, not one per start
    EXPECT_EQ(otherCalls.load(), 0) << "the refused caller's function never runs";
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

TEST_F(Tvr, FreeingTheBoardStopsARunningUserInterrupt) {
    VRXUSERINTPARAMS params{};
    ASSERT_EQ(vrxUserInt(h, &params, countCall), VRX_ERR_NONE) << lastErrorMessage();
    ASSERT_TRUE(standIn().interruptEnabled(kIrq));
    EXPECT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    EXPECT_FALSE(model->interruptEnabled());
    EXPECT_FALSE(standIn().interruptEnabled(kIrq));
}

}  // namespace
