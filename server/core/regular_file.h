#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <string>

// Configuration, board, alarm, password and group files are read only when
// they are regular files of bounded size: a FIFO would block the reader, a
// device such as /dev/zero would feed it for ever.

// Longest legal key=value file (settings, board and alarm files): a board file
// holds some 130 keys of at most 255 characters; the rest is room for comments.
constexpr size_t CONFIG_FILE_LIMIT = 1 << 20;
// Longest legal password or group file: lines of at most 255 characters, for
// some tens of thousands of users.
constexpr size_t ACCOUNT_FILE_LIMIT = 8 << 20;

// What identifies one version of a file: a rewrite changes its time or size, a
// replacement its device or inode.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    off_t size = -1;

    bool operator==(const FileStamp &other) const;
};

enum class FileRead { read, not_opened, refused };

// Reads the whole file at `path` (already native) into `text` (empty unless
// read) without ever
// blocking on it. `not_opened` is the caller's missing file; `refused` (not a
// regular file, or larger than `limit`) has been logged here. `stamp`, when
// given, receives the stamp of what was read.
FileRead read_regular_file(const std::string &path, size_t limit, std::string &text, FileStamp *stamp = nullptr);

// The stamp of the file at `path` as it is now (following links); false when
// there is nothing to stat.
bool stamp_of(const std::string &path, FileStamp &stamp);
