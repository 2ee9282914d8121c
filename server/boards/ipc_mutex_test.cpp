/*
 * Checks how mutex names become lock file names, which lock directories are accepted, and that a
 * lock held elsewhere blocks a waiter. The tests use real files below the fixture's temporary
 * root, and some of them change ZELM_LOCK_DIR, which is read again at each open.
 */
#include "ipc_mutex.h"

#include <sys/stat.h>

#include <atomic>
#include <regex>
#include <set>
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
    // Escaping works byte by byte, so one two-byte UTF-8 character gives two escapes.
    EXPECT_EQ(lock_file_name("\xC3\xA9"), "%C3%A9");
}

// Board names run to 255 characters; with the prefix and escapes their lock
// names pass the 255-byte limit of a file name.
TEST_F(IpcMutexTest, LongNamesGetFilesThatFitAndStayApart) {
    const std::string prefix = "ZELM_IPC_MUTEX_";
    // The prefix has 15 characters, so 240 more make exactly 255, the longest name kept whole.
    const std::string fits = prefix + std::string(240, 'A');
    // A shortened name has 190 bytes of encoded name at most, then '.' and 64 hex digits. The
    // second and third names agree in those 190 bytes, so only the digest tells them apart. With
    // dots right after the prefix the cut falls behind a '%' and moves back to 189; with "XY" it
    // falls one digit later and moves back to 188.
    const std::vector<std::string> names = {
        fits,
        prefix + std::string(255, 'A'),
        prefix + std::string(254, 'A') + "B",
        prefix + std::string(255, '.'),
        prefix + "X" + std::string(254, '.'),   // escapes cut at each offset
        prefix + "XY" + std::string(253, '.'),
        prefix + std::string(200, 'A') + std::string(55, '.'),
    };
    EXPECT_EQ(lock_file_name(fits), fits) << "a name that fits keeps the file it always had";
    // Accepts whole %2E escapes only, so a cut inside one fails the match.
    const std::regex shortened(R"(ZELM_IPC_MUTEX_[A-Z]*(%2E)*\.[0-9a-f]{64})");
    std::set<std::string> files;
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        const std::string file = lock_file_name(name);
        EXPECT_LE(file.size(), 255u);
        EXPECT_EQ(lock_file_name(name), file);
        if (name != fits) {
            EXPECT_TRUE(std::regex_match(file, shortened)) << file;
        }
        files.insert(file);
        std::string error;
        EXPECT_NE(IpcMutex::open(name, error), nullptr) << error;
    }
    EXPECT_EQ(files.size(), names.size());
}

TEST_F(IpcMutexTest, RefusesALockDirectoryThatOthersMayWriteOrALink) {
    std::string error;
    ::chmod((root / "locks").c_str(), 0777);
    EXPECT_EQ(IpcMutex::open("M", error), nullptr);
    EXPECT_NE(error.find("may be written by another user"), std::string::npos) << error;

    fs::create_directory_symlink(root / "elsewhere", root / "link");
    // The target has to exist by the time of the open, so that the refusal is due to the link and
    // not to a missing directory.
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
    for (const std::string &name : {std::string("ZELM_IPC_MUTEX_T"), "ZELM_IPC_MUTEX_" + std::string(255, 'L')}) {
        SCOPED_TRACE(name);
        std::string error;
        auto mutex = IpcMutex::open(name, error);
        ASSERT_NE(mutex, nullptr) << error;
        // The open above has already created this file, and the holder locks the same one by its
        // encoded name.
        zelm::testing::LockHolder holder((root / "locks" / lock_file_name(name)).string());
        ASSERT_TRUE(holder.holding());

        std::atomic<bool> acquired{false};
        std::thread waiter([&] {
            mutex->lock();
            acquired = true;
            mutex->unlock();
        });
        // Checked before `acquired`, because a thread that had not yet reached the lock would also
        // leave the flag false.
        EXPECT_TRUE(holder.someone_waits());
        EXPECT_FALSE(acquired);
        holder.release();
        waiter.join();
        EXPECT_TRUE(acquired);
    }
}

}  // namespace
