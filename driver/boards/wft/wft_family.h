// The boards with six digital ports in two groups of three (YHS, WFT with its
// counters, WFTDIO). Their user-interrupt start and no-op routine also serve
// the NRVDIO and GENERIC modules, their user-interrupt ops the TVR module.
#pragma once

#include <cstdint>

#include "core/board.h"
#include "vrx.h"

// Starts a dedicated user interrupt that programs nothing on the board.
uint8_t YHS_UserInt(VRXBOARD *board);
// Sets up a reserved board whose interrupts need no register work: the record
// from the configuration, registered, the no-op start and stop, initialised.
uint8_t YHS_SetUpBoard(VRXBOARD *board, const VRXBOARDCONFIG *config);
// Start and stop routine of the boards whose interrupts need no register work.
uint8_t YHS_IntNoOp(VRXBOARD *board);
// The ops of a running user interrupt: cancel, pause, resume and the user
// function. False when `op` is not one of them.
bool YHS_InterruptOp(VRXBOARD *board, uint16_t op, void *block, uint8_t *result);
