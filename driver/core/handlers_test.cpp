// The shared handlers: status, cancel, pause and resume, idle and
// running, and the acknowledge of every board type, kind and source.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/test_hooks.h"
#include "core/board.h"
#include "core/handlers.h"
#include "sim/testing/interrupt_board.h"
#include "kernel/stand_in.h"
#include "sim/kit/register_file.h"
#include "sim/kit/trace.h"

namespace {

using ::testing::ElementsAreArray;
using vrx::sim::Access;
using vrx::sim::AccessKind;
using vrx::testing::InterruptBoardFixture;
using vrx::testing::kSynControl;
using vrx::testing::lastErrorMessage;
using vrx::testing::syntheticModule;

// Gives each test one open board of the synthetic type. The module's start and stop counters show
// which routines a handler called.
class Handlers : public InterruptBoardFixture {
protected:
    void SetUp() override {
        InterruptBoardFixture::SetUp();
        h = openBoard();
    }
    uint16_t h = 0;
};

TEST_F(Handlers, StatusOfABoardThatNeverRan) {
    VRXOPSTATUS written;
    // The pattern makes a field that the query left unwritten fail the zero checks: the status
    // must be filled in although the call returns an error.
    std::memset(&written, 0xAA, sizeof written);
    EXPECT_EQ(vrxGetStatus(h, &written), VRX_ERR_NO_INT_OP);
    const vrx::testing::OpStatus s = vrx::testing::unpacked(written);
    EXPECT_EQ(lastErrorMessage(), "NO INTERRUPT OPERATION IN PROGRESS");
    EXPECT_EQ(s.in_progress, 0);
    EXPECT_EQ(s.transfers, 0u);
    EXPECT_EQ(s.total, 0u);
    EXPECT_EQ(s.overflows, 0u);
    EXPECT_EQ(s.paused, 0);
    EXPECT_EQ(s.status_word, 0);
    EXPECT_EQ(syntheticModule().stops, 1) << "a status query on an idle board runs the stop routine";
}

TEST_F(Handlers, CancelPauseAndResumeOfAnIdleBoard) {
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NO_INT_OP);
    EXPECT_EQ(lastErrorMessage(), "NO INTERRUPT OPERATION IN PROGRESS");
    EXPECT_EQ(vrxPauseOp(h), VRX_ERR_NO_INT_OP);
    EXPECT_EQ(vrxResumeOp(h), VRX_ERR_NO_INT_OP);
    // Unlike the status query, these three return before they reach a start or stop routine.
    EXPECT_EQ(syntheticModule().stops, 0);
    EXPECT_EQ(syntheticModule().starts, 0);
}

TEST_F(Handlers, RunningOperationPausesAndResumes) {
    ASSERT_EQ(startAD(h, 8, true), VRX_ERR_NONE);
    ASSERT_TRUE(device->line.pace(2));

    EXPECT_EQ(vrxPauseOp(h), VRX_ERR_NONE);
    // The pause must reach the stop routine, yet the status below still reads in progress.
    EXPECT_EQ(syntheticModule().stops, 1);
    vrx::testing::OpStatus s = status(h, VRX_ERR_NONE);
    EXPECT_EQ(s.in_progress, 1);
    EXPECT_EQ(s.paused, 1);
    // Three more ticks pass while the interrupt is off. The raised count stays at 2, so none of
    // them reaches the handler.
    ASSERT_TRUE(device->line.pace(3));
    EXPECT_EQ(device->line.raised(), 2u) << "the stop routine turned the board's interrupt off";

    EXPECT_EQ(vrxResumeOp(h), VRX_ERR_NONE);
    // The first start came from startAD, the second from the resume.
    EXPECT_EQ(syntheticModule().starts, 2);
    ASSERT_TRUE(device->line.pace(3));
    s = status(h, VRX_ERR_NONE);
    EXPECT_EQ(s.paused, 0);
    // Two interrupts before the pause and three after it; those paced during the pause are
    // missing. Both counters agree because 5 is below the 8 conversions, so the count has not
    // wrapped.
    EXPECT_EQ(s.total, 5u);
    EXPECT_EQ(s.transfers, 5u);
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

TEST_F(Handlers, PauseAndResumeNeedAStatusRegister) {
    // The last argument leaves this board without a status register. It has its own address and
    // interrupt because h is open at the same time.
    const uint16_t other = openBoard(kType, 0x340, kIrq + 2, false);
    // The operation has to be running, or both calls would fail earlier with VRX_ERR_NO_INT_OP.
    ASSERT_EQ(startAD(other, 4, true), VRX_ERR_NONE);
    EXPECT_EQ(vrxPauseOp(other), VRX_ERR_SW_UNSUPPORTED);
    EXPECT_EQ(lastErrorMessage(), "OPERATION NOT SUPPORTED BY SOFTWARE");
    EXPECT_EQ(vrxResumeOp(other), VRX_ERR_SW_UNSUPPORTED);
    EXPECT_EQ(vrxCancelOp(other), VRX_ERR_NONE);
}

TEST_F(Handlers, CancelStopsAndDetachesARunningOperation) {
    ASSERT_EQ(startAD(h, 4, true), VRX_ERR_NONE);
    ASSERT_TRUE(device->line.pace(2));
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    EXPECT_EQ(syntheticModule().stops, 1);
    // The cancel does not wait for a status query: the interrupt is already off when it returns.
    EXPECT_FALSE(standIn().interruptEnabled(kIrq));
    EXPECT_EQ(standIn().lineStats(kIrq).messages[4], 1u);
    // The cancel has detached the interrupt, so the query finds nothing attached and returns an
    // error, but it still fills in the status.
    const vrx::testing::OpStatus s = status(h, VRX_ERR_NO_INT_OP);
    EXPECT_EQ(s.in_progress, 0);
    EXPECT_EQ(s.total, 2u) << "the counters stay for the caller to read";
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NO_INT_OP);
}

TEST_F(Handlers, CancelOfAnUnexpectedStateIsASoftwareFailure) {
    ASSERT_EQ(startAD(h, 4, true), VRX_ERR_NONE);
    // Puts a state other than 0 and 1 straight into the record to reach the branch that refuses
    // it.
    record(h)->inProgress.store(2);
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_SOFTWARE);
    EXPECT_EQ(lastErrorMessage(), "SOFTWARE FAILURE");
    // The refused cancel left the operation attached, so restoring the state lets an ordinary
    // cancel end it.
    record(h)->inProgress.store(1);
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

// NRVDIO and GENERIC boards have no stop routine to call on a cancel.
TEST_F(Handlers, CancelOfNrvdioAndGenericSkipsTheStopRoutine) {
    for (uint8_t type : {uint8_t{VRX_NRVDIO}, uint8_t{VRX_GENERIC}}) {
        // Puts the synthetic dispatcher behind the type under test, so that its operations use the
        // same counted start and stop routines.
        vrxTestInstallModule(type, vrx::testing::SYN_Dispatch);
        const uint16_t other = openBoard(type, 0x340, kIrq + 2);
        ASSERT_EQ(startAD(other, 4, true), VRX_ERR_NONE);
        // Both passes share one counter, so the check compares it with its value just before the
        // cancel.
        const int stops = syntheticModule().stops;
        EXPECT_EQ(vrxCancelOp(other), VRX_ERR_NONE) << int{type};
        EXPECT_EQ(syntheticModule().stops, stops) << int{type};
        EXPECT_FALSE(standIn().interruptEnabled(kIrq + 2));
        EXPECT_EQ(vrxFreeBoard(other), VRX_ERR_NONE);
        vrxTestInstallModule(type, nullptr);
    }
}

TEST_F(Handlers, EndedOperationIsStoppedAndDetachedByTheStatusQuery) {
    ASSERT_EQ(startAD(h, 2, false), VRX_ERR_NONE);
    ASSERT_TRUE(device->line.pace(2));
    // The second of two conversions ends a non-cyclic operation: the interrupt handler clears the
    // flag and calls the stop routine itself, but does not detach.
    EXPECT_EQ(syntheticModule().stops, 1);
    EXPECT_TRUE(standIn().interruptEnabled(kIrq)) << "ended, not yet idle";
    // This cancel returns before the detach, which leaves the attachment for the query below to
    // end.
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NO_INT_OP) << "a cancel finds nothing in progress";
    EXPECT_EQ(status(h, VRX_ERR_NONE).in_progress, 0);
    // The query stops the board again after the handler already did, so a stop routine must
    // tolerate a second call.
    EXPECT_EQ(syntheticModule().stops, 2);
    EXPECT_FALSE(standIn().interruptEnabled(kIrq));
    // Nothing is attached any more, so a further query reports that there was no operation.
    status(h, VRX_ERR_NO_INT_OP);
}

TEST_F(Handlers, FifoOverflowsAreCountedByTheStatusQuery) {
    // The first tick brings 5 samples and 1 is read, which leaves 4; the second tick would make 9,
    // one more than fits.
    device->setSamplesPerTick(5);  // five samples per tick, one read per interrupt: the FIFO of 8 overflows
    std::vector<uint16_t> samples;
    VRXINTOPPARAMS p = operation(16, true, samples);
    // Without this flag the status query does not call the FIFO check, and the count would stay 0.
    p.fifo = 1;
    ASSERT_EQ(vrxADSampleInt(h, &p), VRX_ERR_NONE);
    ASSERT_TRUE(device->line.pace(2));
    EXPECT_EQ(status(h, VRX_ERR_NONE).overflows, 1u);
    EXPECT_EQ(status(h, VRX_ERR_NONE).overflows, 1u) << "the check reset the FIFO";
    ASSERT_TRUE(device->line.pace(2));
    // Two more ticks fill the emptied FIFO past 8 again, and this query adds the second overflow.
    EXPECT_EQ(status(h, VRX_ERR_NONE).overflows, 2u);
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

// --- The acknowledge table -------------------------------------------------

// A device that answers every register with a known byte, so that the
// read-modify-writes of the acknowledge show in the trace.
class AckDevice : public vrx::sim::RegisterFile {
public:
    // Bits 1 and 7 are clear, so ORing in 0x02 or 0x82 visibly changes the value. Its low three
    // bits are 5, which differs from kLowChannel.
    static constexpr uint8_t kReadBack = 0x15;
    AckDevice() : RegisterFile("ack", 32) {
        // All 32 offsets are defined, so an access to a wrong register shows up in the trace as
        // well.
        for (uint32_t offset = 0; offset < 32; ++offset) define(offset, "register").readsValue(kReadBack);
    }
};

// Builds an expected trace entry; a read can only return kReadBack, so it needs no value of its
// own.
Access read(uint32_t offset) { return {AccessKind::ReadByte, offset, AckDevice::kReadBack, -1}; }
Access write(uint32_t offset, uint8_t value) { return {AccessKind::WriteByte, offset, value, -1}; }

struct AckCase {
    uint8_t type;
    uint8_t kind;
    uint8_t source;
    bool scan;
    bool clockSource;
    bool externalTrigger;
};

// Differs from offsets 4, 7 and 9, which some models touch as well, so an entry shows which
// register was meant.
constexpr uint8_t kAckOffset = 8;
// An acknowledge that took the JEB channel from the record would write 3 where the table expects
// 5.
constexpr uint8_t kLowChannel = 3;

// The acknowledge table, written out per case from its description, not from the code.
std::vector<Access> expectedAck(const AckCase &c) {
    const uint8_t ack = kAckOffset;
    // The cases are plain numbers, not the constants the handler switches on, so a constant with a
    // changed value makes the two disagree.
    switch (c.type) {
    case 6: case 10: case 13: case 127:
        return {};
    case 7:
        return {read(7)};
    case 8:
        // With both flags set the expected byte is 8 | 16 | 5 = 0x1D.
        return {read(4), write(4, static_cast<uint8_t>((c.clockSource ? 8 : 0) | (c.externalTrigger ? 16 : 0) | (AckDevice::kReadBack & 7)))};
    case 19:
        if (c.kind == 0) return {write(ack, 1)};
        return {write(ack, 2), write(ack, 4)};
    case 22:
        if (c.kind == 0) return {write(ack, 0x10)};
        if (c.kind == 1) return {write(ack, 0x80)};
        // Only the user kind is left at this point, the one KTB48 kind that looks at the source.
        return {write(ack, c.source == 1 ? 0x40 : c.source == 2 ? 0x20 : 0x80)};
    case 20:
        if (c.kind == 0) return {write(ack, 2)};
        if (c.source == 0) return {write(ack, 8)};
        if (c.source == 1) return {write(ack, 4)};
        // Sources 2 and 3 expect an empty trace, so a single stray write fails the case.
        return {};
    case 4:
        // The order counts as much as the values: a scan reads register 9 before the acknowledge,
        // the plain A/D case after it.
        if (c.kind == 0 && c.scan) return {read(9), write(ack, 8), write(9, AckDevice::kReadBack | 0x82)};
        if (c.kind == 0) return {write(ack, 8), read(9), write(9, AckDevice::kReadBack | 0x02)};
        return {write(ack, 8)};
    default:
        return {write(ack, 8)};
    }
}

class AcknowledgeTable : public vrx::testing::LibraryFixture {};

TEST_F(AcknowledgeTable, EveryTypeKindAndSourceWritesWhatPart3102Says) {
    AckDevice device;
    device.plug(0x300);
    // The numbers 0 to 23 without 2 and 5, plus 126 and 127: 24 types.
    const uint8_t types[] = {0, 1, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 126, 127};
    int cases = 0;
    for (uint8_t type : types) {
        for (uint8_t kind : {kOpKindAD, kOpKindDA, kOpKindUser}) {
            for (uint8_t source : {0, 1, 2, 3}) {
                for (bool scan : {false, true}) {
                    // Bit 0 is the clock source and bit 1 the external trigger, so 0 to 3 cover
                    // the four combinations.
                    for (int flags = 0; flags < 4; ++flags) {
                        const AckCase c{type, kind, source, scan, (flags & 1) != 0, (flags & 2) != 0};
                        // A bare record is enough, because the acknowledge uses nothing but its
                        // fields and the ports; no board is opened.
                        VRXBOARD board{};
                        board.config.type = type;
                        board.config.base_address = 0x300;
                        board.config.options[0] = source;
                        board.opKind = kind;
                        board.scan = scan;
                        board.clockSource = c.clockSource;
                        board.externalTrigger = c.externalTrigger;
                        board.lowChannel = kLowChannel;
                        board.ackRegister = kAckOffset;
                        // One device serves all the cases, so each compares only the accesses made
                        // after its own mark.
                        const size_t mark = device.trace().mark();
                        EXPECT_EQ(vrxAckInterrupt(&board), VRX_ERR_NONE);
                        EXPECT_THAT(device.trace().since(mark), ElementsAreArray(expectedAck(c)))
                            << "type " << int{type} << " kind " << int{kind} << " source " << int{source}
                            << " scan " << scan << " flags " << flags;
                        ++cases;
                    }
                }
            }
        }
    }
    // 2304 combinations; the count fails if a loop is shortened by mistake.
    EXPECT_EQ(cases, 24 * 3 * 4 * 2 * 4);
}

TEST_F(AcknowledgeTable, UsesTheModelsAcknowledgeRegister) {
    AckDevice device;
    device.plug(0x300);
    VRXBOARD board{};
    board.config.type = VRX_KTB48;
    board.config.base_address = 0x300;
    // Not the 8 of the table test, so an offset fixed in the handler would be caught.
    board.ackRegister = 11;
    board.opKind = kOpKindAD;
    vrxAckInterrupt(&board);
    EXPECT_THAT(device.trace().all(), ElementsAreArray({write(11, 0x10)}));
}

}  // namespace
