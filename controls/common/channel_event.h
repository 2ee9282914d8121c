#pragma once

#include <cstdint>

namespace zelm::controls {

class CZelm;

// The record that goes with a channel event: the connection owner fills it,
// the control reads it while it handles the event.
constexpr uint32_t CHANNEL_EVENT_ERROR = 0;
constexpr uint32_t CHANNEL_EVENT_CONNECT = 1;
constexpr uint32_t CHANNEL_EVENT_DISCONNECT = 0x4001;
// Any other code carries values; this is the one the owner sends.
constexpr uint32_t CHANNEL_EVENT_VALUE = 2;

constexpr int32_t CHTYPE_OUTPUT = 0x200;
constexpr int32_t CHTYPE_DA = 0x220;
constexpr int32_t CHTYPE_DIOOUT_BYTE = 0x234;
constexpr int32_t CHTYPE_DIOOUT_BIT = 0x235;
// Input types, for the owner's own use: they carry no output flag.
constexpr int32_t CHTYPE_AD = 0x110;
constexpr int32_t CHTYPE_DIOIN_BYTE = 0x134;
constexpr int32_t CHTYPE_DIOIN_BIT = 0x135;

constexpr int kChannelEventValues = 64;

struct ChannelEvent {
    int32_t error = 0;
    unsigned char sender[128] = {};  // the owner's own; controls never read it
    CZelm *zelm = nullptr;
    int32_t alarm_handle = -1;
    int32_t channel_type = 0;
    int32_t board = 0;
    int32_t channel = 0;
    int32_t bit = 0;
    int32_t values[kChannelEventValues] = {};
};

}  // namespace zelm::controls
