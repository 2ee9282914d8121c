// The board-model modules: one dispatcher per model, all with the dispatcher's
// arguments and result.
#pragma once

#include <cstdint>

using VRXMODULEDISPATCH = uint8_t (*)(uint16_t handle, uint16_t op, void *block);

uint8_t KTB_Dispatch(uint16_t handle, uint16_t op, void *block);
uint8_t KTBAT_Dispatch(uint16_t handle, uint16_t op, void *block);
uint8_t KTB16_Dispatch(uint16_t handle, uint16_t op, void *block);
uint8_t KTB16AT_Dispatch(uint16_t handle, uint16_t op, void *block);
uint8_t TEST_Dispatch(uint16_t handle, uint16_t op, void *block);
