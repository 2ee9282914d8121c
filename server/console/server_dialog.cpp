/*
 * Builds the server's window from a table of controls and joins it to the log and the settings.
 * The constructor runs the whole set-up: controls first, then the log sink, then the defaults and
 * the settings file. The functions that load, save and start get the dialog itself and name its
 * fields by control id. Log lines arrive through a file-level pointer to the window, which has to
 * stay valid while the log uses console_log_window. Browse buttons run a chooser and write an
 * accepted path into a field.
 */
#include "server_dialog.h"

#include "console_icon.h"
#include "dialog_ids.h"
#include "flat_button.h"
#include "folder_dialog.h"
#include "log.h"
#include "log_view.h"
#include "paths.h"
#include "server_dialog_template.h"
#include "threads.h"

#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>
#include <wx/app.h>
#include <wx/thread.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace {

// Where the sink below sends its lines. The sink uses it without a null check, so it is set before
// the log learns of the sink and cleared only after the log is closed.
CServerDlg *log_dialog;

// Threads that log never wait for the window: the GUI thread takes their lines
// in batches on its own pace, and early when many wait, also inside a modal
// loop. The application outlives every window, so a late wake finds someone
// to post to.
const LogWindow console_log_window{
    [](const std::vector<std::string> &lines) {
      // A batch becomes one string, so the view is updated once per batch. Nothing is put between
      // the lines: each has to bring its own line end.
      std::string text;
      for (const std::string &line : lines)
        text += line;
      log_dialog->AppendLog(text.c_str());
    },
    [] { wxTheApp->CallAfter([] { log_drain(); }); },
    [] { return wxThread::IsMain(); },
};

// Filters as the file choosers take them.
constexpr const char *FILTER_ALL = "All Files (*.*)|*.*";
constexpr const char *FILTER_CERT = "SSL Certificate (*.crt)|*.crt|All Files (*.*)|*.*";
constexpr const char *FILTER_INI = "INI File (*.ini)|*.ini|All Files (*.*)|*.*";

constexpr long EDIT_STYLE = wxBORDER_SUNKEN;

// Only digits can be typed; keys that edit or move pass. A character beyond
// ASCII comes with no key code, only as its Unicode character.
void AcceptDigitsOnly(wxKeyEvent &event) {
  const wxChar typed = event.GetUnicodeKey();
  // Drops printable characters other than 0 to 9. 'x' (120) is above the space (32) and no digit,
  // so it goes; Backspace (8) is below the space and passes; an arrow key has no character and
  // passes. Delete is 127 and needs its own exception. Ctrl or Alt combinations pass as commands.
  if (typed != WXK_NONE && typed >= WXK_SPACE && typed != WXK_DELETE && !(typed >= '0' && typed <= '9') &&
      !event.HasModifiers())
    return;
  // Skipping hands the key on to the text field; the return above swallows it.
  event.Skip();
}

// GTK draws a check box smaller than its indicator squashed (and warns about
// it): the template's cell grows to the control's best size about its centre.
wxRect AtLeastBestSize(const wxWindow *control, const wxRect &cell) {
  const wxSize best = control->GetBestSize();
  wxRect grown = cell;
  // Inflate adds its amount on both sides, so half of what is missing is enough, rounded up. A
  // cell 15 wide with a best width of 20 gets (5 + 1) / 2 = 3 on each side and ends 21 wide. A
  // cell that is large enough gets 0 and stays as it is.
  grown.Inflate(std::max(0, best.x - cell.width + 1) / 2, std::max(0, best.y - cell.height + 1) / 2);
  return grown;
}

} // namespace

// OnInitDialog runs inside the constructor, so virtual calls made from it reach this class's
// versions, not those of a derived dialog.
CServerDlg::CServerDlg(std::function<int()> start)
    : CNotifyIconDialog(nullptr, wxString::FromUTF8(server_dialog_template().caption),
                        wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX),
      start_(std::move(start)) {
  OnInitDialog();
}

// The order matters: the timer stops first so that it drains no more, the log gives up the window
// next, and only then is the pointer cleared that the sink uses.
CServerDlg::~CServerDlg() {
  log_pace_.Stop();
  log_close_window();
  log_dialog = nullptr;
}

// The controls come first because all later steps use tree_, log_view_ or log_to_file_, which are
// null until CreateControls has run.
void CServerDlg::OnInitDialog() {
  CreateControls();
  log_level = 4;
  SetNotifyIcon(ConsoleIcon());
  SetNotifyTip(TIP_NOT_STARTED);
  // Set before the sink is published on the next line, since a drain may call the sink from then
  // on.
  log_dialog = this;
  log_window = &console_log_window;
  log_pace_.Bind(wxEVT_TIMER, [](wxTimerEvent &) { log_drain(); });
  log_pace_.Start(LOG_DRAIN_MS);
  SetIcon(ConsoleIcon());
  // Once per process, also when a test opens the dialog again.
  [[maybe_unused]] static const int gmtime_lock = gmtime_lock_init();
  // The random part of alarm identifiers.
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  SetTree({{TREE_NOT_STARTED, {}, false}});
  // Defaults go in before the file is read; the other way round they would replace what the file
  // set.
  set_default_settings();
  LoadIniFile(SETTINGS_FILE);
  // SetValue sends no check box event, so the flag the handler would set is set by hand as well.
  // Both come after the file is read, so logging to the file is on at each opening.
  log_to_file_->SetValue(true);
  log_to_file = true;
  FindWindow(IDC_START_SERVER)->SetFocus();
}

// Creates the controls in the template's order, which is also their tab order. The dialog owns
// them as its children and deletes them with itself; the members only point to them.
void CServerDlg::CreateControls() {
  const DialogTemplate &layout = server_dialog_template();
  // Dialog units are measured in the dialog's font, so the font is set before the first conversion
  // to pixels.
  SetFont(wxFont(wxFontInfo(layout.font_points).Family(wxFONTFAMILY_SWISS)));
  SetClientSize(ConvertDialogToPixels(wxSize(layout.width, layout.height)));
  for (const TemplateControl &c : layout.controls) {
    const wxPoint pos = ConvertDialogToPixels(wxPoint(c.x, c.y));
    const wxSize size = ConvertDialogToPixels(wxSize(c.width, c.height));
    // Rows without a positive id get one from the toolkit, so no constant finds them later.
    const wxWindowID id = c.id > 0 ? c.id : wxID_ANY;
    const wxString caption = wxString::FromUTF8(c.caption);
    switch (c.kind) {
    case ControlKind::Tree:
      tree_ = new wxTreeCtrl(this, id, pos, size,
                             wxBORDER_SUNKEN | wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT);
      // The toolkit's tree takes its parent's font but draws its items in the
      // desktop's, and ignores a font equal to the one it has: another one first.
      tree_->SetFont(GetFont().Bold());
      tree_->SetFont(GetFont());
      // The root is hidden by the tree's style, but SetTree hangs its items under it, so it has to
      // exist.
      tree_->AddRoot(wxString());
      break;
    case ControlKind::Label:
      new wxStaticText(this, id, caption, pos, size, wxALIGN_LEFT | wxST_NO_AUTORESIZE);
      break;
    case ControlKind::RightLabel:
      new wxStaticText(this, id, caption, pos, size, wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
      break;
    case ControlKind::LogView:
      log_view_ = new CLogView(this, id, pos, size);
      break;
    case ControlKind::GroupBox:
      new wxStaticBox(this, id, caption, pos, size);
      break;
    case ControlKind::PushButton:
      new CFlatButton(this, id, caption, pos, size);
      break;
    case ControlKind::Edit:
      new wxTextCtrl(this, id, wxString(), pos, size, EDIT_STYLE);
      break;
    case ControlKind::DigitsEdit:
      new wxTextCtrl(this, id, wxString(), pos, size, EDIT_STYLE);
      // Looks up the field just made by its id, so a digits row needs an id of its own in the
      // template.
      FindWindow(id)->Bind(wxEVT_CHAR, AcceptDigitsOnly);
      break;
    case ControlKind::PasswordEdit:
      new wxTextCtrl(this, id, wxString(), pos, size, EDIT_STYLE | wxTE_PASSWORD);
      break;
    case ControlKind::CheckBox:
      log_to_file_ = new wxCheckBox(this, id, caption);
      // The best size is known only once the control exists, so it is created first and placed
      // afterwards.
      log_to_file_->SetSize(AtLeastBestSize(log_to_file_, wxRect(pos, size)));
      log_to_file_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent &) { log_to_file = log_to_file_->GetValue(); });
      break;
    case ControlKind::CentredLabel: // kinds of the property pages only
    case ControlKind::DropList:
    case ControlKind::ColourButton:
      break;
    }
  }
  // Bound apart from the table below because OnStartServer returns a result, which a button press
  // has no use for.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent &) { OnStartServer(); }, IDC_START_SERVER);
  const std::pair<int, void (CServerDlg::*)()> handlers[] = {
      {IDC_SAVE, &CServerDlg::OnSave},
      {IDC_LOAD, &CServerDlg::OnLoad},
      {IDC_BROWSE_SSL_CERT, &CServerDlg::OnBrowseSslCert},
      {IDC_BROWSE_BOARD_DIR, &CServerDlg::OnBrowseBoards},
      {IDC_BROWSE_ALARM_DIR, &CServerDlg::OnBrowseAlarms},
      {IDC_BROWSE_PASSWORD_FILE, &CServerDlg::OnBrowsePasswordFile},
      {IDC_BROWSE_GROUP_FILE, &CServerDlg::OnBrowseGroupFile},
      {IDC_BROWSE_LOG_FILE, &CServerDlg::OnBrowseLogFile},
  };
  // The lambda copies the member pointer, as the table is gone when this function returns.
  for (const auto &[id, handler] : handlers)
    Bind(wxEVT_BUTTON, [this, handler](wxCommandEvent &) { (this->*handler)(); }, id);
}

void CServerDlg::AppendLog(const char *text) { log_view_->Append(text); }

// The log view is not a text control and is asked directly. An unknown id, or one of another kind
// of control, gives an empty string.
std::string CServerDlg::GetText(int id) const {
  if (id == IDC_LOG_VIEW)
    return log_view_->GetText();
  auto *field = dynamic_cast<wxTextCtrl *>(FindWindow(id));
  return field ? field->GetValue().utf8_string() : std::string();
}

// ChangeValue replaces the text without a text event, unlike SetValue. Ids that name no text field
// are ignored.
void CServerDlg::SetText(int id, const std::string &text) {
  if (auto *field = dynamic_cast<wxTextCtrl *>(FindWindow(id)))
    field->ChangeValue(wxString::FromUTF8(text));
}

void CServerDlg::Enable(int id, bool enable) {
  if (wxWindow *control = FindWindow(id))
    control->Enable(enable);
}

void CServerDlg::SetTrayTip(const std::string &tip) { SetNotifyTip(wxString::FromUTF8(tip)); }

// Replaces the whole tree under the hidden root; an empty list leaves it empty.
void CServerDlg::SetTree(const std::vector<TreeItem> &roots) {
  tree_->DeleteChildren(tree_->GetRootItem());
  const std::function<void(const wxTreeItemId &, const TreeItem &)> insert = [&](const wxTreeItemId &parent,
                                                                                 const TreeItem &item) {
    const wxTreeItemId id = tree_->AppendItem(parent, wxString::FromUTF8(item.text));
    for (const TreeItem &child : item.children)
      insert(id, child);
    // Expanding comes after the children are added, since an item without children has nothing to
    // open.
    if (item.expanded)
      tree_->Expand(id);
  };
  for (const TreeItem &root : roots)
    insert(tree_->GetRootItem(), root);
}

int CServerDlg::OnStartServer() { return start_server(*this, start_); }

void CServerDlg::OnSave() {
  wxFileDialog chooser(this, "Save ZELM INI File", ".", "zelm.ini", FILTER_INI, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  // A cancelled chooser gives an empty path, and nothing is written.
  const std::string path = ChosenPath(chooser);
  if (path.empty())
    return;
  if (!save_ini_file(*this, path.c_str()))
    wxMessageBox(wxString::Format("Could not open file %s for writing.", wxString::FromUTF8(path)), "Error", wxOK,
                 this);
}

void CServerDlg::OnLoad() {
  wxFileDialog chooser(this, "Load ZELM INI File", ".", "zelm.ini", FILTER_INI, wxFD_OPEN);
  const std::string path = ChosenPath(chooser);
  if (path.empty())
    return;
  // Refilled from the settings, the fields would lose the operator's edits.
  if (!settings_file_readable(path.c_str())) {
    wxMessageBox(wxString::Format("Could not open file %s for reading.", wxString::FromUTF8(path)), "Error", wxOK,
                 this);
    return;
  }
  LoadIniFile(path.c_str());
}

void CServerDlg::ChooseFile(int field, const char *title, const char *proposed, const char *filter) {
  // The chooser takes a proposed name's folder apart from its name.
  const wxFileName name(wxString::FromUTF8(native_path(proposed)));
  const wxString folder = name.GetPath().empty() ? wxString(".") : name.GetPath();
  wxFileDialog chooser(this, title, folder, name.GetFullName(), filter, wxFD_OPEN);
  if (const std::string path = ChosenPath(chooser); !path.empty())
    SetText(field, path);
}

// Every file chooser of the dialog ends here, so a derived class can answer them all by overriding
// this one method.
std::string CServerDlg::ChosenPath(wxFileDialog &chooser) {
  return chooser.ShowModal() == wxID_OK ? chooser.GetPath().utf8_string() : std::string();
}

void CServerDlg::ChooseFolder(int field, const char *title) {
  // The chooser takes the caption by address, so it is a named variable that outlives the chooser.
  const wxString caption = wxString::FromUTF8(title);
  CFolderDialog chooser(&caption, program_dir, nullptr, BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE);
  if (chooser.DoModal() == FOLDER_CHOSEN)
    SetText(field, chooser.GetFolderPath().utf8_string());
}

void CServerDlg::OnBrowseBoards() { ChooseFolder(IDC_BOARD_DIR, "Select Board Directory"); }

void CServerDlg::OnBrowseAlarms() { ChooseFolder(IDC_ALARM_DIR, "Select Alarm Directory"); }

void CServerDlg::OnBrowsePasswordFile() {
  ChooseFile(IDC_PASSWORD_FILE, "Choose Password File", ".\\etc\\passwd.txt", FILTER_ALL);
}

void CServerDlg::OnBrowseGroupFile() { ChooseFile(IDC_GROUP_FILE, "Choose Group File", ".\\etc\\group.txt", FILTER_ALL); }

void CServerDlg::OnBrowseLogFile() { ChooseFile(IDC_LOG_FILE, "Choose Log File", ".\\zelm.log", FILTER_ALL); }

void CServerDlg::OnBrowseSslCert() { ChooseFile(IDC_SSL_CERT, "Choose SSL Certificate File", "server.crt", FILTER_CERT); }
