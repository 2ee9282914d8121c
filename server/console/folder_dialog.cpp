/*
 * Runs a modal folder chooser: a directory tree with, depending on the flags, a status line and an
 * edit field. The browser window reports its events through CFolderDialog::BrowseNotify, which
 * turns event codes into calls of the virtual handlers. While a handler runs, browser_ points to
 * the window, so SetSelection and SetStatusText can act on it; outside an event it is null and
 * they do nothing. The chosen path is copied out of the browser only after OK.
 */
#include "folder_dialog.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/dirctrl.h>
#include <wx/filename.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

namespace {

// Counted in wxString characters after the UTF-8 decoding, not in bytes; a longer initial folder
// is cut to this length.
constexpr size_t FOLDER_PATH_MAX = 259;

class FolderBrowser : public wxDialog {
public:
  FolderBrowser(wxWindow *owner, const wxString &title, unsigned flags, CFolderDialog *client)
      : wxDialog(owner, wxID_ANY, title, wxDefaultPosition, wxSize(360, 420),
                 wxDEFAULT_DIALOG_STYLE | ((flags & BIF_NEWDIALOGSTYLE) ? wxRESIZE_BORDER : 0)),
        flags_(flags), client_(client) {
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    if (flags & BIF_STATUSTEXT) {
      status_ = new wxStaticText(this, FOLDER_STATUS_ID, wxString(), wxDefaultPosition, wxDefaultSize,
                                 wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE);
      sizer->Add(status_, 0, wxEXPAND | wxALL, 5);
    }
    tree_ = new wxGenericDirCtrl(this, FOLDER_TREE_ID, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                 wxDIRCTRL_DIR_ONLY);
    sizer->Add(tree_, 1, wxEXPAND | wxALL, 5);
    if (flags & BIF_EDITBOX) {
      edit_ = new wxTextCtrl(this, FOLDER_EDIT_ID);
      sizer->Add(edit_, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    }
    sizer->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 5);
    SetSizer(sizer);

    tree_->Bind(wxEVT_DIRCTRL_SELECTIONCHANGED, [this](wxTreeEvent &) { Notify(BFFM_SELCHANGED, tree_->GetPath()); });
    Bind(wxEVT_BUTTON, &FolderBrowser::OnOk, this, wxID_OK);
    Bind(wxEVT_INIT_DIALOG, [this](wxInitDialogEvent &event) {
      event.Skip();
      // Deferred until the init event has been handled, so the handlers run from the event loop.
      // The interface event has to precede BFFM_INITIALIZED.
      CallAfter([this] {
        if (flags_ & BIF_NEWDIALOGSTYLE)
          Notify(BFFM_IUNKNOWN, wxString());
        Notify(BFFM_INITIALIZED, wxString());
      });
    });
  }

  // A folder that does not exist leaves the selection alone. DirName takes the whole string as a
  // directory, so its last part is not mistaken for a file name.
  void Select(const wxString &folder) {
    if (wxDirExists(folder))
      tree_->SetPath(wxFileName::DirName(folder).GetAbsolutePath());
  }
  void SetStatus(const wxString &text) {
    if (status_)
      status_->SetLabel(text);
  }
  const wxString &Chosen() const { return chosen_; }

private:
  int Notify(int event, const wxString &param) { return CFolderDialog::BrowseNotify(this, event, param, client_); }

  // A typed name wins over the tree if it is an existing folder; a relative one starts from the
  // selection, so "../alarms" with /srv/boards selected gives /srv/alarms. Otherwise the selection
  // is taken, or with BIF_VALIDATE the handler is asked.
  void OnOk(wxCommandEvent &) {
    const wxString selected = tree_->GetPath();
    const wxString typed = edit_ ? edit_->GetValue() : wxString();
    if (typed.empty()) {
      Choose(selected);
      return;
    }
    wxFileName name(typed);
    if (name.IsRelative())
      name.MakeAbsolute(selected);
    if (wxDirExists(name.GetFullPath())) {
      Choose(name.GetFullPath());
      return;
    }
    if (!(flags_ & BIF_VALIDATE)) {
      Choose(selected);
      return;
    }
    // Any answer but 0 leaves the browser open with the typed text in place; 0 ends the run as
    // cancelled although OK was pressed.
    if (Notify(BFFM_VALIDATEFAILED, typed) == 0)
      EndModal(wxID_CANCEL);
  }

  // An empty path, as when nothing is selected, ends as a cancel, so FOLDER_CHOSEN never comes
  // with an empty path.
  void Choose(const wxString &folder) {
    chosen_ = folder;
    EndModal(folder.empty() ? wxID_CANCEL : wxID_OK);
  }

  unsigned flags_;
  CFolderDialog *client_;
  wxGenericDirCtrl *tree_ = nullptr;
  wxStaticText *status_ = nullptr;
  wxTextCtrl *edit_ = nullptr;
  wxString chosen_;
};

} // namespace

CFolderDialog::CFolderDialog(const wxString *title, const char *initial, wxWindow *parent, unsigned flags)
    : title_(title), initial_(wxString::FromUTF8(initial ? initial : "").Left(FOLDER_PATH_MAX)),
      owner_(parent ? parent : (wxTheApp ? wxTheApp->GetTopWindow() : nullptr)), flags_(flags) {}

int CFolderDialog::DoModal() {
  // A modal run disables the owner with every other window until it ends.
  FolderBrowser browser(owner_, title_ ? *title_ : wxString(), flags_, this);
  if (browser.ShowModal() != wxID_OK)
    return FOLDER_CANCELLED;
  chosen_ = browser.Chosen();
  return FOLDER_CHOSEN;
}

int CFolderDialog::BrowseNotify(wxDialog *browser, int event, const wxString &param, CFolderDialog *data) {
  // A handler that changes the selection gets the change reported at once,
  // inside its own event: the outer event keeps its browser.
  wxDialog *const outer = data->browser_;
  data->browser_ = browser;
  int result = 0;
  switch (event) {
  case BFFM_INITIALIZED:
    data->OnBrowseInit();
    break;
  case BFFM_SELCHANGED:
    data->OnBrowseSelChange(param);
    break;
  case BFFM_VALIDATEFAILED:
    result = data->OnBrowseValidateFailed(param);
    break;
  case BFFM_IUNKNOWN:
    data->OnBrowseInterface(browser);
    break;
  default:
    break;
  }
  // Put back rather than set to null: OnBrowseInit can cause a nested BFFM_SELCHANGED through
  // SetSelection and still needs its browser afterwards.
  data->browser_ = outer;
  return result;
}

void CFolderDialog::OnBrowseInit() {
  if (!initial_.empty())
    SetSelection(initial_);
}

void CFolderDialog::OnBrowseSelChange(const wxString &folder) {
  if (flags_ & BIF_STATUSTEXT)
    SetStatusText(folder);
}

int CFolderDialog::OnBrowseValidateFailed(const wxString &) {
  wxBell();
  return 1;
}

void CFolderDialog::SetSelection(const wxString &folder) {
  // The cast yields null for a null browser_, so a call outside an event has no effect.
  if (auto *browser = dynamic_cast<FolderBrowser *>(browser_))
    browser->Select(folder);
}

void CFolderDialog::SetStatusText(const wxString &text) {
  if (auto *browser = dynamic_cast<FolderBrowser *>(browser_))
    browser->SetStatus(text);
}
