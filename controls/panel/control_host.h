#pragma once

#include <wx/window.h>

#include <functional>

#include "control.h"

namespace zelm::controls {

// The window of one control on a panel: it paints the control's off-screen
// image without erasing, and hands the mouse to the control, or, in design
// mode, moves and resizes the control.
class ControlHost : public wxWindow, public ControlSite {
public:
    using Placed = std::function<void(const Rect &)>;
    using Menu = std::function<void(ControlHost &, const wxPoint &)>;

    ControlHost(wxWindow *parent, Control &control, const Rect &rect, Placed placed, Menu menu);
    ~ControlHost() override;

    Control &control() { return control_; }
    void SetDesignMode(bool design) { design_ = design; }

    void Invalidate() override { Refresh(false); }
    void WindowEnabledChanged(bool) override { Refresh(false); }

private:
    void OnPaint(wxPaintEvent &event);
    void OnSize(wxSizeEvent &event);
    void OnLeftDown(wxMouseEvent &event);
    void OnLeftUp(wxMouseEvent &event);
    void OnMotion(wxMouseEvent &event);
    void OnLeave(wxMouseEvent &event);
    void OnRightDown(wxMouseEvent &event);
    void OnCaptureLost(wxMouseCaptureLostEvent &event);
    // The release of a press the control took, once.
    void Release(bool over);
    Rect CurrentRect() const;

    Control &control_;
    Placed placed_;
    Menu menu_;
    bool design_ = true;
    enum class Drag { None, Move, Resize } drag_ = Drag::None;
    wxPoint drag_start_;  // in the parent's coordinates
    wxRect start_rect_;
    bool pressed_ = false;  // the control took a press and awaits its release
};

}  // namespace zelm::controls
