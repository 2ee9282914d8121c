// The shared library exports exactly the functions that the public header declares.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "sim/testing/header_exports.h"

namespace {

std::set<std::string> libraryExports() {
    const std::string command = std::string("nm -D --defined-only ") + VRX_LIBRARY_PATH;
    FILE *pipe = popen(command.c_str(), "r");
    // EXPECT_NE records a failure but lets the function run on, so the loop and the close below
    // test the pipe again.
    EXPECT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[512];
    while (pipe && fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        // nm prints a defined symbol as address, type and name, so the third field is the one
        // kept; the set drops repeats.
        names.insert(name);
    }
    if (pipe) {
        EXPECT_EQ(pclose(pipe), 0);
    }
    return names;
}

TEST(Exports, LibraryExportsExactlyTheHeaderFunctions) {
    const auto declared = vrx::testing::headerExports(VRX_HEADER_PATH);
    EXPECT_EQ(declared.size(), 94u);
    EXPECT_EQ(libraryExports(), declared);
}

}  // namespace
