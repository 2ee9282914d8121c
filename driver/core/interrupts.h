// The interrupt layer: attaching a board's interrupt to a thread of its own, the
// start handshake, the thread's wait loop and the handler that it runs after
// each interrupt.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "board.h"
#include "hardware.h"
#include "kernel/kernel.h"

using VRXINTERRUPTHANDLER = void (*)(VRXBOARD *board);

// One interrupt thread, allocated per interrupt enable. The thread holds a
// reference of its own, so the record outlives whichever side lets go first.
struct VRXTHREADRECORD {
    uint32_t driverHandle = 0;
    VRXINTERRUPTHANDLER handler = nullptr;
    VRXBOARD *context = nullptr;
    vrx::kernel::InterruptRecord interrupt{};  // the record this thread waits on
    std::thread thread;

    // The start handshake, one flag per start: two starts on different boards
    // never see each other's.
    std::mutex startLock;
    std::condition_variable startSignal;
    bool started = false;
};

// How long a start waits for its new thread to signal: the original's 100
// sleeps of 20 ms, but on the real clock and on the thread's own event, so a
// test clock that races ahead cannot end the wait early.
inline constexpr std::chrono::milliseconds kThreadStartBound{2000};
// Settling time after an interrupt is enabled, before the operation starts.
inline constexpr uint32_t kAttachSettleMs = 20;

// The name of every interrupt thread, as ps and debuggers show it.
inline constexpr const char *kInterruptThreadName = "vrx-interrupt";

inline constexpr const char *kMsgUnableToAttach = "UNABLE TO ATTACH INTERRUPT HANDLER";

// Enables the board's interrupt with the operation fields that the model has
// set, and starts its thread.
uint8_t vrxAttachInterrupt(VRXBOARD *board);
// Disables the board's interrupt and ends the plug-in's operation. The thread is
// stopped here but joined later, where the caller holds no lock: see
// vrxJoinRetiredThreads.
uint8_t vrxDetachInterrupt(VRXBOARD *board);

// The start handshake: enables the interrupt of block->interrupt and starts a
// thread that runs `handler` with `context` after each interrupt. On success
// block->thread holds the new thread.
bool vrxEnableInterrupt(VRXKERNELBLOCK *block, VRXINTERRUPTHANDLER handler, VRXBOARD *context);
void vrxInterruptThread(const std::shared_ptr<VRXTHREADRECORD> &thread);
void vrxInterruptHandler(VRXBOARD *board);
uint8_t vrxGetTransferCount(VRXBOARD *board, uint32_t *count);

// Joins the threads that detaches on this board stopped, except the calling
// thread's own (a user function that ended its own operation). The dispatcher
// calls it after releasing the board lock.
void vrxJoinRetiredThreads(VRXBOARD *board);
// Detaches an interrupt that is still attached and joins every thread of the
// board, before its kernel block goes (vrxReleaseBoard).
void vrxEndInterrupts(VRXBOARD *board);
// Leaves user mode 2 once the dedicated user interrupt that needed it has
// failed to start, been cancelled or detached, so that it never steers a later
// operation's interrupts.
void vrxEndUserInterruptMode(VRXBOARD *board);
