// vrx-uninstall: stops and unregisters the board driver library's kernel
// drivers and deletes their files, on the Windows system simulated under
// $VRX_WINDOWS_ROOT. It takes no arguments.
#include "uninstall_dialog.h"
#include "windows_system.h"

#include <wx/app.h>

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

wxIMPLEMENT_APP(CUnInstallApp);
