// The kernel-driver stand-in on its own: injected failures, interrupt lines and
// the plug-in's service of each interrupt, without the library's interrupt layer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/plugin.h"
#include "kernel/stand_in.h"
#include "sim/testing/interrupt_waiter.h"
#include "sim/kit/register_file.h"

namespace {

using namespace vrx::kernel;
using namespace std::chrono_literals;

constexpr uint8_t kIrq = 7;
constexpr uint32_t kBase = 0x300;

// Gives each test one card with an interrupt at kIrq, an open plug-in and a device whose data port
// returns 500, 501, 502 and so on, so the buffer shows which reads took place and in what order.
class StandInTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus().reset();
        plugin = pluginOpen("vrxlibkp");
        ASSERT_NE(plugin, 0u);
        CardRegistration card;
        card.io.push_back({kBase, 4, false});
        card.hasInterrupt = true;
        card.irq = kIrq;
        registerCard(card);
        ASSERT_NE(card.cardHandle, 0u);
        cardHandle = card.cardHandle;
        interruptHandle = card.interruptHandle;
        device.define(0, "data").readsWord([this] { return next++; });
        device.plug(kBase);
    }
    void TearDown() override {
        pluginClose(plugin);
        bus().reset();
    }

    static StandIn &bus() { return StandIn::instance(); }

    // Enables the interrupt with a plug-in operation over `buffer` and
    // starts a thread that counts the interrupts its waits return.
    void enable(uint32_t conversions, bool cycle) {
        params = VRXKPINTPARAMS{};
        params.base = kBase;
        // Moves one word per interrupt through the port functions. This works because raise calls
        // it without holding lock_.
        params.serviceRoutine = [](VRXKPINTPARAMS *p) -> uint32_t {
            *p->bufferCurrent = readWord(p->base);
            return 1;
        };
        params.conversions = conversions;
        params.cycle = cycle;
        buffer.assign(conversions, 0);
        // Taken after the assign above, which may move the buffer's storage.
        params.bufferStart = params.bufferCurrent = buffer.data();
        record = InterruptRecord{};
        record.interruptHandle = interruptHandle;
        record.options = kInterruptOptions;
        record.plugin = {plugin, kPluginMoveData, interruptHandle, &params, 0};
        interruptEnable(record);
        // A failed ASSERT leaves only this helper, not the test, and the waiter is then not
        // started.
        ASSERT_EQ(record.enabled, 1u);
        waiter.start(record);
    }
    void disable() {
        // The disable must come first: it ends the wait that the waiter's thread may be blocked
        // in, and the join depends on that.
        interruptDisable(record);
        waiter.join();
    }
    uint32_t count() {
        // A value no test here expects, so a count that was never written would show up.
        uint32_t transfers = 0xEEEE;
        PluginCall call{plugin, kPluginTransferCount, interruptHandle, &transfers, 1};
        pluginCall(call);
        EXPECT_EQ(call.result, 0u);
        return transfers;
    }

    uint32_t plugin = 0;
    uint32_t cardHandle = 0;
    uint32_t interruptHandle = 0;
    vrx::sim::RegisterFile device{"words", 4};
    uint16_t next = 500;
    VRXKPINTPARAMS params{};
    std::vector<uint16_t> buffer;
    InterruptRecord record{};
    vrx::sim::CountingWaiter waiter;
};

TEST_F(StandInTest, TransferFailureReadsTheFloatingBusAndLosesWrites) {
    device.define(2, "latch").readsStored();
    writeByte(kBase + 2, 0x12);
    // The two failures go to the next read and the next write, so the last read reaches the device
    // and still finds 0x12.
    bus().failNext(Request::Transfer, 2);
    EXPECT_EQ(readByte(kBase + 2), 0xFF);
    writeByte(kBase + 2, 0x34);
    EXPECT_EQ(readByte(kBase + 2), 0x12);
}

TEST_F(StandInTest, SleepFailureLetsNoTimePass) {
    bus().clock().useTestTime(50);
    bus().failNext(Request::Sleep);
    sleepMicroseconds(5000);
    EXPECT_EQ(clockMs(), 50u);
    sleepMicroseconds(5000);
    // Only the second sleep counts: 50 ms plus 5000 microseconds is 55 ms.
    EXPECT_EQ(clockMs(), 55u);
}

// A test of a time-out makes a poll cost more; the next test starts at the
// bus cycle's cost again.
TEST_F(StandInTest, APortAccessCostsWhatTheTestSetsUntilTestTimeStartsAgain) {
    device.define(2, "latch").readsStored();
    bus().clock().useTestTime();
    readByte(kBase + 2);
    EXPECT_EQ(bus().clock().nowMicroseconds(), 1u);
    bus().clock().setPortAccessMicroseconds(1000);
    readByte(kBase + 2);
    writeByte(kBase + 2, 0x12);
    // One access at 1 microsecond and two at 1000 make 2001; the write is charged like the read.
    EXPECT_EQ(bus().clock().nowMicroseconds(), 2001u);
    bus().clock().useTestTime();
    readByte(kBase + 2);
    EXPECT_EQ(bus().clock().nowMicroseconds(), 1u);
}

TEST_F(StandInTest, PersistentFailureLastsUntilCleared) {
    bus().fail(Request::Version);
    EXPECT_EQ(version(), 0u);
    EXPECT_EQ(version(), 0u);
    bus().fail(Request::Version, false);
    EXPECT_GE(version(), kRequiredVersion);
}

TEST_F(StandInTest, UnregisterFailureKeepsTheCard) {
    bus().failNext(Request::CardUnregister);
    unregisterCard(cardHandle);
    EXPECT_EQ(bus().cards().size(), 1u);
    unregisterCard(cardHandle);
    EXPECT_TRUE(bus().cards().empty());
}

TEST_F(StandInTest, InterruptWithoutAnEnableIsLost) {
    const uint64_t ticket = bus().raise(kIrq);
    // A bound of zero is enough, because raise settles a lost ticket before it returns.
    EXPECT_TRUE(bus().waitHandled(kIrq, ticket, 0ms));
    EXPECT_EQ(bus().lineStats(kIrq).lost, 1u);
    EXPECT_EQ(bus().lineStats(kIrq).serviced, 0u);
}

TEST_F(StandInTest, SecondEnableOfALevelFails) {
    enable(4, true);
    // A record of its own, so the refusal leaves the running session and its waiter alone.
    InterruptRecord again{};
    again.interruptHandle = interruptHandle;
    interruptEnable(again);
    EXPECT_EQ(again.enabled, 0u);
    disable();
}

TEST_F(StandInTest, CyclingOperationWrapsToTheStartOfTheBuffer) {
    enable(3, true);
    uint64_t ticket = 0;
    for (int i = 0; i < 4; ++i) ticket = bus().raise(kIrq);
    // Waiting for the last ticket covers the earlier ones, since they are settled in order.
    ASSERT_TRUE(bus().waitHandled(kIrq, ticket, 10s));
    EXPECT_EQ(count(), 1u);
    // 500, 501 and 502 fill the buffer and wrap it, then 503 replaces the first word. The transfer
    // count is therefore back at 1.
    EXPECT_EQ(buffer, (std::vector<uint16_t>{503, 501, 502}));
    EXPECT_EQ(waiter.handled, 4);
    disable();
}

TEST_F(StandInTest, NonCyclingOperationTakesNoDataOnceItsCountIsReached) {
    enable(2, false);
    uint64_t ticket = 0;
    for (int i = 0; i < 4; ++i) ticket = bus().raise(kIrq);
    ASSERT_TRUE(bus().waitHandled(kIrq, ticket, 10s));
    EXPECT_EQ(count(), 2u);
    EXPECT_EQ(buffer, (std::vector<uint16_t>{500, 501}));
    // 500 and 501 were read. The third and fourth interrupts find the operation ended and skip the
    // service routine, yet they are still queued for the waiter.
    EXPECT_EQ(next, 502) << "the device was not read again";
    EXPECT_EQ(waiter.handled, 4) << "the library still hears every interrupt";
    disable();
}

TEST_F(StandInTest, PluginMessagesNameTheirBoard) {
    enable(2, false);
    uint32_t transfers = 0;
    // No board has this handle, so the call fails before it is counted on any line.
    PluginCall stranger{plugin, kPluginTransferCount, interruptHandle + 100, &transfers, 0};
    pluginCall(stranger);
    EXPECT_NE(stranger.result, 0u);
    PluginCall move{plugin, kPluginMoveData, interruptHandle, buffer.data(), 1};
    pluginCall(move);
    EXPECT_EQ(move.result, 0u);
    // The right board but another address than the buffer's start: the message is refused, though
    // it is still counted.
    PluginCall wrongBuffer{plugin, kPluginMoveData, interruptHandle, &transfers, 0};
    pluginCall(wrongBuffer);
    EXPECT_NE(wrongBuffer.result, 0u);
    bus().failNext(Request::PluginCall);
    PluginCall failed{plugin, kPluginTransferCount, interruptHandle, &transfers, 0};
    pluginCall(failed);
    EXPECT_NE(failed.result, 0u);
    disable();
    // Sent after the disable on purpose: the board's operation is remembered until this message
    // arrives.
    PluginCall ended{plugin, kPluginOperationEnded, interruptHandle, nullptr, 1};
    pluginCall(ended);
    EXPECT_EQ(ended.result, 0u);
    pluginCall(ended);
    EXPECT_NE(ended.result, 0u) << "the plug-in forgot the board's operation";
    const LineStats stats = bus().lineStats(kIrq);
    // The accepted and the refused move both count. The second operation-ended message found no
    // board, so only one of that kind is counted.
    EXPECT_EQ(stats.messages[0], 2u);
    EXPECT_EQ(stats.messages[1], 0u) << "the failed call never reached the plug-in";
    EXPECT_EQ(stats.messages[4], 1u);
}

TEST_F(StandInTest, UnregisteringACardDisablesItsInterrupt) {
    enable(2, true);
    unregisterCard(cardHandle);
    // Returns without a call to disable(), because unregistering the card stops the session the
    // thread waits on.
    waiter.join();
    EXPECT_TRUE(isStopped(record));
    EXPECT_FALSE(bus().interruptEnabled(kIrq));
}

TEST_F(StandInTest, HeldThreadRunsAfterTheNextDisable) {
    std::thread thread;
    std::atomic<bool> ran{false};
    bus().failNext(Request::ThreadStart);
    ASSERT_TRUE(startThread(thread, [&] { ran = true; }));
    // Without this wait, the check below could pass merely because the thread had not started yet.
    ASSERT_TRUE(bus().waitHeldThreads(1, 10s));
    EXPECT_FALSE(ran);
    // A record that was never enabled will do: each interrupt disable starts a new hold
    // generation, with or without a session.
    InterruptRecord none{};
    interruptDisable(none);
    thread.join();
    EXPECT_TRUE(ran);
    bus().failNext(Request::ThreadCreate);
    // The thread object was joined above, so it could be reused; the refused start leaves it
    // without a thread to join.
    EXPECT_FALSE(startThread(thread, [] {}));
}

}  // namespace
