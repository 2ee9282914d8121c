#include "dialog_ids.h"
#include "flat_button.h"
#include "gui_test_support.h"
#include "log.h"
#include "server.h"
#include "server_dialog.h"

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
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
  fs::path old_dir = fs::current_path();
  fs::path dir = fs::temp_directory_path() / ("zelm-window-" + std::to_string(getpid()));
  CServerDlg *dialog = nullptr;

  void SetUp() override {
    fs::create_directories(dir / "boards");
    fs::current_path(dir);
  }
  void TearDown() override {
    if (dialog)
      dialog->Destroy();
    PumpPending();
    fs::current_path(old_dir);
    fs::remove_all(dir);
  }
  void Open() {
    dialog = new CServerDlg(server_start);
    dialog->Show();
    ASSERT_TRUE(PumpUntil([&] { return dialog->IsShownOnScreen(); }));
  }
  std::string Log() const { return dialog->GetText(IDC_LOG_VIEW); }
  wxTreeCtrl *Tree() const { return dynamic_cast<wxTreeCtrl *>(dialog->FindWindow(IDC_BOARD_TREE)); }
  std::vector<std::string> TreeTexts() const {
    std::vector<std::string> texts;
    const std::function<void(wxTreeItemId)> walk = [&](wxTreeItemId parent) {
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
  EXPECT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == dialog->FindWindow(IDC_START_SERVER); }));
  // Laid out in dialog units: the log view spans the width below the settings.
  const wxRect log = dialog->FindWindow(IDC_LOG_VIEW)->GetRect();
  EXPECT_EQ(log.GetPosition(), dialog->ConvertDialogToPixels(wxPoint(5, 185)));
  EXPECT_EQ(log.GetSize(), dialog->ConvertDialogToPixels(wxSize(335, 60)));
}

TEST_F(ServerWindow, CheckBoxGetsItsRoomAndTheTreeTheDialogsFont) {
  Open();
  // Below its best size GTK squashes the check box; grown, it stays centred
  // on its place in the template.
  wxWindow *box = dialog->FindWindow(IDC_LOG_TO_FILE);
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
  ASSERT_TRUE(PumpUntil([&] { return Tree()->GetBoundingRect(item, text, true) && text.width > 0; }));
  EXPECT_NEAR(text.width, dialog->GetTextExtent("Server not started").x, 4) << "the item keeps a margin of a few pixels";
}

TEST_F(ServerWindow, FailedStartThenStartWithTheTestBoard) {
  std::ofstream(dir / "zelm.ini") << "port=0\nsslport=0\nboards=./boards\n";
  Open();
  auto *start = dialog->FindWindow(IDC_START_SERVER);
  dialog->OnStartServer();
  EXPECT_NE(Log().find("Server was not started successfully\n"), std::string::npos) << Log();
  EXPECT_TRUE(start->IsEnabled());
  EXPECT_TRUE(dialog->FindWindow(IDC_PORT)->IsEnabled());
  EXPECT_EQ(TreeTexts(), std::vector<std::string>{"Server not started"});

  std::ofstream(dir / "boards" / "test") << "name=test1\ntype=VRX_TEST\nbaseaddress=300\nAD0=PUBLIC\nDIOIN3=LOGIN\n";
  start->SetFocus();
  ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == start; }));
  dialog->OnStartServer();
  EXPECT_NE(Log().find("Server started\n"), std::string::npos) << Log();
  for (int id : controls_locked_at_start)
    EXPECT_FALSE(dialog->FindWindow(id)->IsEnabled()) << id;
  EXPECT_TRUE(dialog->FindWindow(IDC_SAVE)->IsEnabled());
  EXPECT_TRUE(dialog->FindWindow(IDC_BROWSE_SSL_CERT)->IsEnabled());
  EXPECT_EQ(dialog->NotifyRecord().tip, "The ZELM Server is running.");
  EXPECT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() != start && wxWindow::FindFocus() != nullptr; }))
      << "the focus leaves the disabled button";
  const std::vector<std::string> expected = {
      "Board 0",           "Board name: TEST1",  "Board type: TEST",   "Base address: 300h",
      "Total channels: 2", "A/D channels: 1",    "Channel 0: PUBLIC",  "D/A channels: 0",
      "DIO-in channels: 1", "Channel 3: LOGIN",  "DIO-out channels: 0"};
  EXPECT_EQ(TreeTexts(), expected);
  wxTreeItemIdValue cookie;
  EXPECT_TRUE(Tree()->IsExpanded(Tree()->GetFirstChild(Tree()->GetRootItem(), cookie)));
}

TEST_F(ServerWindow, LinesFromWorkerThreadsAppearInOrderWhileAFileChooserIsOpen) {
  Open();
  // More lines than the log's queue holds: the workers wait for the chooser's
  // own loop to take batches.
  constexpr int threads = 8, lines = 1200;
  static_assert(threads * lines > static_cast<int>(LOG_QUEUE_LINES));
  std::vector<std::thread> workers;
  bool chooser_was_open = false;
  auto all_shown = [&] {
    const std::string log = Log();
    return std::count(log.begin(), log.end(), '\n') >= threads * lines;
  };
  // Native choosers are in no window list; the modal hook sees them open.
  struct ChooserHook : wxModalDialogHook {
    wxDialog *open = nullptr;
    int Enter(wxDialog *dialog) override {
      open = dialog;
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
  dialog->OnBrowsePasswordFile();
  watch.Stop();
  chooser_hook.Unregister();
  for (auto &w : workers)
    w.join();
  ASSERT_TRUE(chooser_was_open);
  EXPECT_EQ(dialog->GetText(IDC_PASSWORD_FILE), before) << "a cancelled chooser changes nothing";

  const auto check_order = [&](const std::string &text, const char *where) {
    SCOPED_TRACE(where);
    std::istringstream lines_in(text);
    std::vector<int> next(threads, 0);
    int count = 0;
    for (std::string line; std::getline(lines_in, line); ++count) {
      int t = -1, n = -1;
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
  EXPECT_EQ(text.str(), Log());
}

TEST_F(ServerWindow, TheViewKeepsTheRecentLinesTheFileAllAndTheBoxDecides) {
  Open();
  constexpr int total = 12000;
  std::thread worker([] {
    for (int n = 0; n < total; ++n)
      log_line(("line " + std::to_string(n)).c_str());
  });
  ASSERT_TRUE(PumpUntil([&] { return Log().find("line " + std::to_string(total - 1) + "\n") != std::string::npos; },
                        std::chrono::seconds(60)));
  worker.join();
  const std::string view = Log();
  const long kept = std::count(view.begin(), view.end(), '\n');
  EXPECT_GE(kept, 10000);
  EXPECT_LE(kept, 11000);
  EXPECT_EQ(view.rfind("line " + std::to_string(total - kept) + "\n", 0), 0u) << "the oldest lines went";
  std::stringstream read;
  read << std::ifstream(dir / "zelm.log").rdbuf();
  const std::string file = read.str();
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), total);
  EXPECT_TRUE(file.ends_with(view));

  // Cleared by the operator: later lines are shown only.
  auto *box = dynamic_cast<wxCheckBox *>(dialog->FindWindow(IDC_LOG_TO_FILE));
  box->SetValue(false);
  wxCommandEvent clicked(wxEVT_CHECKBOX, IDC_LOG_TO_FILE);
  clicked.SetEventObject(box);
  clicked.SetInt(0);
  box->HandleWindowEvent(clicked);
  std::thread([] { log_line("view only"); }).join();
  ASSERT_TRUE(PumpUntil([&] { return Log().ends_with("view only\n"); }));
  std::stringstream after;
  after << std::ifstream(dir / "zelm.log").rdbuf();
  EXPECT_EQ(after.str(), file);
}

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
  constexpr int NOT_ENDED = -999;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    wxWindow *target = dialog->FindWindow(c.focus);
    target->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == target; }));
    dialog->CallAfter([&] { wxUIActionSimulator().Char(c.key); });
    // Bounds the dialog's own loop should the key not end it.
    wxTimer give_up;
    give_up.Bind(wxEVT_TIMER, [&](wxTimerEvent &) { dialog->EndDialog(NOT_ENDED); });
    give_up.StartOnce(20000);
    EXPECT_EQ(dialog->DoModal(), c.result);
    dialog->Destroy();
    dialog = nullptr;
    PumpPending();
  }
}

TEST_F(ServerWindow, ALineAfterTheWindowClosedDoesNotWait) {
  Open();
  dialog->Destroy();
  dialog = nullptr;
  PumpPending();
  auto late = std::async(std::launch::async, [] { log_line("after the window"); });
  EXPECT_EQ(late.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "a thread that logs must not wait for a window that is gone";
}

} // namespace
