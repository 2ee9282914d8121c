/*
 * Reads a whole file into memory within a size limit, and stamps files so that a later change can
 * be noticed. The reader opens first and then checks the open descriptor, so what it checked is
 * what it reads even if the path is replaced meanwhile. Both functions build their stamps in the
 * same way, which makes them comparable.
 */
#include "regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "log.h"

namespace {

FileStamp stamp_from(const struct stat &st) {
    FileStamp stamp;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.modified = st.st_mtim;
    stamp.size = st.st_size;
    return stamp;
}

}  // namespace

bool FileStamp::operator==(const FileStamp &other) const {
    return device == other.device && inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec && size == other.size;
}

FileRead read_regular_file(const std::string &path, size_t limit, std::string &text, FileStamp *stamp) {
    text.clear();
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return FileRead::not_opened;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return FileRead::not_opened;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        log_printf(2, "Refused file %s: not a regular file\n", path.c_str());
        return FileRead::refused;
    }
    // The size is checked again while reading: the file may grow meanwhile.
    bool too_large = static_cast<unsigned long long>(st.st_size) > limit;
    bool failed = false;
    if (!too_large) {
        // The spare byte lets a file that has not grown reach its end without enlarging the
        // buffer: 7 bytes get a buffer of 8, and the second read returns 0.
        text.resize(static_cast<size_t>(st.st_size) + 1);
        size_t got = 0;
        for (;;) {
            if (got == text.size()) {
                // The buffer stops at limit + 1 bytes; filling that one extra byte proves the file
                // too large.
                if (text.size() > limit) break;
                text.resize(std::min(text.size() * 2, limit + 1));
            }
            const ssize_t n = read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failed = true;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        text.resize(got);
        too_large = got > limit;
    }
    close(fd);
    if (failed) {
        text.clear();
        return FileRead::not_opened;
    }
    if (too_large) {
        text.clear();
        log_printf(2, "Refused file %s: larger than %zu bytes\n", path.c_str(), limit);
        return FileRead::refused;
    }
    // Taken before the reading began, so a change made during it can still show against a later
    // stamp_of.
    if (stamp) *stamp = stamp_from(st);
    return FileRead::read;
}

// On failure `stamp` keeps its old value.
bool stamp_of(const std::string &path, FileStamp &stamp) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    stamp = stamp_from(st);
    return true;
}
