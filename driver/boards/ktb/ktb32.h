// The KTB32 board module (type 12), and the register-level routines of it that
// its calibration uses: those of the current interface, and those of boards
// whose FPGA revision is below 48 (older revisions), which speak an older
// EEPROM and trim-DAC protocol.
#pragma once

#include <cstdint>

#include "boards/ktb/ktb_family.h"
#include "core/board.h"
#include "vrx.h"

inline constexpr uint16_t kKTB32FirstNewerRevision = 48;
inline constexpr int kKTB32References = 7;
inline constexpr int kKTB32Modes = 16;
inline constexpr uint8_t kKTB32ADTrims = 4;       // trim DACs 0-3; 4-7 trim the D/A
inline constexpr uint8_t kKTB32ModeTrimBase = 64;  // EEPROM address of mode 0's first A/D trim

// EEPROM address of trim DAC i of A/D mode m.
constexpr uint8_t KTB32_ModeTrimAddress(uint8_t mode, uint8_t i) {
    return static_cast<uint8_t>(kKTB32ModeTrimBase + kKTB32ADTrims * mode + i);
}

// True for the older revisions, whose calibration interface speaks the older protocol.
bool KTB32_Older(const VRXBOARD *board);

// Register routines.
void KTB32_SetPage(const VRXBOARD *board, uint8_t page);
void KTB32_ResetFIFO(VRXBOARD *board);
uint8_t KTB32_ADSetChannel(VRXBOARD *board, uint8_t low, uint8_t high);
uint8_t KTB32_ADSetSettings(VRXBOARD *board, const VRXADSETTINGS *settings);
uint8_t KTB32_ADSample(VRXBOARD *board, int16_t *sample);
uint8_t KTB32_ADSampleAvg(VRXBOARD *board, float *mean, int count);
uint8_t KTB32_DAConvert(VRXBOARD *board, uint8_t channel, uint32_t code);
uint8_t KTB32_SetCalMux(VRXBOARD *board, uint8_t on);
uint8_t KTB32_SetTrimDac(VRXBOARD *board, uint8_t dac, uint8_t value);
uint8_t KTB32_SetEEPROM(VRXBOARD *board, uint8_t address, uint8_t value);
uint8_t KTB32_GetEEPROM(VRXBOARD *board, uint8_t address, uint8_t *value);
uint8_t KTB32_LoadTrimDacs(VRXBOARD *board, uint8_t mode);

// The EEPROM and trim-DAC access of the board's own revision.
uint8_t KTB32_ReadEEPROM(VRXBOARD *board, uint8_t address, uint8_t *value);
uint8_t KTB32_WriteEEPROM(VRXBOARD *board, uint8_t address, uint8_t value);
uint8_t KTB32_WriteTrimDac(VRXBOARD *board, uint8_t dac, uint8_t value);

// Calibration.
int16_t KTB32_VoltsToCode(double volts, uint8_t mode);
uint8_t KTB32_GetReferenceVoltages(VRXBOARD *board, void *volts);
// Reads the references into the calibration block and into `refs` (seven doubles).
uint8_t KTB32_ReadCalReferences(VRXBOARD *board, VRXADCALPARAMS *block, double *refs);
uint8_t KTB32_SetReferenceVoltages(VRXBOARD *board, const void *volts);
uint8_t KTB32_ADAutoCal(VRXBOARD *board, VRXADCALPARAMS *block);
uint8_t KTB32_ADCalVerify(VRXBOARD *board, VRXADCALPARAMS *block);
uint8_t KTB32_DAAutoCal(VRXBOARD *board, VRXDACALPARAMS *block);
uint8_t KTB32_DACalVerify(VRXBOARD *board, VRXDACALPARAMS *block);

// Older revisions: their protocol and their calibration path.
uint8_t KTB32_LegacyGetEEPROM(VRXBOARD *board, uint8_t address, uint8_t *value);
uint8_t KTB32_LegacySetEEPROM(VRXBOARD *board, uint8_t address, uint8_t value);
uint8_t KTB32_LegacySetTrimDac(VRXBOARD *board, uint8_t dac, uint8_t value);
uint8_t KTB32_LegacyLoadTrimDacs(VRXBOARD *board, uint8_t mode);
uint8_t KTB32_LegacyADAutoCal(VRXBOARD *board, VRXADCALPARAMS *block);
uint8_t KTB32_LegacyADCalVerify(VRXBOARD *board, VRXADCALPARAMS *block);
uint8_t KTB32_LegacyDAAutoCal(VRXBOARD *board, VRXDACALPARAMS *block);
uint8_t KTB32_LegacyDACalVerify(VRXBOARD *board, VRXDACALPARAMS *block);
