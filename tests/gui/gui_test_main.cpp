// Main of the tests that need real windows: wx is started by hand so that a
// failed wx assertion fails the test instead of opening a dialog that nobody
// closes.
#include "gui_test_support.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/window.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

#include <string>

namespace {

wxGUIEventLoop *main_loop;

class TestApp : public wxApp {
public:
  bool OnInit() override { return true; }
};

void FailOnAssert(const wxString &file, int line, const wxString &func, const wxString &cond, const wxString &msg) {
  ADD_FAILURE_AT(file.utf8_string().c_str(), line)
      << "wx assertion " << cond.utf8_string() << " in " << func.utf8_string() << ": " << msg.utf8_string();
}

} // namespace

wxIMPLEMENT_APP_NO_MAIN(TestApp);

bool PumpUntil(const std::function<bool()> &done, std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    main_loop->DispatchTimeout(20);
    wxTheApp->ProcessPendingEvents();
    main_loop->ProcessIdle();
  }
  return true;
}

wxBitmap GrabWindow(wxWindow *window) {
  wxClientDC screen(window);
  const wxSize size = window->GetClientSize();
  wxBitmap bitmap(size);
  wxMemoryDC memory(bitmap);
  memory.Blit(0, 0, size.x, size.y, &screen, 0, 0);
  memory.SelectObject(wxNullBitmap);
  return bitmap;
}

void PumpPending() {
  while (main_loop->Pending())
    main_loop->Dispatch();
  wxTheApp->ProcessPendingEvents();
  main_loop->ProcessIdle();
}

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  wxSetAssertHandler(FailOnAssert);
  if (!wxEntryStart(argc, argv)) {
    std::fprintf(stderr, "no display for the window tests\n");
    return 1;
  }
  // wx reports errors in message boxes that nobody would close here.
  delete wxLog::SetActiveTarget(new wxLogStderr);
  wxTheApp->CallOnInit();
  wxGUIEventLoop loop;
  wxEventLoopActivator activate(&loop);
  main_loop = &loop;
  const int result = RUN_ALL_TESTS();
  main_loop = nullptr;
  wxEntryCleanup();
  return result;
}
