#include "panel_frame.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dcclient.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statusbr.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "property_sheet.h"

namespace zelm::controls {

namespace {

enum MenuId {
    kOpen = wxID_HIGHEST + 1,
    kSave,
    kSaveAs,
    kDesign,
    kConnect,
    kDisconnect,
    kProperties,
    kBinding,
    kDelete,
    kInsertFirst,  // one item per registered control class from here
};

constexpr const char *kKinds[] = {"AD", "DA", "DIOIN", "DIOOUT"};

wxString Text(const std::string &text) { return wxString::FromUTF8(text); }

// The panel's background, on which the hosts sit.
class PanelView : public wxWindow {
public:
    explicit PanelView(wxWindow *parent) : wxWindow(parent, wxID_ANY) {
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        Bind(wxEVT_PAINT, [this](wxPaintEvent &) {
            wxPaintDC dc(this);
            const Colour face = SysColour(SystemColour::ButtonFace);
            dc.SetBrush(wxBrush(wxColour(RedOf(face), GreenOf(face), BlueOf(face))));
            dc.SetPen(*wxTRANSPARENT_PEN);
            dc.DrawRectangle(GetClientRect());
        });
    }
};

}  // namespace

PanelFrame::PanelFrame(std::string registry_path, std::chrono::milliseconds poll_period)
    : wxFrame(nullptr, wxID_ANY, "ZELM Panel"), registry_path_(std::move(registry_path)),
      poll_period_(poll_period), view_(new PanelView(this)) {
    view_->Bind(wxEVT_RIGHT_DOWN, [this](wxMouseEvent &event) { ShowMenu(nullptr, event.GetPosition()); });
    wxAcceleratorEntry keys[] = {
        {wxACCEL_CTRL, 'O', kOpen}, {wxACCEL_CTRL, 'S', kSave}, {wxACCEL_CTRL, 'K', kConnect},
        {wxACCEL_CTRL, 'D', kDisconnect}, {wxACCEL_CTRL, 'Q', wxID_EXIT}};
    SetAcceleratorTable(wxAcceleratorTable(5, keys));
    Bind(wxEVT_MENU, [this](wxCommandEvent &) { OnOpen(); }, kOpen);
    Bind(wxEVT_MENU, [this](wxCommandEvent &) { Save(); }, kSave);
    Bind(wxEVT_MENU, [this](wxCommandEvent &) { SaveAs(); }, kSaveAs);
    Bind(wxEVT_MENU, [this](wxCommandEvent &) { Connect(); }, kConnect);
    Bind(wxEVT_MENU, [this](wxCommandEvent &) { Disconnect(); }, kDisconnect);
    Bind(wxEVT_MENU, [this](wxCommandEvent &) { SetDesignMode(!design_); }, kDesign);
    Bind(wxEVT_MENU, [this](wxCommandEvent &) { Close(); }, wxID_EXIT);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent &event) {
        if (event.CanVeto() && !AgreeToDropEdits("quitting")) return event.Veto();
        event.Skip();
    });
    // Without the toolkit's tips, which show only the line itself.
    CreateStatusBar(1, wxSTB_SIZEGRIP | wxSTB_ELLIPSIZE_END | wxFULL_REPAINT_ON_RESIZE);
    SetClientSize(layout_.width, layout_.height);
    Bind(wxEVT_SIZE, &PanelFrame::OnSize, this);
    UpdateTitle();
}

PanelFrame::~PanelFrame() { DestroyHosts(); }

void PanelFrame::DestroyHosts() {
    Disconnect();
    for (ControlHost *host : hosts_) host->Destroy();
    hosts_.clear();
}

void PanelFrame::Fail(const std::string &message) {
    wxMessageBox(Text(message), "ZELM Panel", wxOK | wxICON_ERROR, this);
}

void PanelFrame::UpdateTitle() {
    std::string title = "ZELM Panel";
    if (!path_.empty()) title += " - " + std::filesystem::path(path_).filename().string();
    if (!failures_.empty())
        title += " (" + std::to_string(failures_.size()) + " of " + std::to_string(bound_controls_.size()) +
                 " channels failing)";
    else if (owner_ && owner_->connected())
        title += " (connected)";
    SetTitle(Text(title));
}

std::string PanelFrame::Open(const std::string &path) {
    std::string error;
    auto panel = OpenPanel(path, registry_path_, error);
    if (!panel) return error;
    path_ = path;
    Display(std::move(panel->layout), std::move(panel->controls));
    edited_ = false;
    return "";
}

void PanelFrame::OnSize(wxSizeEvent &event) {
    layout_.width = GetClientSize().x;
    layout_.height = GetClientSize().y;
    event.Skip();
}

void PanelFrame::Display(Panel layout, std::vector<LiveControl> controls) {
    DestroyHosts();
    controls_ = std::move(controls);
    layout_ = std::move(layout);
    for (LiveControl &live : controls_) {
        auto *host = new ControlHost(
            view_, *live.control, live.place.rect,
            [this, control = live.control.get()](const Rect &rect) {
                // A click in design mode places a control where it was.
                for (LiveControl &l : controls_)
                    if (l.control.get() == control && l.place.rect != rect) {
                        l.place.rect = rect;
                        edited_ = true;
                    }
            },
            [this](ControlHost &h, const wxPoint &where) { ShowMenu(&h, h.GetPosition() + where); });
        host->SetDesignMode(design_);
        hosts_.push_back(host);
    }
    // The window's size events may come before it has its new size.
    const int width = layout_.width, height = layout_.height;
    SetClientSize(width, height);
    layout_.width = width;
    layout_.height = height;
    UpdateTitle();
}

bool PanelFrame::SaveTo(const std::string &path) {
    std::string error;
    if (!WritePanel(path, CurrentPanel(layout_, controls_), error)) {
        Fail("The panel was not saved: " + error);
        return false;
    }
    path_ = path;
    edited_ = false;
    UpdateTitle();
    return true;
}

bool PanelFrame::Save() { return path_.empty() ? SaveAs() : SaveTo(path_); }

// As editors do: unsaved edits are saved, dropped, or what would drop them is
// called off.
bool PanelFrame::AgreeToDropEdits(const std::string &doing) {
    if (!edited_) return true;
    const std::string name = path_.empty() ? "the panel" : std::filesystem::path(path_).filename().string();
    wxMessageDialog ask(this, Text("Save the changes to " + name + " before " + doing + "?"), "ZELM Panel",
                        wxYES_NO | wxCANCEL | wxICON_QUESTION);
    ask.SetYesNoCancelLabels("&Save", "Do&n't Save", "Cancel");
    switch (ask.ShowModal()) {
    case wxID_YES: return Save();
    case wxID_NO: return true;
    default: return false;
    }
}

void PanelFrame::OnOpen() {
    if (!AgreeToDropEdits("opening another panel")) return;
    wxFileDialog dialog(this, "Open panel", "", "", "ZELM panels (*.zpl)|*.zpl|All files|*",
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return;
    if (std::string error = Open(dialog.GetPath().utf8_string()); !error.empty()) Fail(error);
}

bool PanelFrame::SaveAs() {
    wxFileDialog dialog(this, "Save panel", "", "panel.zpl", "ZELM panels (*.zpl)|*.zpl|All files|*",
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    return dialog.ShowModal() == wxID_OK && SaveTo(dialog.GetPath().utf8_string());
}

void PanelFrame::SetDesignMode(bool design) {
    design_ = design;
    for (ControlHost *host : hosts_) host->SetDesignMode(design);
}

void PanelFrame::Connect() {
    std::string password;
    if (const char *from_environment = std::getenv("ZELM_PASSWORD"))
        password = from_environment;
    else if (!layout_.user.empty()) {
        wxPasswordEntryDialog ask(this, Text("Password of " + layout_.user + ":"), "ZELM Panel");
        // Connecting without the password would only have every channel refused.
        if (ask.ShowModal() != wxID_OK) return;
        password = ask.GetValue().utf8_string();
    }
    std::vector<std::pair<ChannelBinding, ConnectionOwner::Target>> bound;
    bound_controls_.clear();
    for (size_t index = 0; index < controls_.size(); ++index) {
        LiveControl &live = controls_[index];
        if (!live.place.binding) continue;
        bound_controls_.push_back(index);
        Control *control = live.control.get();
        if (control->descriptor().fed_by_container)
            bound.push_back({*live.place.binding, [&live](uint32_t code, ChannelEvent &event) {
                                 if (code == CHANNEL_EVENT_VALUE) FeedValue(live, event.values[0]);
                                 if (code == CHANNEL_EVENT_ERROR) FeedNoReading(live);
                             }});
        else
            bound.push_back({*live.place.binding, [control](uint32_t code, ChannelEvent &event) {
                                 control->OnChannelEvent(code, event);
                             }});
    }
    // One owner for the panel's life: it keeps, across disconnects, the
    // order of the writes to each server.
    if (!owner_)
        owner_ = std::make_unique<ConnectionOwner>(
            [this](std::function<void()> task) { CallAfter(std::move(task)); }, poll_period_,
            [this](size_t control, const std::string &failure) { ChannelReport(control, failure); });
    owner_->Connect(bound, layout_.user, password);
    SetDesignMode(false);
    UpdateTitle();
}

void PanelFrame::Disconnect() {
    if (!owner_) return;
    owner_->Disconnect();
    failures_.clear();
    ShowStatus("");
    UpdateTitle();
}

std::string PanelFrame::ChannelName(size_t bound) const {
    const ChannelBinding &b = *controls_[bound_controls_[bound]].place.binding;
    std::string name = b.kind + " " + std::to_string(b.channel);
    if (b.bit >= 0) name += " bit " + std::to_string(b.bit);
    return name + " of " + b.board + " at " + b.server;
}

std::string PanelFrame::FailureLine(size_t bound) const {
    return failures_.at(bound) + " \u2014 " + ChannelName(bound);
}

void PanelFrame::ChannelReport(size_t bound, const std::string &failure) {
    if (!failure.empty()) {
        failures_[bound] = failure;
        std::fprintf(stderr, "%s: %s\n", ChannelName(bound).c_str(), failure.c_str());
    } else if (failures_.erase(bound)) {
        std::fprintf(stderr, "%s answers again\n", ChannelName(bound).c_str());
    } else {
        return;
    }
    // The status line keeps showing a failure while there is one.
    if (!failure.empty())
        ShowStatus(FailureLine(bound));
    else if (failures_.empty())
        ShowStatus("Answers again \u2014 " + ChannelName(bound));
    else
        ShowStatus(FailureLine(failures_.begin()->first));
    UpdateTitle();
}

void PanelFrame::ShowStatus(const std::string &line) {
    SetStatusText(Text(line));
    // The whole of every failure, however narrow the panel.
    std::string all;
    for (const auto &[bound, text] : failures_) {
        if (!all.empty()) all += '\n';
        all += FailureLine(bound);
    }
    if (all.empty()) all = line;
    if (all.empty())
        GetStatusBar()->UnsetToolTip();
    else
        GetStatusBar()->SetToolTip(Text(all));
}

std::optional<size_t> PanelFrame::IndexOf(ControlHost *host) const {
    for (size_t i = 0; i < hosts_.size(); ++i)
        if (hosts_[i] == host) return i;
    return std::nullopt;
}

void PanelFrame::ShowMenu(ControlHost *host, const wxPoint &where) {
    wxMenu menu;
    const auto index = IndexOf(host);
    const bool connected = owner_ && owner_->connected();
    ControlRegistry registry;
    std::string error;
    registry.Load(registry_path_, error);
    const auto classes = registry.Controls();
    if (index) {
        menu.Append(kProperties, "Properties...");
        menu.Append(kBinding, "Channel...")->Enable(!connected);
        menu.Append(kDelete, "Delete")->Enable(!connected);
        menu.AppendSeparator();
    } else if (!connected) {
        auto *insert = new wxMenu;
        for (size_t i = 0; i < classes.size(); ++i) insert->Append(kInsertFirst + i, Text(classes[i].type_name));
        menu.AppendSubMenu(insert, "Insert");
        menu.AppendSeparator();
    }
    menu.Append(kOpen, "Open...\tCtrl+O");
    menu.Append(kSave, "Save\tCtrl+S");
    menu.Append(kSaveAs, "Save As...");
    menu.AppendSeparator();
    menu.AppendCheckItem(kDesign, "Design Mode")->Check(design_);
    menu.Append(kConnect, "Connect\tCtrl+K")->Enable(!connected);
    menu.Append(kDisconnect, "Disconnect\tCtrl+D")->Enable(connected);
    menu.AppendSeparator();
    menu.Append(wxID_EXIT, "Quit\tCtrl+Q");
    const int chosen = view_->GetPopupMenuSelectionFromUser(menu, where);
    if (chosen == kProperties && index)
        EditProperties(*index);
    else if (chosen == kBinding && index)
        EditBinding(*index);
    else if (chosen == kDelete && index)
        Delete(*index);
    else if (chosen >= kInsertFirst && chosen < kInsertFirst + static_cast<int>(classes.size()))
        Insert(classes[chosen - kInsertFirst], where);
    else if (chosen != wxID_NONE) {
        // The frame has no menu bar to look the item up in: the command goes
        // to the handlers bound for the shortcuts.
        wxCommandEvent command(wxEVT_MENU, chosen);
        ProcessWindowEvent(command);
    }
}

void PanelFrame::Insert(const RegistryEntry &entry, const wxPoint &where) {
    ControlRegistry registry;
    std::string error;
    auto panel = registry.Load(registry_path_, error)
                     ? WithNewControl(CurrentPanel(layout_, controls_), registry, entry.class_id, where.x, where.y, error)
                     : std::nullopt;
    if (!panel) return Fail("The control was not inserted: " + error);
    Display(std::move(panel->layout), std::move(panel->controls));
    edited_ = true;
}

void PanelFrame::Delete(size_t index) {
    Panel layout = CurrentPanel(layout_, controls_);
    layout.controls.erase(layout.controls.begin() + static_cast<long>(index));
    DestroyHosts();
    std::vector<LiveControl> controls = std::move(controls_);
    controls_.clear();
    controls.erase(controls.begin() + static_cast<long>(index));
    Display(std::move(layout), std::move(controls));
    edited_ = true;
}

void PanelFrame::EditProperties(size_t index) {
    Control &control = *controls_[index].control;
    if (PropertySheet::HasPages(control)) {
        PropertySheet sheet(this, control, [this, &control, &live = controls_[index]] {
            edited_ = true;
            FeedAgain(live);
            control.InvalidateControl();
        });
        sheet.ShowModal();
        return;
    }
    // A class without pages of ours yet: every property as text.
    const ClassDescriptor &descriptor = control.descriptor();
    wxDialog dialog(this, wxID_ANY, Text(descriptor.type_name + " Properties"));
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    auto *grid = new wxFlexGridSizer(2, 4, 8);
    std::vector<std::pair<int, wxTextCtrl *>> fields;
    for (size_t i = 0; i < descriptor.dispatch.size(); ++i) {
        const DispatchMember &member = descriptor.dispatch[i];
        if (member.is_method) continue;
        const int dispid = static_cast<int>(i) + 1;
        grid->Add(new wxStaticText(&dialog, wxID_ANY, Text(member.name)), 0, wxALIGN_CENTER_VERTICAL);
        auto *field = new wxTextCtrl(&dialog, wxID_ANY, Text(control.GetProperty(dispid)->ToString()));
        grid->Add(field, 1, wxEXPAND);
        fields.emplace_back(dispid, field);
    }
    sizer->Add(grid, 1, wxALL | wxEXPAND, 8);
    sizer->Add(dialog.CreateButtonSizer(wxOK | wxCANCEL), 0, wxALL | wxEXPAND, 8);
    dialog.SetSizerAndFit(sizer);
    if (dialog.ShowModal() != wxID_OK) return;
    for (const auto &[dispid, field] : fields) {
        const std::string text = field->GetValue().utf8_string();
        if (text == control.GetProperty(dispid)->ToString()) continue;
        if (control.SetProperty(dispid, Value::String(text)))
            edited_ = true;
        else
            Fail("\"" + text + "\" is no value for " + descriptor.dispatch[dispid - 1].name);
    }
    FeedAgain(controls_[index]);
}

void PanelFrame::EditBinding(size_t index) {
    ChannelBinding binding = controls_[index].place.binding.value_or(
        ChannelBinding{"http://127.0.0.1:8444/zelm/soap/", "TEST", "DIOIN", 0, 0});
    wxDialog dialog(this, wxID_ANY, "Channel");
    auto *grid = new wxFlexGridSizer(2, 4, 8);
    auto add = [&](const char *label, wxWindow *field) {
        grid->Add(new wxStaticText(&dialog, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
        grid->Add(field, 1, wxEXPAND);
    };
    auto *server = new wxTextCtrl(&dialog, wxID_ANY, Text(binding.server), wxDefaultPosition, wxSize(300, -1));
    auto *board = new wxTextCtrl(&dialog, wxID_ANY, Text(binding.board));
    auto *kind = new wxChoice(&dialog, wxID_ANY);
    for (const char *k : kKinds) kind->Append(k);
    kind->SetStringSelection(Text(binding.kind));
    auto *channel = new wxSpinCtrl(&dialog, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 0, 31,
                                   binding.channel);
    auto *bit = new wxSpinCtrl(&dialog, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, -1, 7,
                               binding.bit);
    auto *user = new wxTextCtrl(&dialog, wxID_ANY, Text(layout_.user));
    add("Server address:", server);
    add("Board:", board);
    add("Channel type:", kind);
    add("Channel:", channel);
    add("Bit (-1: whole port):", bit);
    add("User (every channel):", user);
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(grid, 1, wxALL | wxEXPAND, 8);
    sizer->Add(dialog.CreateButtonSizer(wxOK | wxCANCEL), 0, wxALL | wxEXPAND, 8);
    dialog.SetSizerAndFit(sizer);
    while (dialog.ShowModal() == wxID_OK) {
        ChannelBinding edited{server->GetValue().utf8_string(), board->GetValue().utf8_string(),
                              kind->GetStringSelection().utf8_string(), channel->GetValue(), bit->GetValue()};
        const std::string name = user->GetValue().utf8_string();
        std::string problem = CheckBinding(edited);
        if (problem.empty() && name.find_first_of(" \t") != std::string::npos) problem = "the user name holds a space";
        if (problem.empty()) {
            controls_[index].place.binding = edited;
            layout_.user = name;
            edited_ = true;
            return;
        }
        Fail("The channel was not changed: " + problem);
    }
}

}  // namespace zelm::controls
