#include "ipc_mutex.h"

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "core_fixture.h"
#include "lock_holder.h"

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
    fs::create_directories(root / "elsewhere");
    ::setenv("ZELM_LOCK_DIR", (root / "link").c_str(), 1);
    EXPECT_EQ(IpcMutex::open("M", error), nullptr);

    ::setenv("ZELM_LOCK_DIR", (root / "new").c_str(), 1);
    EXPECT_NE(IpcMutex::open("M", error), nullptr) << "a missing directory is created: " << error;
    struct stat st {};
    ASSERT_EQ(::stat((root / "new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(IpcMutexTest, AnotherProcessHoldingTheFileMakesLockWait) {
    std::string error;
    auto mutex = IpcMutex::open("ZELM_IPC_MUTEX_T", error);
    ASSERT_NE(mutex, nullptr) << error;
    zelm::testing::LockHolder holder((root / "locks" / "ZELM_IPC_MUTEX_T").string());
    ASSERT_TRUE(holder.holding());

    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        mutex->lock();
        acquired = true;
        mutex->unlock();
    });
    EXPECT_TRUE(holder.someone_waits());
    EXPECT_FALSE(acquired);
    holder.release();
    waiter.join();
    EXPECT_TRUE(acquired);
}

}  // namespace
