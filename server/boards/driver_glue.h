#pragma once

#include <cstdint>

#include "boards.h"

// A/D settings as a request or an alarm gives them: range 5 or 10 (volts),
// gain 1, 2, 4 or 8, polarity "BIPOLAR" or "UNIPOLAR" in any case.
struct AdSettings {
    int range;
    int gain;
    const char *polarity;
};

// The first field of A/D settings that the driver cannot be given, in the
// order range, polarity, gain, with the values it takes; a null field when
// every one can. The sample or scan then fails with VRX_ERR_PARAM.
struct RefusedSetting {
    const char *field;
    const char *valid;
};
RefusedSetting refused_ad_setting(const AdSettings &settings);

// Every channel access of the server goes through these. Each takes the
// board's ipc mutex (and, for A/D, board_lock inside it) around its driver
// calls. Result 0 or the driver's error code; VRX_ERR_PARAM for A/D settings
// that the driver cannot be given. Channel, port and bit are already valid.
int board_ad_sample(BoardRecord *board, int channel, const AdSettings *settings, int16_t *sample);
int board_ad_scan(BoardRecord *board, int low, int high, const AdSettings *settings, int16_t *samples);
int board_da_convert(BoardRecord *board, int channel, int code);
// `codes` holds the code of `low` first; `high` is at most DA_SCAN_CHANNELS - 1.
int board_da_convert_scan(BoardRecord *board, int low, int high, const int *codes);
int board_dio_input_byte(BoardRecord *board, int port, uint8_t *value);
int board_dio_input_bit(BoardRecord *board, int port, int bit, uint8_t *value);
int board_dio_output_byte(BoardRecord *board, int port, int value);
int board_dio_output_bit(BoardRecord *board, int port, int bit, int value);

void board_ipc_lock(BoardRecord *board);
void board_ipc_unlock(BoardRecord *board);

// The driver's D/A scan block enables channels 0 to 15 only.
constexpr int DA_SCAN_CHANNELS = 16;
