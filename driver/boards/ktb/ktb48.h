// The KTB48 board module: the register routines that its calibration uses.
#pragma once

#include <cstdint>

#include "boards/ktb/ktb_family.h"
#include "core/board.h"
#include "vrx.h"

inline constexpr int kKTB48References = 6;
inline constexpr uint8_t kKTB48Modes = 16;
inline constexpr uint8_t kKTB48ADTrims = 4;

void KTB48_SetPage(const VRXBOARD *board, int page);
uint8_t KTB48_ADSetChannel(VRXBOARD *board, uint8_t low, uint8_t high);
uint8_t KTB48_ADSetSettings(VRXBOARD *board, const VRXADSETTINGS *settings);
uint8_t KTB48_ADSample(VRXBOARD *board, int16_t *sample);
uint8_t KTB48_ADSampleAvg(VRXBOARD *board, float *mean, int count);
uint8_t KTB48_DAConvert(VRXBOARD *board, uint8_t channel, uint32_t code);
uint8_t KTB48_GetEEPROM(VRXBOARD *board, uint8_t address, uint8_t *data);
uint8_t KTB48_SetEEPROM(VRXBOARD *board, uint8_t address, uint8_t data);
uint8_t KTB48_SetTrimDac(VRXBOARD *board, uint8_t number, uint8_t value);
uint8_t KTB48_SetCalMux(VRXBOARD *board, uint8_t on);

// Calibration.
int16_t KTB48_VoltsToCode(double volts, uint8_t mode);
// Copies the mode's four stored trims over EEPROM bytes 0 to 3 and makes no trim DAC write of its
// own. The mode is not checked here.
uint8_t KTB48_LoadTrimDacs(VRXBOARD *board, uint8_t mode);
uint8_t KTB48_ADAutoCal(VRXBOARD *board, VRXADCALPARAMS *block);
// Takes block->mode and fills in the references and both errors, given in A/D codes.
uint8_t KTB48_ADCalVerify(VRXBOARD *board, VRXADCALPARAMS *block);
uint8_t KTB48_DAAutoCal(VRXBOARD *board, VRXDACALPARAMS *block);
// Takes no mode from the block: the input range is detected on the board. Both errors come back in
// millivolts, not in codes.
uint8_t KTB48_DACalVerify(VRXBOARD *board, VRXDACALPARAMS *block);
