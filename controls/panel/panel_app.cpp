// zelm-panel: the container of the instrument controls.
//
// Its forms are those of its usage text below.
#include <wx/app.h>
#include <wx/msgdlg.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "command_line.h"
#include "control_registry.h"
#include "display.h"
#include "panel_file.h"
#include "panel_frame.h"

namespace {

using namespace zelm::controls;

constexpr auto kPollPeriod = std::chrono::milliseconds(100);

// Goes to standard output for help and along with each refused argument. Its exit statuses must
// stay in step with ExitCodeOf and the returns below.
constexpr const char *kUsage =
    "usage: zelm-panel [--connect] [PANEL]         the panel window (needs a display)\n"
    "       zelm-panel --register LIB              enter a control file's classes in the class registry\n"
    "       zelm-panel --unregister LIB            remove them\n"
    "       zelm-panel --render PANEL OUT.png      draw a panel without a window\n"
    "       zelm-panel --help                      show this text\n"
    "With --connect the panel connects at once, as the menu's connect does; it asks for the\n"
    "password of the panel's user, or takes it from $ZELM_PASSWORD. The class registry is the\n"
    "file $ZELM_CONTROL_REGISTRY, else $XDG_CONFIG_HOME/zelm/controls.reg, else\n"
    "~/.config/zelm/controls.reg.\n"
    "Exit status: 0 done; 1 wrong arguments (with this text on standard error), no display\n"
    "for the window, or a panel that cannot be read or drawn; 2 the control file's classes\n"
    "cannot be read; 3 a class cannot be entered; 4 the registry cannot hold the file's\n"
    "path; 5 --unregister finds none of the file's classes registered.\n";

// Also the status for a missing display; Render returns the same number for its own failures.
constexpr int kUsageError = 1;

// Exit codes of registration: nothing was written because the control file's
// descriptors could not be read, a class could not be entered, nothing was
// written because the registry cannot hold the file's path, nothing was
// removed because none of the file's classes was registered.
int ExitCodeOf(RegistrationResult result) {
    // There is no default label, so a compiler can warn when a new result has no case; the return
    // after the switch covers a value outside the enumeration.
    switch (result) {
    case RegistrationResult::Ok: return 0;
    case RegistrationResult::DescriptorsUnreadable: return 2;
    case RegistrationResult::ClassFailed: return 3;
    case RegistrationResult::PathUnfit: return 4;
    case RegistrationResult::NothingRegistered: return 5;
    }
    return kUsageError;
}

// Both directions share this path, with enter telling them apart. The message is printed on
// success too, to standard output, so standard error stays empty unless something failed.
int Register(const char *library, bool enter) {
    std::string message;
    const RegistrationResult result =
        RegisterControlLibrary(ControlRegistry::DefaultPath(), library, enter, message);
    std::fprintf(result == RegistrationResult::Ok ? stdout : stderr, "%s\n", message.c_str());
    return ExitCodeOf(result);
}

// Runs before wxEntry, so there is no wxApp on this path. The opened panel owns the layout and
// controls used below and has to live until the picture is drawn.
int Render(const char *panel_path, const char *png_path) {
    std::string error;
    auto panel = OpenPanel(panel_path, ControlRegistry::DefaultPath(), error);
    if (!panel) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (!RenderPanel(panel->layout.width, panel->layout.height, panel->controls)->WritePng(png_path)) {
        std::fprintf(stderr, "Cannot write %s\n", png_path);
        return 1;
    }
    return 0;
}

// The window form's arguments: "--connect" and at most one panel file.
struct WindowArgs {
    // Matters only together with a path: OnInit returns before looking at it when there is no
    // panel to open.
    bool connect = false;
    std::string path;
};

// The argument that the window form does not take, or none.
const char *ParseWindowArgs(int argc, char **argv, WindowArgs &args) {
    // Order is free and --connect may be repeated. A second path fails the empty() test and is
    // returned as the wrong argument: "a b" returns "b". The result points into argv, so it
    // outlives the local copy.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--connect")
            args.connect = true;
        else if (args.path.empty() && !IsOption(argv[i]))
            args.path = arg;
        else
            return argv[i];
    }
    return nullptr;
}

// The forms of a file without a window: their files, none beginning with "-".
int RunFileForm(int argc, char **argv) {
    // The caller must have checked that argv[1] exists and names one of the three file forms;
    // anything but --render is treated as taking one file.
    const std::string form = argv[1];
    const int files = form == "--render" ? 2 : 1;
    // Program name and form take two places: --render needs an argc of 4, so "--render P" with 3
    // is refused.
    if (argc < 2 + files) {
        RefuseMissing("zelm-panel", (form + (files == 2 ? " needs PANEL and OUT.png" : " needs LIB")).c_str(), kUsage);
        return kUsageError;
    }
    // Stops at the first surplus or option-like argument: in "--register L X", X has index 3,
    // which reaches 2 + 1.
    for (int i = 2; i < argc; ++i)
        if (i >= 2 + files || IsOption(argv[i])) {
            RefuseArgument("zelm-panel", argv[i], kUsage);
            return kUsageError;
        }
    return form == "--render" ? Render(argv[2], argv[3]) : Register(argv[2], form == "--register");
}

// Filled by main before wxEntry, because the toolkit creates PanelApp itself and calls OnInit
// without arguments.
WindowArgs window_args;

class PanelApp : public wxApp {
public:
    // Does not call wxApp::OnInit, whose own command line parser would reject --connect.
    bool OnInit() override {
        const auto &[connect, path] = window_args;
        auto *frame = new PanelFrame(ControlRegistry::DefaultPath(), kPollPeriod);
        frame->Show();
        if (path.empty()) return true;
        // An empty string means the panel opened; error stays in scope for the else branch, so
        // Connect runs only after a successful Open.
        if (std::string error = frame->Open(path); !error.empty()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            wxMessageBox(wxString::FromUTF8(error), "ZELM Panel", wxOK | wxICON_ERROR, frame);
        } else if (connect) {
            frame->Connect();
        }
        // True even after a failed Open, so the event loop starts and the window stays up.
        return true;
    }
};

}  // namespace

// Leaves out the toolkit's main, since the one below must settle the windowless forms before the
// toolkit starts.
wxIMPLEMENT_APP_NO_MAIN(PanelApp);

int main(int argc, char **argv) {
    const std::string first = argc >= 2 ? argv[1] : "";
    if (first == "-h" || AsksForHelp(argc, argv)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Comes before the display test, so these forms work on a machine without one.
    if (first == "--register" || first == "--unregister" || first == "--render") return RunFileForm(argc, argv);
    // Also before the display test, so a mistyped option is named even where no window could open.
    if (const char *wrong = ParseWindowArgs(argc, argv, window_args)) {
        RefuseArgument("zelm-panel", wrong, kUsage);
        return kUsageError;
    }
    if (!HasDisplay()) {
        std::fprintf(stderr,
                     "zelm-panel: the panel window needs a display, and DISPLAY is not set "
                     "(--register, --unregister and --render work without one)\n");
        return kUsageError;
    }
    return wxEntry(argc, argv);
}
