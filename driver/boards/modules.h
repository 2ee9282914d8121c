// The board-model modules: one dispatcher per model, all with the dispatcher's
// arguments and result.
#pragma once

#include <cstdint>

using VRXMODULEDISPATCH = uint8_t (*)(uint16_t handle, uint16_t op, void *block);

// The block is untyped: a dispatcher casts it to the structure that its op calls for, so op and
// block have to match.
uint8_t BRIX_Dispatch(uint16_t handle, uint16_t op, void *block);
uint8_t GDL_Dispatch(uint16_t handle, uint16_t op, void *block);
uint8_t GDLQ_Dispatch(uint16_t handle, uint16_t op, void *block);
uint8_t GDLR_Dispatch(uint16_t handle, uint16_t op, void *block);
uint8_t GENERIC_Dispatch(uint16_t handle, uint16_t op, void *block);
uint8_t JEB_Dispatch(uint16_t handle, uint16_t op, void *block);
uint8_t KP104_Dispatch(uint16_t handle, uint16_t op, void *block);
uint8_t KTB_Dispatch(uint16_t handle, uint16_t op, void *block);
uint8_t KTBAT_Dispatch(uint16_t handle, uint16_t op, void *block);
uint8_t KTB16_Dispatch(uint16_t handle, uint16_t op, void *block);
uint8_t KTB16AT_Dispatch(uint16_t handle, uint16_t op, void *block);
uint8_t KTB32_Dispatch(uint16_t handle, uint16_t op, void *block);
uint8_t KTB48_Dispatch(uint16_t handle, uint16_t op, void *block);
uint8_t LQT_Dispatch(uint16_t handle, uint16_t op, void *block);
// For VRX_OP_INIT_BOARD the handle is ignored and the reserved slot is stored in the configuration
// block. Other ops need an open board. A closed handle or an unlisted op returns its code without
// setting an error text here.
uint8_t NRV8_Dispatch(uint16_t handle, uint16_t op, void *block);
// Handles initialisation before looking at the handle, as NRV8_Dispatch does, but a closed handle
// or an unlisted op also sets the last error text.
uint8_t NRVDIO_Dispatch(uint16_t handle, uint16_t op, void *block);
uint8_t TEST_Dispatch(uint16_t handle, uint16_t op, void *block);
uint8_t TVR_Dispatch(uint16_t handle, uint16_t op, void *block);
uint8_t UXLN_Dispatch(uint16_t handle, uint16_t op, void *block);
uint8_t VANT_Dispatch(uint16_t handle, uint16_t op, void *block);
uint8_t WFT_Dispatch(uint16_t handle, uint16_t op, void *block);
uint8_t WFTDIO_Dispatch(uint16_t handle, uint16_t op, void *block);
uint8_t YHS_Dispatch(uint16_t handle, uint16_t op, void *block);
uint8_t ZUC_Dispatch(uint16_t handle, uint16_t op, void *block);
