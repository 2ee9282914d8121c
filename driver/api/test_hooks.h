// Hooks of the static library that tests link (vrx_static); libvrx.so has none.
#pragma once

#include <cstdint>

#include "boards/modules.h"

// Routes a board type code to a module of the test's own (null: back to the
// library's table), so that a test can drive the shared handlers and the
// interrupt layer through the exports before any real model module exists.
void vrxTestInstallModule(uint8_t type, VRXMODULEDISPATCH module);
