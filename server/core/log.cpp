#include "log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "paths.h"
#include "settings.h"

int log_level;
const LogWindow *log_window;

namespace {

// A line longer than its buffer is cut, but keeps its line feed, so the next
// line does not run on behind the cut one.
std::string cut(std::string line, size_t limit) {
    if (line.size() <= limit) return line;
    bool ends_line = line.back() == '\n';
    line.resize(limit);
    if (ends_line) line.back() = '\n';
    return line;
}

void write_line(const std::string &line) {
    if (!log_window) {
        fputs(line.c_str(), stderr);
        return;
    }
    if (!log_window->file_ticked()) {
        log_window->append(line.c_str());
        return;
    }
    FILE *file = fopen(native_path(cfg_logfile).c_str(), "abe");
    if (!file) {
        log_window->append(("*Could not open log file* " + line).c_str());
        return;
    }
    log_window->append(line.c_str());
    // The whole line leaves in one write at fclose, and "a" appends it at the
    // end of the file, so lines of several threads never interleave.
    fputs(line.c_str(), file);
    fclose(file);
}

}  // namespace

void log_line(const char *text) {
    write_line(cut(std::string(text) + '\n', LOG_LINE_CHARS));
}

void log_printf(int level, const char *format, ...) {
    if (level > log_level) return;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int len = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string line(len > 0 ? len : 0, '\0');
    vsnprintf(line.data(), line.size() + 1, format, again);
    va_end(again);
    write_line(cut(std::move(line), LOG_PRINTF_CHARS));
}
