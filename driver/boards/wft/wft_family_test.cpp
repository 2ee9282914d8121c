// The YHS, WFT and WFTDIO modules against their boards' models: the six ports
// in two groups, the WFT's counters and interrupt sources, user interrupts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "api/dispatch.h"
#include "sim/testing/io_board_fixture.h"
#include "sim/testing/nothing_written.h"
#include "sim/models/wft_models.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vrx::sim::IsWrite;
using vrx::sim::SixPortModel;
using vrx::sim::WftModel;
using vrx::sim::writesOf;
using vrx::testing::boardConfig;
using vrx::testing::expectNothingWritten;
using vrx::testing::lastErrorCode;
using vrx::testing::lastErrorMessage;

// 0x280 is 640, inside the accepted range of 544 to 992.
constexpr uint16_t kBase = 0x280;
constexpr uint8_t kIrq = 5;
// The register offsets are written out again because the module keeps its own in an unnamed
// namespace; a changed offset there makes these tests fail.
constexpr uint32_t kCounterControl = 11;
constexpr uint32_t kClocking = 12;
constexpr uint32_t kEnable = 14;

// The six ports as the register table places them.
constexpr uint32_t kPortOffsets[] = {0, 1, 2, 4, 5, 6};

// The type opens the board; the name labels the simulated board, the test instance and the failure
// messages.
struct Model {
    uint8_t type;
    const char *name;
};
const Model kModels[] = {{VRX_YHS, "YHS"}, {VRX_WFT, "WFT"}, {VRX_WFTDIO, "WFTDIO"}};

// Runs each port test once for every model. Even the WFT is simulated by the plain six-port model
// here, since these tests use only its ports.
class SixPorts : public vrx::testing::IoBoardFixture, public ::testing::WithParamInterface<Model> {
protected:
    void SetUp() override {
        IoBoardFixture::SetUp();
        model = std::make_unique<SixPortModel>(GetParam().name, kBase, kIrq, 16);
        ASSERT_EQ(open(GetParam().type, boardConfig(kBase, kIrq)), VRX_ERR_NONE) << lastErrorMessage();
        // Accesses made while opening are dropped, so a test can compare the whole trace with its
        // own calls.
        model->trace().clear();
    }
    std::unique_ptr<SixPortModel> model;
};

// Every port gets its own input and output value, and the two differ, so a swapped offset or a
// read that returns the output would show.
TEST_P(SixPorts, EachPortHasItsOffsetAndTheConfigurationRegistersAreLeftAlone) {
    for (uint8_t port = 0; port < 6; ++port) {
        model->ports().setInput(port, static_cast<uint8_t>(0x10 + port));
        ASSERT_EQ(vrxDIOOutputByte(h, port, static_cast<uint8_t>(0xA0 + port)), VRX_ERR_NONE);
        EXPECT_EQ(model->ports().output(port), 0xA0 + port) << int(port);
        uint8_t value = 0;
        ASSERT_EQ(vrxDIOInputByte(h, port, &value), VRX_ERR_NONE);
        EXPECT_EQ(value, 0x10 + port) << int(port);
        // The inputs run from 0x10 to 0x15, which all have bit 4 set and bit 3 clear, so the same
        // two bit reads suit every port.
        ASSERT_EQ(vrxDIOInputBit(h, port, 4, &value), VRX_ERR_NONE);
        EXPECT_EQ(value, 1) << int(port);
        ASSERT_EQ(vrxDIOInputBit(h, port, 3, &value), VRX_ERR_NONE);
        EXPECT_EQ(value, 0) << int(port);
    }
    // Looks through the whole trace, reads as well as writes, for the two configuration offsets.
    for (const auto &access : model->trace().all()) {
        EXPECT_NE(access.offset, 3u);
        EXPECT_NE(access.offset, 7u);
    }
}

// The input of port 0 is held at 0xFF, so a bit output built on a read of the port would write
// 0xFF. Built on the shadow it writes 0x55 with bit 7 set, 0xD5. Port 5, not written before,
// starts from 0 and gives 0x02 and then 0x00 at offset 6.
TEST_P(SixPorts, BitOutputsBuildOnTheShadowNotOnThePort) {
    model->ports().setInput(0, 0xFF);
    ASSERT_EQ(vrxDIOOutputByte(h, 0, 0x55), VRX_ERR_NONE);
    ASSERT_EQ(vrxDIOOutputByte(h, 1, 0x30), VRX_ERR_NONE);
    ASSERT_EQ(vrxDIOOutputBit(h, 0, 7, 1), VRX_ERR_NONE);
    ASSERT_EQ(vrxDIOOutputBit(h, 5, 1, 1), VRX_ERR_NONE);
    ASSERT_EQ(vrxDIOOutputBit(h, 5, 1, 0), VRX_ERR_NONE);
    ASSERT_EQ(vrxDIOOutputBit(h, 1, 0, 1), VRX_ERR_NONE);
    // Each port builds on its own shadow, whatever was written to the others.
    EXPECT_THAT(model->trace().all(),
                ElementsAre(IsWrite(0, 0x55), IsWrite(1, 0x30), IsWrite(0, 0xD5), IsWrite(6, 0x02), IsWrite(6, 0x00),
                            IsWrite(1, 0x31)));
}

// The exact trace also shows that setting the configuration writes no port.
TEST_P(SixPorts, ConfigurationBytesGoToOffsets3And7) {
    uint8_t config[2] = {0x9B, 0x80};
    ASSERT_EQ(vrxDIOSetConfig(h, config), VRX_ERR_NONE);
    EXPECT_THAT(model->trace().all(), ElementsAre(IsWrite(3, 0x9B), IsWrite(7, 0x80)));
}

// Port 6 is the first number past the end. Byte and bit operations use different messages, and
// both texts are fixed here; the empty trace shows the refusal comes before any access.
TEST_P(SixPorts, PortSixIsRefused) {
    uint8_t value = 0;
    EXPECT_EQ(vrxDIOOutputByte(h, 6, 1), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID PORT NUMBER");
    EXPECT_EQ(vrxDIOInputByte(h, 6, &value), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID PORT NUMBER");
    EXPECT_EQ(vrxDIOOutputBit(h, 6, 0, 1), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID PORT");
    EXPECT_EQ(vrxDIOInputBit(h, 6, 0, &value), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID PORT");
    EXPECT_THAT(model->trace().all(), IsEmpty());
}

// Names the instances after the model, so a failure shows which board it belongs to.
INSTANTIATE_TEST_SUITE_P(Models, SixPorts, ::testing::ValuesIn(kModels),
                         [](const auto &info) { return std::string(info.param.name); });

// Opens no board in advance, because these tests each bring their own configuration.
class SixPortInit : public vrx::testing::IoBoardFixture {};

TEST_F(SixPortInit, BaseAddressesOutside544To992AreRefused) {
    for (const Model &m : kModels) {
        // 543 and 993 lie just outside the limits, 544 and 992 exactly on them, so an off-by-one
        // in either comparison is caught.
        for (uint16_t base : {uint16_t{543}, uint16_t{993}}) {
            EXPECT_EQ(open(m.type, boardConfig(base)), VRX_ERR_PARAM) << m.name << " " << base;
            EXPECT_EQ(lastErrorMessage(), "INVALID BASE ADDRESS SPECIFIED");
        }
        for (uint16_t base : {uint16_t{544}, uint16_t{992}}) {
            ASSERT_EQ(open(m.type, boardConfig(base)), VRX_ERR_NONE) << m.name << " " << base;
            // Each opened board is released before the next is tried.
            EXPECT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
        }
    }
}

TEST_F(SixPortInit, YhsTakesItsTwoInterruptLinesFromTheBlock) {
    struct Case {
        uint8_t irq, line0, line1;
        uint8_t result;
        uint8_t recorded0, recorded1, recordedIrq;
    };
    const Case cases[] = {
        {5, 0, 0, VRX_ERR_NONE, 5, 5, 5},  // both lines take the board's level
        {5, 0, 3, VRX_ERR_NONE, 0, 3, 3},  // the first line in use is the board's level
        {5, 7, 3, VRX_ERR_NONE, 7, 3, 7},
        {5, 8, 0, VRX_ERR_PARAM, 8, 0, 5},
        {9, 0, 0, VRX_ERR_PARAM, 9, 9, 9},
    };
    for (const Case &c : cases) {
        VRXBOARDCONFIG block = boardConfig(kBase, c.irq);
        block.more_irqs[0] = c.line0;
        block.more_irqs[1] = c.line1;
        ASSERT_EQ(open(VRX_YHS, block), c.result) << int(c.line0) << " " << int(c.line1);
        // config is the fixture's view of the block after opening, in which the driver has filled
        // in the lines and the level.
        EXPECT_EQ(config.more_irqs[0], c.recorded0);
        EXPECT_EQ(config.more_irqs[1], c.recorded1);
        EXPECT_EQ(config.irq, c.recordedIrq);
        if (c.result != VRX_ERR_NONE) {
            EXPECT_EQ(lastErrorMessage(), "INVALID INTERRUPT LEVEL SPECIFIED");
            // A refused board was not opened, so there is nothing registered to look at or to
            // release.
            continue;
        }
        // Just one card is registered although the board has two interrupt lines, and it carries
        // the first line in use.
        ASSERT_EQ(standIn().cards().size(), 1u);
        EXPECT_EQ(standIn().cards()[0].irq, c.recordedIrq) << "registered on the board's level";
        EXPECT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    }
}

TEST_F(SixPortInit, WftChecksItsThreeLevelsAndRecordsItsClock) {
    VRXBOARDCONFIG block = boardConfig(kBase, 5);
    // Only the third line is wrong here, so a check that stopped after two lines would let it
    // pass.
    block.more_irqs[2] = 8;
    EXPECT_EQ(open(VRX_WFT, block), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID INTERRUPT LEVEL SPECIFIED");
    block.more_irqs[1] = 4;
    block.more_irqs[2] = 6;
    ASSERT_EQ(open(VRX_WFT, block), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(config.irq, 4);
    // The unary plus passes a copy of the value, so the matcher takes no reference to the field in
    // the block.
    EXPECT_EQ(+config.base_clock_hz, 4'000'000u);
    ASSERT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);

    struct Lines {
        uint8_t line0, line1, line2;
        uint8_t irq;
    };
    // The two ends of the search: only the last line in use, giving 6, and no line in use, which
    // leaves the block's 5.
    for (const Lines &c : {Lines{0, 0, 6, 6}, Lines{0, 0, 0, 5}}) {
        VRXBOARDCONFIG lines = boardConfig(kBase, 5);
        lines.more_irqs[0] = c.line0;
        lines.more_irqs[1] = c.line1;
        lines.more_irqs[2] = c.line2;
        ASSERT_EQ(open(VRX_WFT, lines), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(config.irq, c.irq) << "the first line in use, else the block's own level";
        ASSERT_EQ(standIn().cards().size(), 1u);
        EXPECT_EQ(standIn().cards()[0].irq, c.irq);
        ASSERT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    }
}

// Levels 1, 9 and 15 would be refused on an interrupt line of the other two models. This model
// serves no interrupt operations and leaves the level unchecked.
TEST_F(SixPortInit, WftdioTakesAnyInterruptLevel) {
    for (uint8_t irq : {uint8_t{0}, uint8_t{1}, uint8_t{9}, uint8_t{15}}) {
        ASSERT_EQ(open(VRX_WFTDIO, boardConfig(kBase, irq)), VRX_ERR_NONE) << int(irq) << ": " << lastErrorMessage();
        EXPECT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    }
}

// Every interrupt line of the YHS (two) and the WFT (three) takes 0 (unused)
// or 2 to 7.
TEST_F(SixPortInit, EachInterruptLineTakesLevelsTwoToSeven) {
    // The number of lines differs by model, so the loops below try only the lines that the model's
    // own check covers.
    struct Line {
        uint8_t type;
        const char *name;
        int lines;
    };
    for (const Line &m : {Line{VRX_YHS, "YHS", 2}, Line{VRX_WFT, "WFT", 3}}) {
        for (int line = 0; line < m.lines; ++line) {
            // The values on both sides of each limit: 1 and 2 at the bottom, 7 and 8 at the top.
            for (uint8_t level : {uint8_t{1}, uint8_t{2}, uint8_t{7}, uint8_t{8}}) {
                SCOPED_TRACE(::testing::Message() << m.name << " line " << line << " level " << int(level));
                VRXBOARDCONFIG block = boardConfig(kBase, 5);
                // The other lines hold the legal level 3, so a refusal can come only from the line
                // under test.
                for (int other = 0; other < m.lines; ++other) block.more_irqs[other] = 3;
                block.more_irqs[line] = level;
                const bool legal = level >= 2 && level <= 7;
                ASSERT_EQ(open(m.type, block), legal ? VRX_ERR_NONE : VRX_ERR_PARAM);
                if (!legal) {
                    EXPECT_EQ(lastErrorMessage(), "INVALID INTERRUPT LEVEL SPECIFIED");
                    continue;
                }
                EXPECT_EQ(config.irq, line == 0 ? level : 3);
                EXPECT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
            }
        }
    }
}

// Uses the full WFT model, whose counters, clocking and interrupt enable can be read back after an
// operation.
class Wft : public vrx::testing::IoBoardFixture {
protected:
    void SetUp() override {
        IoBoardFixture::SetUp();
        model = std::make_unique<WftModel>(kBase, kIrq);
        ASSERT_EQ(open(VRX_WFT, boardConfig(kBase, kIrq)), VRX_ERR_NONE) << lastErrorMessage();
        model->trace().clear();
    }

    // Builds a start request from an all-zero block, so the fields a test does not name are 0.
    VRXUSERINTPARAMS source(uint8_t number, uint8_t option, float rate) {
        VRXUSERINTPARAMS p{};
        p.source = number;
        p.clock_source = option;
        p.rate_hz = rate;
        return p;
    }

    // Lists the counts by counter number, 0 to 2, while the driver loads them in the opposite
    // order.
    std::vector<uint32_t> counts() const {
        return {model->counters().countRegister(0), model->counters().countRegister(1),
                model->counters().countRegister(2)};
    }

    bool anyCounterLoaded() const {
        return model->counters().loaded(0) || model->counters().loaded(1) || model->counters().loaded(2);
    }

    std::unique_ptr<WftModel> model;
};

TEST_F(Wft, PacedSourcesLoadTheirCountersAndEnableTheirInterrupt) {
    // One row for each clocking value that can pace a source. Counters outside the chain are
    // expected at 0, because the driver loads all three each time.
    struct Case {
        uint8_t source, option;
        float rate;
        uint8_t clocking, enable;
        std::vector<uint32_t> counts;
    };
    const Case cases[] = {
        {3, 1, 1000, 0x05, 0x12, {50, 80, 0}},   // 4,000,000 / 1000 = 4000 split over counters 0 and 1
        {4, 2, 1000, 0x12, 0x24, {0, 50, 80}},   // ... over counters 1 and 2
        {0, 1, 2000, 0x01, 0x09, {2000, 0, 0}},  // counter 0 alone
        {1, 2, 500, 0x02, 0x12, {0, 8000, 0}},
        {2, 1, 4000, 0x08, 0x24, {0, 0, 1000}},
    };
    for (const Case &c : cases) {
        VRXUSERINTPARAMS p = source(c.source, c.option, c.rate);
        ASSERT_EQ(startUserInt(p), VRX_ERR_NONE) << int(c.source) << ": " << lastErrorMessage();
        EXPECT_EQ(counts(), c.counts) << int(c.source);
        EXPECT_EQ(model->clocking(), c.clocking) << int(c.source);
        EXPECT_EQ(model->interruptEnable(), c.enable) << int(c.source);
        // Mode 2 is expected on every counter, including those loaded with 0.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(model->counters().mode(i), 2) << int(c.source) << " counter " << i;
        // The control words name the counter in their top two bits: 0xB4 is counter 2, 0x74
        // counter 1 and 0x34 counter 0, each with low then high count byte and mode 2.
        EXPECT_THAT(model->trace().writesTo(kCounterControl), ElementsAre(0xB4, 0x74, 0x34)) << "counter 2 first";
        ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
        // Cancelling runs the board's stop routine, which writes 0 to the enable register.
        EXPECT_EQ(model->interruptEnable(), 0) << int(c.source);
        // Without this the next row would also see the control words of this one.
        model->trace().clear();
    }
}

// A counter divides by 2 to 65535: a rate that needs more loses the top of its
// divisor, one that needs less never pulses. Both are refused before a load.
TEST_F(Wft, RatesTheCountersCannotDivideAreRefused) {
    // The rows sit close to the limits. 4,000,000 / 61.0355 is about 65,535.6 and is cut to
    // 65,535, the largest count; 61.035 gives just over 65,536 and is refused.
    struct Case {
        uint8_t source, option;
        float rate;
        std::vector<uint32_t> counts;  // empty: refused
    };
    const Case cases[] = {
        {0, 1, 50, {}},                  // 80,000 in one counter
        {0, 1, 61, {}},                  // 65,573
        {0, 1, 62, {64516, 0, 0}},       // the slowest one counter makes
        {0, 1, 61.0355f, {65535, 0, 0}}, // the largest count
        {0, 1, 61.035f, {}},             // 65,536
        {1, 1, 2'000'000, {0, 2, 0}},    // the fastest
        {2, 1, 2'500'000, {}},           // 1
        {2, 2, 4'000'000, {}},
        {3, 1, 2'000'000, {}},           // 2 splits into 2 and 1
        {4, 1, 1'000'000, {0, 2, 2}},    // 4 splits into 2 and 2
        {3, 1, 1, {2000, 2000, 0}},      // 4,000,000 = 2000 * 2000
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "source " << int(c.source) << " at " << c.rate << " Hz");
        // The trace keeps growing over the rows, so each one looks only at what came after its own
        // mark.
        const size_t mark = model->trace().mark();
        const uint8_t result = startUserInt(source(c.source, c.option, c.rate));
        if (c.counts.empty()) {
            EXPECT_EQ(result, VRX_ERR_PARAM);
            EXPECT_EQ(lastErrorMessage(), "INVALID CLOCK RATE SPECIFIED");
            // Only the counter control register is expected to be silent. These rates fail in the
            // rate step, after the start has already cleared the clocking and enable registers.
            EXPECT_THAT(model->trace().writesTo(kCounterControl, mark), IsEmpty()) << "no counter loaded";
            EXPECT_FALSE(attached(kIrq));
            EXPECT_EQ(model->interruptEnable(), 0);
            continue;
        }
        ASSERT_EQ(result, VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(counts(), c.counts);
        // Ends the operation, since the next start would otherwise be refused as already running.
        ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    }
}

// Without a rate no counter is loaded, but every source still enables its own
// interrupt and selects its clocking for the option.
TEST_F(Wft, EverySourceEnablesItsInterruptAndSelectsItsClocking) {
    // The expected table spells out all three options, although options 1 and 2 share a value in
    // the driver.
    struct Case {
        uint8_t enable;
        uint8_t clocking[3];  // options 0, 1, 2
    };
    const Case sources[9] = {
        {0x09, {0x00, 0x01, 0x01}}, {0x12, {0x00, 0x02, 0x02}}, {0x24, {0x00, 0x08, 0x08}},
        {0x12, {0x04, 0x05, 0x05}}, {0x24, {0x10, 0x12, 0x12}}, {0x24, {0x14, 0x15, 0x15}},
        {0x01, {0x00, 0x00, 0x00}}, {0x02, {0x00, 0x00, 0x00}}, {0x04, {0x00, 0x00, 0x00}},
    };
    for (uint8_t number = 0; number < 9; ++number) {
        for (uint8_t option = 0; option < 3; ++option) {
            SCOPED_TRACE(::testing::Message() << "source " << int(number) << " option " << int(option));
            const size_t mark = model->trace().mark();
            ASSERT_EQ(startUserInt(source(number, option, 0)), VRX_ERR_NONE) << lastErrorMessage();
            const uint8_t clocking = sources[number].clocking[option];
            // Both cleared first; the clocking set (when there is one) before the enable.
            const std::vector<uint16_t> clockingWrites =
                clocking ? std::vector<uint16_t>{0, clocking} : std::vector<uint16_t>{0};
            // The enable register sees exactly two writes, the clearing 0 and then the value of
            // the source.
            EXPECT_EQ(model->trace().writesTo(kEnable, mark), (std::vector<uint16_t>{0, sources[number].enable}));
            EXPECT_EQ(model->trace().writesTo(kClocking, mark), clockingWrites);
            EXPECT_EQ(model->clocking(), clocking);
            ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
        }
    }
    // Checked once at the end, as none of the starts above had a rate to load a counter for.
    EXPECT_FALSE(anyCounterLoaded());
}

// Source 6 takes no rate, so 250 is not an error but is replaced by 0. The request is kept in a
// variable and passed to vrxUserInt directly, so the value written back can be read.
TEST_F(Wft, UnpacedSourcesDropTheRateAndProgramNoCounter) {
    VRXUSERINTPARAMS p = source(6, 0, 250);
    ASSERT_EQ(vrxUserInt(h, &p, countCall), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(+p.rate_hz, 0.0f);
    EXPECT_EQ(model->interruptEnable(), 0x01);
    EXPECT_FALSE(anyCounterLoaded());
    EXPECT_THAT(model->trace().writesTo(kClocking), ElementsAre(0)) << "cleared, never set";
}

// Source 7 is unpaced, so the interrupts come only from the test raising the line itself.
TEST_F(Wft, UserFunctionRunsOnEveryInterruptUntilCancelled) {
    ASSERT_EQ(startUserInt(source(7, 0, 0)), VRX_ERR_NONE) << lastErrorMessage();
    for (int i = 0; i < 3; ++i) {
        model->line().raise();
        // Waits for each interrupt to be handled before raising the next, so three raises must
        // give exactly three calls.
        ASSERT_TRUE(model->line().waitUntilHandled());
    }
    EXPECT_EQ(userCalls.load(), 3);
    // Pause and resume are refused while the operation runs, and the cancel further down still
    // finds it running.
    EXPECT_EQ(vrxPauseOp(h), VRX_ERR_SW_UNSUPPORTED);
    EXPECT_EQ(lastErrorMessage(), "OPERATION NOT SUPPORTED BY SOFTWARE");
    EXPECT_EQ(vrxResumeOp(h), VRX_ERR_SW_UNSUPPORTED);
    EXPECT_EQ(lastErrorMessage(), "OPERATION NOT SUPPORTED BY SOFTWARE");
    expectRefusedStartChangesNothing(model->line());
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    EXPECT_FALSE(attached(kIrq));
    EXPECT_EQ(model->interruptEnable(), 0);
}

// A rate of 0.5 Hz passes the checks made on the request and fails in the rate step, when the
// start is already under way. The cancel then has to find no operation, and a new start has to
// succeed.
TEST_F(Wft, AFailedRateLeavesNothingAttachedOrRunning) {
    EXPECT_EQ(startUserInt(source(3, 1, 0.5f)), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID CLOCK RATE SPECIFIED");
    EXPECT_FALSE(attached(kIrq));
    EXPECT_EQ(model->interruptEnable(), 0);
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NO_INT_OP);
    ASSERT_EQ(startUserInt(source(3, 1, 100)), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

// Each row fails a check made before the first register write, so the trace must stay completely
// empty, unlike after a rate refused by the counters.
TEST_F(Wft, ParameterErrorsTouchNothing) {
    struct Case {
        VRXUSERINTPARAMS params;
        const char *message;
    };
    // 4,000,001 is just above the highest rate, source 9 just past the table of 0 to 8, and option
    // 3 just past the highest option. The last three rows select the clocking values 0x00, 0x04
    // and 0x15, which pace nothing.
    const Case cases[] = {
        {source(0, 1, 4'000'001), "INVALID HERTZ SPECIFIED"},
        {source(9, 0, 10), "INVALID CLK or INT SOURCE"},
        {source(0, 3, 10), "INVALID CLK or INT SOURCE"},
        // Clocking values that name no counter would load every counter with 0.
        {source(0, 0, 10), "INVALID CLK or INT SOURCE"},
        {source(3, 0, 10), "INVALID CLK or INT SOURCE"},
        {source(5, 1, 10), "INVALID CLK or INT SOURCE"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(startUserInt(c.params), VRX_ERR_PARAM) << c.message;
        EXPECT_EQ(lastErrorMessage(), c.message);
    }
    EXPECT_THAT(model->trace().all(), IsEmpty());
    EXPECT_FALSE(attached(kIrq));
}

// Sends the op straight to the dispatcher and not through vrxUserInt, which is the call that
// brings the user function along.
TEST_F(Wft, AUserInterruptNeedsAFunction) {
    VRXUSERINTPARAMS p = source(7, 0, 0);
    EXPECT_EQ(vrxDispatch(h, VRX_OP_USER_INT, &p), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID USER FUNCTION SPECIFIED");
    EXPECT_FALSE(attached(kIrq));
}

TEST_F(Wft, CounterOperations) {
    // The rate operation depends on the clocking kept by an earlier start, and this board has not
    // had one.
    EXPECT_EQ(vrxCounterSetRate(h, 1000), VRX_ERR_PARAM) << "no clocking chosen yet: nothing would be loaded";
    EXPECT_EQ(lastErrorMessage(), "INVALID CLK or INT SOURCE");
    EXPECT_FALSE(anyCounterLoaded());

    // The counter chip needs 10 ms after each write of a load and 5 ms after
    // each count byte it hands back.
    uint32_t before = 0, after = 0;
    vrxGetTime(&before);
    ASSERT_EQ(vrxCounterDirectSet(h, 0x74, 0x1234, 1), VRX_ERR_NONE);
    vrxGetTime(&after);
    EXPECT_EQ(after - before, 20u);
    EXPECT_EQ(model->counters().countRegister(1), 0x1234);
    const size_t mark = model->trace().mark();
    // Counters are numbered 0 to 2, so 3 is the first to be refused, and nothing may be written
    // for it.
    EXPECT_EQ(vrxCounterDirectSet(h, 0x74, 1, 3), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID COUNTER NUMBER SPECIFIED");
    expectNothingWritten(model->trace(), mark);
    // Counter 2 with a count above 0x7FFF shows that the full 16 bits reach the chip.
    ASSERT_EQ(vrxCounterDirectSet(h, 0xB4, 0xFEDC, 2), VRX_ERR_NONE);
    EXPECT_EQ(model->counters().countRegister(2), 0xFEDC);

    VRXCOUNTERPARAMS read{};
    vrxGetTime(&before);
    ASSERT_EQ(vrxCounterRead(h, &read), VRX_ERR_NONE);
    vrxGetTime(&after);
    // Three counters with two bytes each and 5 ms for each byte make 3 * 2 * 5 = 30 ms.
    EXPECT_GE(after - before, 30u) << "three counters, two count bytes each";
    EXPECT_EQ(+read.latched[1].value, 0x1234u);
    // The mask drops the top two status bits, the output level and the null count flag, which
    // depend on the moment of reading. The rest repeats the control word without its counter
    // number: 0x74 becomes 0x34.
    EXPECT_EQ(read.latched[1].status & 0x3F, 0x34) << "low then high byte, mode 2";
}

// The rate operation divides by the counters of the clocking that the last
// user-interrupt start chose.
TEST_F(Wft, CounterRateFollowsTheLastChosenClocking) {
    // Source 4 with option 1 chains counters 1 and 2, and that choice has to outlast the cancel
    // for the rate call to work.
    ASSERT_EQ(startUserInt(source(4, 1, 1000)), VRX_ERR_NONE) << lastErrorMessage();
    ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    // 4,000,000 / 250 = 16,000, which is 125 * 128. Counter 0 is outside the chain and gets 0.
    ASSERT_EQ(vrxCounterSetRate(h, 250.0f), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(counts(), (std::vector<uint32_t>{0, 125, 128})) << "16,000 split over counters 1 and 2";
    EXPECT_EQ(vrxCounterSetRate(h, 0.5f), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID CLOCK RATE SPECIFIED");
    // The refused rate must leave the counts of the previous one in place.
    EXPECT_EQ(counts(), (std::vector<uint32_t>{0, 125, 128}));
}

// The second request is valid in itself and has a rate, so only the running operation can be the
// reason for refusing it. The final cancel shows that the first operation was not disturbed.
TEST_F(Wft, SecondStartOfAnyUserInterruptIsRefused) {
    ASSERT_EQ(startUserInt(source(8, 0, 0)), VRX_ERR_NONE);
    EXPECT_EQ(startUserInt(source(3, 1, 100)), VRX_ERR_ALT_INT_OP);
    EXPECT_EQ(lastErrorMessage(), "ALTERNATE INTERRUPT OPERATION IN PROGRESS");
    EXPECT_FALSE(anyCounterLoaded());
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

// Uses the six-port model with an interrupt line; this board has no counter or enable register for
// the driver to program.
class Yhs : public vrx::testing::IoBoardFixture {
protected:
    void SetUp() override {
        IoBoardFixture::SetUp();
        model = std::make_unique<SixPortModel>("YHS", kBase, kIrq);
        ASSERT_EQ(open(VRX_YHS, boardConfig(kBase, kIrq)), VRX_ERR_NONE) << lastErrorMessage();
        model->trace().clear();
    }
    std::unique_ptr<SixPortModel> model;
};

// The start and stop routines of this board do nothing, so a whole cycle of start, two interrupts
// and cancel must leave no write. Only writes are compared, so reads would not fail the test.
TEST_F(Yhs, UserInterruptWritesNothingAndCallsTheFunctionOnEachInterrupt) {
    ASSERT_EQ(startUserInt(), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_TRUE(attached(kIrq));
    model->line().raise();
    ASSERT_TRUE(model->line().waitUntilHandled());
    model->line().raise();
    ASSERT_TRUE(model->line().waitUntilHandled());
    EXPECT_EQ(userCalls.load(), 2);
    expectRefusedStartChangesNothing(model->line());
    EXPECT_EQ(vrxPauseOp(h), VRX_ERR_SW_UNSUPPORTED);
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    EXPECT_FALSE(attached(kIrq));
    EXPECT_THAT(writesOf(model->trace().all()), IsEmpty());
}

TEST_F(Yhs, AUserInterruptNeedsAFunction) {
    // A null block is enough because the start on this board takes no parameters; the missing
    // function is what gets refused.
    EXPECT_EQ(vrxDispatch(h, VRX_OP_USER_INT, nullptr), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID USER FUNCTION SPECIFIED");
    EXPECT_FALSE(attached(kIrq));
}

// Releases the board without cancelling first, so the release itself has to take the routine off
// the interrupt line.
TEST_F(Yhs, ReleaseDetachesARunningUserInterrupt) {
    ASSERT_EQ(startUserInt(), VRX_ERR_NONE);
    EXPECT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    EXPECT_FALSE(attached(kIrq));
}

// Opening succeeds with a usable interrupt level, so the refusals come from the model's dispatch,
// which knows neither the start nor the cancel.
TEST_F(SixPortInit, WftdioOffersNoUserInterrupts) {
    auto model = std::make_unique<SixPortModel>("WFTDIO", kBase, kIrq);
    ASSERT_EQ(open(VRX_WFTDIO, boardConfig(kBase, kIrq)), VRX_ERR_NONE);
    EXPECT_EQ(startUserInt(), VRX_ERR_SW_UNSUPPORTED);
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_SW_UNSUPPORTED);
    EXPECT_FALSE(attached(kIrq));
}

}  // namespace
