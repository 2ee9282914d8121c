// The KTB16 board module: the routines that the KTB16AT module needs when its
// initialisation finds an older KTB16 at the configured address.
#pragma once

#include <cstdint>

#include "core/board.h"

// Turns a record opened by the KTB16AT module into a KTB16's.
void KTB16_AdoptBoard(VRXBOARD *board);

bool KTB16_AcceptsAddress(uint16_t base);
bool KTB16_AcceptsIrq(uint8_t irq);
