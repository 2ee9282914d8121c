// The library's one entry for every board operation.
#pragma once

#include <cstdint>

#include "vrx.h"

uint8_t vrxDispatch(uint16_t handle, uint16_t op, void *block);
// vrxUserInt's two operations, setting the dedicated user function and
// starting, under one hold of the board lock; a refused start leaves the
// board's user function and mode as they were.
uint8_t vrxDispatchUserInt(uint16_t handle, void *params, VRXUSERFUNCTION function);

uint8_t vrxInitLibrary(uint32_t version);
uint8_t vrxFreeLibrary();
