// The server program: its one window is the console; the server runs inside
// it once the operator presses "Start Server". `zelm-server --start` presses it
// as soon as the window is up, for a machine where the server runs unattended.
#include "command_line.h"
#include "display.h"
#include "log.h"
#include "server.h"
#include "server_dialog.h"
#include "server_dialog_logic.h"
#include "stop_signals.h"

#include <wx/app.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Exit codes; 0: the window was closed, or SIGINT or SIGTERM ended it.
constexpr int EXIT_NO_DISPLAY = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_NOT_STARTED = 3;

constexpr const char *kUsage =
    "usage: zelm-server [--start] [--log-stderr]\n"
    "  Runs the ZELM Server console in the working directory, with its zelm.ini.\n"
    "  --start       presses \"Start Server\" as soon as the window is up\n"
    "  --log-stderr  also writes every log line to standard error, for a console\n"
    "                that nobody sees (scripts/run.sh gives it under xvfb-run);\n"
    "                with --start, a start that fails then ends the program\n"
    "  --help        shows this text\n"
    "The console needs a display; Ctrl-C, SIGINT or SIGTERM ends it as closing its\n"
    "window does, with every log line written.\n"
    "Exit status: 0 the window was closed, or Ctrl-C, SIGINT or SIGTERM ended it;\n"
    "1 no display; 2 wrong arguments (with this text on standard error); 3 the\n"
    "start failed with --start --log-stderr (the log says why).\n";

bool start_at_once = false;

class CServerApp : public wxApp {
public:
  bool OnInit() override {
    set_program_dir(argv[0].utf8_string().c_str());
    return true;
  }

  int OnRun() override {
    dialog_ = new CServerDlg(server_start);
    SetTopWindow(dialog_);
    // A console that nobody sees cannot show a failed start to anyone: the
    // program ends, and its status says so.
    if (start_at_once)
      dialog_->CallAfter([this] {
        if (dialog_->OnStartServer() != 0 && log_to_stderr) EndProgram(EXIT_NOT_STARTED);
      });
    // A stop by signal ends the program from wherever the window's thread is,
    // also inside another modal window.
    if (!call_on_stop_signal([this] { CallAfter([this] { EndProgram(0); }); }))
      log_line("Cannot catch SIGINT and SIGTERM: a signal ends the program without writing the last log lines");
    dialog_->DoModal();
    EndProgram(0);
  }

private:
  // The program ends with its dialog. The server's threads are never stopped,
  // so the process ends here, as the Windows program did, instead of running
  // static destructors while listeners and watchers still use what they free.
  // The dialog's end writes the lines that still wait; the tray icon goes with
  // the window.
  [[noreturn]] void EndProgram(int status) {
    dialog_->Destroy();
    DeletePendingObjects();
    std::fflush(nullptr);
#ifdef __SANITIZE_ADDRESS__
    // quick_exit skips the leak checker's own check at exit. The threads
    // still running are its roots, as are the globals; a leak ends the
    // program with the checker's exit status.
    __lsan_do_leak_check();
#endif
    std::quick_exit(status);
  }

  CServerDlg *dialog_ = nullptr;
};

} // namespace

wxIMPLEMENT_APP_NO_MAIN(CServerApp);

// The arguments are read before the toolkit starts, which needs a display.
int main(int argc, char **argv) {
  if (AsksForHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--start")) {
      start_at_once = true;
    } else if (!std::strcmp(argv[i], "--log-stderr")) {
      log_to_stderr = true;
    } else {
      RefuseArgument("zelm-server", argv[i], kUsage);
      return EXIT_USAGE;
    }
  }
  if (!HasDisplay()) {
    std::fputs("zelm-server: the console needs a display, and DISPLAY is not set "
               "(scripts/run.sh runs it under xvfb-run)\n",
               stderr);
    return EXIT_NO_DISPLAY;
  }
  return wxEntry(argc, argv);
}
