// The library's one entry for every board operation.
#pragma once

#include <cstdint>

uint8_t vrxDispatch(uint16_t handle, uint16_t op, void *block);

uint8_t vrxInitLibrary(uint32_t version);
uint8_t vrxFreeLibrary();
