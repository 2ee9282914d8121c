// Test-only: a fresh stand-in of the test build of the driver library and a
// scratch directory of the test case with its board directory and a private
// lock directory.
#pragma once

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "kernel/stand_in.h"

namespace zelm::testing {

inline std::filesystem::path fresh_driver_scratch(const char *suite) {
    namespace fs = std::filesystem;
    vrx::kernel::StandIn::instance().reset();
    const fs::path dir = fs::path(::testing::TempDir()) / suite /
                         ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir);
    fs::create_directories(dir / "boards");
    fs::create_directories(dir / "locks");
    fs::permissions(dir / "locks", fs::perms::owner_all);
    setenv("ZELM_LOCK_DIR", (dir / "locks").c_str(), 1);
    return dir;
}

}  // namespace zelm::testing
