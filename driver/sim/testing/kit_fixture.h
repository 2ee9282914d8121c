// The fixture of the kit blocks' tests: a fresh stand-in on test time and a
// register file to put blocks on, accessed as the bus would.
#pragma once

#include <gtest/gtest.h>

#include "kernel/stand_in.h"
#include "sim/kit/register_file.h"

namespace vrx::testing {

class KitFixture : public ::testing::Test {
protected:
    void SetUp() override {
        kernel::StandIn::instance().reset();
        kernel::StandIn::instance().clock().useTestTime();
    }
    void TearDown() override { kernel::StandIn::instance().reset(); }
    sim::RegisterFile regs{"kit", 16};
};

}  // namespace vrx::testing
