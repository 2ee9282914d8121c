// The handlers that every interrupt-capable model shares: status, cancel, pause
// and resume of an interrupt operation, and the acknowledge of each interrupt.
#pragma once

#include <cstdint>

#include "board.h"
#include "vrx.h"

// Op 0x7001: the status of the operation; an operation that has ended (or never
// started) is stopped and detached here.
uint8_t vrxOpGetStatus(VRXBOARD *board, VRXOPSTATUS *status);
// Op 0x7002.
uint8_t vrxOpCancel(VRXBOARD *board);
// Ops 0x7003 and 0x7004: offered when the model has a status register.
uint8_t vrxOpPause(VRXBOARD *board);
uint8_t vrxOpResume(VRXBOARD *board);

// Writes the model's acknowledge after a serviced interrupt (the interrupt handler
// calls it on the interrupt thread). Always 0.
uint8_t vrxAckInterrupt(VRXBOARD *board);
