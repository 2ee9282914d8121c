// The KTB16AT board module, and the routines of it that its calibration and the
// KTB16 module use.
#pragma once

#include <cstdint>

#include "boards/ktb/ktb_family.h"
#include "core/board.h"
#include "vrx.h"

inline constexpr int kKTB16ATReferences = 6;
inline constexpr int kKTB16ATModes = 16;
inline constexpr uint8_t kKTB16ATGainMask = 0x03;
inline constexpr uint8_t kKTB16ATPolarityShift = 2;
inline constexpr uint8_t kKTB16ATRangeShift = 3;
inline constexpr uint8_t kKTB16ATTrimDacs = 4;      // A/D trim DACs 0 to 3
inline constexpr uint8_t kKTB16ATModeTrimBase = 64;  // EEPROM address of mode 0's first A/D trim

// A/D mode number of a gain code, polarity and range.
constexpr uint8_t KTB16AT_Mode(uint8_t gain, uint8_t polarity, uint8_t range) {
    return static_cast<uint8_t>(range << kKTB16ATRangeShift | polarity << kKTB16ATPolarityShift | gain);
}

// EEPROM address of trim DAC i of A/D mode m.
constexpr uint8_t KTB16AT_ModeTrimAddress(uint8_t mode, uint8_t i) {
    return static_cast<uint8_t>(kKTB16ATModeTrimBase + kKTB16ATTrimDacs * mode + i);
}

// Checks shared with the KTB16 module.
uint8_t KTB16AT_CheckChannels(const VRXBOARD *board, uint8_t low, uint8_t high);
uint8_t KTB16AT_CheckSettingCodes(const VRXADSETTINGS *settings);
uint8_t KTB16AT_WriteDAChannel(VRXBOARD *board, uint8_t channel, uint32_t code, const char *badCodeMessage);

// One interrupt's worth of D/A codes, for the channels low to high (run by the plug-in).
struct VRXKPINTPARAMS;
uint32_t KTB16AT_WriteDAScanCodes(VRXKPINTPARAMS *params);

// Register routines.
void KTB16AT_SetPage(const VRXBOARD *board, int page);
void KTB16AT_ResetFIFO(VRXBOARD *board);
uint8_t KTB16AT_ADSetChannel(VRXBOARD *board, uint8_t low, uint8_t high);
uint8_t KTB16AT_ADSetSettings(VRXBOARD *board, const VRXADSETTINGS *settings);
uint8_t KTB16AT_ADSample(VRXBOARD *board, int16_t *sample);
uint8_t KTB16AT_ADSampleAvg(VRXBOARD *board, float *mean, int count);
uint8_t KTB16AT_DAConvert(VRXBOARD *board, uint8_t channel, uint32_t code);
uint8_t KTB16AT_DAConvertScan(VRXBOARD *board, const VRXDASCAN *scan);
uint8_t KTB16AT_GetEEPROM(VRXBOARD *board, uint8_t address, uint8_t *data);
uint8_t KTB16AT_SetEEPROM(VRXBOARD *board, uint8_t address, uint8_t data);
uint8_t KTB16AT_SetTrimDac(VRXBOARD *board, uint8_t number, uint8_t value);
uint8_t KTB16AT_ReadFPGARevision(const VRXBOARD *board);

// The KTB16AT as the KTB16 module's initialisation finds it.
extern const KTBSIBLING kKTB16ATBoard;

// Calibration.
void KTB16AT_SelectModeTable(VRXBOARD *board);
const VRXMODEENTRY &KTB16AT_ModeEntry(const VRXBOARD *board, uint8_t mode);
int16_t KTB16AT_VoltsToCode(const VRXBOARD *board, double volts, uint8_t mode);
uint8_t KTB16AT_SetCalMux(VRXBOARD *board, uint8_t on);
uint8_t KTB16AT_GetReferenceVoltages(VRXBOARD *board, void *volts);
uint8_t KTB16AT_LoadTrimDacs(VRXBOARD *board, uint8_t mode);
uint8_t KTB16AT_ADAutoCal(VRXBOARD *board, VRXADCALPARAMS *block);
uint8_t KTB16AT_ADCalVerify(VRXBOARD *board, VRXADCALPARAMS *block);
uint8_t KTB16AT_DAAutoCal(VRXBOARD *board, VRXDACALPARAMS *block);
uint8_t KTB16AT_DACalVerify(VRXBOARD *board, VRXDACALPARAMS *block);
