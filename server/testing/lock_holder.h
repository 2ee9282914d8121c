// Test support: another process that holds a lock file, and a wait until some
// process is blocked on it, read from /proc/locks so that no test has to guess
// how long a wait takes.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace zelm::testing {

class LockHolder {
public:
    // Forks a child that takes the lock of `file` and keeps it until release().
    explicit LockHolder(const std::string &file) : file_(file) {
        if (::pipe(to_child_) != 0 || ::pipe(from_child_) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0644);
            char state = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'L' : 'E';
            (void)!::write(from_child_[1], &state, 1);
            (void)!::read(to_child_[0], &state, 1);
            ::_exit(0);
        }
        char state = 0;
        holding_ = child_ > 0 && ::read(from_child_[0], &state, 1) == 1 && state == 'L';
    }

    ~LockHolder() { release(); }

    bool holding() const { return holding_; }

    void release() {
        if (child_ <= 0) return;
        (void)!::write(to_child_[1], "x", 1);
        int status = 0;
        ::waitpid(child_, &status, 0);
        child_ = -1;
        for (int fd : {to_child_[0], to_child_[1], from_child_[0], from_child_[1]}) ::close(fd);
    }

    // True once a process waits for the lock (a "->" line of /proc/locks on
    // the file's inode); false after `bound`.
    bool someone_waits(std::chrono::seconds bound = std::chrono::seconds(30)) const {
        struct stat st {};
        if (::stat(file_.c_str(), &st) != 0) return false;
        // Built by appending: GCC 12 at -O3 misreads "literal" + std::string as
        // an overlapping copy (-Wrestrict).
        std::string needle = ":";
        needle.append(std::to_string(st.st_ino)).append(" ");
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream locks("/proc/locks");
            for (std::string line; std::getline(locks, line);)
                if (line.find("->") != std::string::npos && line.find(needle) != std::string::npos) return true;
            std::this_thread::yield();
        }
        return false;
    }

private:
    std::string file_;
    int to_child_[2] = {-1, -1};
    int from_child_[2] = {-1, -1};
    pid_t child_ = -1;
    bool holding_ = false;
};

}  // namespace zelm::testing
