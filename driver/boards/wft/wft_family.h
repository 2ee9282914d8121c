// The boards with six digital ports in two groups of three (YHS, WFT with its
// counters, WFTDIO). Their user-interrupt start and no-op routine also serve
// the NRVDIO and GENERIC modules.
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
