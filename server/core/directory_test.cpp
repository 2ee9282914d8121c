/*
 * Checks directory listings against a small real tree that the fixture builds afresh for each
 * case: three files and a subdirectory in "boards", and an "empty" directory beside it. The cases
 * read it through list(), which walks a listing to its end and closes it.
 */
#include "directory.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// The size passed on may be smaller than the buffer, to test cutting, but must not exceed its 256
// bytes.
std::vector<std::string> list(const std::string &path, int size = 256) {
    std::vector<std::string> names;
    DirListing *listing = dir_open(path.c_str());
    EXPECT_NE(listing, nullptr);
    if (!listing) return names;
    char name[256];
    while (dir_next(listing, name, size) == 0) names.emplace_back(name);
    EXPECT_EQ(dir_next(listing, name, size), 1);  // the end stays the end
    dir_close(listing);
    return names;
}

class Directory : public testing::Test {
protected:
    void SetUp() override {
        // The path is the same on every run, so leftovers of an earlier one are removed first.
        fs::remove_all(root);
        fs::create_directories(root / "boards" / "sub");
        fs::create_directories(root / "empty");
        for (const char *file : {"ktb16.cfg", "Brix.cfg", "a-long-board-name.cfg"}) std::ofstream(root / "boards" / file);
    }
    // ctest runs the cases in parallel: each gets a directory of its own.
    const fs::path root = fs::path(testing::TempDir()) / "directory_test" /
                          testing::UnitTest::GetInstance()->current_test_info()->name();
};

// Names sort by byte value, so the capital "B" comes before "a".
TEST_F(Directory, ListsFilesAndSubdirectoriesSortedWithoutDots) {
    EXPECT_EQ(list((root / "boards").string()),
              (std::vector<std::string>{"Brix.cfg", "a-long-board-name.cfg", "ktb16.cfg", "sub"}));
}

TEST_F(Directory, BackslashesAreSeparators) {
    EXPECT_EQ(list(root.string() + "\\boards").size(), 4u);
}

TEST_F(Directory, NamesAreCutToTheBuffer) {
    EXPECT_EQ(list((root / "boards").string(), 5),
              (std::vector<std::string>{"Brix", "a-lo", "ktb1", "sub"}));
}

TEST_F(Directory, EmptyAndMissingDirectories) {
    EXPECT_TRUE(list((root / "empty").string()).empty());
    EXPECT_EQ(dir_open((root / "absent").string().c_str()), nullptr);
    // A path that exists but is a regular file fails just as an absent one does.
    EXPECT_EQ(dir_open((root / "boards" / "ktb16.cfg").string().c_str()), nullptr);
}

}  // namespace
