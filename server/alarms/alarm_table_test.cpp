/*
 * Exercises the alarm table through its public functions, then checks that a process can exit
 * while an alarm sleeps. The table is one per process, so the fixture empties it before each of
 * its tests and afterwards releases the records listed in reserved. The exit check takes two
 * tests: one re-executes this binary as a child that runs only the other.
 */
#include "alarm_table.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "alarm_clock.h"
#include "log.h"
#include "settings.h"

namespace {

class AlarmTable : public testing::Test {
protected:
    void SetUp() override {
        log_level = 0;
        strcpy(cfg_hostname, "zelm.test");
        alarm_table_init();
    }
    void TearDown() override {
        for (AlarmRecord *r : reserved) alarm_release(r);
    }
    AlarmRecord *reserve() {
        AlarmRecord *r = nullptr;
        EXPECT_EQ(alarm_reserve(&r), 0);
        reserved.push_back(r);
        return r;
    }
    // TearDown deletes every record in here, so a test that releases one itself must replace its
    // entry or keep it out.
    std::vector<AlarmRecord *> reserved;
};

TEST_F(AlarmTable, FullTableUniqueIdentifiersAndFreedSlotsReused) {
    std::set<std::string> ids;
    const std::regex form(R"((\d+)\.(\d+)@zelm\.test)");
    for (int i = 0; i < MAX_ALARMS; ++i) {
        AlarmRecord *r = reserve();
        ASSERT_NE(r, nullptr);
        // The lowest empty slot is taken first, so in an emptied table reservation i lands in slot
        // i.
        EXPECT_EQ(r->slot, i);
        EXPECT_TRUE(std::regex_match(r->id, form)) << r->id;
        ids.insert(r->id);
    }
    EXPECT_EQ(ids.size(), size_t(MAX_ALARMS));
    // A non-null marker, never dereferenced, shows that a failed reservation overwrites the
    // pointer with null.
    AlarmRecord *none = reinterpret_cast<AlarmRecord *>(1);
    EXPECT_EQ(alarm_reserve(&none), 1);
    EXPECT_EQ(none, nullptr);

    alarm_release(reserved[7]);
    AlarmRecord *again = nullptr;
    ASSERT_EQ(alarm_reserve(&again), 0);
    EXPECT_EQ(again->slot, 7);
    // The old pointer is already deleted; TearDown must free the new record instead.
    reserved[7] = again;
}

TEST_F(AlarmTable, OnlyPublishedAlarmsAreFoundCancelledAndListed) {
    AlarmRecord *filling = reserve();
    AlarmRecord *active = reserve();
    active->channel = 4;
    alarm_publish(active);

    AlarmSnapshot seen;
    EXPECT_FALSE(alarm_find(filling->id, &seen));
    EXPECT_EQ(alarm_cancel(filling->id), 1);
    EXPECT_FALSE(filling->cancel);
    ASSERT_EQ(alarm_list().size(), 1u);
    EXPECT_EQ(alarm_list()[0].id, active->id);

    ASSERT_TRUE(alarm_find(active->id, &seen));
    EXPECT_EQ(seen.channel, 4);
    EXPECT_EQ(alarm_cancel(active->id), 0);
    EXPECT_TRUE(active->cancel);
    // Cancelled but not yet ended by its watcher: still there.
    EXPECT_TRUE(alarm_find(active->id, &seen));

    // The identifier ends in the host name, so "zelm.test" becomes "zelm.tesT" and differs in case
    // alone.
    std::string other_case = active->id;
    other_case.back() = 'T';
    EXPECT_FALSE(alarm_find(other_case.c_str(), &seen));
    EXPECT_FALSE(alarm_find(nullptr, &seen));
    EXPECT_EQ(alarm_cancel(nullptr), 1);
}

TEST_F(AlarmTable, WatcherOfAnEarlierStartFreesOnlyItsOwnRecord) {
    // Reserved without the helper, because this test releases it itself.
    AlarmRecord *stale = nullptr;
    ASSERT_EQ(alarm_reserve(&stale), 0);
    alarm_publish(stale);
    alarm_table_init();  // a second start clears the table under the running watcher
    AlarmRecord *fresh = reserve();
    alarm_publish(fresh);
    ASSERT_EQ(fresh->slot, stale->slot);
    // Slot 0 now holds fresh, so the pointer comparison leaves it alone and only stale is deleted.
    alarm_release(stale);
    AlarmSnapshot seen;
    EXPECT_TRUE(alarm_find(fresh->id, &seen));
}

// Run in a process of its own by the test below: a watcher sleeps on the
// clock, and the process ends as the program does, without ending it.
TEST(AlarmClockAtExit, DISABLED_ProcessEndsWithAWatcherAsleep) {
    // Static, because the detached thread still uses it after this function returns.
    static AlarmRecord record{};
    alarm_clock_drive(0);
    std::thread([] { alarm_sleep(&record, 86400); }).detach();
    ASSERT_TRUE(alarm_clock_settle(1, 20000));
}

TEST(AlarmClockAtExit, TheProgramEndsWhileWatchersSleep) {
    const char *argv[] = {"/proc/self/exe", "--gtest_also_run_disabled_tests",
                          "--gtest_filter=AlarmClockAtExit.DISABLED_ProcessEndsWithAWatcherAsleep", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, const_cast<char **>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // A pidfd turns readable when the child ends, which gives the wait a time limit that plain
    // waitpid lacks.
    const int exited = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    ASSERT_GE(exited, 0);
    pollfd ended{exited, POLLIN, 0};
    const bool in_time = poll(&ended, 1, 20000) == 1;
    // Without the kill, waitpid below would block on a hung child.
    if (!in_time) kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(exited);
    EXPECT_TRUE(in_time) << "the process did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
