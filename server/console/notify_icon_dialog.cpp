#include "notify_icon_dialog.h"

#include <wx/bmpbndl.h>
#include <wx/evtloop.h>
#include <wx/taskbar.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

// The notification area as wx offers it: the icon's clicks come back to the
// dialog as icon messages.
class CNotifyIconDialog::Tray : public wxTaskBarIcon, public TrayShell {
public:
  explicit Tray(CNotifyIconDialog &dialog) : dialog_(dialog) {
    const auto forward = [this](const wxEventTypeTag<wxTaskBarIconEvent> &type, IconMouse mouse) {
      // Handled once the icon's own signal has returned: a restore removes the
      // icon, which must not happen inside the icon's handler.
      Bind(type, [this, mouse](wxTaskBarIconEvent &) {
        dialog_.CallAfter([this, mouse] { dialog_.OnNotifyIconMessage(NOTIFY_ICON_ID, mouse); });
      });
    };
    forward(wxEVT_TASKBAR_LEFT_DOWN, IconMouse::LeftDown);
    forward(wxEVT_TASKBAR_LEFT_DCLICK, IconMouse::LeftDoubleClick);
    forward(wxEVT_TASKBAR_RIGHT_DOWN, IconMouse::RightDown);
    forward(wxEVT_TASKBAR_RIGHT_DCLICK, IconMouse::RightDoubleClick);
    forward(wxEVT_TASKBAR_MOVE, IconMouse::Move);
  }

  bool AddIcon(const NotifyIconRecord &record) override {
    // Without a notification area the icon would be nowhere to click.
    if (!wxTaskBarIcon::IsAvailable())
      return false;
    const wxIcon icon = record.has_icon ? dialog_.icon_ : wxIcon();
    return SetIcon(wxBitmapBundle(icon), record.has_tip ? wxString::FromUTF8(record.tip) : wxString());
  }
  bool DeleteIcon() override { return RemoveIcon(); }

private:
  CNotifyIconDialog &dialog_;
};

CNotifyIconDialog::CNotifyIconDialog(wxWindow *parent, const wxString &title, long style)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, style), tray_(std::make_unique<Tray>(*this)),
      state_(*tray_) {
  Bind(wxEVT_ICONIZE, &CNotifyIconDialog::OnIconize, this);
  Bind(wxEVT_CLOSE_WINDOW, &CNotifyIconDialog::OnClose, this);
  Bind(wxEVT_CHAR_HOOK, &CNotifyIconDialog::OnCharHook, this);
}

CNotifyIconDialog::~CNotifyIconDialog() {
  state_.Destroy();
  tray_->RemoveIcon();
}

void CNotifyIconDialog::SetNotifyIcon(const wxIcon &icon) {
  if (!icon.IsOk())
    return;
  icon_ = icon;
  state_.SetIconLoaded();
}

void CNotifyIconDialog::SetNotifyTip(const wxString &tip) { state_.SetNotifyTip(tip.utf8_string()); }

int CNotifyIconDialog::ShowNotifyIcon() { return state_.ShowNotifyIcon(); }

int CNotifyIconDialog::HideNotifyIcon() { return state_.HideNotifyIcon(); }

int CNotifyIconDialog::DoModal() {
  ended_ = false;
  Show();
  wxGUIEventLoop loop;
  loop_ = &loop;
  if (!ended_)
    loop.Run();
  loop_ = nullptr;
  return result_;
}

void CNotifyIconDialog::EndDialog(int code) {
  result_ = code;
  ended_ = true;
  // No icon may outlive the window.
  state_.Destroy();
  if (loop_)
    loop_->Exit();
}

void CNotifyIconDialog::OnNotifyIconMessage(int icon_id, IconMouse mouse) {
  if (icon_id != NOTIFY_ICON_ID)
    return;
  const wxPoint pos = wxGetMousePosition();
  switch (mouse) {
  case IconMouse::LeftDown:
    OnIconLeftClick(pos);
    break;
  case IconMouse::LeftDoubleClick:
    OnIconLeftDoubleClick(pos);
    break;
  case IconMouse::RightDown:
  case IconMouse::ContextMenu:
    OnIconRightClick(pos);
    break;
  case IconMouse::RightDoubleClick:
    OnIconRightDoubleClick(pos);
    break;
  case IconMouse::Move:
    OnIconMouseMove(pos);
    break;
  case IconMouse::Other:
    break;
  }
}

void CNotifyIconDialog::OnIconLeftClick(const wxPoint &) { RestoreFromTray(); }

void CNotifyIconDialog::OnIconLeftDoubleClick(const wxPoint &) { RestoreFromTray(); }

void CNotifyIconDialog::RestoreFromTray() {
  if (!state_.Restore())
    return;
  // Deiconified before it maps: mapped while still iconic, it would report a
  // minimise and go straight back into the tray.
  Iconize(false);
  Show();
  Raise();
}

void CNotifyIconDialog::OnIconize(wxIconizeEvent &event) {
  event.Skip();
  // The window manager has minimised the window already; without a
  // notification area it simply stays minimised.
  if (event.IsIconized() && IsShown() && state_.Minimise())
    Hide();
}

void CNotifyIconDialog::OnClose(wxCloseEvent &) { EndDialog(wxID_CANCEL); }

// The dialog has no OK or Cancel button of its own: Esc ends it, and so does
// Enter in a field, as the platform's dialog manager does.
void CNotifyIconDialog::OnCharHook(wxKeyEvent &event) {
  const int key = event.GetKeyCode();
  if (key == WXK_ESCAPE) {
    EndDialog(wxID_CANCEL);
    return;
  }
  const auto *field = dynamic_cast<wxTextCtrl *>(FindFocus());
  if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && field && !field->IsMultiLine()) {
    EndDialog(wxID_OK);
    return;
  }
  event.Skip();
}
