// zelm-panel: the container of the instrument controls.
//
//   zelm-panel [--connect] [PANEL]       the panel window
//   zelm-panel --register LIB            enter a control file's classes in the class registry
//   zelm-panel --unregister LIB          remove them
//   zelm-panel --render PANEL OUT.png    draw a panel without a window
#include <wx/app.h>
#include <wx/msgdlg.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "control_registry.h"
#include "panel_file.h"
#include "panel_frame.h"

namespace {

using namespace zelm::controls;

constexpr auto kPollPeriod = std::chrono::milliseconds(100);

// Exit codes of registration: the control file's descriptors could not be
// read (nothing was written), or a class could not be entered.
constexpr int kDescriptorsUnreadable = 2;
constexpr int kClassFailed = 3;

int Register(const char *library, bool enter) {
    std::string message;
    const RegistrationResult result =
        RegisterControlLibrary(ControlRegistry::DefaultPath(), library, enter, message);
    std::fprintf(result == RegistrationResult::Ok ? stdout : stderr, "%s\n", message.c_str());
    switch (result) {
    case RegistrationResult::Ok: return 0;
    case RegistrationResult::DescriptorsUnreadable: return kDescriptorsUnreadable;
    case RegistrationResult::ClassFailed: return kClassFailed;
    }
    return 1;
}

int Render(const char *panel_path, const char *png_path) {
    std::string error;
    auto panel = ReadPanel(panel_path, error);
    ControlRegistry registry;
    std::optional<std::vector<LiveControl>> controls;
    if (panel && registry.Load(ControlRegistry::DefaultPath(), error)) controls = MakeControls(*panel, registry, error);
    if (!controls) {
        std::fprintf(stderr, "The panel %s was not opened: %s\n", panel_path, error.c_str());
        return 1;
    }
    if (!RenderPanel(panel->width, panel->height, *controls)->WritePng(png_path)) {
        std::fprintf(stderr, "Cannot write %s\n", png_path);
        return 1;
    }
    return 0;
}

class PanelApp : public wxApp {
public:
    bool OnInit() override {
        bool connect = false;
        std::string path;
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i].utf8_string();
            if (arg == "--connect")
                connect = true;
            else if (path.empty() && arg.rfind("--", 0) != 0)
                path = arg;
            else {
                std::fprintf(stderr, "usage: zelm-panel [--connect] [PANEL]\n");
                return false;
            }
        }
        auto *frame = new PanelFrame(ControlRegistry::DefaultPath(), kPollPeriod);
        frame->Show();
        if (path.empty()) return true;
        if (std::string error = frame->Open(path); !error.empty()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            wxMessageBox(wxString::FromUTF8(error), "ZELM Panel", wxOK | wxICON_ERROR, frame);
        } else if (connect) {
            frame->Connect();
        }
        return true;
    }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(PanelApp);

int main(int argc, char **argv) {
    if (argc == 3 && (std::strcmp(argv[1], "--register") == 0 || std::strcmp(argv[1], "--unregister") == 0))
        return Register(argv[2], std::strcmp(argv[1], "--register") == 0);
    if (argc >= 2 && std::strcmp(argv[1], "--render") == 0) {
        if (argc != 4) {
            std::fprintf(stderr, "usage: zelm-panel --render PANEL OUT.png\n");
            return 1;
        }
        return Render(argv[2], argv[3]);
    }
    return wxEntry(argc, argv);
}
