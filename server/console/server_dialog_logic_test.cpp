/*
 * Drives the dialog logic through an in-memory set of controls and checks what ends up in the
 * fields, the global settings, the saved file, the log and the board tree. Most tests share a
 * fixture that resets the global settings, captures the log and gives each test its own temporary
 * folder. A typical test loads a settings file, which fills the fields, then edits the field texts
 * as an operator would and saves or starts. Table-driven tests reset the same state between their
 * cases, because a setting absent from a file keeps its previous value. The board tree and program
 * folder tests need none of this and run without the fixture.
 */
#include "server_dialog_logic.h"

#include "boards.h"
#include "dialog_ids.h"
#include "log.h"
#include "settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Keeps what the logic does to the dialog so that a test can compare it. The tip and tree begin
// with their not-started texts, which lets a failed start be shown to have left them alone.
struct FakeControls : DialogControls {
  std::map<int, std::string> texts;
  std::vector<int> disabled;
  std::string tip = TIP_NOT_STARTED;
  std::vector<TreeItem> tree{{TREE_NOT_STARTED, {}, false}};

  std::string GetText(int id) const override {
    // An id that was never set reads as empty and is not inserted, because tests compare the whole
    // map with the expected fields.
    auto it = texts.find(id);
    return it == texts.end() ? std::string() : it->second;
  }
  void SetText(int id, const std::string &text) override { texts[id] = text; }
  void Enable(int id, bool enable) override {
    // Only disabling is recorded, in call order and with repeats, so the list can be matched
    // against the exact locking sequence.
    if (!enable)
      disabled.push_back(id);
  }
  void SetTrayTip(const std::string &text) override { tip = text; }
  void SetTree(const std::vector<TreeItem> &roots) override { tree = roots; }
};

// Shared by the whole program, so it must be cleared before each check of the log; SetUp and the
// table tests do so.
std::vector<std::string> logged;
// Has static lifetime, so the pointer that SetUp puts in log_window stays valid for the whole
// test. Lines arrive here with their newline, which is why the expected log texts end in one.
const LogWindow capture{
    [](const std::vector<std::string> &lines) { logged.insert(logged.end(), lines.begin(), lines.end()); }, nullptr,
    nullptr};

std::string machine_name() {
  // Zero-filled and filled to one byte less than its size, so a name that is cut short still ends
  // in a null.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  return host;
}

std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  // A missing or empty file inserts nothing and gives an empty string, so a caller that must tell
  // the two apart has to check the save's result first.
  text << in.rdbuf();
  return text.str();
}

// Written out by hand instead of derived from the settings table, so that a changed default fails
// a test. Only the host name depends on the machine.
const std::map<int, std::string> default_fields() {
  return {{IDC_PORT, "8444"},
          {IDC_SSL_PORT, "8443"},
          {IDC_BOARD_DIR, ".\\boards"},
          {IDC_ALARM_DIR, ".\\alarms"},
          {IDC_PASSWORD_FILE, ".\\etc\\passwd.txt"},
          {IDC_GROUP_FILE, ".\\etc\\group.txt"},
          {IDC_LOG_FILE, ".\\zelm.log"},
          {IDC_MAIL_SERVER, "localhost"},
          {IDC_SSL_CERT, ".\\ssl\\server.pem"},
          {IDC_SSL_PASSWORD, ""},
          {IDC_HOST_NAME, machine_name()}};
}

// The settings are global variables, so a test that loads, copies or starts belongs on this
// fixture; otherwise it would see what an earlier test left behind.
class ConsoleSettings : public testing::Test {
protected:
  // The process id and the test name keep runs in parallel out of each other's files. The fixture
  // is built while its test is already the current one, so the name is available here.
  fs::path dir = fs::temp_directory_path() / ("zelm-console-" + std::to_string(getpid()) + "-" +
                                              testing::UnitTest::GetInstance()->current_test_info()->name());
  FakeControls controls;

  void SetUp() override {
    fs::create_directories(dir);
    set_default_settings();
    log_window = &capture;
    logged.clear();
  }
  void TearDown() override {
    log_window = nullptr;
    fs::remove_all(dir);
  }
  std::string Write(const std::string &name, const std::string &text) {
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // path is returned.
    std::ofstream(dir / name, std::ios::binary) << text;
    return (dir / name).string();
  }
  // The fields after the defaults and a settings file of `text`.
  std::map<int, std::string> Loaded(const std::string &text) {
    // Without this reset a case would inherit from the one before it: after port=9000, a file
    // without a port key would show 9000 instead of 8444.
    set_default_settings();
    logged.clear();
    FakeControls fields;
    load_ini_file(fields, Write("case.ini", text).c_str());
    return fields.texts;
  }
};

// Lets a case list just the fields it changes while the comparison still covers all of them, so a
// side effect on another field also fails.
std::map<int, std::string> defaults_but(const std::map<int, std::string> &changed) {
  auto fields = default_fields();
  for (const auto &[id, text] : changed)
    fields[id] = text;
  return fields;
}

TEST_F(ConsoleSettings, DefaultsWhenNoSettingsFileExists) {
  load_ini_file(controls, (dir / "zelm.ini").c_str());
  EXPECT_EQ(controls.texts, default_fields());
  EXPECT_EQ(cfg_port, 8444);
  EXPECT_EQ(cfg_sslport, 8443);
  EXPECT_STREQ(cfg_sslpassword, "") << "there is no built-in pass phrase";
}

TEST_F(ConsoleSettings, LoadedFileIsSavedBackByteForByte) {
  // The keys stand in the order of the settings table, because saving writes them in that order;
  // any other order here could not come back byte for byte.
  const std::string text = "port=9444\n"
                           "sslport=9443\n"
                           "boards=./boards\n"
                           "alarms=./alarms\n"
                           "passwordfile=./etc/passwd.txt\n"
                           "groupfile=./etc/group.txt\n"
                           "logfile=./zelm.log\n"
                           "mailserver=mail.example.org\n"
                           "sslcert=./ssl/server.pem\n"
                           "sslpassword=pass phrase \n"
                           "hostname=daq-01\n";
  load_ini_file(controls, Write("zelm.ini", text).c_str());
  EXPECT_STREQ(cfg_sslpassword, "pass phrase ") << "trailing blanks stay in a value";
  // Saving takes its texts from the fields, not from the settings, so this covers the whole way
  // from file to setting to field to file.
  ASSERT_TRUE(save_ini_file(controls, (dir / "saved.ini").c_str()));
  EXPECT_EQ(read_file(dir / "saved.ini"), text);
}

TEST_F(ConsoleSettings, SavedFileIsReadableByItsOwnerOnly) {
  load_ini_file(controls, Write("zelm.ini", "sslpassword=secret\n").c_str());
  const fs::path saved = dir / "saved.ini";
  // The file must exist beforehand with wider permissions: the mode given to open counts only when
  // a file is created, so this case depends on the separate fchmod.
  std::ofstream(saved) << "old";
  fs::permissions(saved, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(save_ini_file(controls, saved.c_str()));
  EXPECT_EQ(fs::status(saved).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
      << "the pass phrase is in the file";
  EXPECT_NE(read_file(saved).find("sslpassword=secret\n"), std::string::npos);
}

TEST_F(ConsoleSettings, SettingsFileCases) {
  struct Case {
    std::string name, file;
    std::map<int, std::string> changed; // fields that differ from the defaults
  };
  // The first line whose key matches decides, even when its value is empty: with alarms= followed
  // by alarms=./late the default stays. Values of blanks or tabs alone count as empty, and a blank
  // before the equals sign becomes part of the key, so "port =7" sets nothing.
  const std::vector<Case> cases = {
      {"CRLF line ends", "port=9000\r\nboards=./b\r\n", {{IDC_PORT, "9000"}, {IDC_BOARD_DIR, "./b"}}},
      {"comment lines are skipped", "#port=1\nport=2\n", {{IDC_PORT, "2"}}},
      {"keys in another case", "PORT=8000\nSslPort=0\nHostName=big\n",
       {{IDC_PORT, "8000"}, {IDC_SSL_PORT, "0"}, {IDC_HOST_NAME, "big"}}},
      {"empty values keep the settings", "hostname=\nsslpassword=   \nmailserver=\t\n", {}},
      {"an empty value ends the search", "alarms=\nalarms=./late\n", {}},
      {"the first line of a key wins", "port=1\nPORT=2\n", {{IDC_PORT, "1"}}},
      {"only sslport 0", "sslport=0\n", {{IDC_SSL_PORT, "0"}}},
      {"a blank before = does not match", "port =7\n", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Loaded(c.file), defaults_but(c.changed));
  }
}

// A port in the file that is no port is named in the log, keeps its setting,
// and stands in its field as the file has it, so that a start refuses it.
TEST_F(ConsoleSettings, PortsInTheSettingsFile) {
  struct Case {
    std::string file;
    int port, sslport;
    std::map<int, std::string> changed; // fields that differ from the defaults
    std::vector<std::string> log;
  };
  const std::string rule = ": a port is a whole number from 1 to 65535, or 0 for none\n";
  // Must be the same path that Loaded writes to, since the log message quotes it.
  const std::string path = (dir / "case.ini").string();
  // An accepted port is shown as the parsed number, so "8000 " appears as 8000. A refused one
  // leaves setting and field different: for 99999, cfg_port stays 8444, the refill writes 8444
  // into the field, and the file's text then replaces it. Zero and negative numbers are accepted
  // as no port, and -5 is kept as it is.
  const std::vector<Case> cases = {
      {"port=9000\nsslport=65535\n", 9000, 65535, {{IDC_PORT, "9000"}, {IDC_SSL_PORT, "65535"}}, {}},
      {"port=0\nsslport=-5\n", 0, -5, {{IDC_PORT, "0"}, {IDC_SSL_PORT, "-5"}}, {}},
      {"port=8000 \n", 8000, 8443, {{IDC_PORT, "8000"}}, {}},
      {"port=\n", 8444, 8443, {}, {}},
      {"port=99999\n", 8444, 8443, {{IDC_PORT, "99999"}}, {"Invalid 'port' (99999) in " + path + rule}},
      {"port=65536\nsslport=65980\n",
       8444,
       8443,
       {{IDC_PORT, "65536"}, {IDC_SSL_PORT, "65980"}},
       {"Invalid 'port' (65536) in " + path + rule, "Invalid 'sslport' (65980) in " + path + rule}},
      {"sslport=18744x\n", 8444, 8443, {{IDC_SSL_PORT, "18744x"}}, {"Invalid 'sslport' (18744x) in " + path + rule}},
      {"port=abc\n", 8444, 8443, {{IDC_PORT, "abc"}}, {"Invalid 'port' (abc) in " + path + rule}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(Loaded(c.file), defaults_but(c.changed));
    EXPECT_EQ(cfg_port, c.port);
    EXPECT_EQ(cfg_sslport, c.sslport);
    // Messages follow the settings table, so port is reported before sslport.
    EXPECT_EQ(logged, c.log);
  }
}

// A port field that holds no port stops the start before anything opens:
// the start is not run and the log names the field's key and text.
TEST_F(ConsoleSettings, PortFieldsAtStart) {
  struct Case {
    std::string port, sslport;
    bool started;
    int cfg_port, cfg_sslport;
    std::vector<std::string> log;
  };
  const std::string rule = ": a port is a whole number from 1 to 65535, or 0 for none\n";
  const std::string failed = "Server was not started successfully\n";
  // Each case expects the failure line, since the start function used here returns 1 even when it
  // runs. A refused field does not end the copying: in the last case both ports are bad and both
  // are reported.
  const std::vector<Case> cases = {
      {"9555", "1", true, 9555, 1, {failed}},
      {"65535", "0", true, 65535, 0, {failed}},
      {"", "", true, 8444, 8443, {failed}}, // an empty field keeps its setting
      {"70000", "8443", false, 8444, 8443, {"Invalid 'port' (70000) in the Port field" + rule, failed}},
      {"8444", "65536", false, 8444, 8443, {"Invalid 'sslport' (65536) in the SSL Port field" + rule, failed}},
      {"12ab", "99999",
       false, 8444, 8443,
       {"Invalid 'port' (12ab) in the Port field" + rule, "Invalid 'sslport' (99999) in the SSL Port field" + rule,
        failed}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.port + " " + c.sslport);
    set_default_settings();
    logged.clear();
    FakeControls fields;
    // The missing file fills every field from the settings; otherwise the text fields would be
    // empty and be copied over the settings. The two ports are then overwritten as if typed.
    load_ini_file(fields, (dir / "none.ini").c_str());
    fields.texts[IDC_PORT] = c.port;
    fields.texts[IDC_SSL_PORT] = c.sslport;
    bool started = false;
    // A refused port and a failing start both give 1, so the flag set in the lambda is what tells
    // them apart.
    EXPECT_EQ(start_server(fields, [&] { return started = true, 1; }), 1);
    EXPECT_EQ(started, c.started);
    EXPECT_EQ(cfg_port, c.cfg_port);
    EXPECT_EQ(cfg_sslport, c.cfg_sslport);
    EXPECT_EQ(logged, c.log);
  }
}

TEST_F(ConsoleSettings, EmptyFieldsAreSavedEmptyAndLoadingThemKeepsTheSettings) {
  load_ini_file(controls, Write("zelm.ini", "sslpassword=secret\n").c_str());
  // Clears just the field; the setting still holds "secret", and that is what the reload below
  // falls back on.
  controls.texts[IDC_SSL_PASSWORD] = "";
  controls.texts[IDC_HOST_NAME] = "";
  ASSERT_TRUE(save_ini_file(controls, (dir / "saved.ini").c_str()));
  const std::string saved = read_file(dir / "saved.ini");
  // The two keys are the last of the table and so stand next to each other; the leading newline
  // ties the match to the start of a line.
  EXPECT_NE(saved.find("\nsslpassword=\nhostname=\n"), std::string::npos) << saved;
  EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 11);
  EXPECT_EQ(saved.find('\r'), std::string::npos);

  load_ini_file(controls, (dir / "saved.ini").c_str());
  EXPECT_EQ(controls.texts[IDC_SSL_PASSWORD], "secret");
  EXPECT_EQ(controls.texts[IDC_HOST_NAME], machine_name());
}

TEST_F(ConsoleSettings, SaveToAPathThatCannotBeWrittenFails) {
  load_ini_file(controls, (dir / "none.ini").c_str());
  // Fails on opening, because saving does not create missing folders.
  EXPECT_FALSE(save_ini_file(controls, (dir / "no-such-dir" / "zelm.ini").c_str()));
  EXPECT_FALSE(save_ini_file(controls, "/dev/full")) << "a write that fails is no save";
}

TEST_F(ConsoleSettings, ASettingsFileIsReadableOnlyWhenItOpensAndReads) {
  std::ofstream(dir / "zelm.ini") << "port=1\n";
  // Opening a folder for reading succeeds and only the read fails, so this case needs the one-byte
  // read. An empty file would still count as readable, as reading zero bytes is no error.
  fs::create_directory(dir / "folder.ini");
  EXPECT_TRUE(settings_file_readable((dir / "zelm.ini").c_str()));
  EXPECT_FALSE(settings_file_readable((dir / "missing.ini").c_str()));
  EXPECT_FALSE(settings_file_readable((dir / "folder.ini").c_str()));
}

TEST_F(ConsoleSettings, FieldsCopiedIntoTheSettingsAtStart) {
  load_ini_file(controls, (dir / "none.ini").c_str());
  // 301 bytes long, while a setting holds 255 and its terminating null, so the slash and 254
  // letters remain.
  const std::string long_dir = "/" + std::string(300, 'd');
  controls.texts[IDC_PORT] = "";
  // Blanks around the number are accepted, giving 12.
  controls.texts[IDC_SSL_PORT] = " 12 ";
  controls.texts[IDC_BOARD_DIR] = long_dir;
  controls.texts[IDC_HOST_NAME] = "daq";
  EXPECT_TRUE(copy_fields_to_settings(controls));
  EXPECT_EQ(cfg_port, 8444) << "a field without a number keeps the setting";
  EXPECT_EQ(cfg_sslport, 12);
  EXPECT_EQ(std::string(cfg_boards), long_dir.substr(0, 255));
  EXPECT_STREQ(cfg_hostname, "daq");
}

std::unique_ptr<BoardRecord> board(const char *name, int type, int base) {
  // The record starts zeroed, so channels that a test does not set count as not served. The board
  // lists hold plain pointers, so the returned owner must outlive their use.
  auto b = std::make_unique<BoardRecord>();
  std::snprintf(b->name, sizeof b->name, "%s", name);
  b->type = static_cast<uint8_t>(type);
  b->base_address = base;
  return b;
}

TreeItem leaf(const std::string &text) { return {text, {}, false}; }

TEST(BoardTree, TextsOfBoardRecords) {
  auto mixed = board("TEST1", 126, 0x300);
  mixed->security[KIND_AD][0] = SECURITY_PUBLIC;
  mixed->security[KIND_AD][5] = SECURITY_LOGIN;
  // Any word other than none or public is shown as LOGIN, here for groups and below for users.
  // This board serves two A/D channels and one DIO-in channel, which makes the total of 3.
  mixed->security[KIND_DIOIN][3] = SECURITY_GROUPS;
  auto unknown = board("ODD", 13, 0x2A0);
  unknown->security[KIND_DA][31] = SECURITY_USERS;
  unknown->security[KIND_DIOOUT][1] = SECURITY_PUBLIC;
  // The remaining entries are null, and the first of them ends the list after two boards.
  BoardRecord *boards[MAX_BOARDS] = {mixed.get(), unknown.get()};

  const std::vector<TreeItem> expected = {
      {"Board 0",
       {leaf("Board name: TEST1"), leaf("Board type: TEST"), leaf("Base address: 300h"),
        {"Total channels: 3",
         {{"A/D channels: 2", {leaf("Channel 0: PUBLIC"), leaf("Channel 5: LOGIN")}, false},
          leaf("D/A channels: 0"),
          {"DIO-in channels: 1", {leaf("Channel 3: LOGIN")}, false},
          leaf("DIO-out channels: 0")},
         false}},
       true},
      {"Board 1",
       {leaf("Board name: ODD"), leaf("Board type: UNKNOWN"), leaf("Base address: 2A0h"),
        {"Total channels: 2",
         {leaf("A/D channels: 0"),
          {"D/A channels: 1", {leaf("Channel 31: LOGIN")}, false},
          leaf("DIO-in channels: 0"),
          {"DIO-out channels: 1", {leaf("Channel 1: PUBLIC")}, false}},
         false}},
       true},
  };
  // Compares texts, children and expanded flags at every depth; only the board nodes themselves
  // are expanded.
  EXPECT_EQ(board_tree(boards), expected);
}

TEST(BoardTree, TypeTextsAndTheSixteenBoardLimit) {
  // Code 13 lies between the named codes 12 and 15 and still has no name, so the codes cannot be
  // treated as ranges.
  const std::vector<std::pair<int, std::string>> types = {
      {0, "KTB16"}, {4, "KTB"},     {8, "JEB"},   {12, "KTB32"},   {15, "KTBAT"},
      {16, "KTB16AT"}, {19, "VANT"}, {126, "TEST"}, {13, "UNKNOWN"}, {255, "UNKNOWN"}};
  // Growing this vector moves the owners but not the records, so the plain pointers in boards stay
  // valid.
  std::vector<std::unique_ptr<BoardRecord>> owned;
  BoardRecord *boards[MAX_BOARDS] = {};
  for (std::size_t i = 0; i < types.size(); ++i) {
    owned.push_back(board("B", types[i].first, 0));
    boards[i] = owned.back().get();
  }
  const auto tree = board_tree(boards);
  ASSERT_EQ(tree.size(), types.size()) << "the list ends at its first empty entry";
  for (std::size_t i = 0; i < types.size(); ++i)
    EXPECT_EQ(tree[i].children[1].text, "Board type: " + types[i].second);

  // Fills every entry so that no null ends the list; the tree must stop by the index alone, with
  // Board 15 as its last.
  for (int i = 0; i < MAX_BOARDS; ++i) {
    owned.push_back(board("B", 126, 0));
    boards[i] = owned.back().get();
  }
  const auto full = board_tree(boards);
  ASSERT_EQ(full.size(), 16u);
  EXPECT_EQ(full.back().text, "Board 15");
}

TEST_F(ConsoleSettings, FailedStartChangesNoControl) {
  load_ini_file(controls, (dir / "none.ini").c_str());
  controls.texts[IDC_PORT] = "9555";
  const auto before = controls.tree;
  int starts = 0;
  EXPECT_NE(start_server(controls, [&] { return ++starts, 1; }), 0);
  EXPECT_EQ(cfg_port, 9555) << "the fields were copied before the start";
  EXPECT_EQ(logged, std::vector<std::string>{"Server was not started successfully\n"});
  EXPECT_TRUE(controls.disabled.empty());
  EXPECT_EQ(controls.tip, TIP_NOT_STARTED);
  EXPECT_EQ(controls.tree, before);

  EXPECT_NE(start_server(controls, [&] { return ++starts, 1; }), 0);
  EXPECT_EQ(starts, 2) << "a second press runs the whole start again";
}

TEST_F(ConsoleSettings, SuccessfulStartLocksTheFieldsAndShowsTheBoards) {
  load_ini_file(controls, (dir / "none.ini").c_str());
  auto test = board("TEST", 126, 0x300);
  test->security[KIND_DA][0] = SECURITY_PUBLIC;
  board_list[0] = test.get();
  const int result = start_server(controls, [] { return 0; });
  // Cleared before the checks, because a failed ASSERT leaves the test at once and the global list
  // would then point to a destroyed record. The tree holds its own texts, so it can still be
  // examined.
  board_list[0] = nullptr;
  EXPECT_EQ(result, 0);
  EXPECT_EQ(logged, std::vector<std::string>{"Server started\n"});
  EXPECT_EQ(controls.tip, TIP_RUNNING);
  EXPECT_EQ(controls.disabled, (std::vector<int>{IDC_START_SERVER, IDC_LOAD, IDC_PORT, IDC_SSL_PORT, IDC_BOARD_DIR,
                                                 IDC_ALARM_DIR, IDC_PASSWORD_FILE, IDC_GROUP_FILE, IDC_LOG_FILE,
                                                 IDC_MAIL_SERVER, IDC_SSL_CERT, IDC_SSL_PASSWORD, IDC_HOST_NAME}));
  ASSERT_EQ(controls.tree.size(), 1u);
  EXPECT_EQ(controls.tree[0].text, "Board 0");
  // The totals are the fourth child, after name, type and base address.
  EXPECT_EQ(controls.tree[0].children[3].text, "Total channels: 1");
}

TEST(ProgramDir, CutBeforeTheLastSeparator) {
  // Both kinds of slash separate, whatever the platform. "./zelm-server" gives "." by being cut at
  // its slash, while the bare name has no separator and falls back to ".".
  const std::vector<std::pair<const char *, const char *>> cases = {
      {"/opt/zelm/bin/zelm-server", "/opt/zelm/bin"},
      {"C:\\zelm\\zelm-server.exe", "C:\\zelm"},
      {"./zelm-server", "."},
      {"zelm-server", "."},
  };
  for (const auto &[argv0, dir] : cases) {
    set_program_dir(argv0);
    EXPECT_STREQ(program_dir, dir) << argv0;
  }
}

} // namespace
