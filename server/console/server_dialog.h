#pragma once

#include "notify_icon_dialog.h"
#include "server_dialog_logic.h"

#include <functional>

#include <wx/timer.h>

class CLogView;
class wxCheckBox;
class wxFileDialog;
class wxTreeCtrl;

// The server program's one window: settings fields, "Start Server", the board
// tree, the log view, the settings buttons, and the tray icon of its base.
class CServerDlg : public CNotifyIconDialog, private DialogControls {
public:
  // `start` is what "Start Server" runs (server_start in the program).
  explicit CServerDlg(std::function<int()> start);
  ~CServerDlg() override;

  // The log's sink: appends whole lines at the end of the view and shows them
  // at once; the view keeps the most recent lines. GUI thread.
  void AppendLog(const char *text);

  void LoadIniFile(const char *path) { load_ini_file(*this, path); }

  // Handlers of the buttons, by control id. "Start Server" gives the start's
  // result: 0 when the server runs.
  int OnStartServer();
  void OnSave();
  void OnLoad();
  void OnBrowseBoards();
  void OnBrowseAlarms();
  void OnBrowsePasswordFile();
  void OnBrowseGroupFile();
  void OnBrowseLogFile();
  void OnBrowseSslCert();

  // DialogControls, public for tests that look at the fields.
  std::string GetText(int id) const override;

protected:
  // Runs a file chooser: the full path chosen, empty when cancelled.
  virtual std::string ChosenPath(wxFileDialog &chooser);

private:
  void OnInitDialog();
  void CreateControls();
  void SetText(int id, const std::string &text) override;
  void Enable(int id, bool enable) override;
  void SetTrayTip(const std::string &tip) override;
  void SetTree(const std::vector<TreeItem> &roots) override;
  void ChooseFile(int field, const char *title, const char *proposed, const char *filter);
  void ChooseFolder(int field, const char *title);

  std::function<int()> start_;
  wxTreeCtrl *tree_ = nullptr;
  CLogView *log_view_ = nullptr;
  wxCheckBox *log_to_file_ = nullptr;
  wxTimer log_pace_;     // takes the lines that other threads logged
};
