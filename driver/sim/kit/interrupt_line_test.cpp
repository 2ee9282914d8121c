// The interrupt line: ticks, raises and the wait until handled, against a bare
// interrupt enable on the stand-in.
#include "sim/kit/interrupt_line.h"

#include <gtest/gtest.h>


#include "kernel/kernel.h"
#include "kernel/stand_in.h"
#include "sim/testing/interrupt_waiter.h"

namespace {

using namespace vrx::kernel;
using vrx::sim::InterruptLine;

constexpr uint8_t kIrq = 10;

// Registers a card with an interrupt and keeps its handle in the record, through which the tests
// enable and disable the line.
class Line : public ::testing::Test {
protected:
    void SetUp() override {
        StandIn::instance().reset();
        CardRegistration card;
        card.hasInterrupt = true;
        card.irq = kIrq;
        registerCard(card);
        record.interruptHandle = card.interruptHandle;
    }
    void TearDown() override {
        interruptDisable(record);
        waiter.join();
        StandIn::instance().reset();
    }

    // A stand-in for the library's interrupt thread: counts what it handles.
    void listen() {
        interruptEnable(record);
        ASSERT_EQ(record.enabled, 1u);
        waiter.start(record);
    }

    InterruptRecord record{};
    vrx::sim::CountingWaiter waiter;
};

TEST_F(Line, PaceWaitsForEachInterruptToBeHandled) {
    InterruptLine line(kIrq);
    listen();
    // No tick function is set, so all five ticks raise the line.
    ASSERT_TRUE(line.pace(5));
    EXPECT_EQ(waiter.handled, 5);
    EXPECT_EQ(line.raised(), 5u);
    EXPECT_TRUE(line.waitUntilHandled());
}

TEST_F(Line, TicksThatDoNotRaiseLeaveTheLineAlone) {
    InterruptLine line(kIrq);
    int ticks = 0;
    // Raises on even ticks: the second, fourth and sixth of the six paced below.
    line.onTick([&] { return ++ticks % 2 == 0; });
    listen();
    ASSERT_TRUE(line.pace(6));
    EXPECT_EQ(ticks, 6);
    EXPECT_EQ(line.raised(), 3u);
    EXPECT_EQ(waiter.handled, 3);
    // The seventh tick is odd and gives no ticket; the eighth raises the fourth interrupt.
    EXPECT_EQ(line.tick(), 0u);
    EXPECT_NE(line.tick(), 0u);
    EXPECT_TRUE(line.waitUntilHandled());
    EXPECT_EQ(waiter.handled, 4);
}

TEST_F(Line, RaisesWithoutWaitingAreAllDelivered) {
    InterruptLine line(kIrq);
    listen();
    // raise() does not wait, so interrupts can pile up before the thread gets to them. Waiting for
    // the last ticket must cover the earlier ones too.
    for (int i = 0; i < 20; ++i) line.raise();
    ASSERT_TRUE(line.waitUntilHandled());
    EXPECT_EQ(waiter.handled, 20);
    EXPECT_EQ(StandIn::instance().lineStats(kIrq).delivered, 20u);
}

TEST_F(Line, InterruptsWithNobodyListeningAreLost) {
    // Without listen() the interrupt is not enabled and no thread waits for it.
    InterruptLine line(kIrq);
    ASSERT_TRUE(line.pace(3)) << "a lost interrupt counts as handled";
    EXPECT_EQ(StandIn::instance().lineStats(kIrq).lost, 3u);
}

TEST_F(Line, WaitRunsOutWhenTheThreadIsStuck) {
    InterruptLine line(kIrq);
    interruptEnable(record);  // enabled, but no thread waits
    line.raise();
    EXPECT_FALSE(line.waitUntilHandled(std::chrono::milliseconds(20)));
    interruptDisable(record);
    // A bound of 0 leaves no time to wait, so the disable itself must have settled the ticket.
    EXPECT_TRUE(line.waitUntilHandled(std::chrono::milliseconds(0))) << "a disable drops it";
}

}  // namespace
