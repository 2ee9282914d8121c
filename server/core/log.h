#pragma once

// The server's one log. Every thread writes through log_line and log_printf;
// each line goes to the console's log view and, while its log-to-file box is
// ticked, is appended to cfg_logfile. No lock: every call formats into buffers
// of its own and opens, writes and closes the file by itself.

// The console's side of the log. `append` shows a line and returns only once it
// is shown; `file_ticked` answers whether lines also go to the log file.
struct LogWindow {
    void (*append)(const char *line);
    bool (*file_ticked)();
};

// Highest level that log_printf passes (the console sets 4).
extern int log_level;
// Installed by the console before anything logs; without it lines go to stderr.
extern const LogWindow *log_window;

// Longest line of each function, without its terminating zero.
constexpr int LOG_PRINTF_CHARS = 255;
constexpr int LOG_LINE_CHARS = 1023;

// Writes text and a line feed.
void log_line(const char *text);
// Writes the formatted message as it is (callers end their formats with "\n").
void log_printf(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
