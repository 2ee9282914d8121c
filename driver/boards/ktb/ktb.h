// The KTB board module, and what of it the KTBAT module uses.
#pragma once

#include <cstdint>

#include "boards/ktb/ktb_family.h"
#include "core/board.h"
#include "vrx.h"

// The KTB as the KTBAT module's initialisation finds it.
extern const KTBSIBLING kKTBBoard;

// Writes the enabled codes of D/A channels 0 and 1 (KTB and KTBAT).
uint8_t KTB_DAConvertScan(VRXBOARD *board, const VRXDASCAN *scan);
