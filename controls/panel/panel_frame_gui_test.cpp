// The panel window under its own X server: panels open and save, and a
// refused panel leaves the open one as it was.
#include "panel_frame.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "answered_messages.h"
#include "control_host.h"
#include "client.h"
#include "gui_test_support.h"
#include "scratch_dir.h"
#include "fake_peer.h"
#include "relay.h"
#include "server_process.h"

#include <wx/filedlg.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textdlg.h>
#include <wx/uiaction.h>

namespace {

using namespace zelm::controls;
namespace fs = std::filesystem;

std::string Read(const fs::path &path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(PanelFrame, ARefusedPanelLeavesTheOpenOneAsItWas) {
    const fs::path dir = zelm::controls::testing::ScratchDir("panel_frame_gui_test");
    const std::string registry = (dir / "controls.reg").string();
    std::string message;
    ASSERT_EQ(RegisterControlLibrary(registry, BUTTONLED_LIBRARY, true, message), RegistrationResult::Ok) << message;
    ASSERT_EQ(RegisterControlLibrary(registry, LED_LIBRARY, true, message), RegistrationResult::Ok) << message;

    const std::string button = "control {034D622A-7928-4E3E-AA96-C2E4B6D53C72} 10 10 100 40\n"
                               "bind http://127.0.0.1:1/zelm/soap/ TEST DIOOUT 0 0\nstring Label \"Go\"\nend\n";
    const std::string led = "control {248CC8D4-0B02-4334-BC02-BDA327A604D9} 150 20 20 20\nend\n";
    std::ofstream(dir / "good.zpl") << "ZELM panel 1\nsize 240 80\n" << button << led;
    std::ofstream(dir / "damaged.zpl") << "ZELM panel 1\nsize 240 80\n" << button << "control {248CC8D4";
    std::ofstream(dir / "unknown.zpl") << "ZELM panel 1\nsize 300 90\n"
                                       << "control {11111111-2222-3333-4444-555555555555} 0 0 10 10\nend\n";

    auto *frame = new PanelFrame(registry, std::chrono::milliseconds(100));
    frame->Show();
    ASSERT_EQ(frame->Open((dir / "good.zpl").string()), "");
    PumpPending();
    ASSERT_TRUE(frame->SaveTo((dir / "first.zpl").string()));
    const std::string first = Read(dir / "first.zpl");
    EXPECT_EQ(first.rfind("ZELM panel 1\nsize 240 80\ncontrol {034D622A-7928-4E3E-AA96-C2E4B6D53C72} 10 10 100 40\n"
                          "bind http://127.0.0.1:1/zelm/soap/ TEST DIOOUT 0 0\n",
                          0),
              0u)
        << first;
    EXPECT_NE(first.find("string Label \"Go\"\n"), std::string::npos);

    EXPECT_EQ(frame->Open((dir / "damaged.zpl").string()),
              "The panel " + (dir / "damaged.zpl").string() + " was not opened: the file does not end with a line feed");
    EXPECT_EQ(frame->Open((dir / "unknown.zpl").string()),
              "The panel " + (dir / "unknown.zpl").string() +
                  " was not opened: the control class {11111111-2222-3333-4444-555555555555} is not registered");
    PumpPending();
    EXPECT_EQ(frame->GetTitle(), "ZELM Panel - first.zpl");
    ASSERT_TRUE(frame->SaveTo((dir / "second.zpl").string()));
    EXPECT_EQ(Read(dir / "second.zpl"), first);

    // Opened again, the saved panel saves to the same bytes.
    ASSERT_EQ(frame->Open((dir / "second.zpl").string()), "");
    PumpPending();
    ASSERT_TRUE(frame->SaveTo((dir / "third.zpl").string()));
    EXPECT_EQ(Read(dir / "third.zpl"), first);
    frame->Destroy();
    PumpPending();
}

// A host resized in design mode shows its control drawn at the new size: the
// strip it gained has the control's face, not the black of an empty image.
TEST(ControlHost, AResizedControlIsDrawnAtItsNewSize) {
    const fs::path dir = zelm::controls::testing::ScratchDir("control_host_gui_test");
    const std::string registry_path = (dir / "controls.reg").string();
    std::string message;
    ASSERT_EQ(RegisterControlLibrary(registry_path, BUTTONLED_LIBRARY, true, message), RegistrationResult::Ok);
    ASSERT_EQ(RegisterControlLibrary(registry_path, LED_LIBRARY, true, message), RegistrationResult::Ok);
    ControlRegistry registry;
    ASSERT_TRUE(registry.Load(registry_path, message)) << message;
    std::string error;
    Panel panel;
    for (const char *class_id : {"{034D622A-7928-4E3E-AA96-C2E4B6D53C72}", "{248CC8D4-0B02-4334-BC02-BDA327A604D9}"})
        panel.controls.push_back({class_id, {0, 0, 30, 20}, std::nullopt, {}});
    auto controls = MakeControls(panel, registry, error);
    ASSERT_TRUE(controls) << error;

    auto *frame = new wxFrame(nullptr, wxID_ANY, "hosts");
    frame->SetClientSize(200, 100);
    // The frame's only child fills it; the hosts sit on it, as on a panel.
    auto *view = new wxWindow(frame, wxID_ANY);
    frame->Show();
    const Colour face = SysColour(SystemColour::ButtonFace);
    for (LiveControl &live : *controls) {
        SCOPED_TRACE(live.control->descriptor().prog_id);
        auto *host = new ControlHost(view, *live.control, {0, 0, 30, 20}, [](const Rect &) {},
                                     [](ControlHost &, const wxPoint &) {});
        PumpPending();
        Canvas before(30, 20);
        DrawControl(*live.control, before, {0, 0, 30, 20});
        host->SetSize(60, 40);
        PumpPending();
        Canvas after(60, 40);
        DrawControl(*live.control, after, {0, 0, 60, 40});
        EXPECT_EQ(after.Pixel(56, 3), face) << "right of the old size";
        EXPECT_EQ(after.Pixel(3, 36), face) << "below the old size";
        host->Destroy();
        PumpPending();
    }
    frame->Destroy();
    PumpPending();
}

// Channels that fail on a connected panel: the title counts them, the status
// line and the standard error name each with the server's or the runtime's
// text, the gauge on a failing channel is told it has no reading, and a save
// keeps the greyed LED's Enabled property.
TEST(PanelFrame, FailingChannelsAreShown) {
    const fs::path dir = zelm::controls::testing::ScratchDir("panel_frame_failures");
    zelm::controls::testing::ServerProcess server(dir / "server", "GROUPS operators");
    ASSERT_TRUE(server.running());
    const std::string registry = (dir / "controls.reg").string();
    std::string message;
    ASSERT_EQ(RegisterControlLibrary(registry, LED_LIBRARY, true, message), RegistrationResult::Ok) << message;
    ASSERT_EQ(RegisterControlLibrary(registry, GAUGE_LIBRARY, true, message), RegistrationResult::Ok) << message;
    const std::string server_url = "http://127.0.0.1:" + std::to_string(server.port()) + "/zelm/soap/";
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(free_port()) + "/zelm/soap/";
    const std::string led = "control {248CC8D4-0B02-4334-BC02-BDA327A604D9} 10 10 20 20\n";
    std::ofstream(dir / "failing.zpl") << "ZELM panel 1\nsize 240 120\nuser operator\n"
                                       << led << "bind " << server_url << " TEST DIOOUT 0 -1\nend\n"
                                       << "control {9659CC0C-097E-4976-BE8A-900F60C96839} 40 10 100 100\n"
                                       << "bind " << nowhere << " TEST AD 4 -1\nend\n";
    setenv("ZELM_PASSWORD", "not the password", 1);
    auto *frame = new PanelFrame(registry, std::chrono::milliseconds(20));
    frame->Show();
    ASSERT_EQ(frame->Open((dir / "failing.zpl").string()), "");
    ::testing::internal::CaptureStderr();
    frame->Connect();
    const bool shown = PumpUntil([&] { return frame->GetTitle() == "ZELM Panel - failing.zpl (2 of 2 channels failing)"; });
    const std::string errors = ::testing::internal::GetCapturedStderr();
    unsetenv("ZELM_PASSWORD");
    EXPECT_TRUE(shown) << frame->GetTitle();
    EXPECT_NE(errors.find("DIOOUT 0 of TEST at " + server_url + ": Permission denied: Access to channel is denied"), std::string::npos) << errors;
    EXPECT_NE(errors.find("AD 4 of TEST at " + nowhere + ": Connection refused"), std::string::npos) << errors;
    // The status line gives the reason first, and the whole of every failure
    // on hover.
    const std::string denied = "Permission denied: Access to channel is denied \u2014 DIOOUT 0 of TEST at " + server_url;
    const std::string refused = "Connection refused: connect failed in tcp_connect() \u2014 AD 4 of TEST at " + nowhere;
    const std::string status = frame->GetStatusBar()->GetStatusText().utf8_string();
    EXPECT_TRUE(status == denied || status == refused) << status;
    EXPECT_EQ(frame->GetStatusBar()->GetToolTipText().utf8_string(), denied + "\n" + refused);

    // The LED is grey from its error, which is not its Enabled property.
    ASSERT_TRUE(frame->SaveTo((dir / "saved.zpl").string()));
    const std::string saved = Read(dir / "saved.zpl");
    EXPECT_NE(saved.find("bool Enabled 1\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("bool Enabled 0\n"), std::string::npos) << saved;

    frame->Destroy();
    PumpPending();
}

ControlHost *FirstHost(wxWindow *window) {
    for (wxWindow *child : window->GetChildren()) {
        if (auto *host = dynamic_cast<ControlHost *>(child)) return host;
        if (ControlHost *host = FirstHost(child)) return host;
    }
    return nullptr;
}

// A panel whose LED was dragged in design mode from (20, 20) to (50, 30),
// by the pointer: the panel has an edit that no file holds.
PanelFrame *OpenAndMoveTheLed(const std::string &registry, const fs::path &file, const std::string &content) {
    std::ofstream(file) << content;
    auto *frame = new PanelFrame(registry, std::chrono::milliseconds(100));
    frame->Show();
    EXPECT_EQ(frame->Open(file.string()), "");
    EXPECT_TRUE(PumpUntil([&] { return frame->IsShownOnScreen(); }));
    frame->Raise();
    ControlHost *host = FirstHost(frame);
    if (!host) return frame;
    // Painted, the host is on the screen and takes the pointer.
    bool painted = false;
    host->Bind(wxEVT_PAINT, [&](wxPaintEvent &event) {
        painted = true;
        event.Skip();
    });
    host->Refresh();
    EXPECT_TRUE(PumpUntil([&] { return painted; }));
    wxUIActionSimulator input;
    input.MouseMove(host->GetScreenPosition() + wxPoint(10, 10));
    PumpPending();
    input.MouseDown();
    EXPECT_TRUE(PumpUntil([&] { return host->HasCapture(); }));
    input.MouseMove(host->GetScreenPosition() + wxPoint(10 + 30, 10 + 10));
    EXPECT_TRUE(PumpUntil([&] { return host->GetPosition() == wxPoint(50, 30); }));
    input.MouseUp();
    EXPECT_TRUE(PumpUntil([&] { return !host->HasCapture(); }));
    return frame;
}

// Quitting a panel with a control dragged elsewhere asks to save it, as
// editors do: Cancel keeps the window, "Don't Save" quits and the file stays
// as it was, Save quits with the control's new place in the file. A panel
// without edits quits at once.
TEST(PanelFrame, QuittingWithUnsavedEditsAsksToSave) {
    const fs::path dir = zelm::controls::testing::ScratchDir("panel_frame_quit");
    const std::string registry = (dir / "controls.reg").string();
    std::string message;
    ASSERT_EQ(RegisterControlLibrary(registry, LED_LIBRARY, true, message), RegistrationResult::Ok) << message;
    const std::string led = "control {248CC8D4-0B02-4334-BC02-BDA327A604D9} ";
    const std::string before = "ZELM panel 1\nsize 240 100\n" + led + "20 20 40 40\n";
    const fs::path file = dir / "panel.zpl";

    {
        AnsweredMessages answer(wxID_CANCEL);
        std::ofstream(file) << before << "end\n";
        auto *frame = new PanelFrame(registry, std::chrono::milliseconds(100));
        frame->Show();
        EXPECT_EQ(frame->Open(file.string()), "");
        EXPECT_TRUE(frame->Close());
        PumpPending();
        EXPECT_TRUE(answer.texts.empty()) << "asked with nothing to save";
    }

    struct Case {
        int answer;
        bool quits;
        std::string saved;
    };
    const Case cases[] = {{wxID_CANCEL, false, before},
                          {wxID_NO, true, before},
                          {wxID_YES, true, "ZELM panel 1\nsize 240 100\n" + led + "50 30 40 40\n"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        PanelFrame *frame = OpenAndMoveTheLed(registry, file, before + "end\n");
        ASSERT_FALSE(HasFailure());

        AnsweredMessages answer(c.answer);
        EXPECT_EQ(frame->Close(), c.quits);
        PumpPending();
        ASSERT_EQ(answer.texts.size(), 1u);
        EXPECT_EQ(answer.texts[0], "Save the changes to panel.zpl before quitting?");
        EXPECT_EQ(Read(file).rfind(c.saved, 0), 0u) << Read(file);
        if (!c.quits) {
            EXPECT_TRUE(frame->IsShown());
            frame->Destroy();
            PumpPending();
        }
    }
}

// Answers every message box with `answer` and every file chooser with
// Cancel, without showing them, and notes what each was.
struct AnsweredDialogs : wxModalDialogHook {
    explicit AnsweredDialogs(int answer) : answer(answer) { Register(); }
    ~AnsweredDialogs() override { Unregister(); }
    int Enter(wxDialog *dialog) override {
        if (auto *box = dynamic_cast<wxMessageDialog *>(dialog)) {
            seen.push_back(box->GetMessage().utf8_string());
            return answer;
        }
        if (dynamic_cast<wxFileDialog *>(dialog)) {
            seen.push_back("file chooser");
            return wxID_CANCEL;
        }
        return wxID_NONE;
    }
    void Exit(wxDialog *) override {}
    int answer;
    std::vector<std::string> seen;
};

// Ctrl+O on a panel with a control dragged elsewhere asks first, as quitting
// does: Cancel opens no file chooser and keeps the edit, "Don't Save" goes on
// to the chooser, Save writes the control's new place and goes on.
TEST(PanelFrame, OpeningWithUnsavedEditsAsksToSave) {
    const fs::path dir = zelm::controls::testing::ScratchDir("panel_frame_open");
    const std::string registry = (dir / "controls.reg").string();
    std::string message;
    ASSERT_EQ(RegisterControlLibrary(registry, LED_LIBRARY, true, message), RegistrationResult::Ok) << message;
    const std::string before =
        "ZELM panel 1\nsize 240 100\ncontrol {248CC8D4-0B02-4334-BC02-BDA327A604D9} 20 20 40 40\n";
    const std::string moved =
        "ZELM panel 1\nsize 240 100\ncontrol {248CC8D4-0B02-4334-BC02-BDA327A604D9} 50 30 40 40\n";
    const fs::path file = dir / "panel.zpl";
    const std::string question = "Save the changes to panel.zpl before opening another panel?";
    struct Case {
        int answer;
        std::vector<std::string> seen;
        std::string saved;
    };
    const Case cases[] = {{wxID_CANCEL, {question}, before},
                          {wxID_NO, {question, "file chooser"}, before},
                          {wxID_YES, {question, "file chooser"}, moved}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        PanelFrame *frame = OpenAndMoveTheLed(registry, file, before + "end\n");
        ASSERT_FALSE(HasFailure());
        AnsweredDialogs answer(c.answer);
        frame->SetFocus();
        wxUIActionSimulator().Char('O', wxMOD_CONTROL);
        ASSERT_TRUE(PumpUntil([&] { return answer.seen.size() == c.seen.size(); })) << answer.seen.size();
        PumpPending();
        EXPECT_EQ(answer.seen, c.seen);
        EXPECT_EQ(Read(file).rfind(c.saved, 0), 0u) << Read(file);
        // Nothing replaced the panel: its edit is still there to save.
        EXPECT_EQ(FirstHost(frame)->GetPosition(), wxPoint(50, 30));
        AnsweredMessages drop(wxID_NO);
        frame->Close();
        PumpPending();
        EXPECT_EQ(drop.texts.size(), c.answer == wxID_YES ? 0u : 1u);
    }
}

// Answers the password prompt without showing it: OK with `password`, or
// Cancel when there is none; notes the prompt's text.
struct AnsweredPassword : wxModalDialogHook {
    explicit AnsweredPassword(std::optional<std::string> password) : password(std::move(password)) { Register(); }
    ~AnsweredPassword() override { Unregister(); }
    int Enter(wxDialog *dialog) override {
        auto *prompt = dynamic_cast<wxPasswordEntryDialog *>(dialog);
        if (!prompt) return wxID_NONE;
        std::string text;
        for (wxWindow *child : prompt->GetChildren())
            if (auto *label = dynamic_cast<wxStaticText *>(child)) text += label->GetLabel().utf8_string();
        prompts.push_back(text);
        if (!password) return wxID_CANCEL;
        prompt->SetValue(wxString::FromUTF8(*password));
        return wxID_OK;
    }
    void Exit(wxDialog *) override {}
    std::optional<std::string> password;
    std::vector<std::string> prompts;
};

// Connecting asks for the password of the panel's user: OK connects with
// it, Cancel leaves the panel disconnected, and its server hears nothing.
TEST(PanelFrame, CancelInThePasswordPromptDoesNotConnect) {
    const fs::path dir = zelm::controls::testing::ScratchDir("panel_frame_password");
    const std::string registry = (dir / "controls.reg").string();
    std::string message;
    ASSERT_EQ(RegisterControlLibrary(registry, LED_LIBRARY, true, message), RegistrationResult::Ok) << message;
    zelm::controls::testing::FakePeer peer(zelm::controls::testing::HttpAnswer(
        200, "<ns1:DIOReadbackBitResponse><value>0</value></ns1:DIOReadbackBitResponse>"));
    std::ofstream(dir / "p.zpl") << "ZELM panel 1\nsize 240 100\nuser operator\n"
                                 << "control {248CC8D4-0B02-4334-BC02-BDA327A604D9} 20 20 40 40\n"
                                 << "bind http://127.0.0.1:" << peer.port() << "/zelm/soap/ TEST DIOOUT 0 0\nend\n";
    unsetenv("ZELM_PASSWORD");
    struct Case {
        std::optional<std::string> password;
        std::string title;
    };
    const Case cases[] = {{std::nullopt, "ZELM Panel - p.zpl"}, {"secret", "ZELM Panel - p.zpl (connected)"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        auto *frame = new PanelFrame(registry, std::chrono::milliseconds(20));
        frame->Show();
        ASSERT_EQ(frame->Open((dir / "p.zpl").string()), "");
        AnsweredPassword answer(c.password);
        frame->Connect();
        PumpPending();
        EXPECT_EQ(answer.prompts, std::vector<std::string>{"Password of operator:"});
        EXPECT_EQ(frame->GetTitle().utf8_string(), c.title);
        if (c.password) {
            ASSERT_TRUE(PumpUntil([&] { return !peer.requests().empty(); }));
            EXPECT_NE(peer.requests()[0].find("Authorization: Basic b3BlcmF0b3I6c2VjcmV0"), std::string::npos)
                << peer.requests()[0];
        }
        frame->Destroy();
        PumpPending();
        if (!c.password) {
            EXPECT_TRUE(peer.requests().empty());
        }
    }
}

// Digital output port 0 bit 0 of the server's TEST board, asked of the
// server itself; -1 when it does not answer.
int OutputBit0(int port) {
    const std::string body =
        "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:ns1=\"urn:zelm\"><SOAP-ENV:Body><ns1:DIOReadbackBit><channel>0</channel><bit>0</bit>"
        "</ns1:DIOReadbackBit></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    Connection connection(port);
    const HttpResponse answer = connection.exchange(http_post(body, "zelm/soap/TEST"));
    const size_t at = answer.body.find("<value>");
    return at == std::string::npos ? -1 : std::atoi(answer.body.c_str() + at + 7);
}

// A momentary button held down on digital output 0 bit 0 (so set), whose
// channel's readings fail while it is held: it greys, and its LED shows the
// disabled colour. Released while grey, it writes its Off as soon as the
// readings answer again: the server's bit goes back to 0 and the button
// shows an enabled, unlit LED.
TEST(PanelFrame, AMomentaryButtonReleasedWhileGreyTurnsItsOutputOff) {
    const fs::path dir = zelm::controls::testing::ScratchDir("panel_frame_momentary");
    zelm::controls::testing::ServerProcess server(dir / "server");
    ASSERT_TRUE(server.running());
    zelm::controls::testing::Relay relay(server.port());
    const std::string registry = (dir / "controls.reg").string();
    std::string message;
    ASSERT_EQ(RegisterControlLibrary(registry, BUTTONLED_LIBRARY, true, message), RegistrationResult::Ok) << message;
    // The LED's disabled colour is red, its dark one black.
    std::ofstream(dir / "momentary.zpl") << "ZELM panel 1\nsize 240 100\n"
                                         << "control {034D622A-7928-4E3E-AA96-C2E4B6D53C72} 10 10 100 40\n"
                                         << "bind " << relay.url() << " TEST DIOOUT 0 0\n"
                                         << "long LEDDisabledColor 255\nbool Momentary 1\nend\n";
    ASSERT_EQ(OutputBit0(server.port()), 0);
    auto *frame = new PanelFrame(registry, std::chrono::milliseconds(20));
    frame->Show();
    ASSERT_EQ(frame->Open((dir / "momentary.zpl").string()), "");
    ASSERT_TRUE(PumpUntil([&] { return frame->IsShownOnScreen(); }));
    frame->Raise();
    frame->Connect();
    ControlHost *host = FirstHost(frame);
    ASSERT_NE(host, nullptr);
    // The LED's middle, inside its frames, wherever the label's height puts it.
    const auto led = [&] {
        const wxImage shown = GrabWindow(host).ConvertToImage();
        return wxColour(shown.GetRed(50, 30), shown.GetGreen(50, 30), shown.GetBlue(50, 30));
    };
    const bool dark = PumpUntil([&] { return led() == *wxBLACK; });
    ASSERT_TRUE(dark) << led().GetAsString().utf8_string();

    // A press that comes before the window manager has placed the window
    // misses the button: pressed again where the button is now.
    wxUIActionSimulator input;
    for (int tries = 0; tries < 5 && !host->HasCapture(); ++tries) {
        if (tries > 0) input.MouseUp();
        input.MouseMove(host->GetScreenPosition() + wxPoint(50, 10));
        PumpPending();
        input.MouseDown();
        PumpUntil([&] { return host->HasCapture(); }, std::chrono::seconds(2));
    }
    ASSERT_TRUE(host->HasCapture()) << "the button pressed";
    ASSERT_TRUE(PumpUntil([&] { return OutputBit0(server.port()) == 1; })) << "the bit set by the press";

    relay.FailReadings(true);
    const bool grey = PumpUntil([&] { return led() == *wxRED; });
    ASSERT_TRUE(grey) << led().GetAsString().utf8_string();
    input.MouseUp();
    PumpPending();
    relay.FailReadings(false);
    EXPECT_TRUE(PumpUntil([&] { return OutputBit0(server.port()) == 0; })) << "the bit cleared by the release";
    const bool off = PumpUntil([&] { return led() == *wxBLACK; });
    EXPECT_TRUE(off) << led().GetAsString().utf8_string();
    frame->Destroy();
    PumpPending();
}

}  // namespace
