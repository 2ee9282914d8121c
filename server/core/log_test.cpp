/*
 * Logs through windows that collect the shown lines in one vector, then compares that vector and
 * the log file with what is expected. The first test uses a window without a wake function, so
 * each call has drained the queue before it returns. The other two give the window a wake
 * function, so lines wait until the test drains, logs from the window's own thread or closes the
 * window. Level, window, file switch and file name are process-wide, so each test sets what it
 * needs first and leaves log_window null at its end.
 */
#include "log.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "settings.h"

namespace {

namespace fs = std::filesystem;

// Needs no lock: in these tests log_drain, and with it show, runs only in the test's own thread,
// even while a producer thread logs.
std::vector<std::string> shown;

// Shows each line in the thread that logs it.
const LogWindow window = {
    [](const std::vector<std::string> &lines) { shown.insert(shown.end(), lines.begin(), lines.end()); },
    nullptr,
    nullptr,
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
    // A cut counts the line feed: 300 letters and a line feed are cut to 255 characters, the last
    // of which becomes the line feed, so 254 letters stay. Without a line feed 255 letters stay.
    // log_line adds its line feed before the cut, so 2000 letters end as 1022 and a line feed.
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
        {"write fails: full disk", 0, "lost", true, "/dev/full", "absent", {"*Could not open log file* lost\n"},
         std::nullopt},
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
        // Each case starts from a log file that holds "old\n", so that appending can be told from
        // overwriting. The directory "absent" is not created, and opening a file with O_CREAT
        // creates no directories, so a log file in it cannot be opened.
        fs::remove_all(root);
        fs::create_directories(root / "dir");
        std::ofstream(root / "zelm.log") << "old\n";
        // An absolute setting is taken as it stands. Others keep their backslashes here, so the
        // case also covers their conversion when the log opens the file.
        std::string logfile = c.logfile[0] == '/' ? c.logfile : (root / c.logfile).string();
        snprintf(cfg_logfile, sizeof cfg_logfile, "%s", logfile.c_str());
        log_to_file = c.file_ticked;
        shown.clear();

        // The text goes in as an argument, not as the format, so "Alarm %d" must come back with
        // its percent sign.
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
            // With the box cleared this also shows that the file was not even opened, since
            // opening would have created it empty.
            EXPECT_FALSE(fs::exists(written));
        }
    }
    log_window = nullptr;
}

// A window whose thread is the test's: lines wait in the queue until the test
// drains them.
struct QueuedWindow {
    // Guards both counters, which the producer's thread changes and the test's thread reads.
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline int wakes = 0;
    // Counts log_printf calls that have returned, so it stands still while the producer waits for
    // room.
    static inline int logged = 0;
    // With a wake function and no in_window_thread, write_line queues the lines of every thread,
    // the test's included.
    static constexpr LogWindow window = {
        [](const std::vector<std::string> &lines) { shown.insert(shown.end(), lines.begin(), lines.end()); },
        [] {
            std::lock_guard lock(mutex);
            ++wakes;
        },
        nullptr,
    };
};

// A file that does not open gives an empty string.
std::string file_text(const fs::path &path) {
    std::stringstream content;
    content << std::ifstream(path).rdbuf();
    return content.str();
}

TEST(Log, AFullQueueMakesTheCallerWaitAndLosesNothing) {
    const fs::path root = fs::path(testing::TempDir()) / "log_queue_test";
    fs::remove_all(root);
    fs::create_directories(root);
    snprintf(cfg_logfile, sizeof cfg_logfile, "%s", (root / "zelm.log").c_str());
    log_to_file = true;
    log_level = 4;
    shown.clear();
    log_window = &QueuedWindow::window;

    // 8192 lines fill the queue; the remaining 100 can enter only after a drain.
    constexpr int total = LOG_QUEUE_LINES + 100;
    std::thread producer([] {
        for (int n = 0; n < total; ++n) {
            log_printf(3, "line %d\n", n);
            // Locked after log_printf has returned: wake locks the same mutex in this thread, so
            // holding it across the call would block the producer on itself.
            std::lock_guard lock(QueuedWindow::mutex);
            ++QueuedWindow::logged;
            QueuedWindow::changed.notify_all();
        }
    });
    {
        std::unique_lock lock(QueuedWindow::mutex);
        // The count cannot run past 8192 unseen, because the next call returns only once a drain
        // has made room.
        ASSERT_TRUE(QueuedWindow::changed.wait_for(lock, std::chrono::seconds(20),
                                                   [] { return QueuedWindow::logged == LOG_QUEUE_LINES; }));
        // The wake comes at 2048 waiting lines. wake_pending then stays set until a drain, so the
        // 6144 lines after it ask for nothing.
        EXPECT_EQ(QueuedWindow::wakes, 1) << "one wake for lines that wait";
    }
    EXPECT_TRUE(shown.empty()) << "nothing is shown before the window's thread takes it";
    EXPECT_FALSE(fs::exists(root / "zelm.log")) << "nor written";

    // The producer is stuck on the full queue, so the first batch is exactly
    // the queue's capacity; it goes on once there is room.
    log_drain();
    EXPECT_EQ(shown.size(), LOG_QUEUE_LINES);
    for (;;) {
        {
            std::unique_lock lock(QueuedWindow::mutex);
            if (QueuedWindow::logged == total) break;
            // Needs no predicate: after a signal or 100 ms the loop drains and looks at the count
            // again.
            QueuedWindow::changed.wait_for(lock, std::chrono::milliseconds(100));
        }
        log_drain();
    }
    producer.join();
    // A line is counted once it is queued, so the last ones may still wait when the loop ends.
    log_drain();

    std::string expected;
    for (int n = 0; n < total; ++n) expected += "line " + std::to_string(n) + "\n";
    std::string view;
    for (const std::string &line : shown) view += line;
    // Comparing the joined text finds a lost, doubled or reordered line alike.
    EXPECT_EQ(view, expected);
    EXPECT_EQ(file_text(root / "zelm.log"), expected);

    log_close_window();
    EXPECT_EQ(log_window.load(), nullptr);
}

TEST(Log, LinesOfTheWindowsThreadAndAfterTheWindowClosed) {
    const fs::path root = fs::path(testing::TempDir()) / "log_close_test";
    fs::remove_all(root);
    fs::create_directories(root);
    snprintf(cfg_logfile, sizeof cfg_logfile, "%s", (root / "zelm.log").c_str());
    log_to_file = true;
    shown.clear();
    // Static, so that the window's function, which can capture nothing, can read it.
    static bool in_window = false;
    static constexpr LogWindow window = {
        QueuedWindow::window.show,
        [] {},
        [] { return in_window; },
    };
    log_window = &window;
    log_line("waits");
    EXPECT_TRUE(shown.empty());
    // The window's own line is shown at once, behind what waited.
    in_window = true;
    // The line is queued behind "waits" before write_line drains, so one batch shows both in
    // order.
    log_line("own");
    EXPECT_EQ(shown, (std::vector<std::string>{"waits\n", "own\n"}));
    in_window = false;
    log_line("pending at close");
    log_close_window();
    EXPECT_EQ(shown, (std::vector<std::string>{"waits\n", "own\n", "pending at close\n"}));
    log_line("after close");  // goes to stderr and never waits
    EXPECT_EQ(shown.size(), 3u);
    // "after close" is absent because a line without a window goes to stderr before it reaches the
    // queue.
    EXPECT_EQ(file_text(root / "zelm.log"), "waits\nown\npending at close\n");
}

}  // namespace
