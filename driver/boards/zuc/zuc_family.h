// The small digital boards without interrupts: KP104 (relays and opto inputs),
// UXLN (one port) and ZUC (two output ports). One routine of theirs serves
// the LQT's opto inputs.
#pragma once

#include <cstdint>

#include "core/blocks.h"
#include "core/board.h"

// Reads the port at the base address (the port number is not decoded).
uint8_t UXLN_DIOInputByte(VRXBOARD *board, VRXPORTBLOCK *block);
