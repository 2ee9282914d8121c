/*
 * Checks how a mutex name becomes a lock file name, which lock directories are refused or created,
 * and that lock() waits while another process holds the file. For the last, a forked child takes
 * the flock and two pipes order the steps: one reports that the lock is held, the other tells the
 * child to let go.
 */
#include "ipc_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "core_fixture.h"

namespace {

using zelm::testing::CoreFixture;
namespace fs = std::filesystem;

class IpcMutexTest : public CoreFixture {};

TEST_F(IpcMutexTest, FileNamesKeepOnlySafeCharacters) {
    EXPECT_EQ(lock_file_name("ZELM_IPC_MUTEX_TEST-1"), "ZELM_IPC_MUTEX_TEST-1");
    EXPECT_EQ(lock_file_name("../A B%"), "%2E%2E%2FA%20B%25");
    EXPECT_EQ(lock_file_name("\xC3\xA9"), "%C3%A9");
}

TEST_F(IpcMutexTest, RefusesALockDirectoryThatOthersMayWriteOrALink) {
    std::string error;
    ::chmod((root / "locks").c_str(), 0777);
    EXPECT_EQ(IpcMutex::open("M", error), nullptr);
    EXPECT_NE(error.find("may be written by another user"), std::string::npos) << error;

    fs::create_directory_symlink(root / "elsewhere", root / "link");
    // The link is made first and dangles until this creates its target; by the time open() runs it
    // leads to a real directory, so a missing target cannot be what makes it fail.
    fs::create_directories(root / "elsewhere");
    ::setenv("ZELM_LOCK_DIR", (root / "link").c_str(), 1);
    EXPECT_EQ(IpcMutex::open("M", error), nullptr);

    ::setenv("ZELM_LOCK_DIR", (root / "new").c_str(), 1);
    EXPECT_NE(IpcMutex::open("M", error), nullptr) << "a missing directory is created: " << error;
    struct stat st {};
    ASSERT_EQ(::stat((root / "new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// Waits until the kernel shows a process blocked on a lock of `inode`: the
// waiting flock has then been asked for, and no time has to be guessed.
bool blocked_on(ino_t inode) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The colon and the space pin the whole number: for inode 12 the needle is ":12 ", which
    // matches neither 112 nor 123.
    const std::string needle = ":" + std::to_string(inode) + " ";
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);)
            if (line.find("->") != std::string::npos && line.find(needle) != std::string::npos) return true;
        std::this_thread::yield();
    }
    return false;
}

TEST_F(IpcMutexTest, AnotherProcessHoldingTheFileMakesLockWait) {
    std::string error;
    auto mutex = IpcMutex::open("ZELM_IPC_MUTEX_T", error);
    ASSERT_NE(mutex, nullptr) << error;
    const std::string file = (root / "locks" / "ZELM_IPC_MUTEX_T").string();

    int to_child[2], from_child[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(from_child), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // A flock belongs to the open file description, and a descriptor inherited through fork
        // shares the parent's; opening the file anew gives the child a lock of its own, which ends
        // when it exits.
        const int fd = ::open(file.c_str(), O_RDWR);
        char c = ::flock(fd, LOCK_EX) == 0 ? 'L' : 'E';
        (void)!::write(from_child[1], &c, 1);
        (void)!::read(to_child[0], &c, 1);  // hold until told
        ::_exit(0);
    }
    char state = 0;
    ASSERT_EQ(::read(from_child[0], &state, 1), 1);
    ASSERT_EQ(state, 'L');

    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        mutex->lock();
        acquired = true;
        mutex->unlock();
    });
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Looking at acquired before the kernel lists the waiter would prove nothing, since the thread
    // might not have reached lock() yet.
    EXPECT_TRUE(blocked_on(st.st_ino));
    EXPECT_FALSE(acquired);
    (void)!::write(to_child[1], "x", 1);
    waiter.join();
    EXPECT_TRUE(acquired);
    int status = 0;
    ::waitpid(child, &status, 0);
}

}  // namespace
