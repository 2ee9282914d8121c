// The KTBAT board module, and what of it the KTB module uses.
#pragma once

#include <cstdint>

#include "boards/ktb/ktb_family.h"
#include "core/board.h"
#include "vrx.h"

inline constexpr uint8_t kKTBATModes = 12;  // modes 12 to 15 do not exist
inline constexpr int kKTBATReferences = 6;
inline constexpr uint8_t kKTBATDAChannels = 2;

// The KTBAT as the KTB module's initialisation finds it.
extern const KTBSIBLING kKTBATBoard;

// Writes one code to D/A channel 0 or 1 (KTBAT and KTB).
uint8_t KTBAT_DAConvert(VRXBOARD *board, uint8_t channel, uint32_t code);


// Register routines that the calibration uses.
void KTBAT_SetPage(const VRXBOARD *board, int page);
uint8_t KTBAT_ADSetChannel(VRXBOARD *board, uint8_t low, uint8_t high);
uint8_t KTBAT_ADSetSettings(VRXBOARD *board, const VRXADSETTINGS *settings);
uint8_t KTBAT_ADSample(VRXBOARD *board, int16_t *sample);
uint8_t KTBAT_ADSampleAvg(VRXBOARD *board, float *mean, int count);
uint8_t KTBAT_GetEEPROM(VRXBOARD *board, uint8_t address, uint8_t *data);
uint8_t KTBAT_SetEEPROM(VRXBOARD *board, uint8_t address, uint8_t data);
uint8_t KTBAT_SetTrimDac(VRXBOARD *board, uint8_t number, uint8_t value);
uint8_t KTBAT_SetCalMux(VRXBOARD *board, uint8_t on);

// Calibration.
int16_t KTBAT_VoltsToCode(double volts, uint8_t mode);
void KTBAT_LoadTrimDacs(VRXBOARD *board, uint8_t mode);
uint8_t KTBAT_ADAutoCal(VRXBOARD *board, VRXADCALPARAMS *block);
uint8_t KTBAT_ADCalVerify(VRXBOARD *board, VRXADCALPARAMS *block);
uint8_t KTBAT_DAAutoCal(VRXBOARD *board, VRXDACALPARAMS *block);
uint8_t KTBAT_DACalVerify(VRXBOARD *board, VRXDACALPARAMS *block);
