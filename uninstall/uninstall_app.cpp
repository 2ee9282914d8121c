// vrx-uninstall: stops and unregisters the board driver library's kernel
// drivers and deletes their files, on the Windows system simulated under
// $VRX_WINDOWS_ROOT. It takes no arguments but --help, and --yes, which
// answers the window's question before it is asked, for a terminal without a
// display.
#include "command_line.h"
#include "display.h"
#include "uninstall_dialog.h"
#include "uninstall_logic.h"
#include "windows_system.h"

#include <wx/app.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

// Apart from the exit codes of the dialog.
constexpr int EXIT_USAGE = 64;

constexpr const char *kUsage =
    "usage: vrx-uninstall [--yes]\n"
    "  Removes the board driver library's kernel drivers, WinDriver and vrxlibkp,\n"
    "  from the Windows system simulated under the folder $VRX_WINDOWS_ROOT\n"
    "  (scripts/make-windows-root.sh makes one). Its window asks first and needs\n"
    "  a display.\n"
    "  --yes   answers \"UnInstall\" at once and removes without a window (no\n"
    "          display needed): the steps and the outcome in the terminal\n"
    "  --help  shows this text\n"
    "Exit status: 0 removed or cancelled; 1 unsupported system; 2 drivers not\n"
    "installed; 3 removal failed; 4 no display for the window;\n"
    "64 wrong arguments (with this text on standard error).\n";

// The start's checks without a display: their refusal is on standard error.
class NoWindows : public RemovalWindows {
public:
  void HideMain() override {}
  void ShowProgress() override {}
  void SetProgress(const std::string &) override {}
  void HideProgress() override {}
  void MessageBox(const std::string &, const std::string &) override {}
};

// The removal as its windows would show it, in the terminal: the steps on
// standard output, the closing box's text on standard output or, for an
// error, standard error. The refusals at the start say why themselves.
class TerminalWindows : public NoWindows {
public:
  void SetProgress(const std::string &text) override {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    removing_ = true;
  }
  void MessageBox(const std::string &caption, const std::string &text) override {
    if (removing_)
      std::fprintf(caption == "Error" ? stderr : stdout, "%s\n", text.c_str());
  }

private:
  bool removing_ = false;
};

// Without a root the simulated system reports no version, which the program
// can only call an unsupported system: say what is really missing.
void NoteMissingRoot(const std::filesystem::path &root) {
  std::error_code error;
  if (root.empty())
    std::fputs("vrx-uninstall: VRX_WINDOWS_ROOT is not set: no simulated Windows system to work on\n", stderr);
  else if (!std::filesystem::is_directory(root, error))
    std::fprintf(stderr, "vrx-uninstall: the simulated Windows system's root %s (VRX_WINDOWS_ROOT) is not found\n",
                 root.c_str());
}

class CUnInstallApp : public wxApp {
public:
  bool OnInit() override { return true; }

  // The program ends with its dialog, with the exit code that the dialog
  // leaves: 1 unsupported system, 2 drivers not installed, 3 removal failed.
  int OnRun() override {
    WindowsSystem system(WindowsSystem::RootFromEnvironment());
    // A step that a test's hold keeps leaves the windows as the screen shows them.
    system.SetHoldPump([] { wxTheApp->SafeYieldFor(nullptr, wxEVT_CATEGORY_UI); });
    auto *dialog = new CUnInstallDlg(system);
    SetTopWindow(dialog);
    int exit_code = dialog->OnInitDialog();
    if (exit_code == 0) {
      dialog->ShowModal();
      exit_code = dialog->ExitCode();
    }
    dialog->Destroy();
    DeletePendingObjects();
    return exit_code;
  }
};

} // namespace

wxIMPLEMENT_APP_NO_MAIN(CUnInstallApp);

int main(int argc, char **argv) {
  if (AsksForHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const bool yes = argc > 1 && !std::strcmp(argv[1], "--yes");
  if (const int wrong = yes ? 2 : 1; wrong < argc) {
    RefuseArgument("vrx-uninstall", argv[wrong], kUsage);
    return EXIT_USAGE;
  }
  NoteMissingRoot(WindowsSystem::RootFromEnvironment());
  if (yes) {
    WindowsSystem system(WindowsSystem::RootFromEnvironment());
    TerminalWindows windows;
    UnInstall uninstall(system);
    if (const int exit_code = uninstall.Start(windows))
      return exit_code;
    return uninstall.Remove(windows);
  }
  if (!HasDisplay()) {
    WindowsSystem system(WindowsSystem::RootFromEnvironment());
    NoWindows windows;
    if (const int exit_code = UnInstall(system).Start(windows))
      return exit_code;
    std::fputs("vrx-uninstall: the window needs a display, and DISPLAY is not set "
               "(vrx-uninstall --yes removes without a window)\n",
               stderr);
    return EXIT_NO_DISPLAY;
  }
  return wxEntry(argc, argv);
}
