// The small blocks that exports build from their arguments and hand to the
// dispatcher. Packed, like every block that crosses the interface.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

struct VRXCHANNELRANGE {  // vrxADSetChannel
    uint8_t low;
    uint8_t high;
};

struct VRXDACONVERTBLOCK {  // vrxDAConvert
    uint8_t channel;
    uint32_t code;
};

struct VRXPORTBLOCK {  // digital and opto byte and bit transfers
    uint8_t port;
    uint8_t value;
    uint8_t bit;
};

struct VRXRELAYBLOCK {  // vrxSetRelay, vrxGetRelay
    uint8_t relay;
    uint8_t value;
};

struct VRXADDRESSBLOCK {  // EEPROM bytes and trim DACs
    uint32_t address;
    uint8_t data;
};

struct VRXWATCHDOGBLOCK {  // vrxWatchdogEnable
    uint16_t value;
    uint8_t option1;
    uint8_t option2;
};

struct VRXPWMLOADBLOCK {  // vrxPWMLoad
    uint8_t circuit;
    uint8_t counter;
    uint32_t value;
};

struct VRXTVRCOUNTERCONTROLBLOCK {  // vrxTVRCounterControl
    uint8_t *groups;
    uint8_t *results;
};

struct VRXTVRREGISTERBLOCK {  // load, hold and read-hold registers
    uint8_t counter;
    uint16_t value;
};

struct VRXTVRMEASUREBLOCK {  // frequency and period measurements
    uint8_t option1;
    uint8_t option2;
    uint32_t result;
};

#pragma pack(pop)

static_assert(sizeof(VRXCHANNELRANGE) == 2);
static_assert(sizeof(VRXDACONVERTBLOCK) == 5 && offsetof(VRXDACONVERTBLOCK, code) == 1);
static_assert(sizeof(VRXPORTBLOCK) == 3 && offsetof(VRXPORTBLOCK, bit) == 2);
static_assert(sizeof(VRXRELAYBLOCK) == 2);
static_assert(sizeof(VRXADDRESSBLOCK) == 5 && offsetof(VRXADDRESSBLOCK, data) == 4);
static_assert(sizeof(VRXWATCHDOGBLOCK) == 4);
static_assert(sizeof(VRXPWMLOADBLOCK) == 6 && offsetof(VRXPWMLOADBLOCK, value) == 2);
static_assert(sizeof(VRXTVRCOUNTERCONTROLBLOCK) == 16);
static_assert(sizeof(VRXTVRREGISTERBLOCK) == 3 && offsetof(VRXTVRREGISTERBLOCK, value) == 1);
static_assert(sizeof(VRXTVRMEASUREBLOCK) == 6 && offsetof(VRXTVRMEASUREBLOCK, result) == 2);
