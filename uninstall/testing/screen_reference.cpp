// Shows what the uninstaller is expected to show, drawn by the same toolkit
// on the same X server, so that a window test can compare the program's
// windows with it pixel by pixel:
//
//   uninstall_screen_reference box CAPTION TEXT    a box with an OK button
//   uninstall_screen_reference progress TEXT       the progress window
//
// It ends when its box is closed or when it is terminated.
#include "uninstall_dialog.h"

#include <wx/app.h>
#include <wx/msgdlg.h>

#include <string>

class ScreenReference : public wxApp {
public:
  bool OnInit() override {
    const std::string kind = argc > 1 ? argv[1].utf8_string() : std::string();
    if (kind == "box" && argc == 4) {
      wxMessageDialog box(nullptr, argv[3], argv[2], wxOK);
      box.ShowModal();
      return false;
    }
    if (kind == "progress" && argc == 3) {
      auto *progress = new CProgressDlg(nullptr);
      progress->Show();
      const std::string text = argv[2].utf8_string();
      progress->CallAfter([progress, text] { progress->SetText(text); });
      return true;
    }
    std::fprintf(stderr, "usage: %s box CAPTION TEXT | progress TEXT\n", argv[0].utf8_string().c_str());
    return false;
  }
};

wxIMPLEMENT_APP(ScreenReference);
