#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "log.h"

// Test tool, not a product entry point: starts the server the way the console
// does at its start and on "Start Server" (log level and view, defaults,
// zelm.ini of the working directory, log file on, server_start, and the
// console's own line about the outcome). Returns server_start's result.
int harness_start(const LogWindow *window);

// A log view for tests: keeps every line shown and lets a test wait for one.
extern const LogWindow recorded_log;
// Waits until `line` has been shown `count` times in all; false after `bound`.
bool wait_for_log_line(const std::string &line, std::chrono::milliseconds bound, int count = 1);
int count_log_lines(const std::string &line);
// Checks `condition` every 10 ms until it holds; false after `bound`. For
// what no event announces, such as the server's counts.
bool eventually(const std::function<bool()> &condition, std::chrono::milliseconds bound);
// Every line shown so far, in order.
std::vector<std::string> recorded_log_lines();
