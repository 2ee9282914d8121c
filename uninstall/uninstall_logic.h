#pragma once

// What the uninstaller's windows decide and do, without the windows: the
// checks at the start, the title and text of the dialog, and the removal.

#include "windows_system.h"

#include <array>
#include <string>

enum OsCode : int { OS_NONE, OS_WIN95, OS_WIN98, OS_WINNT4, OS_WIN2000, OS_WINXP };

extern const char *const OsNames[];

OsCode DetectOs(WindowsSystem &system);

// Exit codes of the program.
constexpr int EXIT_UNSUPPORTED_SYSTEM = 1;
constexpr int EXIT_NOT_INSTALLED = 2;
// Some step of the removal failed; its texts were shown.
constexpr int EXIT_NOT_REMOVED = 3;
// The checks passed, but there is no display for the dialog.
constexpr int EXIT_NO_DISPLAY = 4;

// What the removal asks of the program's windows.
class RemovalWindows {
public:
  virtual ~RemovalWindows() = default;
  virtual void HideMain() = 0;
  virtual void ShowProgress() = 0;
  virtual void SetProgress(const std::string &text) = 0;
  virtual void HideProgress() = 0;
  // A box with an OK button, owned by the main dialog; returns when closed.
  virtual void MessageBox(const std::string &caption, const std::string &text) = 0;
};

class UnInstall {
public:
  explicit UnInstall(WindowsSystem &system) : system_(system) {}

  // The checks before the dialog opens: 0, or the exit code after the box
  // that says why the program ends, whose text also goes to standard error.
  // Needs no window but the box.
  int Start(RemovalWindows &windows);
  const std::string &Title() const { return title_; }
  static const char *Text();

  // Stops and unregisters both drivers and deletes their files; the exit code.
  int Remove(RemovalWindows &windows);

  // The buffers that the paths are built in.
  static constexpr std::size_t PATH_SIZE = 1024;

private:
  struct Driver;
  struct Outcome;
  std::array<Driver, 2> Drivers() const;
  bool Registered(const Driver &driver);
  void Box(RemovalWindows &windows, const char *caption, const std::string &text);
  int Refuse(RemovalWindows &windows, const std::string &text, int exit_code);
  void Progress(RemovalWindows &windows, const char *text);
  Outcome RemoveDriver(const Driver &driver);
  std::string DeleteFile(const std::string &path);
  std::string Failure(const char *what, const std::string &name) const;

  WindowsSystem &system_;
  OsCode os_ = OS_NONE;
  std::string title_;
  std::string windriver_file_;
  std::string plugin_file_;
  int vxd_mode_ = 0;
};
