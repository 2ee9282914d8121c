/*
 * Checks logins, user lists, group membership and channel ranges against password and group files
 * written by each test. A verdict of 0 admits and 1 refuses, so an expected 0 is the success case.
 * The checks find their files through the global path settings, which the set-up points at fresh
 * files; a test then changes the outcome by rewriting a file, replacing it or pointing a setting
 * elsewhere. The captured log is compared as a whole where the wording or the silence of a refusal
 * matters.
 */
#include "access.h"

#include <crypt.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>
#include <string>

#include "core_fixture.h"
#include "settings.h"

namespace {

using zelm::testing::CoreFixture;
namespace fs = std::filesystem;

class Access : public CoreFixture {
protected:
    // Several tests lean on details of these lines: alice is a prefix of alicia, staff is a prefix
    // of staffers, the staff line mixes comma and semicolon, and eve is in a group but has no
    // password line.
    void SetUp() override {
        CoreFixture::SetUp();
        // crypt_r needs its work area zeroed before the first use.
        crypt_data data{};
        const std::string hashed = crypt_r("h4sh ed", "$6$saltsalt$", &data);
        passwords = write("passwd", "# users\n"
                                    "alice:wonder land\n"
                                    "alicia:other\n"
                                    "nocolon\n"
                                    "empty:\n"
                                    "carol:" + hashed + "\n"
                                    "dave:$6$broken\n"
                                    "alice:second line never reached\n");
        groups = write("group", "staff: alice, bob;carol\n"
                                "staffers: dave\n"
                                "ops:eve\n");
        std::strcpy(cfg_passwordfile, passwords.c_str());
        std::strcpy(cfg_groupfile, groups.c_str());
    }
    std::string passwords, groups;
};

// The names alic and alicia lie on either side of alice, so a match on a mere prefix in either
// direction would show up here.
TEST_F(Access, LoginLookup) {
    struct Case {
        Credentials credentials;
        int expected;
    };
    const Case cases[] = {
        {{"alice", "wonder land"}, 0},
        {{"alice", "wonder"}, 1},           // a prefix of the password
        {{"alice", "wonder land "}, 1},     // longer
        {{"ALICE", "wonder land"}, 1},      // names compare with regard to case
        {{"alic", "wonder land"}, 1},
        {{"alicia", "other"}, 0},
        {{"nocolon", "x"}, 1},
        {{"empty", "x"}, 1},                // an empty stored password admits nobody
        {{"carol", "h4sh ed"}, 0},          // checked with crypt
        {{"carol", "wrong"}, 1},
        {{"dave", "$6$broken"}, 1},         // a hash is never compared as its own text
        {{"# users", "x"}, 1},
        {{"alice", nullptr}, 1},
        {{"alice", ""}, 1},
        {{nullptr, "x"}, 1},
        {{"al:ice", "x"}, 1},
    };
    // A null char pointer must not be streamed, so the failure text puts "(none)" in its place.
    for (const Case &c : cases)
        EXPECT_EQ(login_lookup(c.credentials), c.expected)
            << (c.credentials.user ? c.credentials.user : "(none)") << " / "
            << (c.credentials.password ? c.credentials.password : "(none)");
}

TEST_F(Access, LoginLookupLogsNeitherNameNorPassword) {
    // Each call fails for a different reason: no user name, a colon in the name, a file that is
    // not there. The log must then hold exactly these three lines in this order.
    login_lookup({"", "secretpw"});
    login_lookup({"sec:retname", "secretpw"});
    std::strcpy(cfg_passwordfile, (root / "absent").c_str());
    login_lookup({"secretname", "secretpw"});
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "ZELM login lookup: No username or password\n",
                         "ZELM login lookup: Illegal character : in userid\n",
                         "ZELM login lookup: Unable to open password file (" + (root / "absent").string() + ")\n"}));
}

TEST_F(Access, ListsAndGroups) {
    const Credentials alice{"alice", "wonder land"};
    EXPECT_EQ(user_in_list(alice, "bob, alice;eve"), 0);
    EXPECT_EQ(user_in_list(alice, "alicia:bob"), 1);
    // An empty password refuses even a listed name.
    EXPECT_EQ(user_in_list({"alice", ""}, "alice"), 1);
    EXPECT_EQ(user_in_groups(alice, "ops staff"), 0);
    // eve passes with any non-empty password although the password file does not know her:
    // membership alone does not prove a login.
    EXPECT_EQ(user_in_groups({"eve", "x"}, "ops staff"), 0);
    EXPECT_EQ(user_in_groups({"dave", "x"}, "staff"), 1) << "a member of staffers only";
    EXPECT_EQ(user_in_groups({"staff", "x"}, "staff"), 1) << "the group's own name is no member";
    EXPECT_EQ(user_in_groups({"alice", nullptr}, "staff"), 1);
    // A group file that cannot be opened refuses the user without a log line; the log must be
    // empty for all the calls above as well.
    std::strcpy(cfg_groupfile, (root / "absent").c_str());
    EXPECT_EQ(user_in_groups(alice, "staff"), 1);
    EXPECT_TRUE(log().empty());
}

TEST_F(Access, ALongGroupLineStaysOneLine) {
    // The tail of the line would read as a group "ops" with member mallory if
    // the line were cut at a buffer's length.
    write("group", "staff: " + std::string(140, 'x') + ",ops,mallory\n");
    // The first comma comes after 7 + 140 = 147 characters, and mallory must still count as a
    // member of staff at the far end.
    EXPECT_EQ(user_in_groups({"mallory", "x"}, "ops"), 1);
    EXPECT_EQ(user_in_groups({"mallory", "x"}, "staff"), 0);
}

TEST_F(Access, RulesOfARange) {
    // Channels 0 to 4 get one rule each, and the index of a list is the channel it belongs to.
    // Channel 5 keeps the record's initial state, which must refuse everybody.
    BoardRecord board;
    const int32_t words[] = {SECURITY_PUBLIC, SECURITY_PUBLIC, SECURITY_LOGIN, SECURITY_USERS, SECURITY_GROUPS};
    for (int c = 0; c < 5; ++c) board.security[KIND_DA][c] = words[c];
    board.access_list[KIND_DA][3] = "bob alice";
    board.access_list[KIND_DA][4] = "ops";
    struct Case {
        int low, high;
        Credentials credentials;
        int expected;
    };
    const Credentials none{nullptr, nullptr}, alice{"alice", "wonder land"}, eve{"eve", "x"};
    // One refusing channel refuses the whole range: without credentials 0..1 passes, but 0..2
    // fails at channel 2, which wants a login. Channel 4 needs both a login and membership: eve
    // lacks the first, alice the second.
    const Case cases[] = {
        {0, 1, none, 0},     {0, 2, none, 1},   {0, 2, alice, 0}, {0, 2, {"alice", "bad"}, 1},
        {0, 3, alice, 0},    {3, 3, eve, 1},    {4, 4, eve, 1},   // eve is in ops but not in the password file
        {4, 4, alice, 1},    {0, 5, alice, 1},  {5, 5, none, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(check_channel_access(c.credentials, &board, "da", c.low, c.high), c.expected)
            << c.low << ".." << c.high << " " << (c.credentials.user ? c.credentials.user : "(none)");
    // Channel 0 is public for DA, but a kind that is not known is refused before any such rule can
    // help.
    EXPECT_EQ(check_channel_access(alice, &board, "ANALOG", 0, 0), 1);
    EXPECT_STREQ(security_name(SECURITY_GROUPS), "LOGIN");
    EXPECT_STREQ(security_name(7), "DISABLED");
}

// The files are rewritten right after being read, with no time set back, so a check must not rely
// on what it read a moment ago. Before the second write bob is a member of staff only.
TEST_F(Access, FilesAreReadAgainOnEveryCheck) {
    const Credentials bob{"bob", "builder"};
    EXPECT_EQ(login_lookup(bob), 1);
    write("passwd", "bob:builder\n");
    EXPECT_EQ(login_lookup(bob), 0);
    EXPECT_EQ(user_in_groups(bob, "ops"), 1);
    write("group", "ops: bob\n");
    EXPECT_EQ(user_in_groups(bob, "ops"), 0);
}

// Once a file has settled, what was read from it is kept until its stamp
// changes; these edits keep its size, so only the time or the inode tells.
TEST_F(Access, ASettledPasswordFileIsReadAgainWhenItChanges) {
    // Sets the modification time back and leaves the access time alone. The assertion returns from
    // the lambda only, so the test goes on after a failure.
    const auto settle = [&](const std::string &path, long seconds_ago) {
        const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - seconds_ago, 123}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    const Credentials one{"bob", "pass1"}, two{"bob", "pass2"};
    settle(write("passwd", "bob:pass1\n"), 100);
    // What is kept must be the file's content and not the last verdict: right, wrong and cut-off
    // passwords alternate on an unchanged file.
    EXPECT_EQ(login_lookup(one), 0);
    EXPECT_EQ(login_lookup(one), 0);
    EXPECT_EQ(login_lookup({"bob", "pass2"}), 1) << "a wrong password after a right one";
    EXPECT_EQ(login_lookup({"bob", "pass"}), 1);
    EXPECT_EQ(login_lookup(one), 0) << "and the right one again";

    // Both versions have 10 bytes; the modification time moves from 100 to 50 seconds ago.
    settle(write("passwd", "bob:pass2\n"), 50);  // rewritten in place
    EXPECT_EQ(login_lookup(one), 1);
    EXPECT_EQ(login_lookup(two), 0);

    const std::string replacement = write("passwd.new", "bob:pass1\n");  // replaced, same size and time
    // The time is set before the rename, so the password path never shows a fresh stamp. The new
    // file existed beside the old one and therefore has another inode.
    settle(replacement, 50);
    fs::rename(replacement, passwords);
    EXPECT_EQ(login_lookup(two), 1);
    EXPECT_EQ(login_lookup(one), 0);

    settle(write("group", "ops: bob\n"), 100);
    EXPECT_EQ(user_in_groups(one, "ops"), 0);
    settle(write("group", "ops: eve\n"), 50);
    EXPECT_EQ(user_in_groups(one, "ops"), 1);
    EXPECT_EQ(user_in_groups({"eve", "x"}, "ops"), 0);
}

// A FIFO would hold every check in open(), /dev/zero would be read until
// memory runs out: both are refused as a file that does not open.
TEST_F(Access, PasswordAndGroupFilesThatAreNotRegularFilesAreRefused) {
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    // The device is reached through a symbolic link, so the file type has to be judged on the
    // target, not on the link.
    fs::create_symlink("/dev/zero", root / "zero");
    for (const char *name : {"fifo", "zero"}) {
        SCOPED_TRACE(name);
        const std::string path = (root / name).string();
        std::strcpy(cfg_passwordfile, path.c_str());
        std::strcpy(cfg_groupfile, path.c_str());
        // Without this the second round would also find the lines of the first.
        log().clear();
        EXPECT_EQ(login_lookup({"alice", "wonder land"}), 1);
        EXPECT_EQ(user_in_groups({"alice", "wonder land"}, "staff"), 1);
        // The login adds its own line after the refusal, while the group check leaves only the
        // refusal.
        EXPECT_EQ(log(), (std::vector<std::string>{
                             "Refused file " + path + ": not a regular file\n",
                             "ZELM login lookup: Unable to open password file (" + path + ")\n",
                             "Refused file " + path + ": not a regular file\n"}));
    }
}

}  // namespace
