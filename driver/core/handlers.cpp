/*
 * Implements the control of a running interrupt operation and the register accesses that
 * acknowledge an interrupt. Status, cancel, pause and resume look at the record's inProgress flag
 * first and reach the hardware through the record's start and stop routines. Status (once the
 * operation has ended) and cancel finish by detaching the interrupt, whereas pause and resume
 * leave it attached. The acknowledge is chosen by board type, operation kind and, for some models,
 * the recorded interrupt source.
 */
#include "handlers.h"

#include "errors.h"
#include "hardware.h"
#include "interrupts.h"

namespace {

// Registers that the acknowledge touches besides the model's acknowledge register.
constexpr uint32_t kJebControl = 4;         // JEB: clock source, trigger and channel
constexpr uint8_t kJebClockSource = 0x08;
constexpr uint8_t kJebExternalTrigger = 0x10;
constexpr uint8_t kJebChannel = 0x07;  // the channel the service routine stepped to
constexpr uint32_t kTvrStatus = 7;          // TVR: reading it clears the request
constexpr uint32_t kKtbControl = 9;         // KTB: interrupt control
// Bits 7 and 1, set on the A/D scan path; the other A/D path sets bit 1 alone.
constexpr uint8_t kKtbControlADEnable = 0x82;
constexpr uint8_t kKtbControlRearm = 0x02;

// The standard acknowledge value most models write.
constexpr uint8_t kAckStandard = 8;
constexpr uint8_t kAckVantAD = 1;
constexpr uint8_t kAckVantOther1 = 2;
constexpr uint8_t kAckVantOther2 = 4;
constexpr uint8_t kAckKtb48AD = 0x10;
constexpr uint8_t kAckKtb48DA = 0x80;
constexpr uint8_t kAckKtb48Source1 = 0x40;
constexpr uint8_t kAckKtb48Source2 = 0x20;
// Same value as the D/A acknowledge, written for a user source that is neither 1 nor 2.
constexpr uint8_t kAckKtb48OtherSource = 0x80;
constexpr uint8_t kAckBrixAD = 2;
constexpr uint8_t kAckBrixSource0 = 8;
constexpr uint8_t kAckBrixSource1 = 4;

// Where the user-interrupt starts of some models record their interrupt source:
// the configuration copy's byte at offset 11, the first option byte.
uint8_t interruptSource(const VRXBOARD *board) { return board->config.options[0]; }

}  // namespace

uint8_t vrxOpGetStatus(VRXBOARD *board, VRXOPSTATUS *status) {
    // Read once, so that the reported flag and the decision to stop and detach agree even if the
    // interrupt thread ends the operation meanwhile.
    const uint8_t inProgress = board->inProgress.load();
    status->in_progress = inProgress;
    status->transfers = board->transfers.load();
    status->total = board->total.load();
    status->paused = static_cast<uint8_t>(board->paused);
    status->status_word = board->statusWord;
    // The FIFO is checked when a status is asked for, so the count is of queries that found an
    // overflow: two overflows between queries add one. Checking before the copy below lets this
    // query report its own find.
    if (board->opKind == kOpKindAD && board->fifo && board->fifoCheck &&
        board->fifoCheck(board) == VRX_ERR_OVERFLOW)
        ++board->overflowCount;
    status->overflows = board->overflowCount;
    if (inProgress) return VRX_ERR_NONE;
    // A board that never ran gets here too: its stop routine runs, then the detach fails with
    // VRX_ERR_NO_INT_OP. After an operation that ended by itself, the first query returns
    // VRX_ERR_NONE and a second one fails.
    if (board->stop) board->stop(board);
    return vrxDetachInterrupt(board);
}

uint8_t vrxOpCancel(VRXBOARD *board) {
    const uint8_t state = board->inProgress.load();
    if (state == 0) return vrxSetLastError(VRX_ERR_NO_INT_OP, kMsgNoInterruptOperation);
    const uint8_t type = board->config.type;
    // These two types accept any nonzero state and skip the stop routine.
    if (type == VRX_NRVDIO || type == VRX_GENERIC) {
        board->inProgress.store(0);
        vrxEndUserInterruptMode(board);
        return vrxDetachInterrupt(board);
    }
    // A state other than 1 is refused with the flag, the thread and the attachment left as they
    // were.
    if (state != 1) return vrxSetLastError(VRX_ERR_SOFTWARE, kMsgSoftwareFailure);
    // The interrupt thread may end the operation at this moment: whoever clears
    // the flag calls the stop routine.
    uint8_t running = 1;
    // This can fail although the state was 1 above: the interrupt thread ended the operation in
    // between. The interrupt then stays attached until a status query, a new start or the release
    // of the board.
    if (!board->inProgress.compareExchange(running, 0))
        return vrxSetLastError(VRX_ERR_NO_INT_OP, kMsgNoInterruptOperation);
    // Clears a dedicated user function so that it does not carry over; a function set for another
    // user mode is kept.
    vrxEndUserInterruptMode(board);
    if (board->stop) board->stop(board);
    return vrxDetachInterrupt(board);
}

// The original also read the status/control register here and formed a value
// from it that it never wrote; only the stop and start routines act on the board.
uint8_t vrxOpPause(VRXBOARD *board) {
    if (!board->inProgress.load()) return vrxSetLastError(VRX_ERR_NO_INT_OP, kMsgNoInterruptOperation);
    // A zero statusRegister means the model offers no pause. The running check comes first, so an
    // idle board of such a model reports VRX_ERR_NO_INT_OP instead.
    if (board->statusRegister == 0) return vrxSetLastError(VRX_ERR_SW_UNSUPPORTED, kMsgNotSupportedBySoftware);
    // inProgress stays set and the interrupt stays attached, so a paused operation can still be
    // cancelled and its status reads in progress.
    if (board->stop) board->stop(board);
    board->paused = 1;
    return VRX_ERR_NONE;
}

uint8_t vrxOpResume(VRXBOARD *board) {
    if (!board->inProgress.load()) return vrxSetLastError(VRX_ERR_NO_INT_OP, kMsgNoInterruptOperation);
    if (board->statusRegister == 0) return vrxSetLastError(VRX_ERR_SW_UNSUPPORTED, kMsgNotSupportedBySoftware);
    // The counters are not reset here, so the totals go on from their values before the pause.
    if (board->start) board->start(board);
    board->paused = 0;
    return VRX_ERR_NONE;
}

// Takes no lock itself: the interrupt handler calls it with the board mutex held, which keeps the
// read-modify-write sequences below from mixing with register writes on a caller's thread.
uint8_t vrxAckInterrupt(VRXBOARD *board) {
    const uint32_t base = board->config.base_address;
    const uint32_t ack = base + board->ackRegister;
    const uint8_t kind = board->opKind;
    switch (board->config.type) {
    case VRX_YHS:
    case VRX_WFT:
    case VRX_NRVDIO:
    case VRX_GENERIC:
        break;
    case VRX_TVR:
        vrxPortReadByte(base + kTvrStatus);
        break;
    case VRX_JEB:
        // The whole byte is rebuilt: clock and trigger come from the record, the channel from the
        // register, since the record does not follow the stepping. With clockSource set and 0x15
        // read back, 0x08 | 0x05 = 0x0D is written.
        vrxPortWriteByte(base + kJebControl, static_cast<uint8_t>((board->clockSource ? kJebClockSource : 0) |
                                                                  (board->externalTrigger ? kJebExternalTrigger : 0) |
                                                                  (vrxPortReadByte(base + kJebControl) & kJebChannel)));
        break;
    case VRX_VANT:
        if (kind == kOpKindAD) {
            vrxPortWriteByte(ack, kAckVantAD);
        } else {
            vrxPortWriteByte(ack, kAckVantOther1);
            vrxPortWriteByte(ack, kAckVantOther2);
        }
        break;
    case VRX_KTB48:
        if (kind == kOpKindAD) {
            vrxPortWriteByte(ack, kAckKtb48AD);
        } else if (kind == kOpKindDA) {
            vrxPortWriteByte(ack, kAckKtb48DA);
        } else if (kind == kOpKindUser) {
            const uint8_t source = interruptSource(board);
            vrxPortWriteByte(ack, source == 1   ? kAckKtb48Source1
                                  : source == 2 ? kAckKtb48Source2
                                                : kAckKtb48OtherSource);
        }
        break;
    case VRX_BRIX:
        if (kind == kOpKindAD) {
            vrxPortWriteByte(ack, kAckBrixAD);
        } else if (kind == kOpKindDA || kind == kOpKindUser) {
            // D/A consults the source as well, unlike on KTB48. A source above 1 matches neither
            // test and writes nothing.
            const uint8_t source = interruptSource(board);
            if (source == 0) vrxPortWriteByte(ack, kAckBrixSource0);
            if (source == 1) vrxPortWriteByte(ack, kAckBrixSource1);
        }
        break;
    case VRX_KTB:
        // A scan reads the control register before the acknowledge and writes it back afterwards;
        // the other A/D path reads it after the acknowledge. A control value of 0x15 becomes 0x97
        // in a scan and 0x17 otherwise.
        if (kind == kOpKindAD && board->scan) {
            const uint8_t control = vrxPortReadByte(base + kKtbControl);
            vrxPortWriteByte(ack, kAckStandard);
            vrxPortWriteByte(base + kKtbControl, control | kKtbControlADEnable);
        } else {
            vrxPortWriteByte(ack, kAckStandard);
            if (kind == kOpKindAD)
                vrxPortWriteByte(base + kKtbControl, vrxPortReadByte(base + kKtbControl) | kKtbControlRearm);
        }
        break;
    default:
        vrxPortWriteByte(ack, kAckStandard);
        break;
    }
    return VRX_ERR_NONE;
}
