#pragma once

#include <wx/frame.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connection_owner.h"
#include "control_host.h"
#include "panel_file.h"

namespace zelm::controls {

// The container's window: the panel's controls in their hosts, a menu on the
// right mouse button, files, bindings and the connection owner.
class PanelFrame : public wxFrame {
public:
    PanelFrame(std::string registry_path, std::chrono::milliseconds poll_period);
    ~PanelFrame() override;

    // Replaces the panel by the file's and answers ""; a damaged file, or one
    // that names an unregistered class, is refused with its reason and the
    // open panel stays as it is.
    std::string Open(const std::string &path);
    bool SaveTo(const std::string &path);
    void Connect();
    void Disconnect();

private:
    void Display(Panel layout, std::vector<LiveControl> controls);
    // Hosts point at their controls: they go first, after the connection.
    void DestroyHosts();
    void SetDesignMode(bool design);
    void UpdateTitle();
    void ShowMenu(ControlHost *host, const wxPoint &where);
    void Insert(const RegistryEntry &entry, const wxPoint &where);
    void EditProperties(size_t index);
    void EditBinding(size_t index);
    void Delete(size_t index);
    std::optional<size_t> IndexOf(ControlHost *host) const;
    void Fail(const std::string &message);
    // The owner's word on the channel of bound control `bound`: why it
    // failed, or "" when it answers again.
    void ChannelReport(size_t bound, const std::string &failure);
    // "DA 0 of TEST at http://...": how reports name a bound control's channel.
    std::string ChannelName(size_t bound) const;
    // A failure as the status line shows it: why first, where after, so that
    // a narrow panel still shows the reason.
    std::string FailureLine(size_t bound) const;
    // The status line, with every failure's whole text on hover.
    void ShowStatus(const std::string &line);
    void OnSize(wxSizeEvent &event);
    void OnOpen();
    // Each false when nothing was saved.
    bool Save();
    bool SaveAs();
    // Whether the panel may go, before `doing` ("quitting"): unsaved edits
    // are the user's to save or drop.
    bool AgreeToDropEdits(const std::string &doing);

    std::string registry_path_;
    std::chrono::milliseconds poll_period_;
    wxWindow *view_;
    Panel layout_;
    std::vector<LiveControl> controls_;
    std::vector<ControlHost *> hosts_;
    std::string path_;
    bool design_ = true;
    bool edited_ = false;  // edits that no file holds yet
    std::unique_ptr<ConnectionOwner> owner_;
    // The controls given to the owner, in its order, and the failing ones'
    // texts by that order.
    std::vector<size_t> bound_controls_;
    std::map<size_t, std::string> failures_;
};

}  // namespace zelm::controls
