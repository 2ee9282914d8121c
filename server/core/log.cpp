#include "log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include "paths.h"
#include "settings.h"

int log_level;
std::atomic<const LogWindow *> log_window;
std::atomic<bool> log_to_file;
std::atomic<bool> log_to_stderr;

namespace {

constexpr const char *NOT_WRITTEN = "*Could not open log file* ";

struct QueuedLine {
    std::string text;
    bool to_file;
};

// Never destroyed: threads may log while the process exits.
struct LogQueue {
    std::mutex mutex;
    std::condition_variable room;
    std::deque<QueuedLine> lines;
    bool wake_pending = false;
    // One batch at a time, so that batches reach the file and view in order.
    std::mutex drain;
};
LogQueue &queue = *new LogQueue;

// A line longer than its buffer is cut, but keeps its line feed, so the next
// line does not run on behind the cut one.
std::string cut(std::string line, size_t limit) {
    if (line.size() <= limit) return line;
    bool ends_line = line.back() == '\n';
    line.resize(limit);
    if (ends_line) line.back() = '\n';
    return line;
}

// Appends the batch's file lines to the log file in one write; returns how many
// of them, from the first, reached the file whole. A write that fails (full
// disk, file-size limit) or a close that reports an error counts as not
// written, like a file that does not open.
size_t append_to_file(const std::deque<QueuedLine> &batch) {
    std::string text;
    std::vector<size_t> ends;
    for (const QueuedLine &line : batch)
        if (line.to_file) {
            text += line.text;
            ends.push_back(text.size());
        }
    if (ends.empty()) return 0;
    const int fd = open(native_path(cfg_logfile).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return 0;
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    if (close(fd) != 0) return 0;
    size_t whole = 0;
    while (whole < ends.size() && ends[whole] <= written) ++whole;
    return whole;
}

void write_line(std::string line) {
    const LogWindow *window = log_window;
    if (!window) {
        fputs(line.c_str(), stderr);
        return;
    }
    const bool show_now = !window->wake || (window->in_window_thread && window->in_window_thread());
    bool wake = false;
    {
        std::unique_lock lock(queue.mutex);
        if (!show_now)
            queue.room.wait(lock, [&] { return queue.lines.size() < LOG_QUEUE_LINES || log_window != window; });
        if (log_window != window) {
            lock.unlock();
            fputs(line.c_str(), stderr);
            return;
        }
        queue.lines.push_back({std::move(line), log_to_file});
        if (!show_now && !queue.wake_pending && queue.lines.size() >= LOG_WAKE_LINES) wake = queue.wake_pending = true;
    }
    if (show_now)
        log_drain();
    else if (wake)
        window->wake();
}

}  // namespace

void log_drain() {
    std::lock_guard drain(queue.drain);
    std::deque<QueuedLine> batch;
    {
        std::lock_guard lock(queue.mutex);
        batch.swap(queue.lines);
        queue.wake_pending = false;
    }
    queue.room.notify_all();
    if (batch.empty()) return;
    const LogWindow *window = log_window;
    size_t written = append_to_file(batch);
    std::vector<std::string> shown;
    shown.reserve(batch.size());
    for (QueuedLine &line : batch) {
        if (!line.to_file)
            shown.push_back(std::move(line.text));
        else if (written > 0) {
            --written;
            shown.push_back(std::move(line.text));
        } else {
            shown.push_back(NOT_WRITTEN + line.text);
        }
    }
    if (window) window->show(shown);
    if (!window || log_to_stderr)
        for (const std::string &line : shown) fputs(line.c_str(), stderr);
}

void log_close_window() {
    log_drain();
    {
        std::lock_guard drain(queue.drain);
        std::lock_guard lock(queue.mutex);
        log_window = nullptr;
        queue.wake_pending = false;
        for (const QueuedLine &line : queue.lines) fputs(line.text.c_str(), stderr);
        queue.lines.clear();
    }
    queue.room.notify_all();
}

void log_line(const char *text) {
    write_line(cut(std::string(text) + '\n', LOG_LINE_CHARS));
}

void log_printf(int level, const char *format, ...) {
    if (level > log_level) return;
    // Most lines fit the first try; a longer one is formatted again whole, so
    // that its cut keeps its line feed.
    char fits[LOG_PRINTF_CHARS + 1];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int len = vsnprintf(fits, sizeof fits, format, args);
    va_end(args);
    std::string line;
    if (len > 0 && static_cast<size_t>(len) < sizeof fits) {
        line.assign(fits, static_cast<size_t>(len));
    } else if (len > 0) {
        line.resize(static_cast<size_t>(len));
        vsnprintf(line.data(), line.size() + 1, format, again);
    }
    va_end(again);
    write_line(cut(std::move(line), LOG_PRINTF_CHARS));
}
