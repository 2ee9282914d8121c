#include "harness.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "server.h"
#include "settings.h"
#include "threads.h"

namespace {

void set_text(char *setting, const char *text) { snprintf(setting, SETTING_SIZE, "%s", text); }

void set_defaults() {
    cfg_port = 8444;
    cfg_sslport = 8443;
    set_text(cfg_boards, ".\\boards");
    set_text(cfg_alarms, ".\\alarms");
    set_text(cfg_passwordfile, ".\\etc\\passwd.txt");
    set_text(cfg_groupfile, ".\\etc\\group.txt");
    set_text(cfg_logfile, ".\\zelm.log");
    set_text(cfg_mailserver, "localhost");
    set_text(cfg_sslcert, ".\\ssl\\server.pem");
    set_text(cfg_sslpassword, "");
    set_text(cfg_hostname, "UNKNOWN");
    gethostname(cfg_hostname, SETTING_SIZE);
    cfg_hostname[SETTING_SIZE - 1] = '\0';
}

void load_ini(const char *path) {
    read_config_int(path, "port", &cfg_port, 10);
    read_config_int(path, "sslport", &cfg_sslport, 10);
    const std::pair<const char *, char *> texts[] = {
        {"boards", cfg_boards},       {"alarms", cfg_alarms},         {"passwordfile", cfg_passwordfile},
        {"groupfile", cfg_groupfile}, {"logfile", cfg_logfile},       {"mailserver", cfg_mailserver},
        {"sslcert", cfg_sslcert},     {"sslpassword", cfg_sslpassword}, {"hostname", cfg_hostname},
    };
    for (const auto &[key, setting] : texts) read_config_string(path, key, setting, SETTING_SIZE);
}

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
std::string without_line_feed(const char *line) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace

const LogWindow recorded_log = {
    [](const char *line) {
        {
            std::lock_guard lock(recorded.mutex);
            recorded.lines.push_back(without_line_feed(line));
        }
        recorded.changed.notify_all();
    },
    [] { return true; },
};

bool wait_for_log_line(const std::string &line, std::chrono::milliseconds bound, int count) {
    std::unique_lock lock(recorded.mutex);
    return recorded.changed.wait_for(lock, bound, [&] { return count_locked(line) >= count; });
}

int count_log_lines(const std::string &line) {
    std::lock_guard lock(recorded.mutex);
    return count_locked(line);
}

int harness_start(const LogWindow *window) {
    log_level = 4;
    log_window = window;
    // The console starts once per process; tests may start a server per case.
    static const int gmtime_lock = gmtime_lock_init();
    (void)gmtime_lock;
    srand(static_cast<unsigned>(time(nullptr)));
    set_defaults();
    load_ini(".\\zelm.ini");
    int result = server_start();
    log_line(result == 0 ? "Server started" : "Server was not started successfully");
    return result;
}
