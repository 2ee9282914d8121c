#include "interrupts.h"

#include <pthread.h>

#include <new>
#include <utility>
#include <vector>

#include "errors.h"
#include "handlers.h"
#include "kernel/plugin.h"

namespace kernel = vrx::kernel;

namespace {

// The record of the interrupt thread running on this thread, if any.
thread_local VRXTHREADRECORD *currentThread = nullptr;

// True on an interrupt thread whose interrupt was detached while its handler
// ran (typically while a user function waited for the board lock): the record
// may already describe a later operation, so the handler leaves it alone.
bool detachedWhileHandling() { return currentThread && kernel::isStopped(currentThread->interrupt); }

// The acknowledge writes a register that some boards also use for other things
// (the KTB32's page register), so it waits for the operation a caller's thread
// runs on the board; a detach meanwhile leaves the board alone.
void acknowledgeUnderBoardLock(VRXBOARD *board) {
    if (vrxAcquireBoardMutex(board) != VRX_ERR_NONE) return;
    if (!detachedWhileHandling()) vrxAckInterrupt(board);
    vrxReleaseBoardMutex(board);
}

uint32_t pluginMessage(VRXBOARD *board, uint32_t message, void *data) {
    kernel::PluginCall call{vrxPluginHandle(), message, board->kernel->interruptHandle, data, 0};
    kernel::pluginCall(call);
    return call.result;
}

void retire(VRXKERNELBLOCK *block, std::shared_ptr<VRXTHREADRECORD> thread) {
    std::lock_guard lock(block->retiredLock);
    block->retired.push_back(std::move(thread));
    block->anyRetired.store(true);
}

// Joins the retired threads. A thread cannot join itself: its own record is
// kept for a later join, or, when the board is going away, let go to end alone.
void joinRetired(VRXKERNELBLOCK *block, bool letOwnThreadGo) {
    std::vector<std::shared_ptr<VRXTHREADRECORD>> threads;
    {
        std::lock_guard lock(block->retiredLock);
        threads.swap(block->retired);
        block->anyRetired.store(false);
    }
    std::vector<std::shared_ptr<VRXTHREADRECORD>> kept;
    for (auto &thread : threads) {
        if (thread->thread.get_id() == std::this_thread::get_id()) {
            if (letOwnThreadGo)
                thread->thread.detach();
            else
                kept.push_back(std::move(thread));
            continue;
        }
        if (thread->thread.joinable()) thread->thread.join();
    }
    if (kept.empty()) return;
    std::lock_guard lock(block->retiredLock);
    for (auto &thread : kept) block->retired.push_back(std::move(thread));
    block->anyRetired.store(true);
}

// Stops the attached interrupt: disable, retire the thread, end the plug-in's
// operation. VRX_ERR_NO_INT_OP (without a message) when there was none.
uint8_t stopInterrupt(VRXBOARD *board) {
    if (!board->interruptAttached) return VRX_ERR_NO_INT_OP;
    board->interruptAttached = 0;
    VRXKERNELBLOCK *block = board->kernel;
    std::shared_ptr<VRXTHREADRECORD> thread = block ? std::move(block->thread) : nullptr;
    if (!thread) return VRX_ERR_NO_INT_OP;
    vrxEndUserInterruptMode(board);
    if (kernel::isStopped(thread->interrupt)) {
        retire(block, std::move(thread));
        return VRX_ERR_NO_INT_OP;
    }
    kernel::interruptDisable(thread->interrupt);
    retire(block, std::move(thread));
    pluginMessage(board, kernel::kPluginOperationEnded, nullptr);
    return VRX_ERR_NONE;
}

void fillPluginParams(const VRXBOARD *board, VRXKPINTPARAMS &p) {
    p = VRXKPINTPARAMS{};
    p.type = board->config.type;
    p.base = board->config.base_address;
    p.driverHandle = vrxKernelDriverHandle();
    p.serviceRoutine = board->serviceRoutine;
    // The original sent kind 3 whenever the user mode was 2, so a mode left over
    // from a user interrupt turned a later A/D operation into one. The kind is
    // the operation's own; a user interrupt sets kind 3 itself.
    p.kind = board->opKind;
    p.lowChannel = board->lowChannel;
    p.highChannel = board->highChannel;
    p.fifo = board->fifo;
    p.scan = board->scan;
    p.cycle = board->cycle;
    p.conversions = board->conversions;
    p.transfers = 0;
    p.ackRegister = board->ackRegister;
    p.option1 = board->pluginOption1;
    p.option2 = board->pluginOption2;
    p.bufferStart = static_cast<uint16_t *>(board->buffer);
    p.bufferCurrent = static_cast<uint16_t *>(board->buffer);
    p.dumpThreshold = board->dumpThreshold;
    p.dumpThreshold2 = board->dumpThreshold;
    p.fifoBlock = board->fifoBlock;
    p.currentChannel = board->lowChannel;
}

}  // namespace

void vrxEndUserInterruptMode(VRXBOARD *board) {
    uint8_t dedicated = VRX_USER_MODE_DEDICATED;
    if (board->userMode.compareExchange(dedicated, VRX_USER_MODE_NONE)) board->userFunction.store(nullptr);
}

uint8_t vrxAttachInterrupt(VRXBOARD *board) {
    VRXKERNELBLOCK *block = board->kernel;
    if (!block) return vrxSetLastError(VRX_ERR_SOFTWARE, kMsgSoftwareFailure);
    // An operation that ended by itself stays attached until a status query; a
    // new start without one would strand its thread.
    if (board->interruptAttached) stopInterrupt(board);

    fillPluginParams(board, block->pluginParams);
    board->previousCount.store(0);

    kernel::InterruptRecord &request = block->interrupt;
    request = kernel::InterruptRecord{};
    request.interruptHandle = block->interruptHandle;
    request.options = kernel::kInterruptOptions;
    request.plugin = {vrxPluginHandle(), kernel::kPluginMoveData, block->interruptHandle, &block->pluginParams, 0};

    if (!vrxEnableInterrupt(block, vrxInterruptHandler, board)) {
        vrxEndUserInterruptMode(board);
        return vrxSetLastError(VRX_ERR_SOFTWARE, kMsgUnableToAttach);
    }
    vrxDelay(kAttachSettleMs);
    board->paused = 0;
    board->interruptAttached = 1;
    board->overflowCount = 0;
    board->statusWord = 0;
    return VRX_ERR_NONE;
}

bool vrxEnableInterrupt(VRXKERNELBLOCK *block, VRXINTERRUPTHANDLER handler, VRXBOARD *context) {
    // vrxAttachInterrupt has stopped any earlier thread; should one still be
    // here, dropping it unjoined would end the process.
    if (block->thread) {
        kernel::interruptDisable(block->thread->interrupt);
        retire(block, std::move(block->thread));
    }
    std::shared_ptr<VRXTHREADRECORD> thread;
    try {
        thread = std::make_shared<VRXTHREADRECORD>();
    } catch (const std::bad_alloc &) {
        return false;
    }
    thread->driverHandle = vrxKernelDriverHandle();
    thread->handler = handler;
    thread->context = context;
    thread->interrupt = block->interrupt;

    kernel::interruptEnable(thread->interrupt);
    block->interrupt.enabled = thread->interrupt.enabled;
    if (!thread->interrupt.enabled) return false;

    if (!kernel::startThread(thread->thread, [thread] { vrxInterruptThread(thread); })) {
        // Without a thread nobody would wait on the interrupt: leave it disabled.
        kernel::interruptDisable(thread->interrupt);
        return false;
    }

    bool started = false;
    {
        std::unique_lock lock(thread->startLock);
        started = thread->startSignal.wait_for(lock, kThreadStartBound, [&] { return thread->started; });
    }
    if (!started) {
        kernel::interruptDisable(thread->interrupt);
        // The caller may hold the board lock; the thread is joined later.
        retire(block, std::move(thread));
        return false;
    }
    block->thread = std::move(thread);
    return true;
}

void vrxInterruptThread(const std::shared_ptr<VRXTHREADRECORD> &thread) {
    pthread_setname_np(pthread_self(), kInterruptThreadName);
    currentThread = thread.get();
    {
        std::lock_guard lock(thread->startLock);
        thread->started = true;
    }
    thread->startSignal.notify_all();
    // The original opened a fresh device handle for each wait so that the wait
    // would not hold up other requests; the stand-in serves requests in parallel.
    for (;;) {
        kernel::interruptWait(thread->interrupt);
        if (kernel::isStopped(thread->interrupt)) break;
        thread->handler(thread->context);
    }
    currentThread = nullptr;
}

uint8_t vrxGetTransferCount(VRXBOARD *board, uint32_t *count) {
    if (!board->inProgress.load()) {
        *count = 0;
        return VRX_ERR_NONE;
    }
    // A failed call leaves the caller's value (the handler passes the last count: no progress).
    uint32_t reported = 0;
    if (pluginMessage(board, kernel::kPluginTransferCount, &reported) == 0) *count = reported;
    return VRX_ERR_NONE;
}

void vrxInterruptHandler(VRXBOARD *board) {
    if (!board->inProgress.load()) return;
    const uint8_t kind = board->opKind;

    // The dedicated path belongs to a user-interrupt operation alone; a user mode
    // of 2 must never take over the interrupts of an A/D or D/A operation.
    VRXUSERFUNCTION user = board->userFunction.load();
    if (kind == kOpKindUser && board->userMode.load() == VRX_USER_MODE_DEDICATED && user) {
        user(nullptr);
        if (detachedWhileHandling()) return;
        acknowledgeUnderBoardLock(board);
        return;
    }

    if (kind == kOpKindAD) pluginMessage(board, kernel::kPluginMoveData, board->buffer);

    const uint32_t previous = board->previousCount.load();
    uint32_t transfers = previous;
    vrxGetTransferCount(board, &transfers);
    // Cancelled while the count was fetched: the counters stay as they were.
    if (!board->inProgress.load()) return;
    board->transfers.store(transfers);
    // Only a count that fell means the plug-in wrapped to the start of the
    // buffer; an unchanged count (an interrupt that moved nothing, a spurious
    // wake) adds nothing.
    if (transfers >= previous)
        board->total.fetchAdd(transfers - previous);
    else
        board->total.fetchAdd(board->conversions - previous + transfers);
    board->previousCount.store(transfers);

    const uint8_t mode = board->userMode.load();
    user = board->userFunction.load();
    if ((mode == VRX_USER_MODE_AFTER_OPERATION || mode == VRX_USER_MODE_DEDICATED) && user) {
        user(nullptr);
        if (detachedWhileHandling()) return;
    }

    if (!board->cycle && transfers >= board->conversions && (kind == kOpKindAD || kind == kOpKindDA)) {
        // A cancel on the caller's thread may be ending it at the same moment:
        // only one of the two calls the stop routine. Here it runs outside the
        // dispatcher, so it takes the board's lock that every operation's
        // register writes run under.
        uint8_t running = 1;
        if (board->inProgress.compareExchange(running, 0) && board->stop) {
            vrxAcquireBoardMutex(board);
            board->stop(board);
            vrxReleaseBoardMutex(board);
        }
        return;
    }
    acknowledgeUnderBoardLock(board);
}

uint8_t vrxDetachInterrupt(VRXBOARD *board) {
    if (stopInterrupt(board) != VRX_ERR_NONE)
        return vrxSetLastError(VRX_ERR_NO_INT_OP, kMsgNoInterruptOperation);
    return VRX_ERR_NONE;
}

void vrxJoinRetiredThreads(VRXBOARD *board) {
    VRXKERNELBLOCK *block = board->kernel;
    if (!block || !block->anyRetired.load()) return;
    joinRetired(block, false);
}

void vrxEndInterrupts(VRXBOARD *board) {
    VRXKERNELBLOCK *block = board->kernel;
    if (!block) return;
    stopInterrupt(board);
    joinRetired(block, true);
}
