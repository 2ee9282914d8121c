// Test tool, not a product entry point: runs the server as the console would
// from the working directory's zelm.ini, with its log on standard output, until
// it is killed. The load benchmark runs it beside the bare server. As in the
// console, threads that log leave their lines to one thread that takes them in
// batches.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "harness.h"
#include "tool_usage.h"

namespace {

std::mutex mutex;
std::condition_variable waiting;
bool lines_waiting = false;

const LogWindow stdout_log = {
    [](const std::vector<std::string> &lines) {
        for (const std::string &line : lines) fputs(line.c_str(), stdout);
        fflush(stdout);
    },
    [] {
        {
            std::lock_guard lock(mutex);
            lines_waiting = true;
        }
        waiting.notify_one();
    },
    nullptr,
};

[[noreturn]] void show_lines() {
    for (;;) {
        {
            std::unique_lock lock(mutex);
            waiting.wait_for(lock, std::chrono::milliseconds(LOG_DRAIN_MS), [] { return lines_waiting; });
            lines_waiting = false;
        }
        log_drain();
    }
}

}  // namespace

int main(int argc, char **argv) {
    take_no_arguments(argc, argv,
                      "usage: zelm-harness\n"
                      "  Test tool: runs the server as the console would, from zelm.ini in the working\n"
                      "  directory, with its log on standard output, until it is killed.\n");
    std::thread(show_lines).detach();
    if (harness_start(&stdout_log) != 0) return 1;
    for (;;) pause();
}
