#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

// The server's one log. Every thread writes through log_line and log_printf;
// each line goes to the console's log view and, while its log-to-file box is
// ticked, is appended to cfg_logfile.
//
// A line is queued in order and the caller goes on; only when the queue is
// full does it wait until the window has taken lines (nothing is lost). The
// window's thread takes what waits in one batch (log_drain): the batch goes to
// the log file with one open, write and close, and then to the view in one
// append. A line whose write failed is shown behind "*Could not open log file* ".

// The console's side of the log.
struct LogWindow {
    // Shows a batch of whole lines at the end of the view, in one update.
    // Called by log_drain only.
    void (*show)(const std::vector<std::string> &lines);
    // Asks the window's thread to call log_drain soon, without waiting for
    // it; asked only once LOG_WAKE_LINES lines wait, so the window's thread
    // also drains on its own every LOG_DRAIN_MS. Null for a window that shows
    // each line in the thread that logs it.
    void (*wake)();
    // True in the window's own thread, whose lines are shown at once (it
    // would otherwise wait on itself when the queue is full). May be null.
    bool (*in_window_thread)();
};

// Highest level that log_printf passes (the console sets 4).
extern int log_level;
// Installed by the console before anything logs; without it lines go to stderr.
extern std::atomic<const LogWindow *> log_window;
// The state of the console's log-to-file box, kept current by the console;
// each line goes to the file when it was ticked as the line was logged.
extern std::atomic<bool> log_to_file;
// Set by a console that nobody sees (one under a virtual X server): every
// line the window shows also goes to standard error as it is shown.
extern std::atomic<bool> log_to_stderr;

// Longest line of each function, without its terminating zero.
constexpr int LOG_PRINTF_CHARS = 255;
constexpr int LOG_LINE_CHARS = 1023;
// Lines that may wait for the window before callers wait too.
constexpr size_t LOG_QUEUE_LINES = 8192;
// A window takes waiting lines at this pace, so that a busy server does not
// wake its thread for every line; only a queue that fills faster than that
// asks for an early turn, long before callers would wait.
constexpr int LOG_DRAIN_MS = 40;
constexpr size_t LOG_WAKE_LINES = LOG_QUEUE_LINES / 4;

// Writes text and a line feed.
void log_line(const char *text);
// Writes the formatted message as it is (callers end their formats with "\n").
void log_printf(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Takes every waiting line, appends those logged with the box ticked to the
// log file, and shows the batch. Called in the window's thread.
void log_drain();
// The window is going: what waits is shown first; lines logged later go to
// stderr, and callers waiting for room stop waiting.
void log_close_window();
