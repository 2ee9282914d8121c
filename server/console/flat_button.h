#pragma once

#include "flat_button_state.h"

#include <wx/control.h>
#include <wx/timer.h>

// A push button that draws itself: flat until the mouse rests on it, sunken
// with its caption pushed while pressed, embossed when disabled. A click sends
// wxEVT_BUTTON with the button's id, as any button does.
class CFlatButton : public wxControl {
public:
  CFlatButton(wxWindow *parent, wxWindowID id, const wxString &caption, const wxPoint &pos, const wxSize &size,
              bool checkbox_mode = false);
  ~CFlatButton() override;

  int SetPushOffsetMode(int mode, bool repaint = true);
  int SetCheckState(bool check, bool repaint = true);
  bool GetCheckState() const { return state_.GetCheckState(); }
  int ResetColors(bool repaint = true);

  bool Enable(bool enable = true) override;
  bool AcceptsFocus() const override { return IsEnabled() && IsShown(); }

  // For tests: the look that the next paint draws.
  ButtonLook CurrentLook() const;
  bool Hovering() const { return state_.Hovering(); }

protected:
  wxSize DoGetBestSize() const override;

private:
  void OnPaint(wxPaintEvent &event);
  void OnMouseMove(wxMouseEvent &event);
  void OnLeftDown(wxMouseEvent &event);
  void OnLeftUp(wxMouseEvent &event);
  void OnLeave(wxMouseEvent &event);
  void OnCaptureLost(wxMouseCaptureLostEvent &event);
  void OnFocusChange(wxFocusEvent &event);
  void OnKeyDown(wxKeyEvent &event);
  void OnKeyUp(wxKeyEvent &event);
  void OnSysColourChanged(wxSysColourChangedEvent &event);
  void OnTopActivate(wxActivateEvent &event);

  void OnLeaveCheck(wxTimerEvent &event);
  void Click();
  void ClearHover();
  void MoveFocusOn();
  bool PointerOver(const wxPoint &client_point) const;

  wxWindow *top_ = nullptr; // whose deactivation clears the hover
  FlatButtonState state_;
  bool selected_ = false;   // left button or space went down on it and it is still over it
  bool tracking_ = false;   // the left button went down on it and is still held
  bool space_down_ = false;
  wxTimer leave_check_; // the mouse-leave tracking of a hovering button
  struct Colours {
    wxColour back, text;
  } colours_[3]; // by ColourSlot
};
