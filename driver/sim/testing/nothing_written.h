// The check every refusal makes: a refused call leaves the board as it was,
// with no write in the model's access trace after `mark` (taken just before
// the call). Reads are allowed; the library may look before it refuses.
#pragma once

#include <gmock/gmock.h>

#include <cstddef>

#include "sim/kit/trace.h"

namespace vrx::testing {

inline void expectNothingWritten(const sim::AccessTrace &trace, size_t mark) {
    EXPECT_THAT(sim::writesOf(trace.since(mark)), ::testing::IsEmpty()) << "a refused call writes nothing";
}

}  // namespace vrx::testing
