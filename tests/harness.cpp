#include "harness.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "server.h"
#include "server_dialog_logic.h"
#include "threads.h"

namespace {

// Never destroyed: the server's threads may still log while the process exits.
struct Recorded {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
};
Recorded &recorded = *new Recorded;

int count_locked(const std::string &line) {
    return static_cast<int>(std::count(recorded.lines.begin(), recorded.lines.end(), line));
}

// The log lines of this tool carry their own line feed; tests name lines without it.
std::string without_line_feed(const std::string &line) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace

const LogWindow recorded_log = {
    [](const std::vector<std::string> &lines) {
        {
            std::lock_guard lock(recorded.mutex);
            for (const std::string &line : lines) recorded.lines.push_back(without_line_feed(line));
        }
        recorded.changed.notify_all();
    },
    nullptr,
    nullptr,
};

bool wait_for_log_line(const std::string &line, std::chrono::milliseconds bound, int count) {
    std::unique_lock lock(recorded.mutex);
    return recorded.changed.wait_for(lock, bound, [&] { return count_locked(line) >= count; });
}

bool eventually(const std::function<bool()> &condition, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int count_log_lines(const std::string &line) {
    std::lock_guard lock(recorded.mutex);
    return count_locked(line);
}

std::vector<std::string> recorded_log_lines() {
    std::lock_guard lock(recorded.mutex);
    return recorded.lines;
}

int harness_start(const LogWindow *window) {
    log_level = 4;
    log_window = window;
    log_to_file = true;
    // The console starts once per process; tests may start a server per case.
    static const int gmtime_lock = gmtime_lock_init();
    (void)gmtime_lock;
    srand(static_cast<unsigned>(time(nullptr)));
    set_default_settings();
    // As the console's start refuses a port field that holds no port.
    int result = read_settings_file(SETTINGS_FILE).empty() ? server_start() : 1;
    log_line(result == 0 ? "Server started" : "Server was not started successfully");
    return result;
}
