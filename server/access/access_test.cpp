#include "access.h"

#include <crypt.h>

#include <cstring>
#include <string>

#include "core_fixture.h"
#include "settings.h"

namespace {

using zelm::testing::CoreFixture;

class Access : public CoreFixture {
protected:
    void SetUp() override {
        CoreFixture::SetUp();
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
    for (const Case &c : cases)
        EXPECT_EQ(login_lookup(c.credentials), c.expected)
            << (c.credentials.user ? c.credentials.user : "(none)") << " / "
            << (c.credentials.password ? c.credentials.password : "(none)");
}

TEST_F(Access, LoginLookupLogsNeitherNameNorPassword) {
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
    EXPECT_EQ(user_in_list({"alice", ""}, "alice"), 1);
    EXPECT_EQ(user_in_groups(alice, "ops staff"), 0);
    EXPECT_EQ(user_in_groups({"eve", "x"}, "ops staff"), 0);
    EXPECT_EQ(user_in_groups({"dave", "x"}, "staff"), 1) << "a member of staffers only";
    EXPECT_EQ(user_in_groups({"staff", "x"}, "staff"), 1) << "the group's own name is no member";
    EXPECT_EQ(user_in_groups({"alice", nullptr}, "staff"), 1);
    std::strcpy(cfg_groupfile, (root / "absent").c_str());
    EXPECT_EQ(user_in_groups(alice, "staff"), 1);
    EXPECT_TRUE(log().empty());
}

TEST_F(Access, ALongGroupLineStaysOneLine) {
    // The tail of the line would read as a group "ops" with member mallory if
    // the line were cut at a buffer's length.
    write("group", "staff: " + std::string(140, 'x') + ",ops,mallory\n");
    EXPECT_EQ(user_in_groups({"mallory", "x"}, "ops"), 1);
    EXPECT_EQ(user_in_groups({"mallory", "x"}, "staff"), 0);
}

TEST_F(Access, RulesOfARange) {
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
    const Case cases[] = {
        {0, 1, none, 0},     {0, 2, none, 1},   {0, 2, alice, 0}, {0, 2, {"alice", "bad"}, 1},
        {0, 3, alice, 0},    {3, 3, eve, 1},    {4, 4, eve, 1},   // eve is in ops but not in the password file
        {4, 4, alice, 1},    {0, 5, alice, 1},  {5, 5, none, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(check_channel_access(c.credentials, &board, "da", c.low, c.high), c.expected)
            << c.low << ".." << c.high << " " << (c.credentials.user ? c.credentials.user : "(none)");
    EXPECT_EQ(check_channel_access(alice, &board, "ANALOG", 0, 0), 1);
    EXPECT_STREQ(security_name(SECURITY_GROUPS), "LOGIN");
    EXPECT_STREQ(security_name(7), "DISABLED");
}

TEST_F(Access, FilesAreReadAgainOnEveryCheck) {
    const Credentials bob{"bob", "builder"};
    EXPECT_EQ(login_lookup(bob), 1);
    write("passwd", "bob:builder\n");
    EXPECT_EQ(login_lookup(bob), 0);
    EXPECT_EQ(user_in_groups(bob, "ops"), 1);
    write("group", "ops: bob\n");
    EXPECT_EQ(user_in_groups(bob, "ops"), 0);
}

}  // namespace
