#include "ipc_mutex.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kDefaultLockDirectory = "/run/lock/zelm";
// The longest file name the file systems take.
constexpr size_t kMaxFileName = 255;

std::string system_error(const std::string &what) { return what + ": " + std::strerror(errno); }

// Opens the lock directory, creating it for this user when it is missing. A
// directory that another user owns or may write is refused: whoever can write
// it could swap the lock files and break the exclusion.
int open_lock_directory(const std::string &path, std::string &error) {
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        error = system_error("cannot create lock directory " + path);
        return -1;
    }
    const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        error = system_error("cannot open lock directory " + path);
        return -1;
    }
    struct stat st {};
    if (::fstat(dir, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = "lock directory " + path + " may be written by another user";
        ::close(dir);
        return -1;
    }
    return dir;
}

}  // namespace

std::string lock_directory() {
    const char *dir = std::getenv("ZELM_LOCK_DIR");
    return dir && *dir ? dir : kDefaultLockDirectory;
}

std::string lock_file_name(const std::string &name) {
    std::string file;
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '_' || c == '-') {
            file += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            file += escaped;
        }
    }
    if (file.size() <= kMaxFileName) return file;
    // Too long for a file name: a readable prefix, then the SHA-256 of the
    // whole name after a '.', which no encoded name holds, so that a long
    // name never meets a short one nor another long one.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    EVP_Digest(name.data(), name.size(), digest, &digest_size, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < digest_size; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    size_t keep = kMaxFileName - 1 - hex.size();
    // Never cut an escape in half.
    if (file[keep - 1] == '%')
        keep -= 1;
    else if (file[keep - 2] == '%')
        keep -= 2;
    return file.substr(0, keep) + "." + hex;
}

std::unique_ptr<IpcMutex> IpcMutex::open(const std::string &name, std::string &error) {
    const std::string directory = lock_directory();
    const int dir = open_lock_directory(directory, error);
    if (dir < 0) return nullptr;
    const std::string file = lock_file_name(name);
    const int fd = ::openat(dir, file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) error = system_error("cannot open lock file " + directory + "/" + file);
    ::close(dir);
    if (fd < 0) return nullptr;
    return std::unique_ptr<IpcMutex>(new IpcMutex(fd));
}

IpcMutex::~IpcMutex() { ::close(fd_); }

void IpcMutex::lock() {
    threads_.lock();
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

void IpcMutex::unlock() {
    ::flock(fd_, LOCK_UN);
    threads_.unlock();
}
