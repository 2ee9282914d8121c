/*
 * Checks board loading with real files, comparing the board list, the driver handles and the exact
 * log lines. The board list is global, so each test first empties it by loading an empty
 * directory. Tests then write files under root and load them singly through configure_board or
 * together through load_boards. The expected texts repeat the messages word for word, so a change
 * of wording in the loader has to be made here as well.
 */
#include "boards.h"

#include <sys/stat.h>

#include <string>

#include "core_fixture.h"

namespace {

using zelm::testing::CoreFixture;
namespace fs = std::filesystem;

class Boards : public CoreFixture {
protected:
    void SetUp() override {
        CoreFixture::SetUp();
        fs::create_directories(root / "none");
        ASSERT_EQ(load_boards((root / "none").c_str()), 1);  // starts from an empty list
        // Drops the line about missing configuration files that the empty load has just logged.
        log().clear();
    }
};

// Holds the three required keys but no channel rule. It is refused on its own, so a case that
// wants a board has to add a rule.
const std::string kTest = "name=t1\ntype=VRX_TEST\nbaseaddress=300\n";

// Each case expects exactly one log line, which also shows that reading stops at the first error
// found.
TEST_F(Boards, FileContentsAgainstLogAndBoard) {
    struct Case {
        std::string text;
        std::string message;  // %s stands for the file's path
        bool board;
    };
    // After the two accepted files, the cases follow the order of the checks in read_board_file:
    // name, type, base address, channel rules, driver, dioconfig. A commented-out name and an
    // empty one both count as missing.
    const Case cases[] = {
        {kTest + "AD0=PUBLIC\n", "Configured t1\n", true},
        {"NAME=t1\nType=VRX_TEST\nbaseaddress=0x300\nad0=public\nDA1=users alice\nDIOIN2=Groups staff\n",
         "Configured t1\n", true},
        {"#name=t1\ntype=VRX_TEST\nbaseaddress=300\nAD0=PUBLIC\n", "Missing 'name' in configuration file %s\n", false},
        {"name=\ntype=VRX_TEST\nbaseaddress=300\nAD0=PUBLIC\n", "Missing 'name' in configuration file %s\n", false},
        {"name=t1\nbaseaddress=300\nAD0=PUBLIC\n", "Missing 'type' in configuration file %s\n", false},
        {"name=t1\ntype=VRX_NOPE\nbaseaddress=300\nAD0=PUBLIC\n",
         "Invalid 'type' (VRX_NOPE) in configuration file %s\n", false},
        {"name=t1\ntype=VRX_TEST\nAD0=PUBLIC\n", "Missing 'baseaddress' in configuration file %s\n", false},
        {"name=t1\ntype=VRX_TEST\nbaseaddress=xyz\nAD0=PUBLIC\n", "Missing 'baseaddress' in configuration file %s\n",
         false},
        {kTest + "AD0=USERS\n", "Invalid 'AD0' in configuration file %s\n", false},
        {kTest + "AD0=PUBLIC\nDIOOUT31=EVERYONE\n", "Invalid 'DIOOUT31' in configuration file %s\n", false},
        {kTest + "AD32=PUBLIC\nAD07=PUBLIC\n", "No channels configured in %s\n", false},
        {"name=t1\ntype=VRX_FOQ\nbaseaddress=300\nAD0=PUBLIC\n",
         "Failed to initialize board %s (INVALID BOARD TYPE SPECIFIED)\n", false},
        {kTest + "AD0=PUBLIC\ndioconfig=zz\n", "Invalid 'dioconfig' in configuration file %s\n", false},
        {kTest + "AD0=PUBLIC\ndioconfig=1 2 100\n", "zelmd: Invalid 'dioconfig' in configuration file %s\n\n", false},
        {kTest + "AD0=PUBLIC\ndioconfig=-1\n", "zelmd: Invalid 'dioconfig' in configuration file %s\n\n", false},
        // The TEST board has no configurable ports.
        {kTest + "AD0=PUBLIC\ndioconfig=80 1 2\n",
         "Invalid 'dioconfig' in configuration file %s (OPERATION NOT SUPPORTED BY SOFTWARE)\n", false},
    };
    int index = 0;
    uint16_t configured = 0;  // boards stay open in the driver; the rejected ones do not
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = write("case" + std::to_string(index++), c.text);
        // Cleared for each case, because the load_boards call after an accepted case logs a line
        // of its own.
        log().clear();
        EXPECT_EQ(configure_board(path.c_str()), c.board ? 0 : 1);
        std::string expected = c.message;
        // Replacing the first %s is enough, since no expected message names the path twice.
        if (const size_t at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, path);
        // A collected line ends in a newline that the message itself lacks. The message that
        // starts with "zelmd:" brings its own and therefore ends in two.
        EXPECT_EQ(log(), std::vector<std::string>{expected});
        // An ASSERT, because the checks below dereference the board.
        ASSERT_EQ(board_list[0] != nullptr, c.board);
        if (c.board) {
            EXPECT_EQ(board_list[0]->base_address, 0x300);
            // Expects handle 0 for the first accepted board and 1 for the second: load_boards
            // drops a record from the list without closing its board in the driver.
            EXPECT_EQ(board_list[0]->handle, configured++) << "every rejected board was freed in the driver";
            // Empties the list again, so that the next case also starts at slot 0.
            load_boards((root / "none").c_str());
        }
    }
}

TEST_F(Boards, ChannelRulesAndListsAreRecorded) {
    // Two blanks follow GROUPS. The keyword takes one and the other stays in the list, which the
    // check for " staff;ops" confirms.
    const std::string path = write("b", kTest + "loadcal=1\nAD0=public\nDA3=LOGIN\nDIOIN7=users alice,bob\n"
                                                "DIOOUT31=GROUPS  staff;ops\n");
    ASSERT_EQ(configure_board(path.c_str()), 0);
    const BoardRecord &b = *board_list[0];
    EXPECT_EQ(b.security[KIND_AD][0], SECURITY_PUBLIC);
    // Channel 1 has no key in the file and must keep the initial value.
    EXPECT_EQ(b.security[KIND_AD][1], SECURITY_NONE);
    EXPECT_EQ(b.security[KIND_DA][3], SECURITY_LOGIN);
    EXPECT_EQ(b.security[KIND_DIOIN][7], SECURITY_USERS);
    EXPECT_EQ(b.access_list[KIND_DIOIN][7], "alice,bob");
    EXPECT_EQ(b.security[KIND_DIOOUT][31], SECURITY_GROUPS);
    EXPECT_EQ(b.access_list[KIND_DIOOUT][31], " staff;ops");
    EXPECT_EQ(b.load_calibration, 1);
    EXPECT_EQ(b.type, VRX_TEST);
}

TEST_F(Boards, SeventeenFilesGiveSixteenBoards) {
    for (int i = 0; i < 17; ++i) {
        char file[16];
        // The leading zero makes the order of the file names match the numbers; without it b10
        // would sort before b2 and the checks on listing order would fail.
        std::snprintf(file, sizeof file, "b%02d", i);
        write(std::string("boards/") + file, "name=board" + std::to_string(i) + "\ntype=VRX_TEST\nbaseaddress=300\nAD0=PUBLIC\n");
    }
    ASSERT_EQ(load_boards((root / "boards").c_str()), 0);
    for (int i = 0; i < MAX_BOARDS; ++i) {
        ASSERT_NE(board_list[i], nullptr);
        EXPECT_EQ(std::string(board_list[i]->name), "board" + std::to_string(i)) << "listing order";
    }
    // Sixteen boards and one refusal give 17 lines. The surplus file does not undo the boards
    // before it, so load_boards still returns 0.
    ASSERT_EQ(log().size(), 17u);
    EXPECT_EQ(log()[15], "Configured board15\n");
    EXPECT_EQ(log()[16], "Board limit exceeded.\n");
}

// Mixes two good files of the same board name with a file that has no channel rule, a
// subdirectory, a FIFO and a link to a device. Each entry gives one log line, in listing order,
// and only a and d become boards.
TEST_F(Boards, DirectoryWalk) {
    write("boards/a", kTest + "AD0=PUBLIC\n");
    write("boards/b", "name=other\ntype=VRX_TEST\nbaseaddress=300\n");
    fs::create_directories(root / "boards" / "c");
    write("boards/d", kTest + "DA0=PUBLIC\n");  // the same name again
    // Neither may hang the start: a FIFO would block its reader, /dev/zero
    // would feed it for ever.
    ASSERT_EQ(mkfifo((root / "boards" / "e").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", root / "boards" / "f");
    const std::string dir = (root / "boards").string();
    ASSERT_EQ(load_boards(dir.c_str()), 0);
    // A refused file logs its reason alone: it is no board file with a missing name.
    const auto refused = [&](const char *name) { return "Refused file " + dir + "/" + name + ": not a regular file\n"; };
    // The line for b shows the backslash with which load_boards joins directory and entry, while
    // the refusals show a plain slash.
    const std::vector<std::string> expected = {"Configured t1\n", "No channels configured in " + dir + "\\b\n",
                                               refused("c"),       "Configured t1\n",
                                               refused("e"),       refused("f")};
    EXPECT_EQ(log(), expected);
    // The board from d sits in slot 1, because the entries refused before it take no slot.
    ASSERT_NE(board_list[1], nullptr);
    EXPECT_EQ(find_board("T1"), board_list[0]) << "the first listed wins";

    log().clear();
    // A missing directory and an empty one both return 1 but log different reasons.
    EXPECT_EQ(load_boards((root / "absent").c_str()), 1);
    EXPECT_EQ(load_boards((root / "none").c_str()), 1);
    EXPECT_EQ(log(), (std::vector<std::string>{"Board directory not found\n", "No board configuration files found\n"}));
    // The boards of the first load are gone, although neither later call found new ones.
    EXPECT_EQ(board_list[0], nullptr);
}

// Only the part after the last slash counts, so /zelm/soap/t1 and /T1 reach the same board. A
// trailing slash leaves an empty name, and a path without a slash is refused.
TEST_F(Boards, BoardOfARequestPath) {
    write("boards/a", kTest + "AD0=PUBLIC\n");
    ASSERT_EQ(load_boards((root / "boards").c_str()), 0);
    struct Case {
        const char *path;
        bool found;
    };
    // Puts 256 characters after the slash, one more than the longest name that is looked up. The
    // string must outlive the cases, which keep a pointer into it.
    const std::string too_long = "/" + std::string(256, 'x');
    const Case cases[] = {{"/zelm/soap/t1", true}, {"/T1", true},    {"/zelm/t1/", false},
                          {"t1", false},           {"/t2", false},   {too_long.c_str(), false}};
    for (const Case &c : cases) EXPECT_EQ(board_from_path(c.path) != nullptr, c.found) << c.path;
}

TEST_F(Boards, MutexesBearTheUpperCaseNameAndRefuseAForeignLockDirectory) {
    // The name holds dots and slashes that would lead out of the lock directory if used as a path.
    // In the lock's file name each dot becomes %2E and each slash %2F.
    write("boards/a", "name=Mixed.case/../x\ntype=VRX_TEST\nbaseaddress=300\nAD0=PUBLIC\n");
    ASSERT_EQ(load_boards((root / "boards").c_str()), 0);
    ASSERT_EQ(create_board_mutexes(), 0);
    // The record's name is only upper-cased; the escapes appear in the file name alone.
    EXPECT_STREQ(board_list[0]->name, "MIXED.CASE/../X");
    EXPECT_TRUE(fs::exists(root / "locks" / "ZELM_IPC_MUTEX_MIXED%2ECASE%2F%2E%2E%2FX"));

    ::chmod((root / "locks").c_str(), 0770);
    log().clear();
    // Opens the same board's mutex again, now that the group may write to the lock directory, and
    // expects a refusal with a single logged line.
    EXPECT_EQ(create_board_mutexes(), 1);
    ASSERT_EQ(log().size(), 1u);
    EXPECT_NE(log()[0].find("may be written by another user"), std::string::npos) << log()[0];
}

}  // namespace
