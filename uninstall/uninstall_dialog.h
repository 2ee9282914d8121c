#pragma once

#include "uninstall_logic.h"

#include <wx/dialog.h>

#include <string>


// The progress window: one line of text, no caption, shown while the
// removal runs.
class CProgressDlg : public wxDialog {
public:
  explicit CProgressDlg(wxWindow *owner);
  // Show the window and change its text; each returns once the window is
  // drawn (or a while passed).
  void ShowDrawn();
  void SetText(const std::string &text);
  std::string GetText() const;

private:
  void DrawNow();

  static constexpr long DRAW_WAIT_MS = 2000;
  wxString text_;
  wxRect line_;
  bool drawn_ = false;
};

// The uninstaller's one dialog: what will happen, "UnInstall" and "Cancel".
class CUnInstallDlg : public wxDialog, private RemovalWindows {
public:
  explicit CUnInstallDlg(WindowsSystem &system);

  // The checks and texts of the start: 0, or the exit code when the program
  // has shown why it ends before the dialog opens.
  int OnInitDialog();
  // The removal, "UnInstall"; ends the dialog.
  void OnOK();
  // 0 after "Cancel" or a removal that succeeded.
  int ExitCode() const { return exit_code_; }

  CProgressDlg *ProgressWindow() const { return progress_; }

private:
  void CreateControls();
  void HideMain() override;
  void ShowProgress() override;
  void SetProgress(const std::string &text) override;
  void HideProgress() override;
  void MessageBox(const std::string &caption, const std::string &text) override;

  UnInstall logic_;
  CProgressDlg *progress_ = nullptr;
  int exit_code_ = 0;
};
