/*
 * Shows one control in a window of its own and turns mouse events into either calls on the control
 * or a drag of the window, as design_ decides. A paint runs from the control's OnDraw into a
 * Canvas, through ToBitmap and onto the screen. In design mode a press fixes the kind and origin
 * of the drag, motion applies it and the release reports the rectangle through placed_. Otherwise
 * pressed_ pairs a press the control took with one release, whether the button or a lost capture
 * ends it.
 */
#include "control_host.h"

#include <wx/dcclient.h>
#include <wx/image.h>

#include "panel_file.h"

namespace zelm::controls {

namespace {

// Side in pixels of the bottom right square that resizes: in a 100 x 40 window, presses from x 92
// and y 32 on.
constexpr int kResizeCorner = 8;

wxBitmap ToBitmap(const Canvas &canvas) {
    wxImage image(canvas.width(), canvas.height());
    unsigned char *rgb = image.GetData();
    for (int y = 0; y < canvas.height(); ++y) {
        // Canvas rows start Stride() bytes apart, while wxImage packs its pixels without padding,
        // so rgb just runs on from row to row.
        const unsigned char *row = canvas.Data() + y * canvas.Stride();
        for (int x = 0; x < canvas.width(); ++x, rgb += 3) {
            // Cairo's RGB24 pixel, 0x00RRGGBB, in memory order.
            const uint32_t pixel = reinterpret_cast<const uint32_t *>(row)[x];
            // The shifts work on the pixel's value, so byte order does not matter: 0x00336699
            // gives 0x33, 0x66, 0x99.
            rgb[0] = (pixel >> 16) & 0xFF;
            rgb[1] = (pixel >> 8) & 0xFF;
            rgb[2] = pixel & 0xFF;
        }
    }
    return wxBitmap(image);
}

}  // namespace

// The control is held by reference and must outlive this window, whose destructor still calls it.
ControlHost::ControlHost(wxWindow *parent, Control &control, const Rect &rect, Placed placed, Menu menu)
    : wxWindow(parent, wxID_ANY, wxPoint(rect.left, rect.top), wxSize(rect.width(), rect.height()),
               wxFULL_REPAINT_ON_RESIZE),
      control_(control), placed_(std::move(placed)), menu_(std::move(menu)) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    control_.SetSite(this);
    Bind(wxEVT_PAINT, &ControlHost::OnPaint, this);
    Bind(wxEVT_SIZE, &ControlHost::OnSize, this);
    Bind(wxEVT_LEFT_DOWN, &ControlHost::OnLeftDown, this);
    // The toolkit reports the second press of a double click as this event; unbound, a fast second
    // click would lose its press.
    Bind(wxEVT_LEFT_DCLICK, &ControlHost::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &ControlHost::OnLeftUp, this);
    Bind(wxEVT_MOTION, &ControlHost::OnMotion, this);
    Bind(wxEVT_LEAVE_WINDOW, &ControlHost::OnLeave, this);
    Bind(wxEVT_RIGHT_DOWN, &ControlHost::OnRightDown, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &ControlHost::OnCaptureLost, this);
}

ControlHost::~ControlHost() {
    // wxWidgets does not allow a window to be destroyed while it holds the capture.
    if (HasCapture()) ReleaseMouse();
    control_.SetSite(nullptr);
}

Rect ControlHost::CurrentRect() const {
    const wxRect r = GetRect();
    return {r.x, r.y, r.x + r.width, r.y + r.height};
}

void ControlHost::OnPaint(wxPaintEvent &) {
    wxPaintDC dc(this);
    const wxSize size = GetClientSize();
    if (size.x <= 0 || size.y <= 0) return;
    Canvas image(size.x, size.y);
    control_.OnDraw(image, {0, 0, size.x, size.y});
    dc.DrawBitmap(ToBitmap(image), 0, 0);
}

void ControlHost::OnSize(wxSizeEvent &event) {
    // The controls keep their images until they are marked stale: without
    // this a bigger control shows its old image and black beside it.
    control_.SetModifiedFlag();
    Refresh(false);
    event.Skip();
}

void ControlHost::OnLeftDown(wxMouseEvent &event) {
    if (!HasCapture()) CaptureMouse();
    if (design_) {
        const wxSize size = GetClientSize();
        const bool corner = event.GetX() >= size.x - kResizeCorner && event.GetY() >= size.y - kResizeCorner;
        drag_ = corner ? Drag::Resize : Drag::Move;
        // Kept in screen coordinates because the window moves under the pointer, which would shift
        // client positions during the drag.
        drag_start_ = ClientToScreen(event.GetPosition());
        start_rect_ = GetRect();
        return;
    }
    control_.SetMousePosition(event.GetX(), event.GetY());
    // A press refused here leaves pressed_ false, so Release drops the button-up that follows.
    if (!control_.window_enabled()) return;
    pressed_ = true;
    control_.OnLButtonDown();
}

void ControlHost::OnLeftUp(wxMouseEvent &event) {
    if (HasCapture()) ReleaseMouse();
    if (design_) {
        if (drag_ != Drag::None) placed_(CurrentRect());
        drag_ = Drag::None;
        return;
    }
    const bool over = wxRect(GetClientSize()).Contains(event.GetPosition());
    control_.SetMousePosition(event.GetX(), event.GetY());
    Release(over);
}

void ControlHost::Release(bool over) {
    // A control that took the press takes its release, even when an error
    // disabled it meanwhile: a momentary button writes its Off on it.
    if (!pressed_) return;
    // Cleared before the call, so a capture loss raised inside OnLButtonUp finds nothing left to
    // release.
    pressed_ = false;
    control_.OnLButtonUp(over);
}

void ControlHost::OnMotion(wxMouseEvent &event) {
    if (design_) {
        if (drag_ == Drag::None || !event.LeftIsDown()) return;
        // Measured from the press, not from the last motion, so the clamp below leaves no lasting
        // error: width 100 with delta -98 gives 4, and moving back to -50 gives 50.
        const wxPoint delta = ClientToScreen(event.GetPosition()) - drag_start_;
        if (drag_ == Drag::Move)
            Move(start_rect_.GetPosition() + delta);
        else
            SetSize(std::max(4, start_rect_.width + delta.x), std::max(4, start_rect_.height + delta.y));
        return;
    }
    const bool over = wxRect(GetClientSize()).Contains(event.GetPosition());
    control_.SetMousePosition(event.GetX(), event.GetY());
    if (control_.window_enabled()) control_.OnMouseMove(event.LeftIsDown(), over);
}

void ControlHost::OnLeave(wxMouseEvent &) {
    if (!design_) control_.OnMouseLeave();
}

void ControlHost::OnRightDown(wxMouseEvent &event) { menu_(*this, event.GetPosition()); }

// wxWidgets requires this handler of a window that captures the mouse. The capture is already
// gone, so there is no ReleaseMouse, and a held press ends as one released outside.
void ControlHost::OnCaptureLost(wxMouseCaptureLostEvent &) {
    drag_ = Drag::None;
    Release(false);
}

}  // namespace zelm::controls
