#include "regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log.h"
#include "settings.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> logged;
const LogWindow capture = {
    [](const std::vector<std::string> &lines) { logged.insert(logged.end(), lines.begin(), lines.end()); },
    nullptr,
    nullptr,
};

// A FIFO would block an ordinary open for ever and a link to /dev/zero would
// feed a reader without end; both must come back at once, refused and logged.
TEST(RegularFile, ReadsRegularFilesAndRefusesEverythingElse) {
    const fs::path root = fs::path(testing::TempDir()) / "regular_file_test";
    fs::remove_all(root);
    fs::create_directories(root);
    std::ofstream(root / "small") << "name=x\n";
    std::ofstream(root / "big") << std::string(101, 'b');
    ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", root / "zero");
    fs::create_symlink(root / "small", root / "link");
    struct Case {
        const char *name;
        FileRead result;
        std::string text;
        std::string log;
    };
    const std::string dir = root.string() + "/";
    const Case cases[] = {
        {"small", FileRead::read, "name=x\n", ""},
        {"link", FileRead::read, "name=x\n", ""},  // a link to a regular file is fine
        {"absent", FileRead::not_opened, "", ""},
        {"big", FileRead::refused, "", "Refused file " + dir + "big: larger than 100 bytes\n"},
        {"fifo", FileRead::refused, "", "Refused file " + dir + "fifo: not a regular file\n"},
        {"zero", FileRead::refused, "", "Refused file " + dir + "zero: not a regular file\n"},
        {"", FileRead::refused, "", "Refused file " + dir + ": not a regular file\n"},  // a directory
    };
    log_level = 4;
    log_window = &capture;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        logged.clear();
        std::string text = "stale";
        EXPECT_EQ(read_regular_file(dir + c.name, 100, text), c.result);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(logged, c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log});
    }

    // The key=value reader of board and alarm files goes through it: a FIFO
    // reads as a file that does not open.
    logged.clear();
    char value[16] = "untouched";
    EXPECT_EQ(read_config_string((root / "fifo").c_str(), "name", value, sizeof value), -1);
    EXPECT_STREQ(value, "untouched");
    EXPECT_EQ(logged.size(), 1u);
    log_window = nullptr;
}

TEST(RegularFile, TheStampFollowsRewritesAndReplacements) {
    const fs::path root = fs::path(testing::TempDir()) / "regular_file_stamp_test";
    fs::remove_all(root);
    fs::create_directories(root);
    const std::string path = (root / "passwd").string();
    std::ofstream(path) << "alice:one\n";
    std::string text;
    FileStamp read_stamp, now;
    ASSERT_EQ(read_regular_file(path, 100, text, &read_stamp), FileRead::read);
    ASSERT_TRUE(stamp_of(path, now));
    EXPECT_EQ(now, read_stamp);

    // Same size, another time.
    std::ofstream(path) << "alice:two\n";
    const timespec times[2] = {{0, UTIME_OMIT}, {1000, 5}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ASSERT_TRUE(stamp_of(path, now));
    EXPECT_FALSE(now == read_stamp);
    read_stamp = now;

    // Replaced by another file of the same size and time.
    std::ofstream(root / "new") << "alice:3rd\n";
    ASSERT_EQ(utimensat(AT_FDCWD, (root / "new").c_str(), times, 0), 0);
    fs::rename(root / "new", path);
    ASSERT_TRUE(stamp_of(path, now));
    EXPECT_FALSE(now == read_stamp);
    EXPECT_FALSE(stamp_of((root / "absent").string(), now));
}

}  // namespace
