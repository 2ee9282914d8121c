/*
 * Turns mouse, keyboard, focus and activation events into the look of a self-drawn button and into
 * wxEVT_BUTTON. Hover, check state and push offset live in `state_`, while the press flags live in
 * the control. CurrentLook() combines them with focus and enabled state, and OnPaint() draws the
 * result. Handlers therefore only change state and call Refresh(). Mouse and keyboard presses both
 * end in Click().
 */
#include "flat_button.h"

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/renderer.h>
#include <wx/settings.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

namespace {
// A leave event that never arrives keeps the button lit for about this long at most.
constexpr int LEAVE_CHECK_MS = 100;
}

CFlatButton::CFlatButton(wxWindow *parent, wxWindowID id, const wxString &caption, const wxPoint &pos,
                         const wxSize &size, bool checkbox_mode)
    : wxControl(parent, id, pos, size, wxBORDER_NONE | wxTAB_TRAVERSAL | wxFULL_REPAINT_ON_RESIZE) {
  SetLabel(caption);
  // No background is erased before painting, so OnPaint() has to fill the whole client area
  // itself.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  state_.SetCheckBoxMode(checkbox_mode);
  SetPushOffsetMode(0, false);
  // The colour slots must be filled before the first paint.
  ResetColors(false);

  Bind(wxEVT_PAINT, &CFlatButton::OnPaint, this);
  Bind(wxEVT_MOTION, &CFlatButton::OnMouseMove, this);
  Bind(wxEVT_LEFT_DOWN, &CFlatButton::OnLeftDown, this);
  // Two quick clicks are two clicks, not a click and a double click.
  Bind(wxEVT_LEFT_DCLICK, &CFlatButton::OnLeftDown, this);
  Bind(wxEVT_LEFT_UP, &CFlatButton::OnLeftUp, this);
  Bind(wxEVT_LEAVE_WINDOW, &CFlatButton::OnLeave, this);
  Bind(wxEVT_MOUSE_CAPTURE_LOST, &CFlatButton::OnCaptureLost, this);
  Bind(wxEVT_SET_FOCUS, &CFlatButton::OnFocusChange, this);
  Bind(wxEVT_KILL_FOCUS, &CFlatButton::OnFocusChange, this);
  Bind(wxEVT_KEY_DOWN, &CFlatButton::OnKeyDown, this);
  Bind(wxEVT_KEY_UP, &CFlatButton::OnKeyUp, this);
  Bind(wxEVT_SYS_COLOUR_CHANGED, &CFlatButton::OnSysColourChanged, this);
  leave_check_.SetOwner(this);
  Bind(wxEVT_TIMER, &CFlatButton::OnLeaveCheck, this);
  // Only the top-level window hears that it was deactivated.
  if ((top_ = wxGetTopLevelParent(parent)))
    top_->Bind(wxEVT_ACTIVATE, &CFlatButton::OnTopActivate, this);
}

// This is the only binding made on another window; the others are on the button itself.
CFlatButton::~CFlatButton() {
  if (top_)
    top_->Unbind(wxEVT_ACTIVATE, &CFlatButton::OnTopActivate, this);
}

void CFlatButton::OnTopActivate(wxActivateEvent &event) {
  // Lets the top-level window's own activation handling run as well.
  event.Skip();
  if (!event.GetActive())
    ClearHover();
}

int CFlatButton::SetPushOffsetMode(int mode, bool repaint) {
  // An unknown mode leaves the offsets as they were, so there is nothing to repaint.
  const int result = state_.SetPushOffsetMode(mode);
  if (result == 0 && repaint)
    Refresh();
  return result;
}

int CFlatButton::SetCheckState(bool check, bool repaint) {
  // Has no effect on a button that is not in check box mode; the result is 0 either way.
  state_.SetCheckState(check);
  if (repaint)
    Refresh();
  return 0;
}

int CFlatButton::ResetColors(bool repaint) {
  const wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
  const wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT);
  // All slots get the same pair, so by default hover and focus don't change the colours.
  for (auto &c : colours_)
    c = {face, text};
  if (repaint)
    Refresh();
  return 0;
}

bool CFlatButton::Enable(bool enable) {
  const bool changed = wxControl::Enable(enable);
  if (!enable) {
    // Done whether or not the button had the focus, as the dialog manager did.
    MoveFocusOn();
    ClearHover();
  }
  Refresh();
  return changed;
}

// The next tab stop of the parent after this button, wrapping round; the parent
// itself when there is none.
void CFlatButton::MoveFocusOn() {
  wxWindow *parent = GetParent();
  if (!parent)
    return;
  const wxWindowList &children = parent->GetChildren();
  auto self = children.Find(this);
  if (!self)
    return;
  // For children A, B, C and this button B, the order tried is C, then A, and reaching B again
  // ends the search. The wrap comes before the test for `self`, so an only child or a first child
  // also stops there.
  for (auto node = self->GetNext();; node = node->GetNext()) {
    if (!node)
      node = children.GetFirst();
    if (node == self)
      break;
    wxWindow *w = node->GetData();
    // Dialogs and frames can be in the child list too, and they are no tab stops.
    if (!w->IsTopLevel() && w->IsEnabled() && w->IsShown() && w->AcceptsFocus()) {
      w->SetFocus();
      return;
    }
  }
  parent->SetFocus();
}

ButtonLook CFlatButton::CurrentLook() const {
  return state_.Look(selected_, HasFocus(), !IsEnabled());
}

wxSize CFlatButton::DoGetBestSize() const {
  const wxSize text = GetTextExtent(GetLabel());
  // Room around the caption as a single unwrapped line: a 50 by 16 text asks for 62 by 24.
  return {text.x + 12, text.y + 8};
}

bool CFlatButton::PointerOver(const wxPoint &client_point) const {
  return wxRect(GetClientSize()).Contains(client_point);
}

void CFlatButton::OnMouseMove(wxMouseEvent &event) {
  event.Skip();
  const bool over = PointerOver(event.GetPosition());
  // While the button is held, dragging off it lifts it and dragging back presses it again.
  if (tracking_ && over != selected_) {
    selected_ = over;
    Refresh();
  }
  const bool app_active = wxTheApp && wxTheApp->IsActive();
  if (!state_.MouseMove(event.LeftIsDown(), over, app_active))
    return;
  Refresh();
  // GTK drops the leave event that follows a released mouse capture, so the
  // leave is watched for, much as the system's mouse-leave tracking does.
  if (state_.Hovering())
    leave_check_.Start(LEAVE_CHECK_MS);
}

void CFlatButton::OnLeaveCheck(wxTimerEvent &) {
  // The timer repeats until ClearHover() stops it. Both sides of the comparison are in screen
  // coordinates.
  if (!GetScreenRect().Contains(wxGetMousePosition()))
    ClearHover();
}

void CFlatButton::OnLeftDown(wxMouseEvent &) {
  if (!IsEnabled())
    return;
  SetFocus();
  // With the capture, moves and the release reach the button even when the pointer has left it.
  // Capturing twice is an error in wxWidgets.
  if (!HasCapture())
    CaptureMouse();
  tracking_ = selected_ = true;
  Refresh();
}

void CFlatButton::OnLeftUp(wxMouseEvent &event) {
  if (!tracking_)
    return;
  tracking_ = false;
  if (HasCapture())
    ReleaseMouse();
  // Worked out before `selected_` is reset. Releasing outside the button cancels the click.
  const bool clicked = selected_ && PointerOver(event.GetPosition());
  selected_ = false;
  Refresh();
  // Comes last, so the handler of the click finds the button already released.
  if (clicked)
    Click();
}

void CFlatButton::OnLeave(wxMouseEvent &event) {
  event.Skip();
  ClearHover();
}

// wxWidgets requires a window that captures the mouse to handle this event. The press is dropped
// without a click.
void CFlatButton::OnCaptureLost(wxMouseCaptureLostEvent &) {
  tracking_ = selected_ = false;
  ClearHover();
  Refresh();
}

void CFlatButton::OnFocusChange(wxFocusEvent &event) {
  event.Skip();
  if (event.GetEventType() == wxEVT_KILL_FOCUS) {
    // A space released after the focus has gone must not click. A mouse press in progress is kept,
    // as it does not depend on the focus.
    space_down_ = false;
    if (!tracking_)
      selected_ = false;
    ClearHover();
  }
  Refresh();
}

void CFlatButton::OnKeyDown(wxKeyEvent &event) {
  // Enter on a focused push button clicks it at once; space clicks on release.
  if (event.GetKeyCode() == WXK_RETURN || event.GetKeyCode() == WXK_NUMPAD_ENTER) {
    Click();
    return;
  }
  if (event.GetKeyCode() != WXK_SPACE) {
    // Passes the other keys on, so that Tab still moves between controls.
    event.Skip();
    return;
  }
  space_down_ = selected_ = true;
  Refresh();
}

void CFlatButton::OnKeyUp(wxKeyEvent &event) {
  // Only a space that went down on this button counts, not one pressed before the focus arrived.
  if (event.GetKeyCode() != WXK_SPACE || !space_down_) {
    event.Skip();
    return;
  }
  space_down_ = selected_ = false;
  Refresh();
  Click();
}

void CFlatButton::OnSysColourChanged(wxSysColourChangedEvent &event) {
  event.Skip();
  ResetColors(true);
}

void CFlatButton::Click() {
  SetFocus();
  if (state_.CheckBoxMode()) {
    // Toggled before the event is sent, so a handler that calls GetCheckState() gets the new
    // value.
    state_.ToggleCheck();
    Refresh();
  }
  wxCommandEvent click(wxEVT_BUTTON, GetId());
  click.SetEventObject(this);
  ProcessWindowEvent(click);
}

void CFlatButton::ClearHover() {
  leave_check_.Stop();
  if (state_.ClearHover())
    Refresh();
}

namespace {

// Measures with the font set on `dc`, which must therefore be set before the call. Breaks fall
// only at ASCII blanks and newlines, so no UTF-8 character is split.
wxString Wrapped(const wxDC &dc, const wxString &caption, int width) {
  return wxString::FromUTF8(WrapWords(caption.utf8_string(), width, [&](const std::string &line) {
    return dc.GetTextExtent(wxString::FromUTF8(line)).x;
  }));
}

// Left and top in `first`, right and bottom in `second`; the right and bottom
// edges of `r` lie outside the button, as in the original drawing model.
void DrawEdge(wxDC &dc, const wxRect &r, const wxColour &first, const wxColour &second) {
  // DrawLine() leaves out its end point, hence the ends at rr + 1 and t - 1. The second colour is
  // drawn later and so takes the bottom left and top right corners.
  const int l = r.x, t = r.y, rr = r.x + r.width - 1, b = r.y + r.height - 1;
  dc.SetPen(wxPen(first));
  dc.DrawLine(l, b, l, t);
  dc.DrawLine(l, t, rr + 1, t);
  dc.SetPen(wxPen(second));
  dc.DrawLine(l, b, rr, b);
  dc.DrawLine(rr, b, rr, t - 1);
}

// The polyline (a, b, c) without its end point.
void Path(wxDC &dc, const wxColour &colour, wxPoint a, wxPoint b, wxPoint c) {
  dc.SetPen(wxPen(colour));
  dc.DrawLine(a, b);
  dc.DrawLine(b, c);
}

} // namespace

void CFlatButton::OnPaint(wxPaintEvent &) {
  wxPaintDC dc(this);
  const ButtonLook look = CurrentLook();
  wxRect r(GetClientSize());
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);

  const auto sys = [](wxSystemColour c) { return wxSystemSettings::GetColour(c); };
  if (look.black_frame) {
    dc.SetPen(*wxBLACK_PEN);
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(r);
    // The background, edge and focus rectangle then stay inside the frame.
    r.Deflate(1);
  }
  // The order of ColourSlot's values must match the order of `colours_`.
  const Colours &colours = colours_[static_cast<int>(look.colours)];
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(colours.back));
  dc.DrawRectangle(r);

  // Here `rr` and `b` lie one past the rectangle, unlike in DrawEdge(). A framed 100 by 30 button
  // has l = t = 1, rr = 99 and b = 29, so its outer dark lines run along column 98 and row 28.
  const int l = r.x, t = r.y, rr = r.x + r.width, b = r.y + r.height;
  switch (look.edge) {
  case ButtonEdge::None:
    break;
  case ButtonEdge::Raised:
    DrawEdge(dc, r, sys(wxSYS_COLOUR_BTNHIGHLIGHT), sys(wxSYS_COLOUR_BTNSHADOW));
    break;
  case ButtonEdge::Sunken:
    DrawEdge(dc, r, sys(wxSYS_COLOUR_BTNSHADOW), sys(wxSYS_COLOUR_BTNHIGHLIGHT));
    break;
  case ButtonEdge::ClassicPressed:
    dc.SetPen(wxPen(sys(wxSYS_COLOUR_BTNSHADOW)));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(r);
    break;
  case ButtonEdge::ClassicRaised:
    Path(dc, sys(wxSYS_COLOUR_BTNHIGHLIGHT), {l, b - 1}, {l, t}, {rr, t});
    Path(dc, sys(wxSYS_COLOUR_3DLIGHT), {l + 1, b - 1}, {l + 1, t + 1}, {rr, t + 1});
    Path(dc, sys(wxSYS_COLOUR_3DDKSHADOW), {l, b - 1}, {rr - 1, b - 1}, {rr - 1, t - 1});
    Path(dc, sys(wxSYS_COLOUR_BTNSHADOW), {l + 1, b - 2}, {rr - 2, b - 2}, {rr - 2, t});
    break;
  }

  const wxString caption = GetLabel();
  if (!caption.empty()) {
    dc.SetFont(GetFont());
    // Taken from the full client area and not from `r`, so the caption stays in place when the
    // black frame appears.
    wxRect c(GetClientSize());
    c.Offset(look.caption_dx, look.caption_dy);
    const wxString wrapped = Wrapped(dc, caption, c.width);
    if (look.embossed) {
      // The light copy, one pixel down and right, has to be drawn first so that the dark text
      // covers it.
      dc.SetTextForeground(sys(wxSYS_COLOUR_BTNHIGHLIGHT));
      dc.DrawLabel(wrapped, wxRect(c.x + 1, c.y + 1, c.width, c.height), wxALIGN_CENTER);
      dc.SetTextForeground(sys(wxSYS_COLOUR_BTNSHADOW));
    } else {
      dc.SetTextForeground(colours.text);
    }
    dc.DrawLabel(wrapped, c, wxALIGN_CENTER);
  }
  if (look.focus_rect)
    wxRendererNative::Get().DrawFocusRect(this, dc, wxRect(r).Deflate(3));
}
