// The interrupt layer on the stand-in, driven through the exports
// with the synthetic interrupt board.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "core/board.h"
#include "sim/testing/interrupt_board.h"
#include "core/interrupts.h"
#include "kernel/stand_in.h"
#include "sim/kit/register_file.h"
#include "sim/kit/status_bit.h"

namespace {

using ::testing::ElementsAre;
using vrx::kernel::Request;
using vrx::kernel::StandIn;
using vrx::testing::InterruptBoardFixture;
using vrx::testing::kSynControl;
using vrx::testing::kSynDio;
using vrx::testing::kSynFirstSample;
using vrx::testing::kSynStatus;
using vrx::testing::lastErrorCode;
using vrx::testing::lastErrorMessage;
using vrx::testing::syntheticModule;

// Longest real time that a wait in these tests lasts. Waits return as soon as their event arrives,
// so the ten seconds are spent only when something has gone wrong.
constexpr auto kBound = std::chrono::seconds(10);

// A one-shot signal between a test and a user function on the interrupt thread.
class Signal {
public:
    // Tests keep their signals in function-local statics, which outlive one run of the test body.
    // Without the reset, a repeat in the same process would find the flag already set and its
    // waits would pass at once.
    void reset() {
        std::lock_guard lock(lock_);
        set_ = false;
    }
    // The flag stays set until the next reset, so a wait that begins after this call returns
    // immediately and no wake-up can be lost.
    void set() {
        {
            // The inner scope releases the lock before the notification, so a woken waiter does
            // not run straight into a mutex that is still held.
            std::lock_guard lock(lock_);
            set_ = true;
        }
        changed_.notify_all();
    }
    // Returns true once the flag is set and false if the bound runs out first. The predicate is
    // checked again after each wake, so a spurious wake-up does not end the wait. The flag is not
    // cleared here, so a second wait also succeeds.
    bool wait(std::chrono::milliseconds bound = kBound) {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, bound, [&] { return set_; });
    }

private:
    // Guards set_, which the test thread and the interrupt thread both touch.
    std::mutex lock_;
    std::condition_variable changed_;
    bool set_ = false;
};

// User functions take no context: their state is here.
std::atomic<int> userCalls{0};
// Runs on the interrupt thread while the test thread reads the counter, hence the atomic.
void countCall(void *) { ++userCalls; }

// Gives each test an opened board and a user-call counter at zero.
class Interrupts : public InterruptBoardFixture {
protected:
    // The base set-up comes first because openBoard belongs to that fixture. The counter is a
    // global, so calls counted by an earlier test have to be cleared here.
    void SetUp() override {
        InterruptBoardFixture::SetUp();
        userCalls = 0;
        h = openBoard();
    }

    uint16_t h = 0;
};

// A plain TEST without the fixture, because vrxInit itself is what has to fail. Each case expects
// the same text from two places: the last error message and the table behind vrxGetErrorString.
TEST(KernelFailures, InjectedFailuresGiveTheirCodesAndTexts) {
    struct Case {
        Request request;
        uint8_t code;
        const char *text;
    };
    const Case cases[] = {
        {Request::DeviceOpen, VRX_ERR_DRIVER_HANDLE, "INVALID WINDRIVER HANDLE RETURNED"},
        {Request::Version, VRX_ERR_DRIVER_VERSION, "INVALID WINDRIVER VERSION"},
        {Request::PluginOpen, VRX_ERR_KERNEL_PLUGIN, "KERNEL PLUGIN INITIALIZATION FAILURE"},
    };
    for (const Case &c : cases) {
        // Clears the failure injected for the previous case, so that only the request of this case
        // can fail.
        StandIn::instance().reset();
        StandIn::instance().fail(c.request);
        EXPECT_EQ(vrxInit(VRX_HEADER_VERSION), c.code);
        EXPECT_EQ(lastErrorMessage(), c.text);
        // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(vrxGetErrorString(c.code), c.text);
    }
    // Removes the last injected failure before the library is freed, so that it cannot reach a
    // later test.
    StandIn::instance().reset();
    vrxFree();
}

// Opens no board in its set-up: these tests make the vrxInitBoard call that is to be refused
// themselves.
class Registration : public InterruptBoardFixture {};

TEST_F(Registration, RefusedCardGives19) {
    standIn().fail(Request::CardRegister);
    VRXBOARDCONFIG config{};
    config.base_address = kBase;
    config.irq = kIrq;
    uint16_t handle = 0xFFFF;
    EXPECT_EQ(vrxInitBoard(kType, &config, &handle), VRX_ERR_DRIVER_BOARD_INIT);
    EXPECT_EQ(lastErrorMessage(), "WINDRIVER BOARD INITIALIZATION FAILURE");
    EXPECT_STREQ(vrxGetErrorString(VRX_ERR_DRIVER_BOARD_INIT), "WINDRIVER BOARD INITIALIZATION FAILURE");
    EXPECT_TRUE(standIn().cards().empty());
}

// The two boards differ in base address and share only the interrupt level, so the level alone
// causes the refusal.
TEST_F(Registration, InterruptLevelHeldByAnotherCardGives19) {
    openBoard(kType, kBase, kIrq);
    VRXBOARDCONFIG config{};
    config.base_address = 0x320;
    config.irq = kIrq;
    uint16_t handle = 0xFFFF;
    EXPECT_EQ(vrxInitBoard(kType, &config, &handle), VRX_ERR_DRIVER_BOARD_INIT);
    EXPECT_EQ(lastErrorMessage(), "WINDRIVER BOARD INITIALIZATION FAILURE");
    EXPECT_EQ(standIn().cards().size(), 1u);
    // The first board keeps its handle, and the next successful open must get 1. Had the refused
    // board kept its slot, the handle would be higher.
    EXPECT_EQ(openBoard(kType, 0x320, kIrq + 1), 1) << "the refused board's slot is free again";
}

// The start fails at its first attach step, the enable, so there is no interrupt to detach
// afterwards.
TEST_F(Interrupts, EnableThatFailsCannotAttach) {
    standIn().fail(Request::InterruptEnable);
    EXPECT_EQ(startAD(h, 4, false), VRX_ERR_SOFTWARE);
    EXPECT_EQ(lastErrorMessage(), "UNABLE TO ATTACH INTERRUPT HANDLER");
    EXPECT_FALSE(standIn().interruptEnabled(kIrq));
    // The operation stays marked as the module left it until a cancel.
    EXPECT_EQ(status(h, VRX_ERR_NONE).in_progress, 1);
    // The cancel reports that no interrupt operation is attached, yet it still clears the
    // in-progress mark, as the next query shows.
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NO_INT_OP);
    EXPECT_EQ(status(h, VRX_ERR_NO_INT_OP).in_progress, 0);
}

// The injected failure holds the new thread before it can signal its start. The starter then waits
// out the whole bound, gives up, disables the interrupt and releases the thread.
TEST_F(Interrupts, HandshakeThatNeverCompletesCannotAttach) {
    standIn().fail(Request::ThreadStart);
    // Measured on the steady clock because the test clock jumps at sleeps. Only a lower limit is
    // checked, since a busy machine may take longer than the 2000 ms.
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(startAD(h, 4, false), VRX_ERR_SOFTWARE);
    const auto waited = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(lastErrorMessage(), "UNABLE TO ATTACH INTERRUPT HANDLER");
    EXPECT_GE(waited, kThreadStartBound) << "the bound is real time, whatever the test clock does";
    EXPECT_FALSE(standIn().interruptEnabled(kIrq));
    EXPECT_TRUE(interruptThreadsSettleAt(0)) << "the held thread was let go and joined";
}

// Unlike the held thread in the handshake test, here no thread comes into being at all, so the
// failure is reported without a signal to wait for.
TEST_F(Interrupts, ThreadThatCannotStartLeavesTheInterruptDisabled) {
    standIn().fail(Request::ThreadCreate);
    EXPECT_EQ(startAD(h, 4, false), VRX_ERR_SOFTWARE);
    EXPECT_EQ(lastErrorMessage(), "UNABLE TO ATTACH INTERRUPT HANDLER");
    EXPECT_FALSE(standIn().interruptEnabled(kIrq));
    // One enable and one disable show that the interrupt was switched on before the thread was
    // created, and that the failed creation took it back. The enabled state alone could not tell
    // this from an enable that never happened.
    const auto line = standIn().lineStats(kIrq);
    EXPECT_EQ(line.enables, 1u);
    EXPECT_EQ(line.disables, 1u);
}

// The test clock jumps 20 ms at every sleep: a handshake that counted sleeps
// would give up before a busy machine had even run the new thread.
TEST_F(Interrupts, StartsOnTestTimeWaitForTheThreadItself) {
    // Each round cancels what it started, so the next start meets a board without an operation.
    // Fifty rounds give a slow thread start many chances to show up.
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(startAD(h, 4, false), VRX_ERR_NONE) << lastErrorMessage();
        ASSERT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    }
}

TEST_F(Interrupts, OverlappingStartsSeeOnlyTheirOwnFlag) {
    // The second device has its own address and interrupt level, so both boards can be registered
    // and run at the same time.
    vrx::testing::SyntheticDevice second(0x320, kIrq + 1);
    const uint16_t other = openBoard(kType, 0x320, kIrq + 1);
    // The first start's thread is held; the second's runs at once. With one flag
    // for the library the second thread's signal would end the first handshake.
    standIn().failNext(Request::ThreadStart);
    std::vector<uint16_t> firstBuffer;
    VRXINTOPPARAMS first = operation(4, false, firstBuffer);
    // The start blocks until its handshake ends, so it needs another thread. The explicit launch
    // policy matters: a deferred call would not run before get(), and the held thread awaited next
    // would never appear.
    auto held = std::async(std::launch::async, [&] { return vrxADSampleInt(h, &first); });
    // Makes sure that the first start has used up the single injected failure. Otherwise the
    // second start might be the one whose thread is held.
    ASSERT_TRUE(standIn().waitHeldThreads(1, kBound));
    std::vector<uint16_t> secondBuffer;
    VRXINTOPPARAMS p = operation(4, false, secondBuffer);
    EXPECT_EQ(vrxADSampleInt(other, &p), VRX_ERR_NONE);
    // Blocks until the first handshake has run out its bound. A signal leaking over from the
    // second thread would turn this result into success.
    EXPECT_EQ(held.get(), VRX_ERR_SOFTWARE);
    EXPECT_TRUE(standIn().interruptEnabled(kIrq + 1));
    EXPECT_FALSE(standIn().interruptEnabled(kIrq));
    // The second operation still delivers all its samples after the other board's start has
    // failed.
    EXPECT_TRUE(second.line.pace(4));
    EXPECT_EQ(secondBuffer, (std::vector<uint16_t>{1000, 1001, 1002, 1003}));
    EXPECT_EQ(vrxFreeBoard(other), VRX_ERR_NONE);
}

// Four conversions take four interrupts. Six are requested on purpose, to show that the last two
// are no longer raised once the operation has stopped.
TEST_F(Interrupts, NonCyclingOperationEndsOnItsLastInterruptWithoutAcknowledge) {
    ASSERT_EQ(startAD(h, 4, false), VRX_ERR_NONE);
    EXPECT_EQ(syntheticModule().starts, 1);
    ASSERT_TRUE(device->line.pace(6));
    EXPECT_EQ(device->line.raised(), 4u) << "the stop routine turned the board's interrupt off";
    EXPECT_EQ(buffer, (std::vector<uint16_t>{1000, 1001, 1002, 1003}));
    EXPECT_EQ(device->acknowledges(), 3u) << "every interrupt but the last";
    EXPECT_EQ(syntheticModule().stops, 1);
    EXPECT_EQ(standIn().lineStats(kIrq).messages[0], 4u) << "message 0 after every A/D interrupt";

    const vrx::testing::OpStatus ended = status(h, VRX_ERR_NONE);  // the status query detaches the ended operation
    EXPECT_EQ(ended.in_progress, 0);
    EXPECT_EQ(ended.transfers, 4u);
    EXPECT_EQ(ended.total, 4u);
    EXPECT_FALSE(standIn().interruptEnabled(kIrq));
    EXPECT_EQ(standIn().lineStats(kIrq).messages[4], 1u) << "the plug-in hears that the operation ended";
    status(h, VRX_ERR_NO_INT_OP);
    EXPECT_EQ(lastErrorMessage(), "NO INTERRUPT OPERATION IN PROGRESS");
}

// Ten samples go into a buffer of four: 1000 to 1003, then 1004 to 1007, then 1008 and 1009 over
// the first two places. The position is therefore 10 mod 4 = 2, and 1006 and 1007 remain from the
// second pass.
TEST_F(Interrupts, CyclingOperationAcknowledgesEveryInterruptAndKeepsCounting) {
    ASSERT_EQ(startAD(h, 4, true), VRX_ERR_NONE);
    ASSERT_TRUE(device->line.pace(10));
    EXPECT_EQ(device->acknowledges(), 10u);
    const vrx::testing::OpStatus s = status(h, VRX_ERR_NONE);
    EXPECT_EQ(s.in_progress, 1);
    EXPECT_EQ(s.transfers, 2u);
    EXPECT_EQ(s.total, 10u) << "total grows past the conversions across two wraps";
    EXPECT_EQ(buffer, (std::vector<uint16_t>{1008, 1009, 1006, 1007}));
    // Checked before the cancel, because the cancel runs the module's stop routine itself.
    EXPECT_EQ(syntheticModule().stops, 0);
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

TEST_F(Interrupts, ScanOperationCountsTheChannelsOfEachInterrupt) {
    // Channels 2 to 4 make three samples for each interrupt, and the device has to deliver the
    // same number. Five interrupts give 15 samples; in a buffer of nine that is one full pass and
    // a position of 15 - 9 = 6. Places 6 to 8 still hold 1006 to 1008 from the first pass.
    device->setSamplesPerTick(3);
    ASSERT_EQ(startAD(h, 9, true, 2, 4), VRX_ERR_NONE);
    ASSERT_TRUE(device->line.pace(5));
    const vrx::testing::OpStatus s = status(h, VRX_ERR_NONE);
    EXPECT_EQ(s.transfers, 6u);
    EXPECT_EQ(s.total, 15u);
    EXPECT_EQ(buffer, (std::vector<uint16_t>{1009, 1010, 1011, 1012, 1013, 1014, 1006, 1007, 1008}));
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

// Four codes reach the device although at most three interrupts are paced, so the codes and the
// interrupts do not match one to one.
TEST_F(Interrupts, DAOperationWritesTheBufferAndSendsNoMoveMessage) {
    ASSERT_EQ(startDA(h, 4, false, 0, 1), VRX_ERR_NONE);
    ASSERT_TRUE(device->line.pace(3));
    EXPECT_EQ(device->daCodes(), (std::vector<uint16_t>{100, 101, 102, 103}));
    EXPECT_EQ(device->acknowledges(), 1u);
    EXPECT_EQ(standIn().lineStats(kIrq).messages[0], 0u);
    EXPECT_EQ(status(h, VRX_ERR_NONE).total, 4u);
}

// The handler runs late: the plug-in has already wrapped past the end of the
// buffer when the handler asks for the count.
TEST_F(Interrupts, TotalGrowsByTheDistanceAcrossALateWrap) {
    // The user function is a plain function pointer, so its lambda cannot capture; static
    // variables are how it shares state with the test.
    static Signal entered, release;
    static std::atomic<int> calls;
    entered.reset();
    release.reset();
    calls = 0;
    VRXUSERINTFUNC f{[](void *) {
                         // Only the third call blocks. Later calls pass straight through, and the
                         // bounded wait keeps a failed test from holding the interrupt thread
                         // forever.
                         if (++calls == 3) {
                             entered.set();
                             release.wait();
                         }
                     },
                     VRX_USER_MODE_AFTER_OPERATION};
    ASSERT_EQ(vrxSetUserInterruptFunction(h, &f), VRX_ERR_NONE);
    ASSERT_EQ(startAD(h, 4, true), VRX_ERR_NONE);
    ASSERT_TRUE(device->line.pace(2));
    // A bare tick is used because pace would wait for a handler that cannot finish until the test
    // releases it.
    device->line.tick();  // the third: its handler blocks in the user function
    // The third handler has taken its count of 3 by the time it enters the user function. Ticking
    // earlier could let it see a later count and spoil the sequence.
    ASSERT_TRUE(entered.wait());
    device->line.tick();  // count 4: wraps to 0
    device->line.tick();  // count 1
    release.set();
    // Both late wakes must be handled before the query. The first finds the count at 1 and adds 2,
    // for 3 + 2 = 5; the second finds it still at 1 and adds 0.
    ASSERT_TRUE(device->line.waitUntilHandled());
    const vrx::testing::OpStatus s = status(h, VRX_ERR_NONE);
    EXPECT_EQ(s.transfers, 1u);
    EXPECT_EQ(s.total, 5u) << "3, then 4 - 3 + 1 across the wrap, then nothing new";
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

// The original added the whole buffer whenever the count read 0, so a wake
// without an interrupt before the first transfer counted a full pass.
TEST_F(Interrupts, SpuriousWakeAddsNothing) {
    ASSERT_EQ(startAD(h, 4, true), VRX_ERR_NONE);
    // Makes one wait return without an interrupt. The handler then runs with the count still at 0,
    // which must add 0 and not the buffer's 4.
    standIn().failNext(Request::InterruptWait);
    // The handler of the spurious wake ends with its acknowledge. Until then no
    // interrupt is raised: that acknowledge would clear the device's request.
    ASSERT_TRUE(settles([&] { return device->acknowledges() == 1; }));
    EXPECT_EQ(standIn().lineStats(kIrq).spuriousWaits, 1u);
    EXPECT_EQ(status(h, VRX_ERR_NONE).total, 0u);
    // A real interrupt after the spurious one counts as the first transfer, so the earlier wake
    // has not shifted the position.
    ASSERT_TRUE(device->line.pace(1));
    const vrx::testing::OpStatus s = status(h, VRX_ERR_NONE);
    EXPECT_EQ(s.total, 1u);
    EXPECT_EQ(s.transfers, 1u);
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

// Calls the detach on the board record directly instead of going through an export.
TEST_F(Interrupts, DetachingTwiceGivesSeven) {
    ASSERT_EQ(startAD(h, 4, true), VRX_ERR_NONE);
    VRXBOARD *board = record(h);
    EXPECT_EQ(vrxDetachInterrupt(board), VRX_ERR_NONE);
    EXPECT_FALSE(standIn().interruptEnabled(kIrq));
    EXPECT_EQ(vrxDetachInterrupt(board), VRX_ERR_NO_INT_OP);
    EXPECT_EQ(lastErrorMessage(), "NO INTERRUPT OPERATION IN PROGRESS");
    // The detach only stops the thread. No dispatcher is involved here to join it, so the test
    // does so itself.
    vrxJoinRetiredThreads(board);
}

TEST_F(Interrupts, UserModeOneCallsTheFunctionAfterEveryInterrupt) {
    VRXUSERINTFUNC f{countCall, VRX_USER_MODE_AFTER_OPERATION};
    ASSERT_EQ(vrxSetUserInterruptFunction(h, &f), VRX_ERR_NONE);
    ASSERT_EQ(startAD(h, 3, false), VRX_ERR_NONE);
    // Five interrupts are requested, but the operation ends with the third, which is why the
    // function runs three times.
    ASSERT_TRUE(device->line.pace(5));
    EXPECT_EQ(userCalls, 3) << "the last interrupt's too; none once the operation ended";
    EXPECT_EQ(status(h, VRX_ERR_NONE).total, 3u);
}

// A dedicated user interrupt has no conversion count to reach. It runs until it is cancelled, and
// each interrupt is acknowledged, the fifth included.
TEST_F(Interrupts, UserModeTwoCallsTheFunctionOnEveryUserInterrupt) {
    VRXUSERINTPARAMS p{};
    ASSERT_EQ(vrxUserInt(h, &p, countCall), VRX_ERR_NONE) << lastErrorMessage();
    ASSERT_TRUE(device->line.pace(5));
    EXPECT_EQ(userCalls, 5);
    EXPECT_EQ(device->acknowledges(), 5u);
    const vrx::testing::OpStatus s = status(h, VRX_ERR_NONE);
    EXPECT_EQ(s.in_progress, 1);
    EXPECT_EQ(s.total, 0u) << "a user interrupt moves no data";
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
    EXPECT_EQ(record(h)->userMode.load(), VRX_USER_MODE_NONE) << "cancelled: no user mode 2 left behind";

    // A later A/D operation counts and ends; the function is not called.
    ASSERT_EQ(startAD(h, 3, false), VRX_ERR_NONE);
    ASSERT_TRUE(device->line.pace(3));
    // Still the five calls from before: the function does not run for the three A/D interrupts.
    EXPECT_EQ(userCalls, 5);
    EXPECT_EQ(status(h, VRX_ERR_NONE).total, 3u);
}

// Covers two points of failure: the rate is refused before anything is attached, and later a valid
// rate gets as far as the interrupt enable, which then fails. Both must leave the user mode
// cleared.
TEST_F(Interrupts, UserInterruptThatFailsToStartLeavesNoUserMode) {
    VRXUSERINTPARAMS p{};
    p.rate_hz = 200000.0f;
    EXPECT_EQ(vrxUserInt(h, &p, countCall), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID HERTZ SPECIFIED") << "the start's error, not the clearing's";
    EXPECT_EQ(record(h)->userMode.load(), VRX_USER_MODE_NONE);

    // Fails the next enable only, so the A/D start at the end of the test can attach normally.
    standIn().failNext(Request::InterruptEnable);
    p.rate_hz = 100.0f;
    EXPECT_EQ(vrxUserInt(h, &p, countCall), VRX_ERR_SOFTWARE);
    EXPECT_EQ(lastErrorMessage(), "UNABLE TO ATTACH INTERRUPT HANDLER");
    EXPECT_EQ(record(h)->userMode.load(), VRX_USER_MODE_NONE);
    // Nothing was attached, hence the code. The call is still needed, because a failed enable
    // leaves the operation marked as in progress until a cancel.
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NO_INT_OP);

    ASSERT_EQ(startAD(h, 3, false), VRX_ERR_NONE);
    ASSERT_TRUE(device->line.pace(3));
    EXPECT_EQ(userCalls, 0);
    EXPECT_EQ(status(h, VRX_ERR_NONE).total, 3u);
}

// A refused user-interrupt start changes nothing: a function the caller set to
// run after each interrupt of an operation still does.
TEST_F(Interrupts, UserInterruptThatFailsToStartKeepsTheFunctionSetBefore) {
    VRXUSERINTFUNC f{countCall, VRX_USER_MODE_AFTER_OPERATION};
    ASSERT_EQ(vrxSetUserInterruptFunction(h, &f), VRX_ERR_NONE);
    VRXUSERINTPARAMS p{};
    p.rate_hz = 200000.0f;
    // This function belongs to the refused start and must never replace the one already set; if it
    // runs, it fails the test.
    EXPECT_EQ(vrxUserInt(h, &p, [](void *) { ADD_FAILURE() << "the refused caller's function ran"; }),
              VRX_ERR_PARAM);
    EXPECT_EQ(record(h)->userMode.load(), VRX_USER_MODE_AFTER_OPERATION);
    ASSERT_EQ(startAD(h, 3, false), VRX_ERR_NONE);
    ASSERT_TRUE(device->line.pace(3));
    EXPECT_EQ(userCalls, 3);
}

// A user mode of 2 set by hand must not turn an A/D operation's interrupts into
// user interrupts: the operation still counts and ends.
TEST_F(Interrupts, UserModeTwoNeverTakesOverAnADOperation) {
    VRXUSERINTFUNC f{countCall, VRX_USER_MODE_DEDICATED};
    ASSERT_EQ(vrxSetUserInterruptFunction(h, &f), VRX_ERR_NONE);
    ASSERT_EQ(startAD(h, 3, false), VRX_ERR_NONE);
    ASSERT_TRUE(device->line.pace(3));
    EXPECT_EQ(userCalls, 3);
    // The last of the three interrupts ends the operation without an acknowledge, as in any
    // non-cycling A/D run. Handled as user interrupts, all three would have been acknowledged.
    EXPECT_EQ(device->acknowledges(), 2u);
    const vrx::testing::OpStatus s = status(h, VRX_ERR_NONE);
    EXPECT_EQ(s.in_progress, 0);
    EXPECT_EQ(s.total, 3u);
}

// The user function writes a digital output through the exports, so it needs
// the board lock, while a cancel holds that lock and detaches. The detach must
// not wait for the thread under the lock.
TEST_F(Interrupts, CancelWhileTheUserFunctionWaitsForTheBoardLock) {
    // The signals force one order: the user function enters and waits, the cancel reaches the stop
    // routine with the board lock held, and only then does the user function ask for that lock. A
    // join under the lock would leave each thread waiting for the other.
    static Signal entered, cancelling;
    static uint16_t board;
    entered.reset();
    cancelling.reset();
    board = h;
    syntheticModule().onStop = [] { cancelling.set(); };
    VRXUSERINTPARAMS p{};
    ASSERT_EQ(vrxUserInt(h, &p,
                         [](void *) {
                             entered.set();
                             cancelling.wait();
                             vrxDIOOutputByte(board, 0, 0x5A);
                         }),
              VRX_ERR_NONE);
    // Not pace, which would wait for a handler that is meant to stay blocked until the cancel
    // begins.
    device->line.tick();
    ASSERT_TRUE(entered.wait());
    auto cancel = std::async(std::launch::async, [&] { return vrxCancelOp(h); });
    if (cancel.wait_for(kBound) != std::future_status::ready) {
        ADD_FAILURE() << "vrxCancelOp deadlocked with the user function";
        // The future of std::async blocks in its destructor until the call ends. Leaving the test
        // normally would therefore hang on the very deadlock just reported, so the process ends
        // without running destructors.
        std::_Exit(EXIT_FAILURE);
    }
    EXPECT_EQ(cancel.get(), VRX_ERR_NONE);
    // The blocked write goes through once the cancel gives up the board lock. The thread is joined
    // before the cancel returns, so the trace is complete here.
    EXPECT_EQ(device->trace().writesTo(kSynDio), (std::vector<uint16_t>{0x5A}));
    EXPECT_EQ(device->acknowledges(), 0u) << "a handler whose interrupt was detached leaves the board alone";
}

// A user function may end its own operation: its thread cannot join itself and
// is joined by a later call.
TEST_F(Interrupts, UserFunctionThatCancelsItsOwnOperation) {
    static uint16_t board;
    static std::atomic<uint8_t> result;
    board = h;
    // Starts at a value other than success, so a function that never ran cannot pass for a
    // successful cancel.
    result = 0xFF;
    VRXUSERINTPARAMS p{};
    ASSERT_EQ(vrxUserInt(h, &p, [](void *) { result = vrxCancelOp(board); }), VRX_ERR_NONE);
    // Returns once the handler has finished, so the result is set before it is read.
    ASSERT_TRUE(device->line.pace(1));
    EXPECT_EQ(result, VRX_ERR_NONE);
    EXPECT_EQ(status(h, VRX_ERR_NO_INT_OP).in_progress, 0);
    EXPECT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    EXPECT_TRUE(interruptThreadsSettleAt(0));
}

TEST_F(Interrupts, NoThreadIsLeftAfterFreeBoard) {
    ASSERT_EQ(startAD(h, 4, true), VRX_ERR_NONE);
    // Confirms that a thread is running before the free; without this, a count of zero afterwards
    // would prove little.
    EXPECT_EQ(interruptThreads(), 1u);
    ASSERT_TRUE(device->line.pace(3));
    EXPECT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    EXPECT_TRUE(interruptThreadsSettleAt(0));
    EXPECT_FALSE(standIn().interruptEnabled(kIrq));
    EXPECT_TRUE(standIn().cards().empty());
}

TEST_F(Interrupts, NoThreadIsLeftAfterFree) {
    vrx::testing::SyntheticDevice second(0x320, kIrq + 1);
    const uint16_t other = openBoard(kType, 0x320, kIrq + 1);
    ASSERT_EQ(startAD(h, 4, true), VRX_ERR_NONE);
    std::vector<uint16_t> otherBuffer;
    VRXINTOPPARAMS p = operation(2, false, otherBuffer);
    ASSERT_EQ(vrxADSampleInt(other, &p), VRX_ERR_NONE);
    EXPECT_EQ(interruptThreads(), 2u);
    // Frees the library with both operations still running and neither board freed first, so it
    // has to end both threads itself.
    vrxFree();
    EXPECT_TRUE(interruptThreadsSettleAt(0));
    // Leaves the library initialised again after the test body has freed it.
    ASSERT_EQ(vrxInit(VRX_HEADER_VERSION), VRX_ERR_NONE);
}

// An operation that ended by itself is still attached until a status query; a
// free routine that detaches only running operations relies on the release.
TEST_F(Interrupts, OperationThatEndedByItselfIsJoinedAtFree) {
    ASSERT_EQ(startAD(h, 2, false), VRX_ERR_NONE);
    ASSERT_TRUE(device->line.pace(2));
    // Reads the record directly, because a status query would detach the ended operation and
    // remove the state under test.
    EXPECT_EQ(record(h)->inProgress.load(), 0);
    EXPECT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
    EXPECT_TRUE(interruptThreadsSettleAt(0));
}

TEST_F(Interrupts, NewStartAfterAnOperationEndedByItselfReplacesItsThread) {
    ASSERT_EQ(startAD(h, 2, false), VRX_ERR_NONE);
    ASSERT_TRUE(device->line.pace(2));
    // No query or cancel comes between the two starts, so this start finds the ended operation
    // still attached and has to retire it.
    ASSERT_EQ(startAD(h, 2, false), VRX_ERR_NONE);
    EXPECT_TRUE(interruptThreadsSettleAt(1)) << "the first operation's thread was joined";
    ASSERT_TRUE(device->line.pace(2));
    // The device keeps counting its samples across operations, so 1002 and 1003 prove that the
    // buffer was filled by the second one.
    EXPECT_EQ(buffer, (std::vector<uint16_t>{1002, 1003}));
    EXPECT_EQ(status(h, VRX_ERR_NONE).total, 2u);
    // The status query just before detached the second operation, so its thread goes too.
    EXPECT_TRUE(interruptThreadsSettleAt(0));
}

// The interrupt thread runs the caller's user function: it gets the stack of
// any other thread, not the 4 KiB of the original.
TEST_F(Interrupts, InterruptThreadHasTheDefaultStack) {
    static std::atomic<size_t> stack;
    stack = 0;
    auto stackSize = [] {
        pthread_attr_t attr;
        size_t size = 0;
        // Reads the attributes of the running thread, so the size is the one in effect and not
        // merely the one requested.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
        return size;
    };
    size_t ordinary = 0;
    // The baseline comes from an ordinary std::thread. Joining it first makes the plain variable
    // safe to read here.
    std::thread([&] { ordinary = stackSize(); }).join();
    VRXUSERINTPARAMS p{};
    // The unary plus turns the captureless lambda into a function pointer, and the static lets the
    // user function below call it without a capture.
    static size_t (*measure)() = +stackSize;
    ASSERT_EQ(vrxUserInt(h, &p, [](void *) { stack = measure(); }), VRX_ERR_NONE);
    ASSERT_TRUE(device->line.pace(1));
    EXPECT_EQ(stack.load(), ordinary);
    // A floor of 65536 bytes, so that the comparison with the ordinary thread cannot pass on two
    // equally small stacks.
    EXPECT_GT(stack.load(), 4096u * 16);
    EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
}

TEST_F(Interrupts, StuckStatusBitTimesOutAfterThreeSecondsOfTestTime) {
    // Declared before the register file whose read callback refers to it, so it is destroyed after
    // that callback.
    vrx::sim::TimedBit busy(false, 10);
    vrx::sim::RegisterFile board("busy board", 4);
    board.define(2, "status").reads([&] { return busy.at(7); });
    board.plug(0x280);
    // Holds the bit at 1, so the wait for 0 can end only by its time-out.
    busy.stick(true);
    // What the time-out costs is measured in vrx_wait_benchmark.
    EXPECT_EQ(vrxWaitForBit(0x282, 7, 0, kHardwareWaitMs), VRX_ERR_TIMEOUT);
    EXPECT_EQ(lastErrorMessage(), "OPERATION TIMED OUT");
    // At 1 us of test time for each read, three seconds come to about 3,000,000 reads; the limit
    // leaves some room below that.
    EXPECT_GT(board.trace().total(), 2'900'000u) << "three seconds of test time in reads of 1 us";
    busy.unstick();
    // Starts the bit's 10 us busy time again, so the second wait has a set bit to wait for and
    // does not succeed on its first read merely because the bit was idle.
    busy.trigger();
    EXPECT_EQ(vrxWaitForBit(0x282, 7, 0, kHardwareWaitMs), VRX_ERR_NONE) << "a timed bit clears after 10 us";
}

}  // namespace
