#pragma once

#include <wx/string.h>

class wxWindow;
class wxDialog;

// Browser flags, with the values the callers pass.
constexpr unsigned BIF_RETURNONLYFSDIRS = 0x0001;
constexpr unsigned BIF_STATUSTEXT = 0x0004;
constexpr unsigned BIF_EDITBOX = 0x0010;
constexpr unsigned BIF_VALIDATE = 0x0020;
constexpr unsigned BIF_NEWDIALOGSTYLE = 0x0040;

// Events of the browser, as BrowseNotify receives them.
constexpr int BFFM_INITIALIZED = 1;
constexpr int BFFM_SELCHANGED = 2;
constexpr int BFFM_VALIDATEFAILED = 3;
constexpr int BFFM_IUNKNOWN = 5;

// Ids of the browser's parts, for whoever handles its events.
constexpr int FOLDER_TREE_ID = 1100;
constexpr int FOLDER_STATUS_ID = 1101;
constexpr int FOLDER_EDIT_ID = 1102;

constexpr int FOLDER_CHOSEN = 1;
constexpr int FOLDER_CANCELLED = -1;

// A folder chooser whose browser reports its events to four virtual handlers,
// so that a subclass can react to them.
class CFolderDialog {
public:
  // `title` must outlive the dialog; `initial` (may be null) is copied.
  CFolderDialog(const wxString *title, const char *initial, wxWindow *parent, unsigned flags);
  virtual ~CFolderDialog() = default;
  CFolderDialog(const CFolderDialog &) = delete;
  CFolderDialog &operator=(const CFolderDialog &) = delete;

  // FOLDER_CHOSEN with the folder's path in GetFolderPath(), or FOLDER_CANCELLED.
  virtual int DoModal();
  const wxString &GetFolderPath() const { return chosen_; }

  // The browser's callback; `data` is the dialog that runs the browser.
  static int BrowseNotify(wxDialog *browser, int event, const wxString &param, CFolderDialog *data);

protected:
  virtual void OnBrowseInit();
  virtual void OnBrowseSelChange(const wxString &folder);
  // 1 keeps the browser open, 0 lets it close.
  virtual int OnBrowseValidateFailed(const wxString &typed);
  virtual void OnBrowseInterface(wxDialog *) {}

  // While an event is handled: the browser and what can be done to it.
  wxDialog *BrowserWindow() const { return browser_; }
  void SetSelection(const wxString &folder);
  void SetStatusText(const wxString &text);

  unsigned Flags() const { return flags_; }

private:
  const wxString *title_;
  wxString initial_;
  wxWindow *owner_;
  unsigned flags_;
  wxString chosen_;
  wxDialog *browser_ = nullptr;
};
