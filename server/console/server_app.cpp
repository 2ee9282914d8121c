// The server program: its one window is the console; the server runs inside
// it once the operator presses "Start Server".
#include "server.h"
#include "server_dialog.h"
#include "server_dialog_logic.h"

#include <wx/app.h>

class CServerApp : public wxApp {
public:
  bool OnInit() override {
    set_program_dir(argv[0].utf8_string().c_str());
    return true;
  }

  // The program ends with its dialog; threads of the server are not waited for.
  int OnRun() override {
    auto *dialog = new CServerDlg(server_start);
    SetTopWindow(dialog);
    dialog->DoModal();
    dialog->Destroy();
    return 0;
  }
};

wxIMPLEMENT_APP(CServerApp);
