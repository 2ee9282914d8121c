// The KTB16 board module: what the KTB16AT module needs when its
// initialisation finds an older KTB16 at the configured address.
#pragma once

#include <cstdint>

#include "boards/ktb/ktb_family.h"

// The KTB16 as the KTB16AT module's initialisation finds it.
extern const KTBSIBLING kKTB16Board;
