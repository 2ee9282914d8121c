// The BRIX board module: what its calibration shares with the rest of it.
#pragma once

#include <cstdint>

#include "boards/ktb/ktb_family.h"
#include "core/board.h"
#include "vrx.h"

inline constexpr int kBRIXReferences = 4;
inline constexpr uint8_t kBRIXModes = 8;
inline constexpr uint8_t kBRIXADTrims = 4;
inline constexpr uint8_t kBRIXModeTrimBase = 64;  // EEPROM: mode m, trim i at 64 + 4m + i
inline constexpr uint8_t kBRIXDATrimBase = 16;    // EEPROM: D/A polarity p, trim 4 + i at 16 + 4p + i
inline constexpr uint8_t kBRIXFirstDATrim = 4;
inline constexpr uint8_t kBRIXDATrims = 4;

// Scan-interval codes of the A/D settings that the board takes.
inline constexpr uint8_t kBRIXScanIntervalSet = 4;
inline constexpr uint8_t kBRIXScanIntervalClear = 3;

uint8_t BRIX_ADSetSettings(VRXBOARD *board, const VRXADSETTINGS *settings);
uint8_t BRIX_ADSetChannel(VRXBOARD *board, uint8_t low, uint8_t high);
uint8_t BRIX_ADSample(VRXBOARD *board, int16_t *sample);
uint8_t BRIX_ADSampleAvg(VRXBOARD *board, int count, float *mean);
uint8_t BRIX_DAConvert(VRXBOARD *board, uint8_t channel, uint32_t code);
uint8_t BRIX_DASetSettings(VRXBOARD *board, uint8_t polarity, uint8_t loadCalibration);
uint8_t BRIX_GetEEPROM(VRXBOARD *board, uint8_t address, uint8_t *data);
uint8_t BRIX_SetEEPROM(VRXBOARD *board, uint8_t address, uint8_t data);
uint8_t BRIX_SetTrimDac(VRXBOARD *board, uint8_t number, uint8_t value);
// Writes the input configuration register (A/D polarity, loop-back, D/A range).
void BRIX_WriteInputConfig(const VRXBOARD *board, uint8_t value);

// Calibration.
uint8_t BRIX_SetCalMux(VRXBOARD *board, uint8_t on);
uint8_t BRIX_ADAutoCal(VRXBOARD *board, VRXADCALPARAMS *block);
uint8_t BRIX_ADCalVerify(VRXBOARD *board, VRXADCALPARAMS *block);
uint8_t BRIX_DAAutoCal(VRXBOARD *board, VRXDACALPARAMS *block);
uint8_t BRIX_DACalVerify(VRXBOARD *board, VRXDACALPARAMS *block);
