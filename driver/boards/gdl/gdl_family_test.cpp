// The GDL, GDLR and GDLQ modules against their boards' models: D/A latches and
// their update reads, the digital ports, the option register, GDL's user
// interrupt.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "api/dispatch.h"
#include "kernel/stand_in.h"
#include "sim/models/gdl_models.h"
#include "sim/testing/io_board_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vrx::kernel::Request;
using vrx::sim::GdlFamilyModel;
using vrx::sim::GdlModel;
using vrx::sim::GdlqModel;
using vrx::sim::GdlrModel;
using vrx::sim::IsRead;
using vrx::sim::IsWordWrite;
using vrx::sim::IsWrite;
using vrx::sim::writesOf;
using vrx::testing::boardConfig;
using vrx::testing::lastErrorMessage;
using vrx::testing::setConfigField;

// 0x300 is 768, which lies inside the base ranges of all three models (512 to 960, 544 to 992 and
// 256 to 960), so one address serves every test that does not probe the limits.
constexpr uint16_t kBase = 0x300;
// Must stay within 2 to 7, the levels the GDL accepts at initialisation.
constexpr uint8_t kIrq = 5;
// Byte offsets from the start of the whole block. The driver starts from the same 13 and 29 but
// subtracts the offset of the options array, because it indexes that array.
constexpr size_t kOption1 = 13;  // 32-bit option words of the configuration block
constexpr size_t kOption2 = 29;

// Keeps the simulated board alive while the driver works on it through the handle. A test that
// goes through several models frees the handle at the end of each pass, before the next model is
// opened.
class GdlFamily : public vrx::testing::IoBoardFixture {
protected:
    // Builds the model before opening the board, so that initialisation already has registers to
    // write to. Extra arguments follow the base address into the model's constructor; the GDL
    // passes its interrupt level this way. The returned reference is good only until the next call
    // replaces the model.
    template <class Model, class... Args>
    Model &openModel(uint8_t type, VRXBOARDCONFIG block, Args... args) {
        auto owned = std::make_unique<Model>(kBase, args...);
        // Taken before the move, which empties the local pointer; the member knows the model only
        // by its base type.
        Model &m = *owned;
        model = std::move(owned);
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(open(type, block), VRX_ERR_NONE) << lastErrorMessage();
        // Drops whatever initialisation wrote, so exact trace comparisons see only the accesses of
        // the test itself.
        model->trace().clear();
        return m;
    }

    // Both arrays have sixteen entries, the GDLR's channel count; the driver stops at the channel
    // count of the open model, so the same helper serves the smaller boards.
    uint8_t scan(const std::array<uint32_t, 16> &enable, std::array<uint32_t, 16> &codes) {
        VRXDASCAN s{};
        for (size_t i = 0; i < enable.size(); ++i) s.enable[i] = enable[i];
        s.codes = codes.data();
        return vrxDAConvertScan(h, &s);
    }

    // Held by the common base type, so that tests looping over the models can reach the trace,
    // outputs and ports in one way.
    std::unique_ptr<GdlFamilyModel> model;
};

// The code 0x9AB is split into the low byte 0xAB, written to the shared register 8, and the high
// part 0x09, written to the channel's own register 5. Channel 5 is in the upper half, so the
// update is a read of 10 and not of 9.
TEST_F(GdlFamily, GdlLatchesLowAndHighThenUpdatesTheChannelsHalf) {
    openModel<GdlModel>(VRX_GDL, boardConfig(kBase, kIrq), kIrq);
    ASSERT_EQ(vrxDAConvert(h, 5, 0x9AB), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_THAT(model->trace().all(), ElementsAre(IsWrite(8, 0xAB), IsWrite(5, 0x09), IsRead(10)));
    EXPECT_EQ(model->da().output(5), 0x9AB);
    ASSERT_EQ(vrxDAConvert(h, 2, 0x123), VRX_ERR_NONE);
    EXPECT_THAT(model->trace().all().back(), IsRead(9));
    EXPECT_EQ(model->da().output(2), 0x123);
    EXPECT_EQ(model->da().output(5), 0x9AB);
    // Channels 3 and 4 sit on either side of the split between the halves.
    ASSERT_EQ(vrxDAConvert(h, 3, 0x333), VRX_ERR_NONE);
    EXPECT_THAT(model->trace().all().back(), IsRead(9));
    ASSERT_EQ(vrxDAConvert(h, 4, 0x444), VRX_ERR_NONE);
    EXPECT_THAT(model->trace().all().back(), IsRead(10));
    EXPECT_EQ(model->da().output(3), 0x333);
    EXPECT_EQ(model->da().output(4), 0x444);
}

// Each bad value is the first one past the model's limit, so subtracting one gives the last valid
// value: for the GDL, channel 7 and code 4095.
TEST_F(GdlFamily, DAParameterErrorsPerModel) {
    struct Case {
        uint8_t type;
        uint8_t badChannel;
        uint32_t badCode;
    };
    const Case cases[] = {{VRX_GDL, 8, 4096}, {VRX_GDLR, 16, 4096}, {VRX_GDLQ, 4, 65536}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.type));
        if (c.type == VRX_GDL) openModel<GdlModel>(c.type, boardConfig(kBase, kIrq), kIrq);
        if (c.type == VRX_GDLR) openModel<GdlrModel>(c.type, boardConfig(kBase));
        if (c.type == VRX_GDLQ) openModel<GdlqModel>(c.type, boardConfig(kBase));
        EXPECT_EQ(vrxDAConvert(h, c.badChannel, 0), VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), "INVALID DA CHANNEL");
        VRXDASCAN none{};
        // The zeroed scan has a null code pointer, which the driver refuses without setting a
        // message. The check therefore has to follow the bad-channel call, whose text must still
        // be there.
        EXPECT_EQ(vrxDAConvertScan(h, &none), VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), "INVALID DA CHANNEL") << "a missing code array sets no text of its own";
        EXPECT_EQ(vrxDAConvert(h, 0, c.badCode), VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), "INVALID DA CODE");
        EXPECT_EQ(vrxDAConvert(h, c.badChannel, c.badCode), VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), "INVALID DA CHANNEL") << "the channel is checked before the code";
        EXPECT_EQ(vrxDAConvert(h, c.badChannel - 1, c.badCode - 1), VRX_ERR_NONE);
        EXPECT_EQ(model->da().output(c.badChannel - 1), static_cast<uint16_t>(c.badCode - 1));
        ASSERT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    }
}

// A scan takes every channel the board has, up to its highest code, and
// ignores the enable words beyond its channels.
TEST_F(GdlFamily, ScansReachTheHighestChannelAndCodeAndNoFurther) {
    struct Case {
        uint8_t type;
        size_t channels;
        uint32_t maxCode;
        // Register writes needed to latch one code: low byte and high part on the GDL, the channel
        // number as well on the GDLR, a single word on the GDLQ.
        size_t writesPerChannel;
    };
    const Case cases[] = {{VRX_GDL, 8, 4095, 2}, {VRX_GDLR, 16, 4095, 3}, {VRX_GDLQ, 4, 65535, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.type));
        if (c.type == VRX_GDL) openModel<GdlModel>(c.type, boardConfig(kBase, kIrq), kIrq);
        if (c.type == VRX_GDLR) openModel<GdlrModel>(c.type, boardConfig(kBase));
        if (c.type == VRX_GDLQ) openModel<GdlqModel>(c.type, boardConfig(kBase));
        const size_t last = c.channels - 1;
        std::array<uint32_t, 16> enable{};
        std::array<uint32_t, 16> codes{};
        enable[0] = enable[last] = 1;
        codes[0] = 1;
        codes[last] = c.maxCode;
        // The GDLR fills all sixteen entries, so it has no entry past its last channel to set. For
        // the others, the extra entry is enabled with a valid code, and a scan running one channel
        // too far would show up in the write count.
        if (c.channels < enable.size()) {
            enable[c.channels] = 1;
            codes[c.channels] = 0x123;
        }
        ASSERT_EQ(scan(enable, codes), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(model->da().output(0), 1u);
        EXPECT_EQ(model->da().output(last), c.maxCode);
        EXPECT_EQ(writesOf(model->trace().all()).size(), 2 * c.writesPerChannel) << "two channels, nothing more";

        model->trace().clear();
        // One past the limit, 4096 or 65536. Channel 0 stays valid, so its writes are the only
        // ones expected.
        codes[last] = c.maxCode + 1;
        EXPECT_EQ(scan(enable, codes), VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), "INVALID DA CODE");
        // The latch still holds the code from the first, successful scan.
        EXPECT_EQ(model->da().latched(last), c.maxCode) << "the refused code is not written";
        EXPECT_EQ(writesOf(model->trace().all()).size(), c.writesPerChannel);
        ASSERT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    }
}

// 5000 exceeds 4095, so channel 1 is skipped while 0, 2 and 7 are still latched. The GDL then
// omits the update read, so the outputs do not move.
TEST_F(GdlFamily, GdlScanWithARefusedCodeWritesTheOthersButUpdatesNothing) {
    openModel<GdlModel>(VRX_GDL, boardConfig(kBase, kIrq), kIrq);
    std::array<uint32_t, 16> codes{0x111, 5000, 0x333, 0, 0, 0, 0, 0x777};
    EXPECT_EQ(scan({1, 1, 1, 0, 0, 0, 0, 1}, codes), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID DA CODE");
    EXPECT_EQ(model->da().latched(0), 0x111);
    EXPECT_EQ(model->da().latched(2), 0x333);
    EXPECT_EQ(model->da().latched(7), 0x777);
    EXPECT_EQ(model->da().updates(), 0u) << "offset 8 is not read";

    codes[1] = 0x222;
    // Channel 2 is not enabled this time, but its latch still holds 0x333 from the refused scan.
    // The read of 8 updates every output, so that code comes out now as well.
    ASSERT_EQ(scan({1, 1, 0, 0, 0, 0, 0, 1}, codes), VRX_ERR_NONE);
    EXPECT_THAT(model->trace().all().back(), IsRead(8));
    for (int c : {0, 1, 2, 7}) EXPECT_EQ(model->da().output(c), model->da().latched(c)) << c;
    EXPECT_EQ(model->da().output(1), 0x222);
}

// 4095 is 0xFFF, giving 0xFF and 0x0F. The channel number is written between the two parts, and
// the read of 0 updates the output.
TEST_F(GdlFamily, GdlrNamesTheChannelInItsAddressRegister) {
    openModel<GdlrModel>(VRX_GDLR, boardConfig(kBase));
    ASSERT_EQ(vrxDAConvert(h, 12, 4095), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_THAT(model->trace().all(), ElementsAre(IsWrite(0, 0xFF), IsWrite(2, 12), IsWrite(1, 0x0F), IsRead(0)));
    EXPECT_EQ(model->da().output(12), 4095);

    model->trace().clear();
    std::array<uint32_t, 16> codes{};
    codes[3] = 0x345;
    codes[15] = 9000;
    std::array<uint32_t, 16> enable{};
    enable[3] = enable[15] = 1;
    EXPECT_EQ(scan(enable, codes), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID DA CODE");
    EXPECT_EQ(model->da().output(3), 0x345) << "the valid channels are updated all the same";
    // One read serves the whole scan, however many channels were latched.
    EXPECT_EQ(model->trace().readsOf(0), 1u);
}

// The word is the code minus 32768, kept to 16 bits: 40000 gives 7232, or 0x1C40, and 0 wraps to
// 0x8000. Channel n's word goes to offset 2n.
TEST_F(GdlFamily, GdlqWritesWordsOffsetFromMidScale) {
    openModel<GdlqModel>(VRX_GDLQ, boardConfig(kBase));
    struct Case {
        uint8_t channel;
        uint32_t code;
        uint16_t word;
    };
    for (const Case &c : {Case{1, 32768, 0x0000}, Case{0, 0, 0x8000}, Case{3, 65535, 0x7FFF}, Case{2, 40000, 0x1C40}}) {
        model->trace().clear();
        ASSERT_EQ(vrxDAConvert(h, c.channel, c.code), VRX_ERR_NONE) << c.code;
        EXPECT_THAT(model->trace().all(), ElementsAre(IsWordWrite(2 * c.channel, c.word), IsRead(0))) << c.code;
        EXPECT_EQ(model->da().output(c.channel), c.code);
    }
    model->trace().clear();
    // 70000 is above 65535 and channel 2 is not enabled, so only offsets 0 and 6 are written. The
    // update read still follows.
    std::array<uint32_t, 16> codes{100, 70000, 300, 400};
    EXPECT_EQ(scan({1, 1, 0, 1}, codes), VRX_ERR_PARAM);
    EXPECT_THAT(model->trace().all(),
                ElementsAre(IsWordWrite(0, static_cast<uint16_t>(100 - 32768)), IsWordWrite(6, static_cast<uint16_t>(400 - 32768)),
                            IsRead(0)));
}

// Expected offsets per model. The three ports are consecutive and the configuration register comes
// straight after them, as in 12 + 3 = 15.
struct Digital {
    uint8_t type;
    uint32_t firstPort;
    uint32_t config;
};

TEST_F(GdlFamily, DigitalPortsAndConfigurationPerModel) {
    for (const Digital &d : {Digital{VRX_GDL, 12, 15}, Digital{VRX_GDLR, 4, 7}, Digital{VRX_GDLQ, 12, 15}}) {
        SCOPED_TRACE(int(d.type));
        if (d.type == VRX_GDL) openModel<GdlModel>(d.type, boardConfig(kBase, kIrq), kIrq);
        if (d.type == VRX_GDLR) openModel<GdlrModel>(d.type, boardConfig(kBase));
        if (d.type == VRX_GDLQ) openModel<GdlqModel>(d.type, boardConfig(kBase));
        uint8_t config = 0x89;
        ASSERT_EQ(vrxDIOSetConfig(h, &config), VRX_ERR_NONE);
        ASSERT_EQ(vrxDIOOutputByte(h, 2, 0x40), VRX_ERR_NONE);
        // The driver merges the bit into its shadow of the last byte written, so 0x40 becomes 0x41
        // with no read of the port.
        ASSERT_EQ(vrxDIOOutputBit(h, 2, 0, 1), VRX_ERR_NONE);
        EXPECT_THAT(model->trace().all(), ElementsAre(IsWrite(d.config, 0x89), IsWrite(d.firstPort + 2, 0x40),
                                                      IsWrite(d.firstPort + 2, 0x41)));
        // 0x20 has only bit 5 set, so the byte read returns 0x20 and the read of bit 5 returns 1.
        model->ports().setInput(1, 0x20);
        uint8_t value = 0;
        ASSERT_EQ(vrxDIOInputByte(h, 1, &value), VRX_ERR_NONE);
        EXPECT_EQ(value, 0x20);
        ASSERT_EQ(vrxDIOInputBit(h, 1, 5, &value), VRX_ERR_NONE);
        EXPECT_EQ(value, 1);

        // A port 3 would write the configuration register.
        model->trace().clear();
        EXPECT_EQ(vrxDIOOutputByte(h, 3, 0xFF), VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), "INVALID PORT NUMBER");
        EXPECT_EQ(vrxDIOOutputBit(h, 3, 0, 1), VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), "INVALID PORT NUMBER");
        EXPECT_EQ(vrxDIOInputByte(h, 3, &value), VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), "INVALID PORT NUMBER");
        EXPECT_EQ(vrxDIOInputBit(h, 3, 0, &value), VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), "INVALID PORT NUMBER");
        // The port is checked before any register is touched, for reads as well as writes.
        EXPECT_THAT(model->trace().all(), IsEmpty());
        ASSERT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    }
}

// The first and last base address each model accepts, and the write expected when option 1 is set.
struct Init {
    uint8_t type;
    uint16_t minBase, maxBase;
    uint32_t optionRegister;
    uint8_t optionValue;
};

TEST_F(GdlFamily, BaseRangesAndTheOptionRegister) {
    for (const Init &c : {Init{VRX_GDL, 512, 960, 10, 2}, Init{VRX_GDLR, 544, 992, 3, 1}, Init{VRX_GDLQ, 256, 960, 9, 1}}) {
        SCOPED_TRACE(int(c.type));
        for (uint16_t base : {uint16_t(c.minBase - 1), uint16_t(c.maxBase + 1)}) {
            EXPECT_EQ(open(c.type, boardConfig(base, kIrq)), VRX_ERR_PARAM) << base;
            EXPECT_EQ(lastErrorMessage(), "INVALID BASE ADDRESS");
        }
        // A bare register file instead of a model opened through openModel, which would clear the
        // very initialisation write this test looks for.
        auto board = std::make_unique<vrx::sim::RegisterFile>("option", 16);
        board->define(c.optionRegister, "option");
        board->plug(c.minBase);
        ASSERT_EQ(open(c.type, boardConfig(c.minBase, kIrq)), VRX_ERR_NONE);
        EXPECT_THAT(board->trace().all(), IsEmpty()) << "no option, no write";
        ASSERT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
        VRXBOARDCONFIG block = boardConfig(c.maxBase, kIrq);
        // Non-zero only above the lowest byte, so the option counts as set only if the driver
        // tests the whole 32-bit word.
        setConfigField<uint32_t>(block, kOption1, 0x100);
        board->plug(c.maxBase);
        ASSERT_EQ(open(c.type, block), VRX_ERR_NONE);
        EXPECT_THAT(board->trace().all(), ElementsAre(IsWrite(c.optionRegister, c.optionValue)));
        ASSERT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    }
    for (uint8_t irq : {1, 8}) {
        EXPECT_EQ(open(VRX_GDL, boardConfig(kBase, irq)), VRX_ERR_PARAM) << int(irq);
        EXPECT_EQ(lastErrorMessage(), "INVALID IRQ LEVEL SPECIFIED");
    }
    for (uint8_t irq : {2, 7}) {
        ASSERT_EQ(open(VRX_GDL, boardConfig(kBase, irq)), VRX_ERR_NONE) << int(irq);
        ASSERT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    }
    for (uint8_t type : {uint8_t{VRX_GDLR}, uint8_t{VRX_GDLQ}}) {
        ASSERT_EQ(open(type, boardConfig(kBase, 1)), VRX_ERR_NONE) << "only the GDL uses its level";
        ASSERT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    }
}

class GdlUserInt : public GdlFamily {
protected:
    // The option has to be in the block before opening, because the start routine later reads it
    // from the board's stored configuration.
    GdlModel &openGdl(bool option2) {
        VRXBOARDCONFIG block = boardConfig(kBase, kIrq);
        setConfigField<uint32_t>(block, kOption2, option2 ? 1 : 0);
        return openModel<GdlModel>(VRX_GDL, block, kIrq);
    }
};

// Starting writes the enable value to 10 and then 0xFF to 9. Cancelling writes 0 to 10 and leaves
// no handler attached.
TEST_F(GdlUserInt, EnablesAcknowledgesAndCallsTheFunctionOnEachInterrupt) {
    GdlModel &gdl = openGdl(false);
    ASSERT_EQ(startUserInt(), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_THAT(writesOf(gdl.trace().all()), ElementsAre(IsWrite(10, 1), IsWrite(9, 0xFF)));
    gdl.trace().clear();
    gdl.line().raise();
    // The call count and trace are read only after the interrupt has been handled.
    ASSERT_TRUE(gdl.line().waitUntilHandled());
    EXPECT_EQ(userCalls.load(), 1);
    EXPECT_THAT(writesOf(gdl.trace().all()), ElementsAre(IsWrite(9, 8))) << "the frame's acknowledge";
    EXPECT_EQ(vrxPauseOp(h), VRX_ERR_SW_UNSUPPORTED);
    expectRefusedStartChangesNothing(gdl.line());
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    EXPECT_EQ(gdl.interruptControl(), 0);
    EXPECT_FALSE(attached(kIrq));
}

TEST_F(GdlUserInt, OptionTwoEnablesWith3) {
    GdlModel &gdl = openGdl(true);
    ASSERT_EQ(startUserInt(), VRX_ERR_NONE) << lastErrorMessage();
    EXPECT_EQ(gdl.interruptControl(), 3);
    // Freed with the interrupt still running and no cancel before it; the handler must be detached
    // all the same.
    EXPECT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    EXPECT_FALSE(attached(kIrq));
}

// The start routine that writes to the board runs only after a successful attach, so a failed one
// leaves no writes. The cancel then finds no operation to stop.
TEST_F(GdlUserInt, AFailedAttachLeavesTheBoardsInterruptsOff) {
    GdlModel &gdl = openGdl(false);
    standIn().failNext(Request::InterruptEnable);
    EXPECT_EQ(startUserInt(), VRX_ERR_SOFTWARE);
    EXPECT_EQ(lastErrorMessage(), "UNABLE TO ATTACH INTERRUPT HANDLER");
    EXPECT_THAT(writesOf(gdl.trace().all()), IsEmpty()) << "the board never interrupts with nobody attached";
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NO_INT_OP);
}

// Dispatches the start directly, with no function supplied; the refusal must come before anything
// is attached.
TEST_F(GdlUserInt, ANullFunctionIsRefused) {
    openGdl(false);
    EXPECT_EQ(vrxDispatch(h, VRX_OP_USER_INT, nullptr), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID USER FUNCTION SPECIFIED");
    EXPECT_FALSE(attached(kIrq));
}

// The shared dispatcher turns the other two models away before it reaches the interrupt
// operations. A start is tried on one and a cancel on the other.
TEST_F(GdlUserInt, OnlyTheGdlHasUserInterrupts) {
    openModel<GdlrModel>(VRX_GDLR, boardConfig(kBase));
    EXPECT_EQ(startUserInt(), VRX_ERR_SW_UNSUPPORTED);
    ASSERT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    openModel<GdlqModel>(VRX_GDLQ, boardConfig(kBase));
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_SW_UNSUPPORTED);
}

}  // namespace
