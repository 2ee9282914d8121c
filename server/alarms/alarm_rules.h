#pragma once

#include <strings.h>

#include "boards.h"

// Limits that registrations and alarm files share, so that a watcher never
// starts on values it cannot use.

constexpr int MAX_ALARM_SECONDS = 86400;
constexpr int MIN_EMAIL_PAUSE = 60;

inline bool valid_seconds(int seconds) { return seconds >= 1 && seconds <= MAX_ALARM_SECONDS; }
inline bool valid_channel(int channel) { return channel >= 0 && channel < MAX_CHANNELS; }
inline bool valid_bit(int bit) { return bit >= 0 && bit <= 7; }
inline bool valid_ad_range(int range) { return range == 5 || range == 10; }
inline bool valid_ad_gain(int gain) { return gain == 1 || gain == 2 || gain == 4 || gain == 8; }
// A call-back goes only to a web service, never to whatever other scheme the
// runtime would also open.
inline bool valid_callback_target(const char *target) {
    return strncasecmp(target, "http://", 7) == 0 || strncasecmp(target, "https://", 8) == 0;
}
