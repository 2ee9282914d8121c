/*
 * Runs the real dialog on a display and checks it as the operator meets it: layout, typed keys,
 * choosers, start, log and closing. Each test works in a temporary directory that is made the
 * current one, because settings, boards and log file are found relative to it. The GUI thread is
 * the test's own, so nothing is drawn, focused or deleted until a test pumps events or enters a
 * modal loop. Choosers and message boxes are met through modal hooks or an overridden ChosenPath,
 * so none waits for a person.
 */
#include "dialog_ids.h"
#include "flat_button.h"
#include "gui_test_support.h"
#include "log_view.h"
#include "log.h"
#include "server.h"
#include "server_dialog.h"

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/modalhook.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/treectrl.h>
#include <wx/uiaction.h>

#include <filesystem>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The dialog in a working directory of its own.
class ServerWindow : public testing::Test {
protected:
  // Read when the fixture is constructed, before SetUp changes the directory, so TearDown can go
  // back.
  fs::path old_dir = fs::current_path();
  // The process id keeps test programs that run side by side apart. Tests of one process share the
  // name, so each has to leave the folder removed.
  fs::path dir = fs::temp_directory_path() / ("zelm-window-" + std::to_string(getpid()));
  // Null while no window is open. A test that destroys the dialog itself sets this back to null,
  // or TearDown would destroy it again.
  CServerDlg *dialog = nullptr;

  // The directory changes before any dialog exists, since the constructor already reads the
  // settings file.
  void SetUp() override {
    fs::create_directories(dir / "boards");
    fs::current_path(dir);
  }
  void TearDown() override {
    if (dialog)
      dialog->Destroy();
    // Destroy only schedules the deletion of a top-level window; pumping lets the destructor run
    // while the test's folder still exists.
    PumpPending();
    // Leaves the folder before removing it, so the process never stands in a deleted directory.
    fs::current_path(old_dir);
    fs::remove_all(dir);
  }
  // A failed assertion here ends only this helper, not the test that called it. The wait is needed
  // because the window appears on the screen some time after Show.
  void Open() {
    dialog = new CServerDlg(server_start);
    dialog->Show();
    ASSERT_TRUE(PumpUntil([&] { return dialog->IsShownOnScreen(); }));
  }
  std::string Log() const { return dialog->GetText(IDC_LOG_VIEW); }
  // Stands for an operator's edit: the field changes, the settings behind it do not. The id has to
  // name a text field, as the cast is not checked.
  void SetField(int id, const std::string &text) const {
    dynamic_cast<wxTextCtrl *>(dialog->FindWindow(id))->ChangeValue(wxString::FromUTF8(text));
  }
  wxTreeCtrl *Tree() const { return dynamic_cast<wxTreeCtrl *>(dialog->FindWindow(IDC_BOARD_TREE)); }
  // Lists the items depth first, each parent before its children, without the hidden root. The
  // nesting is lost: a board and its channels come out as one flat list.
  std::vector<std::string> TreeTexts() const {
    std::vector<std::string> texts;
    const std::function<void(wxTreeItemId)> walk = [&](wxTreeItemId parent) {
      // Each level needs its own cookie, because the walk into a child happens between two steps
      // of the parent's loop.
      wxTreeItemIdValue cookie;
      for (auto item = Tree()->GetFirstChild(parent, cookie); item.IsOk(); item = Tree()->GetNextChild(parent, cookie)) {
        texts.push_back(Tree()->GetItemText(item).utf8_string());
        walk(item);
      }
    };
    walk(Tree()->GetRootItem());
    return texts;
  }
};

// No settings file exists in the new folder, so what shows are the built-in defaults.
TEST_F(ServerWindow, OpensWithTheDefaults) {
  Open();
  EXPECT_EQ(dialog->GetTitle(), "ZELM Server");
  EXPECT_EQ(dialog->GetText(IDC_PORT), "8444");
  EXPECT_EQ(dialog->GetText(IDC_SSL_PORT), "8443");
  EXPECT_EQ(dialog->GetText(IDC_BOARD_DIR), ".\\boards");
  EXPECT_EQ(dialog->GetText(IDC_SSL_CERT), ".\\ssl\\server.pem");
  EXPECT_EQ(dialog->GetText(IDC_SSL_PASSWORD), "");
  EXPECT_EQ(TreeTexts(), std::vector<std::string>{"Server not started"});
  EXPECT_TRUE(dynamic_cast<wxCheckBox *>(dialog->FindWindow(IDC_LOG_TO_FILE))->GetValue());
  EXPECT_EQ(dialog->NotifyRecord().tip, "The ZELM Server has not started yet");
  // Focus arrives through events, so it is waited for rather than compared at once.
  EXPECT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == dialog->FindWindow(IDC_START_SERVER); }));
  // Laid out in dialog units: the log view spans the width below the settings.
  const wxRect log = dialog->FindWindow(IDC_LOG_VIEW)->GetRect();
  EXPECT_EQ(log.GetPosition(), dialog->ConvertDialogToPixels(wxPoint(5, 185)));
  EXPECT_EQ(log.GetSize(), dialog->ConvertDialogToPixels(wxSize(335, 60)));
}

// Every control of the dialog as the operator meets it, in tab order: what it
// is, its id, its caption and its place in dialog units.
TEST_F(ServerWindow, EveryControlInTabOrderWithItsKindCaptionAndPlace) {
  // Left and Right are the two label alignments. Edit and Digits look the same to the switch
  // below; the keys sent at the end of the test tell them apart.
  enum Kind { Tree, Left, Right, Log, Group, Button, Edit, Digits, Password, Check };
  struct Row {
    // -1 marks a control whose id the toolkit chooses, so its id is not compared.
    int id;
    Kind kind;
    const char *caption;
    int x, y, width, height;
  } rows[] = {
      {1001, Tree, "", 210, 15, 130, 125},
      {1002, Left, "Board Configuration:", 210, 5, 130, 8},
      {1003, Log, "", 5, 185, 335, 60},
      {-1, Group, "Configuration", 5, 5, 200, 175},
      {-1, Right, "Port:", 35, 15, 30, 8},
      {-1, Right, "SSL Port:", 35, 30, 30, 8},
      {1004, Button, "Start Server", 210, 145, 130, 18},
      {1005, Digits, "", 70, 13, 40, 12},
      {1006, Digits, "", 70, 28, 40, 12},
      {-1, Right, "Board Directory:", 10, 44, 55, 8},
      {-1, Right, "Alarm Directory:", 10, 60, 55, 8},
      {-1, Right, "Password File:", 10, 74, 55, 8},
      {-1, Right, "Group File:", 10, 89, 55, 8},
      {-1, Right, "Log File:", 35, 119, 30, 8},
      {-1, Right, "Mail Server:", 10, 135, 55, 8},
      {-1, Right, "SSL Certificate:", 10, 150, 55, 8},
      {-1, Right, "SSL Password:", 10, 165, 55, 8},
      {1007, Edit, "", 70, 43, 105, 12},
      {1008, Edit, "", 70, 58, 105, 12},
      {1009, Edit, "", 70, 73, 105, 12},
      {1010, Edit, "", 70, 88, 105, 12},
      {1012, Edit, "", 70, 118, 105, 12},
      {1013, Edit, "", 70, 133, 105, 12},
      {1014, Edit, "", 70, 148, 105, 12},
      {1015, Password, "", 70, 163, 105, 12},
      {-1, Left, "Host Name:", 210, 170, 40, 8},
      {1016, Edit, "", 250, 168, 90, 12},
      {1017, Button, "...", 179, 43, 20, 12},
      {1018, Button, "...", 179, 58, 20, 12},
      {1019, Button, "...", 179, 73, 20, 12},
      {1020, Button, "...", 179, 88, 20, 12},
      {1022, Button, "...", 179, 118, 20, 12},
      {1024, Button, "...", 179, 148, 20, 12},
      {1023, Button, "Save", 120, 19, 35, 15},
      {1026, Button, "Load", 160, 19, 35, 15},
      {1025, Check, "", 26, 119, 10, 8},
  };
  Open();
  const wxWindowList &children = dialog->GetChildren();
  // Has to be an assertion that ends the test: the loop below steps through both lists together
  // and would run past the end of a shorter one.
  ASSERT_EQ(children.size(), std::size(rows));
  // The child list keeps the order of creation, so comparing it row by row also checks the tab
  // order.
  auto child = children.begin();
  for (const Row &row : rows) {
    wxWindow *control = *child++;
    SCOPED_TRACE(std::to_string(row.id) + " \"" + row.caption + "\" at " + std::to_string(row.x) + "," +
                 std::to_string(row.y));
    if (row.id > 0) {
      EXPECT_EQ(control->GetId(), row.id);
    }
    const auto *text = dynamic_cast<wxStaticText *>(control);
    const auto *edit = dynamic_cast<wxTextCtrl *>(control);
    switch (row.kind) {
    case Tree: EXPECT_NE(dynamic_cast<wxTreeCtrl *>(control), nullptr); break;
    // The cast has to be proved before the flag is read, hence ASSERT before EXPECT in the label
    // and edit cases.
    case Left: ASSERT_NE(text, nullptr); EXPECT_FALSE(text->HasFlag(wxALIGN_RIGHT)); break;
    case Right: ASSERT_NE(text, nullptr); EXPECT_TRUE(text->HasFlag(wxALIGN_RIGHT)); break;
    case Log: EXPECT_NE(dynamic_cast<CLogView *>(control), nullptr); break;
    case Group: EXPECT_NE(dynamic_cast<wxStaticBox *>(control), nullptr); break;
    case Button: EXPECT_NE(dynamic_cast<CFlatButton *>(control), nullptr); break;
    case Edit:
    case Digits:
      ASSERT_NE(edit, nullptr);
      EXPECT_FALSE(edit->HasFlag(wxTE_PASSWORD));
      break;
    case Password: ASSERT_NE(edit, nullptr); EXPECT_TRUE(edit->HasFlag(wxTE_PASSWORD)); break;
    case Check: EXPECT_NE(dynamic_cast<wxCheckBox *>(control), nullptr); break;
    }
    EXPECT_EQ(control->GetLabel().utf8_string(), row.caption);
    // Position and size are converted separately, as the dialog does it, so rounding to pixels
    // comes out the same on both sides.
    const wxRect place(dialog->ConvertDialogToPixels(wxPoint(row.x, row.y)),
                       dialog->ConvertDialogToPixels(wxSize(row.width, row.height)));
    // The box may be larger than its row, so only centres are compared. Growing by k on each side
    // gives the centre p - k + (w + 2k) / 2 = p + w / 2, so the match is exact even in whole
    // pixels.
    if (row.kind == Check)
      EXPECT_EQ(control->GetRect().GetPosition() + control->GetSize() / 2, place.GetPosition() + place.GetSize() / 2)
          << "the check box grows about the centre of its place";
    else
      EXPECT_EQ(control->GetRect(), place);
  }
  // Only the two port fields take digits alone.
  for (int id : {IDC_PORT, IDC_SSL_PORT, IDC_HOST_NAME}) {
    // The event is built by hand and given to the field's handlers. Whether it comes back skipped
    // tells if the key would have reached the text.
    wxKeyEvent letter(wxEVT_CHAR);
    letter.m_keyCode = 'x';
    letter.m_uniChar = 'x';
    dialog->FindWindow(id)->GetEventHandler()->ProcessEvent(letter);
    // The host name field is the control sample: the same 'x' has to pass there and be stopped in
    // both port fields.
    EXPECT_EQ(letter.GetSkipped(), id == IDC_HOST_NAME) << id;
  }
}

// What the toolkit hands a field for a typed key: only 0 to 9 reach a port
// field; keys that edit or move pass.
TEST_F(ServerWindow, PortFieldsTakeOnlyTheDigitsZeroToNine) {
  Open();
  // The cases sit on the filter's edges. 0xE9 and 0xFC are letters without a key code, and 0x0667
  // is a digit in Unicode but not one of '0' to '9'. Backspace and Tab lie below the space, Delete
  // lies above it and needs its exception, and Left has no character at all.
  struct Key {
    int code;
    wxChar unicode;
    bool passes;
  } keys[] = {
      {'7', '7', true},           {'0', '0', true},        {'9', '9', true},       {'x', 'x', false},
      {WXK_NONE, 0xE9, false},   {WXK_NONE, 0xFC, false}, {WXK_NONE, 0x0667, false}, {' ', ' ', false},
      {WXK_BACK, WXK_BACK, true}, {WXK_DELETE, WXK_DELETE, true}, {WXK_LEFT, WXK_NONE, true}, {WXK_TAB, WXK_TAB, true},
  };
  for (const Key &key : keys) {
    wxKeyEvent typed(wxEVT_CHAR);
    typed.m_keyCode = key.code;
    typed.m_uniChar = key.unicode;
    dialog->FindWindow(IDC_SSL_PORT)->GetEventHandler()->ProcessEvent(typed);
    EXPECT_EQ(typed.GetSkipped(), key.passes) << "key " << key.code << " character " << static_cast<int>(key.unicode);
  }
}

// The choosers as the modal hook sees them open: each is cancelled, or
// answered with a path; a box that opens is answered and recorded.
struct Choosers : wxModalDialogHook {
  struct Seen {
    std::string title, wildcard, name, folder;
  };
  std::vector<Seen> seen;
  std::vector<std::string> boxes;
  std::string answer_path; // empty: cancel
  // Any result other than wxID_NONE keeps the dialog from being shown and becomes what its
  // ShowModal returns, so no test waits here for an operator.
  int Enter(wxDialog *dialog) override {
    if (auto *box = dynamic_cast<wxMessageDialog *>(dialog)) {
      boxes.push_back(box->GetCaption().utf8_string() + ": " + box->GetMessage().utf8_string());
      return wxID_OK;
    }
    if (auto *file = dynamic_cast<wxFileDialog *>(dialog)) {
      seen.push_back({file->GetMessage().utf8_string(), file->GetWildcard().utf8_string(),
                      file->GetFilename().utf8_string(), file->GetDirectory().utf8_string()});
      if (answer_path.empty())
        return wxID_CANCEL;
      file->SetPath(wxString::FromUTF8(answer_path));
      return wxID_OK;
    }
    // Anything else is taken for the folder chooser, of which only the title is recorded; that is
    // why its expected rows leave the other strings empty.
    seen.push_back({dialog->GetTitle().utf8_string(), "", "", ""});
    return wxID_CANCEL;
  }
  void Exit(wxDialog *) override {}
  Choosers() { Register(); }
  ~Choosers() override { Unregister(); }
};

// Calls each handler directly with a hook that cancels, then checks what the chooser was given and
// that nothing changed.
TEST_F(ServerWindow, ChoosersShowTheirTitlesFiltersAndNamesAndACancelChangesNothing) {
  Open();
  const std::string cwd = fs::current_path().string();
  // Load and Save have no field of their own, so the port field stands in to show that cancelling
  // leaves the settings alone.
  struct Case {
    void (*press)(CServerDlg &);
    int field;
    Choosers::Seen expected;
  } cases[] = {
      {[](CServerDlg &d) { d.OnBrowseBoards(); }, IDC_BOARD_DIR, {"Select Board Directory", "", "", ""}},
      {[](CServerDlg &d) { d.OnBrowseAlarms(); }, IDC_ALARM_DIR, {"Select Alarm Directory", "", "", ""}},
      {[](CServerDlg &d) { d.OnBrowsePasswordFile(); }, IDC_PASSWORD_FILE, {"Choose Password File", "All Files (*.*)|*.*", "passwd.txt", cwd + "/etc"}},
      {[](CServerDlg &d) { d.OnBrowseGroupFile(); }, IDC_GROUP_FILE, {"Choose Group File", "All Files (*.*)|*.*", "group.txt", cwd + "/etc"}},
      {[](CServerDlg &d) { d.OnBrowseLogFile(); }, IDC_LOG_FILE, {"Choose Log File", "All Files (*.*)|*.*", "zelm.log", cwd}},
      {[](CServerDlg &d) { d.OnBrowseSslCert(); }, IDC_SSL_CERT,
       {"Choose SSL Certificate File", "SSL Certificate (*.crt)|*.crt|All Files (*.*)|*.*", "server.crt", cwd}},
      {[](CServerDlg &d) { d.OnLoad(); }, IDC_PORT, {"Load ZELM INI File", "INI File (*.ini)|*.ini|All Files (*.*)|*.*", "zelm.ini", cwd}},
      {[](CServerDlg &d) { d.OnSave(); }, IDC_PORT, {"Save ZELM INI File", "INI File (*.ini)|*.ini|All Files (*.*)|*.*", "zelm.ini", cwd}},
  };
  for (const Case &c : cases) {
    // A new hook for each case starts with empty lists, so exactly one chooser is expected in it.
    Choosers choosers;
    SetField(IDC_PORT, "1234");
    // A text no setting would produce, so a refill from the settings would show at once. For Load
    // and Save it replaces the 1234 set just before.
    SetField(c.field, "edited by the operator");
    c.press(*dialog);
    ASSERT_EQ(choosers.seen.size(), 1u) << c.expected.title;
    const Choosers::Seen &seen = choosers.seen[0];
    EXPECT_EQ(seen.title, c.expected.title);
    EXPECT_EQ(seen.wildcard, c.expected.wildcard) << seen.title;
    EXPECT_EQ(seen.name, c.expected.name) << seen.title;
    if (!c.expected.folder.empty()) {
      // The etc folder does not exist and the temporary folder may be reached through a link;
      // weakly_canonical copes with both, where comparing the strings would not.
      EXPECT_EQ(fs::weakly_canonical(seen.folder), fs::weakly_canonical(c.expected.folder)) << seen.title;
    }
    EXPECT_EQ(dialog->GetText(c.field), "edited by the operator") << "a cancelled " << seen.title << " changed its field";
    EXPECT_TRUE(choosers.boxes.empty()) << choosers.boxes[0];
    EXPECT_FALSE(fs::exists(dir / "zelm.ini")) << "a cancelled save wrote nothing";
  }
}

// The dialog with its file choosers answered by the test.
class AnsweredDlg : public CServerDlg {
public:
  AnsweredDlg() : CServerDlg(server_start) {}
  std::string answer;

protected:
  // The chooser is built but not shown, so the hook in these tests sees message boxes only. An
  // empty answer would count as a cancel.
  std::string ChosenPath(wxFileDialog &) override { return answer; }
};

// Goes through the three outcomes in turn: a save that fails, two loads that fail, and a load that
// works. Edits made at the start have to survive until the last one.
TEST_F(ServerWindow, SaveOrLoadThatCannotUseItsFileSaysSoAndKeepsTheFields) {
  auto *answered = new AnsweredDlg;
  dialog = answered;
  dialog->Show();
  ASSERT_TRUE(PumpUntil([&] { return dialog->IsShownOnScreen(); }));
  SetField(IDC_PORT, "1234");
  SetField(IDC_MAIL_SERVER, "mail.example");
  // The parent folder is missing, so the file cannot be created and the save has to report it.
  const std::string no_folder = (dir / "no-such-folder" / "zelm.ini").string();
  {
    Choosers boxes;
    answered->answer = no_folder;
    dialog->OnSave();
    EXPECT_EQ(boxes.boxes, std::vector<std::string>{"Error: Could not open file " + no_folder + " for writing."});
  }
  // One path does not exist and the other is a directory, which exists but cannot be read as a
  // settings file. Both have to give the same message.
  for (const fs::path &unreadable : {dir / "missing.ini", dir / "boards"}) {
    Choosers boxes;
    answered->answer = unreadable.string();
    dialog->OnLoad();
    EXPECT_EQ(boxes.boxes,
              std::vector<std::string>{"Error: Could not open file " + unreadable.string() + " for reading."});
    EXPECT_EQ(dialog->GetText(IDC_PORT), "1234") << "the operator's edits stay";
    EXPECT_EQ(dialog->GetText(IDC_MAIL_SERVER), "mail.example");
  }
  // The file names the port alone. The mail server field still loses "mail.example", because a
  // successful load rewrites all fields and not just those the file mentions.
  std::ofstream(dir / "other.ini") << "port=4321\n";
  Choosers boxes;
  answered->answer = (dir / "other.ini").string();
  dialog->OnLoad();
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(dialog->GetText(IDC_PORT), "4321");
  EXPECT_EQ(dialog->GetText(IDC_MAIL_SERVER), "localhost") << "a file that reads refills every field";
  answered->answer = (dir / "chosen.log").string();
  // The same answer now serves a browse button, whose path goes into the field as it is, not made
  // relative to the current folder.
  dialog->OnBrowseLogFile();
  EXPECT_EQ(dialog->GetText(IDC_LOG_FILE), answered->answer) << "a chosen file's full path goes into its field";
}

TEST_F(ServerWindow, CheckBoxGetsItsRoomAndTheTreeTheDialogsFont) {
  Open();
  // Below its best size GTK squashes the check box; grown, it stays centred
  // on its place in the template.
  wxWindow *box = dialog->FindWindow(IDC_LOG_TO_FILE);
  // The numbers repeat the check box's row in the layout table: 26, 119, 10, 8 in dialog units.
  const wxRect cell(dialog->ConvertDialogToPixels(wxPoint(26, 119)), dialog->ConvertDialogToPixels(wxSize(10, 8)));
  const wxRect drawn = box->GetRect();
  EXPECT_GE(drawn.width, box->GetBestSize().x);
  EXPECT_GE(drawn.height, box->GetBestSize().y);
  const wxPoint off = drawn.GetPosition() + drawn.GetSize() / 2 - (cell.GetPosition() + cell.GetSize() / 2);
  EXPECT_LE(std::abs(off.x), 1);
  EXPECT_LE(std::abs(off.y), 1);
  // An item's text is as wide as the same text in the dialog's font (the
  // tree measures its items when it is idle).
  wxTreeItemIdValue cookie;
  const wxTreeItemId item = Tree()->GetFirstChild(Tree()->GetRootItem(), cookie);
  wxRect text;
  // GetBoundingRect can fail or give an empty width until the tree has measured its items, so both
  // are waited for.
  ASSERT_TRUE(PumpUntil([&] { return Tree()->GetBoundingRect(item, text, true) && text.width > 0; }));
  EXPECT_NEAR(text.width, dialog->GetTextExtent("Server not started").x, 4) << "the item keeps a margin of a few pixels";
}

// Starts twice in one window: first with an empty boards folder, then with one board in it. The
// failed start has to leave everything usable for the second.
TEST_F(ServerWindow, FailedStartThenStartWithTheTestBoard) {
  // Written before Open, because the constructor reads the settings.
  std::ofstream(dir / "zelm.ini") << "port=0\nsslport=0\nboards=./boards\n";
  Open();
  auto *start = dialog->FindWindow(IDC_START_SERVER);
  dialog->OnStartServer();
  EXPECT_NE(Log().find("Server was not started successfully\n"), std::string::npos) << Log();
  // After a failed start the button and the port field have to be enabled, or the operator could
  // not correct the settings and try again.
  EXPECT_TRUE(start->IsEnabled());
  EXPECT_TRUE(dialog->FindWindow(IDC_PORT)->IsEnabled());
  EXPECT_EQ(TreeTexts(), std::vector<std::string>{"Server not started"});

  // The dialog stays open; the second start has to find the board that was added after the first
  // one failed.
  std::ofstream(dir / "boards" / "test") << "name=test1\ntype=VRX_TEST\nbaseaddress=300\nAD0=PUBLIC\nDIOIN3=LOGIN\n";
  // The button gets the focus on purpose, so that the check after the start can show the focus
  // moving away from it.
  start->SetFocus();
  ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == start; }));
  dialog->OnStartServer();
  EXPECT_NE(Log().find("Server started\n"), std::string::npos) << Log();
  for (int id : controls_locked_at_start)
    EXPECT_FALSE(dialog->FindWindow(id)->IsEnabled()) << id;
  // Save and the certificate's browse button are not among the locked controls and stay usable
  // while the server runs.
  EXPECT_TRUE(dialog->FindWindow(IDC_SAVE)->IsEnabled());
  EXPECT_TRUE(dialog->FindWindow(IDC_BROWSE_SSL_CERT)->IsEnabled());
  EXPECT_EQ(dialog->NotifyRecord().tip, "The ZELM Server is running.");
  EXPECT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() != start && wxWindow::FindFocus() != nullptr; }))
      << "the focus leaves the disabled button";
  // The board file can be traced here: base address 300 shows as 300h, AD0 is the one A/D channel
  // with number 0, DIOIN3 the one DIO input with number 3, and together they make 2 channels in
  // total.
  const std::vector<std::string> expected = {
      "Board 0",           "Board name: TEST1",  "Board type: TEST",   "Base address: 300h",
      "Total channels: 2", "A/D channels: 1",    "Channel 0: PUBLIC",  "D/A channels: 0",
      "DIO-in channels: 1", "Channel 3: LOGIN",  "DIO-out channels: 0"};
  EXPECT_EQ(TreeTexts(), expected);
  wxTreeItemIdValue cookie;
  // The first item under the root is the board, which has to show its channels without a click.
  EXPECT_TRUE(Tree()->IsExpanded(Tree()->GetFirstChild(Tree()->GetRootItem(), cookie)));
}

// The timer is the test's hand inside the chooser's modal loop: it starts the workers once the
// chooser is open and closes it when all lines are shown.
TEST_F(ServerWindow, LinesFromWorkerThreadsAppearInOrderWhileAFileChooserIsOpen) {
  Open();
  // More lines than the log's queue holds: the workers wait for the chooser's
  // own loop to take batches.
  constexpr int threads = 8, lines = 1200;
  static_assert(threads * lines > static_cast<int>(LOG_QUEUE_LINES));
  std::vector<std::thread> workers;
  bool chooser_was_open = false;
  // Counts line ends in the view, so a line counts only once it has really been shown.
  auto all_shown = [&] {
    const std::string log = Log();
    return std::count(log.begin(), log.end(), '\n') >= threads * lines;
  };
  // Native choosers are in no window list; the modal hook sees them open.
  struct ChooserHook : wxModalDialogHook {
    wxDialog *open = nullptr;
    int Enter(wxDialog *dialog) override {
      open = dialog;
      // Unlike the hook of the other tests, this one lets the chooser open, because its modal loop
      // is what is being tested.
      return wxID_NONE;
    }
    void Exit(wxDialog *) override { open = nullptr; }
  } chooser_hook;
  chooser_hook.Register();
  // Runs inside the chooser's modal loop.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  wxTimer watch;
  watch.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
    wxDialog *chooser = chooser_hook.open;
    if (!chooser)
      return;
    // The list is empty on the first tick with an open chooser only, so the workers start once.
    // The timer runs on the GUI thread, so the list needs no lock.
    if (workers.empty()) {
      chooser_was_open = true;
      for (int t = 0; t < threads; ++t)
        workers.emplace_back([t] {
          for (int n = 0; n < lines; ++n)
            log_line(("worker " + std::to_string(t) + " line " + std::to_string(n)).c_str());
        });
    }
    if (all_shown() || std::chrono::steady_clock::now() > give_up)
      chooser->EndModal(wxID_CANCEL);
  });
  watch.Start(20);
  const std::string before = dialog->GetText(IDC_PASSWORD_FILE);
  // Blocks in the chooser until the timer ends it; the cancel also lets the field be checked for
  // staying as it was.
  dialog->OnBrowsePasswordFile();
  watch.Stop();
  chooser_hook.Unregister();
  // When the chooser closed because all lines were shown, no worker is still waiting for room in
  // the queue, so the join returns soon.
  for (auto &w : workers)
    w.join();
  ASSERT_TRUE(chooser_was_open);
  EXPECT_EQ(dialog->GetText(IDC_PASSWORD_FILE), before) << "a cancelled chooser changes nothing";

  // Lines of different threads may mix in any way. Only the numbers within one thread have to run
  // 0, 1, 2 and so on, so a counter is kept for each thread.
  const auto check_order = [&](const std::string &text, const char *where) {
    SCOPED_TRACE(where);
    std::istringstream lines_in(text);
    std::vector<int> next(threads, 0);
    int count = 0;
    for (std::string line; std::getline(lines_in, line); ++count) {
      int t = -1, n = -1;
      // Any other line in the log fails here. It has to end the check, since t is used as an index
      // right after.
      ASSERT_EQ(std::sscanf(line.c_str(), "worker %d line %d", &t, &n), 2) << line;
      EXPECT_EQ(n, next[t]++) << "lines of one thread keep their order";
    }
    EXPECT_EQ(count, threads * lines);
  };
  check_order(Log(), "log view");
  // The log file got the same lines in the same order (the box is ticked from
  // the start).
  std::ifstream file(dir / "zelm.log");
  std::stringstream text;
  text << file.rdbuf();
  check_order(text.str(), "log file");
  // Whole texts can be compared because 9600 lines stay below the number at which the view begins
  // to drop old ones.
  EXPECT_EQ(text.str(), Log());
}

// Compares view and file twice: after more lines than the view keeps, and after the file has been
// switched off.
TEST_F(ServerWindow, TheViewKeepsTheRecentLinesTheFileAllAndTheBoxDecides) {
  Open();
  constexpr int total = 12000;
  std::thread worker([] {
    for (int n = 0; n < total; ++n)
      log_line(("line " + std::to_string(n)).c_str());
  });
  // The GUI thread has to keep pumping while the worker logs, as it is the one that takes the
  // lines; joining first could leave both waiting.
  ASSERT_TRUE(PumpUntil([&] { return Log().find("line " + std::to_string(total - 1) + "\n") != std::string::npos; },
                        std::chrono::seconds(60)));
  worker.join();
  const std::string view = Log();
  const long kept = std::count(view.begin(), view.end(), '\n');
  // The view may run somewhat over before it drops lines, so the count is checked as a range.
  EXPECT_GE(kept, 10000);
  EXPECT_LE(kept, 11000);
  EXPECT_EQ(view.rfind("line " + std::to_string(total - kept) + "\n", 0), 0u) << "the oldest lines went";
  std::stringstream read;
  read << std::ifstream(dir / "zelm.log").rdbuf();
  const std::string file = read.str();
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), total);
  // The file has all 12000 lines, so the view has to be exactly its tail.
  EXPECT_TRUE(file.ends_with(view));

  // Cleared by the operator: later lines are shown only.
  auto *box = dynamic_cast<wxCheckBox *>(dialog->FindWindow(IDC_LOG_TO_FILE));
  box->SetValue(false);
  // SetValue sends no event, so the click is sent by hand. The dialog's handler reads the box
  // itself, which is why the box is changed first.
  wxCommandEvent clicked(wxEVT_CHECKBOX, IDC_LOG_TO_FILE);
  clicked.SetEventObject(box);
  clicked.SetInt(0);
  box->HandleWindowEvent(clicked);
  // A single line needs no room made for it, so the thread can be joined before any pumping.
  std::thread([] { log_line("view only"); }).join();
  ASSERT_TRUE(PumpUntil([&] { return Log().ends_with("view only\n"); }));
  std::stringstream after;
  after << std::ifstream(dir / "zelm.log").rdbuf();
  // The file is read only after the line is shown, and still has to equal the text read before the
  // box was cleared.
  EXPECT_EQ(after.str(), file);
}

// Sends real key presses to a running modal dialog and checks the result it ends with. Each case
// opens a new window, as the one before has ended.
TEST_F(ServerWindow, EscAndEnterInAFieldEndTheDialog) {
  struct Case {
    const char *name;
    int focus;
    int key;
    int result;
  };
  const Case cases[] = {
      {"Esc", IDC_START_SERVER, WXK_ESCAPE, wxID_CANCEL},
      {"Enter in the Port field", IDC_PORT, WXK_RETURN, wxID_OK},
      {"Enter in the Host Name field", IDC_HOST_NAME, WXK_RETURN, wxID_OK},
  };
  // A result no key gives, so a timeout cannot be taken for an answer.
  constexpr int NOT_ENDED = -999;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    wxWindow *target = dialog->FindWindow(c.focus);
    target->SetFocus();
    // The toolkit names the field focused at once; the key goes where the X
    // server's input focus is, which the window manager gives the dialog
    // once it has made it the active window.
    ASSERT_TRUE(PumpUntil([&] { return dialog->IsActive() && wxWindow::FindFocus() == target; }));
    // Queued now but run inside DoModal's loop, so the key arrives when the dialog is ready for
    // it. The references it captures stay valid because DoModal returns within this pass of the
    // loop.
    dialog->CallAfter([&] { wxUIActionSimulator().Char(c.key); });
    // Bounds the dialog's own loop should the key not end it.
    wxTimer give_up;
    give_up.Bind(wxEVT_TIMER, [&](wxTimerEvent &) { dialog->EndDialog(NOT_ENDED); });
    give_up.StartOnce(20000);
    EXPECT_EQ(dialog->DoModal(), c.result);
    dialog->Destroy();
    dialog = nullptr;
    // Lets the old window's destructor finish before the next case opens one. The destructor
    // clears the log's pointer to the window, so running later it would take away that of the new
    // window.
    PumpPending();
  }
}

TEST_F(ServerWindow, ALineAfterTheWindowClosedDoesNotWait) {
  Open();
  dialog->Destroy();
  dialog = nullptr;
  // The window is really gone only after this, and with it the log's link to it.
  PumpPending();
  // The launch policy forces a thread of its own. A deferred call would not run until asked for
  // its result, and the wait below would never report it ready.
  auto late = std::async(std::launch::async, [] { log_line("after the window"); });
  EXPECT_EQ(late.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "a thread that logs must not wait for a window that is gone";
}

} // namespace
