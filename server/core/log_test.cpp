#include "log.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> shown;
bool ticked;

const LogWindow window = {
    [](const char *line) { shown.emplace_back(line); },
    [] { return ticked; },
};

struct LogCase {
    const char *name;
    int level;                  // log_printf's level; 0 for log_line
    std::string text;           // log_line's text or log_printf's message
    bool file_ticked;
    const char *logfile;        // the setting, relative to the case's directory
    const char *written;        // where that file lands
    std::vector<std::string> view;
    std::optional<std::string> file;  // nullopt: no file may exist
};

std::string repeat(char c, size_t n) { return std::string(n, c); }

TEST(Log, LevelsFileSwitchUnwritableFileAndLongLines) {
    const LogCase cases[] = {
        {"level at the limit", 4, "Alarm %d\n", true, "zelm.log", "zelm.log", {"Alarm %d\n"}, "old\nAlarm %d\n"},
        {"level above the limit", 5, "dropped\n", true, "zelm.log", "zelm.log", {}, "old\n"},
        {"printf adds no line feed", 3, "run on", true, "zelm.log", "zelm.log", {"run on"}, "old\nrun on"},
        {"log_line adds one", 0, "UnregisterAlarm: (1%s.2@h)", true, "zelm.log", "zelm.log",
         {"UnregisterAlarm: (1%s.2@h)\n"}, "old\nUnregisterAlarm: (1%s.2@h)\n"},
        {"box cleared", 0, "view only", false, "new.log", "new.log", {"view only\n"}, std::nullopt},
        {"backslash path", 0, "sub", true, "dir\\sub.log", "dir/sub.log", {"sub\n"}, "sub\n"},
        {"unwritable file", 0, "lost", true, "absent\\zelm.log", "absent/zelm.log",
         {"*Could not open log file* lost\n"}, std::nullopt},
        {"unwritable file, printf", 2, "lost\n", true, "absent\\zelm.log", "absent/zelm.log",
         {"*Could not open log file* lost\n"}, std::nullopt},
        {"long printf line keeps its line feed", 3, repeat('p', 300) + "\n", true, "zelm.log", "zelm.log",
         {repeat('p', 254) + "\n"}, "old\n" + repeat('p', 254) + "\n"},
        {"long printf message", 3, repeat('p', 300), false, "zelm.log", "zelm.log", {repeat('p', 255)}, "old\n"},
        {"long log_line", 0, repeat('l', 2000), false, "zelm.log", "zelm.log", {repeat('l', 1022) + "\n"}, "old\n"},
    };
    const fs::path root = fs::path(testing::TempDir()) / "log_test";
    log_window = &window;
    log_level = 4;
    for (const LogCase &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        fs::create_directories(root / "dir");
        std::ofstream(root / "zelm.log") << "old\n";
        std::string logfile = (root / c.logfile).string();
        snprintf(cfg_logfile, sizeof cfg_logfile, "%s", logfile.c_str());
        ticked = c.file_ticked;
        shown.clear();

        if (c.level == 0)
            log_line(c.text.c_str());
        else
            log_printf(c.level, "%s", c.text.c_str());

        EXPECT_EQ(shown, c.view);
        const fs::path written = root / c.written;
        if (c.file) {
            std::stringstream content;
            content << std::ifstream(written).rdbuf();
            EXPECT_EQ(content.str(), *c.file);
        } else {
            EXPECT_FALSE(fs::exists(written));
        }
    }
    log_window = nullptr;
}

}  // namespace
