// The server program: its one window is the console; the server runs inside
// it once the operator presses "Start Server". `zelm-server --start` presses it
// as soon as the window is up, for a machine where the server runs unattended.
#include "server.h"
#include "server_dialog.h"
#include "server_dialog_logic.h"

#include <wx/app.h>

#include <cstdio>
#include <cstdlib>

class CServerApp : public wxApp {
public:
  bool OnInit() override {
    set_program_dir(argv[0].utf8_string().c_str());
    for (int i = 1; i < argc; ++i) {
      if (argv[i] != "--start") {
        std::fprintf(stderr, "usage: zelm-server [--start]\n");
        return false;
      }
      start_at_once_ = true;
    }
    return true;
  }

  // The program ends with its dialog. The server's threads are never stopped,
  // so the process ends here, as the Windows program did, instead of running
  // static destructors while listeners and watchers still use what they free.
  int OnRun() override {
    auto *dialog = new CServerDlg(server_start);
    SetTopWindow(dialog);
    if (start_at_once_) dialog->CallAfter([dialog] { dialog->OnStartServer(); });
    dialog->DoModal();
    // The tray icon goes with the window.
    dialog->Destroy();
    DeletePendingObjects();
    std::fflush(nullptr);
    std::quick_exit(0);
  }

private:
  bool start_at_once_ = false;
};

wxIMPLEMENT_APP(CServerApp);
