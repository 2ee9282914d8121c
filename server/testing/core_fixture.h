// Test fixture of the core's board parts: a directory of its own per test case
// (ctest runs cases in parallel), a captured log, the driver library opened on
// an empty bus, and a private lock directory.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "log.h"
#include "vrx.h"

namespace zelm::testing {

namespace fs = std::filesystem;

inline std::vector<std::string> &captured_log() {
    static std::vector<std::string> lines;
    return lines;
}

class CoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(root);
        fs::create_directories(root / "locks");
        ::chmod((root / "locks").c_str(), 0700);
        ::setenv("ZELM_LOCK_DIR", (root / "locks").c_str(), 1);
        captured_log().clear();
        log_level = 4;
        log_window = &window;
        ASSERT_EQ(vrxInit(VRX_HEADER_VERSION), 0);
    }

    void TearDown() override {
        vrxFree();
        log_window = nullptr;
    }

    // Writes `text` to root/relative and returns the file's path.
    std::string write(const std::string &relative, const std::string &text) {
        const fs::path path = root / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
        return path.string();
    }

    static std::vector<std::string> &log() { return captured_log(); }

    const fs::path root = fs::path(::testing::TempDir()) / "zelm_core" /
                          ::testing::UnitTest::GetInstance()->current_test_info()->name();

private:
    static inline const LogWindow window = {
        [](const std::vector<std::string> &lines) {
            captured_log().insert(captured_log().end(), lines.begin(), lines.end());
        },
        nullptr,
        nullptr,
    };
};

}  // namespace zelm::testing
