#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace zelm::controls::testing {

// A fresh, empty directory of this test process under the build tree's test
// scratch directory (TEST_TMPDIR).
inline std::filesystem::path ScratchDir(const std::string &name) {
    const char *tmp = std::getenv("TEST_TMPDIR");
    const auto dir = std::filesystem::path(tmp ? tmp : "/tmp") / (name + "." + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace zelm::controls::testing
