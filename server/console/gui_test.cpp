#include "console_icon.h"
#include "flat_button.h"
#include "folder_dialog.h"
#include "gui_test_support.h"
#include "notify_icon_dialog.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dirctrl.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/process.h>
#include <wx/stattext.h>
#include <wx/taskbar.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A frame with three flat buttons and a field, in this tab order.
struct ButtonRow {
  wxFrame *frame = new wxFrame(nullptr, wxID_ANY, "buttons", wxPoint(50, 50), wxSize(400, 120));
  wxPanel *panel = new wxPanel(frame);
  CFlatButton *a = new CFlatButton(panel, 1, "A", wxPoint(10, 10), wxSize(80, 30));
  CFlatButton *b = new CFlatButton(panel, 2, "B", wxPoint(100, 10), wxSize(80, 30));
  CFlatButton *c = new CFlatButton(panel, 3, "C", wxPoint(190, 10), wxSize(80, 30));
  wxTextCtrl *field = new wxTextCtrl(panel, 4, "", wxPoint(280, 10), wxSize(80, 30));
  int clicks = 0;

  ButtonRow() {
    a->Bind(wxEVT_BUTTON, [this](wxCommandEvent &) { ++clicks; });
    frame->Show();
    frame->Raise();
    EXPECT_TRUE(PumpUntil([this] { return frame->IsShownOnScreen() && wxTheApp->IsActive(); }));
  }
  ~ButtonRow() { frame->Destroy(); PumpPending(); }
  bool FocusOn(wxWindow *w) {
    w->SetFocus();
    return PumpUntil([w] { return wxWindow::FindFocus() == w; });
  }
};

TEST(FlatButtonWindow, DisablingMovesTheFocusToTheNextTabStop) {
  ButtonRow row;
  ASSERT_TRUE(row.FocusOn(row.a));
  row.a->Enable(false);
  EXPECT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == row.b; })) << "the focused button gave the focus on";

  row.a->Enable(true);
  ASSERT_TRUE(row.FocusOn(row.field));
  row.a->Enable(false);
  EXPECT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == row.b; }))
      << "an unfocused button moves the focus as well";

  row.b->Enable(false);
  row.c->Enable(false);
  row.a->Enable(false);
  EXPECT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == row.field; })) << "disabled buttons are skipped";
  EXPECT_TRUE(row.a->CurrentLook().embossed);
}

// Moves the pointer onto `w` until `done` holds. The window manager may still
// be placing the frame after it is shown, so the target is read anew on every
// try, and a one-pixel wobble gives the toolkit a motion to see each time.
bool MoveOntoUntil(wxUIActionSimulator &sim, wxWindow *w, const std::function<bool()> &done) {
  int tries = 0;
  return PumpUntil([&] {
    if (done()) return true;
    sim.MouseMove(w->GetScreenRect().GetPosition() + wxPoint(40 + (tries++ & 1), 15));
    return false;
  });
}

TEST(FlatButtonWindow, MouseHoverPressAndClicks) {
  ButtonRow row;
  wxUIActionSimulator sim;
  ASSERT_TRUE(MoveOntoUntil(sim, row.a, [&] { return row.a->Hovering(); }));
  const wxPoint centre = wxGetMousePosition();
  EXPECT_EQ(row.a->CurrentLook().edge, ButtonEdge::Raised);

  sim.MouseDown();
  ASSERT_TRUE(PumpUntil([&] { return row.a->CurrentLook().edge == ButtonEdge::Sunken; }));
  EXPECT_EQ(row.a->CurrentLook().caption_dx, 1);
  EXPECT_EQ(row.a->CurrentLook().caption_dy, 1);
  sim.MouseUp();
  ASSERT_TRUE(PumpUntil([&] { return row.clicks == 1; }));
  EXPECT_EQ(row.a->CurrentLook().edge, ButtonEdge::Raised);

  sim.MouseDblClick();
  EXPECT_TRUE(PumpUntil([&] { return row.clicks == 3; })) << "a double click is two clicks";

  EXPECT_TRUE(MoveOntoUntil(sim, row.c, [&] { return !row.a->Hovering() && row.c->Hovering(); }));

  // A drag that starts off the buttons does not light them up.
  sim.MouseMove(row.field->GetScreenRect().GetPosition() + wxPoint(5, 5));
  ASSERT_TRUE(PumpUntil([&] { return !row.c->Hovering(); }));
  sim.MouseDown();
  sim.MouseMove(centre);
  PumpUntil([&] { return row.a->Hovering(); }, std::chrono::milliseconds(500));
  EXPECT_FALSE(row.a->Hovering());
  sim.MouseUp();
  PumpPending();
  EXPECT_EQ(row.clicks, 3);
}

TEST(FlatButtonWindow, DeactivatingTheWindowClearsTheHover) {
  ButtonRow row;
  wxUIActionSimulator sim;
  ASSERT_TRUE(MoveOntoUntil(sim, row.a, [&] { return row.a->Hovering(); }));
  wxActivateEvent deactivated(wxEVT_ACTIVATE, false);
  row.frame->HandleWindowEvent(deactivated);
  EXPECT_FALSE(row.a->Hovering());
  EXPECT_EQ(row.a->CurrentLook().edge, ButtonEdge::None) << "the raised edge goes with the hover";
}

// Rows of `w` as the screen shows them that hold a pixel other than the one
// in its top left corner (the face of a flat button at rest).
std::vector<int> InkedRows(wxWindow *w) {
  // The X server's pixels, as ImageMagick reads them: the toolkit cannot read
  // a window back itself.
  const wxRect r = w->GetScreenRect();
  const std::string command = "import -silent -window root -crop " + std::to_string(r.width) + "x" +
                              std::to_string(r.height) + "+" + std::to_string(r.x) + "+" + std::to_string(r.y) +
                              " -depth 8 rgb:-";
  std::string pixels(static_cast<std::size_t>(r.width * r.height * 3), '\0');
  FILE *shot = popen(command.c_str(), "r");
  const std::size_t got = shot ? std::fread(pixels.data(), 1, pixels.size(), shot) : 0;
  if (shot)
    pclose(shot);
  std::vector<int> rows;
  if (got != pixels.size())
    return rows;
  const auto at = [&](int x, int y) { return pixels.begin() + (y * r.width + x) * 3; };
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x)
      if (!std::equal(at(x, y), at(x, y) + 3, at(0, 0))) {
        rows.push_back(y);
        break;
      }
  return rows;
}

// A caption wider than its button breaks at the blank into two lines.
TEST(FlatButtonWindow, ACaptionTooWideForItsButtonWraps) {
  wxFrame *frame = new wxFrame(nullptr, wxID_ANY, "wrap", wxPoint(50, 200), wxSize(200, 120));
  wxPanel *panel = new wxPanel(frame);
  const wxSize one_word = panel->GetTextExtent("Server");
  auto *button = new CFlatButton(panel, 1, "Start Server", wxPoint(10, 10), wxSize(one_word.x + 10, one_word.y * 3));
  // Reading the screen starts a process, which on a loaded machine takes most
  // of a second, while one round of polling handles a single event. The frame
  // needs dozens of them to be mapped, placed by the window manager and
  // painted, so the screen is read only once the button has painted, and only
  // after every event already queued has been handled.
  bool painted = false;
  button->Bind(wxEVT_PAINT, [&painted](wxPaintEvent &event) {
    painted = true;
    event.Skip();
  });
  frame->Show();
  std::vector<int> rows;
  // Lines of text leave a gap of rows without ink between them.
  const auto bands = [&] {
    PumpPending();
    rows = InkedRows(button);
    int count = 0;
    for (std::size_t i = 0; i < rows.size(); ++i)
      count += i == 0 || rows[i] != rows[i - 1] + 1;
    return count;
  };
  EXPECT_TRUE(PumpUntil([&] { return painted && frame->IsShownOnScreen() && bands() == 2; }))
      << (painted ? "" : "never painted; ") << bands() << " bands of ink in " << rows.size() << " rows of "
      << button->GetSize().y;
  frame->Destroy();
  PumpPending();
}

// Asks the window manager to minimise a window, again only when a request has
// gone unanswered for two seconds (it may still be starting). A request sent
// while an earlier one is still on its way can reach the window manager after
// the window went into the tray, and it then maps the window again.
class MinimiseOnce {
public:
  void operator()(wxTopLevelWindow &window) {
    const auto now = std::chrono::steady_clock::now();
    if (!window.IsShown() || window.IsIconized() || (asked_ && now - *asked_ < std::chrono::seconds(2)))
      return;
    window.Iconize(true);
    asked_ = now;
  }

private:
  std::optional<std::chrono::steady_clock::time_point> asked_;
};

class TrayDialog : public CNotifyIconDialog {
public:
  TrayDialog() : CNotifyIconDialog(nullptr, "tray", wxDEFAULT_DIALOG_STYLE | wxMINIMIZE_BOX) {
    SetClientSize(200, 100);
    SetNotifyIcon(ConsoleIcon());
    SetNotifyTip("tray test");
  }
};

bool TrayAvailable() { return wxTaskBarIcon::IsAvailable(); }

TEST(TrayDialogWindow, WithoutNotificationAreaMinimiseStaysMinimised) {
  ASSERT_FALSE(TrayAvailable());
  TrayDialog dialog;
  dialog.Show();
  ASSERT_TRUE(PumpUntil([&] { return dialog.IsShownOnScreen(); }));
  MinimiseOnce minimise;
  ASSERT_TRUE(PumpUntil([&] {
    minimise(dialog);
    return dialog.IsIconized();
  }));
  PumpPending();
  EXPECT_TRUE(dialog.IsShown()) << "a window with no icon to come back by must not hide";
  EXPECT_FALSE(dialog.IsNotifyIconShown());
}

struct Trayer {
  long pid = wxExecute("trayer --edge top --align right --widthtype pixel --width 60 --heighttype pixel --height 30",
                       wxEXEC_ASYNC | wxEXEC_MAKE_GROUP_LEADER);
  ~Trayer() {
    if (pid > 0)
      wxProcess::Kill(pid, wxSIGTERM, wxKILL_CHILDREN);
    PumpUntil([] { return !TrayAvailable(); });
  }
};

TEST(TrayDialogWindow, MinimiseHidesIntoTheTrayAndALeftClickRestores) {
  Trayer trayer;
  ASSERT_GT(trayer.pid, 0);
  ASSERT_TRUE(PumpUntil(TrayAvailable));
  TrayDialog dialog;
  dialog.Show();
  ASSERT_TRUE(PumpUntil([&] { return dialog.IsShownOnScreen(); }));
  MinimiseOnce minimise;
  ASSERT_TRUE(PumpUntil([&] {
    minimise(dialog);
    return !dialog.IsShown();
  }));
  EXPECT_TRUE(dialog.IsNotifyIconShown());

  dialog.OnNotifyIconMessage(NOTIFY_ICON_ID, IconMouse::RightDown);
  dialog.OnNotifyIconMessage(NOTIFY_ICON_ID, IconMouse::RightDoubleClick);
  dialog.OnNotifyIconMessage(NOTIFY_ICON_ID + 1, IconMouse::LeftDown);
  PumpPending();
  // A restore takes the icon away; whether the window is still unmapped is the
  // window manager's business, which under load can lag behind.
  EXPECT_TRUE(dialog.IsNotifyIconShown()) << "only a left click on our own icon restores";

  dialog.OnNotifyIconMessage(NOTIFY_ICON_ID, IconMouse::LeftDown);
  EXPECT_TRUE(PumpUntil([&] { return dialog.IsShownOnScreen() && !dialog.IsIconized(); }));
  EXPECT_FALSE(dialog.IsNotifyIconShown());
}

// A folder dialog that records its events and runs a script once the browser is up.
class ScriptedFolderDialog : public CFolderDialog {
public:
  using CFolderDialog::CFolderDialog;
  std::vector<std::pair<int, wxString>> events;
  std::vector<wxString> status_texts;
  std::function<void(wxDialog *)> script;
  int validate_answer = 1;

protected:
  void OnBrowseInit() override {
    events.emplace_back(BFFM_INITIALIZED, Selected());
    CFolderDialog::OnBrowseInit();
    wxDialog *browser = BrowserWindow();
    browser->CallAfter([this, browser] { script(browser); });
  }
  void OnBrowseSelChange(const wxString &folder) override {
    events.emplace_back(BFFM_SELCHANGED, folder);
    CFolderDialog::OnBrowseSelChange(folder);
    if (auto *status = dynamic_cast<wxStaticText *>(BrowserWindow()->FindWindow(FOLDER_STATUS_ID)))
      status_texts.push_back(status->GetLabel());
  }
  int OnBrowseValidateFailed(const wxString &typed) override {
    events.emplace_back(BFFM_VALIDATEFAILED, typed);
    return validate_answer;
  }
  void OnBrowseInterface(wxDialog *browser) override {
    events.emplace_back(BFFM_IUNKNOWN, browser ? "browser" : "");
  }

private:
  wxString Selected() const {
    auto *tree = dynamic_cast<wxGenericDirCtrl *>(BrowserWindow()->FindWindow(FOLDER_TREE_ID));
    return tree ? tree->GetPath() : wxString("no tree");
  }
};

struct FolderTree {
  fs::path root = fs::temp_directory_path() / ("zelm-folders-" + std::to_string(::getpid()));
  FolderTree() {
    fs::create_directories(root / "boards");
    fs::create_directories(root / "alarms");
  }
  ~FolderTree() { fs::remove_all(root); }
  wxString Path(const char *name) const { return wxString((root / name).string()); }
};

void Press(wxDialog *browser, int id) {
  wxCommandEvent click(wxEVT_BUTTON, id);
  click.SetEventObject(browser->FindWindow(id));
  browser->GetEventHandler()->ProcessEvent(click);
}

void SelectIn(wxDialog *browser, const wxString &folder) {
  dynamic_cast<wxGenericDirCtrl *>(browser->FindWindow(FOLDER_TREE_ID))->SetPath(folder);
}

const wxString title = "Select Board Directory";

TEST(FolderDialogWindow, InitialFolderSelectedAndOkGivesItsPath) {
  FolderTree tree;
  const std::string initial = tree.Path("boards").utf8_string();
  ScriptedFolderDialog dialog(&title, initial.c_str(), nullptr, BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE);
  dialog.script = [](wxDialog *browser) { Press(browser, wxID_OK); };
  ASSERT_EQ(dialog.DoModal(), FOLDER_CHOSEN);
  EXPECT_EQ(dialog.GetFolderPath(), tree.Path("boards"));
  ASSERT_GE(dialog.events.size(), 2u);
  EXPECT_EQ(dialog.events[0].first, BFFM_IUNKNOWN) << "new dialog style hands out the browser first";
  EXPECT_EQ(dialog.events[1].first, BFFM_INITIALIZED);
  EXPECT_EQ(dialog.events.back(), std::make_pair(BFFM_SELCHANGED, tree.Path("boards")));

  // The same object runs again.
  dialog.events.clear();
  dialog.script = [&](wxDialog *browser) {
    SelectIn(browser, tree.Path("alarms"));
    Press(browser, wxID_OK);
  };
  ASSERT_EQ(dialog.DoModal(), FOLDER_CHOSEN);
  EXPECT_EQ(dialog.GetFolderPath(), tree.Path("alarms"));
}

TEST(FolderDialogWindow, CancelGivesMinusOneAndNoPath) {
  ScriptedFolderDialog dialog(&title, nullptr, nullptr, BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE);
  dialog.script = [](wxDialog *browser) { Press(browser, wxID_CANCEL); };
  EXPECT_EQ(dialog.DoModal(), FOLDER_CANCELLED);
  EXPECT_TRUE(dialog.GetFolderPath().empty());
  ASSERT_FALSE(dialog.events.empty());
  EXPECT_EQ(dialog.events.back().first, BFFM_INITIALIZED) << "an empty initial folder selects nothing";
}

TEST(FolderDialogWindow, StatusTextFollowsEverySelection) {
  FolderTree tree;
  ScriptedFolderDialog dialog(&title, nullptr, nullptr, BIF_STATUSTEXT);
  dialog.script = [&](wxDialog *browser) {
    SelectIn(browser, tree.Path("boards"));
    SelectIn(browser, tree.Path("alarms"));
    Press(browser, wxID_CANCEL);
  };
  EXPECT_EQ(dialog.DoModal(), FOLDER_CANCELLED);
  ASSERT_GE(dialog.status_texts.size(), 2u);
  EXPECT_EQ(dialog.status_texts[dialog.status_texts.size() - 2], tree.Path("boards"));
  EXPECT_EQ(dialog.status_texts.back(), tree.Path("alarms"));
}

TEST(FolderDialogWindow, TypedNameThatIsNoFolderAsksTheHandler) {
  FolderTree tree;
  const std::string initial = tree.Path("boards").utf8_string();
  ScriptedFolderDialog dialog(&title, initial.c_str(), nullptr, BIF_EDITBOX | BIF_VALIDATE);
  dialog.script = [&](wxDialog *browser) {
    dynamic_cast<wxTextCtrl *>(browser->FindWindow(FOLDER_EDIT_ID))->SetValue("nowhere");
    Press(browser, wxID_OK); // kept open: the handler answers 1
    dynamic_cast<wxTextCtrl *>(browser->FindWindow(FOLDER_EDIT_ID))->SetValue("../alarms");
    Press(browser, wxID_OK);
  };
  ASSERT_EQ(dialog.DoModal(), FOLDER_CHOSEN);
  EXPECT_EQ(wxFileName::DirName(dialog.GetFolderPath()).GetFullPath(), wxFileName::DirName(tree.Path("alarms")).GetFullPath());
  EXPECT_EQ(std::count(dialog.events.begin(), dialog.events.end(), std::make_pair(BFFM_VALIDATEFAILED, wxString("nowhere"))), 1);

  dialog.validate_answer = 0;
  dialog.script = [&](wxDialog *browser) {
    dynamic_cast<wxTextCtrl *>(browser->FindWindow(FOLDER_EDIT_ID))->SetValue("nowhere");
    Press(browser, wxID_OK);
  };
  EXPECT_EQ(dialog.DoModal(), FOLDER_CANCELLED) << "the handler let it close";
}

} // namespace
