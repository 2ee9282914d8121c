// TEST: a board model without hardware. It keeps four D/A outputs and three
// digital ports in memory and makes up its A/D inputs from waveforms, fixed
// levels, loop-backs of its own outputs and noise.
#pragma once

#include <cstdint>

struct VRXBOARD;

// The simulated input voltage of a channel before gain, range and polarity.
double TEST_ChannelVolts(const VRXBOARD *board, uint8_t channel);
