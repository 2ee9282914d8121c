#pragma once

#include <memory>
#include <mutex>
#include <string>

// A named mutex that other processes open by the same name: an in-process
// mutex for this process's threads plus flock on a lock file for the others.
// The kernel drops the flock when its holder dies, so a lock abandoned by a
// crashed process is simply acquired.
class IpcMutex {
public:
    // Opens (creating if needed) the lock file of `name` in the lock directory.
    // On failure returns null and puts the reason into `error`.
    static std::unique_ptr<IpcMutex> open(const std::string &name, std::string &error);

    ~IpcMutex();
    IpcMutex(const IpcMutex &) = delete;
    IpcMutex &operator=(const IpcMutex &) = delete;

    void lock();
    void unlock();

private:
    explicit IpcMutex(int fd) : fd_(fd) {}

    std::mutex threads_;
    int fd_;
};

// The lock directory: $ZELM_LOCK_DIR, else /run/lock/zelm.
std::string lock_directory();

// The lock file's name for a mutex name: every character outside
// [A-Za-z0-9_-] becomes %XX, so no name can leave the lock directory. A name
// whose encoded form passes the 255-byte limit of a file name keeps a prefix of
// it and ends in the name's SHA-256 digest, so every name gets a file of its
// own, the same in every process.
std::string lock_file_name(const std::string &name);
