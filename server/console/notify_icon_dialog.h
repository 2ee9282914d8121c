#pragma once

#include "notify_icon_state.h"

#include <wx/dialog.h>
#include <wx/icon.h>

#include <memory>

class wxGUIEventLoop;
class wxIconizeEvent;

enum class IconMouse { LeftDown, LeftDoubleClick, RightDown, ContextMenu, RightDoubleClick, Move, Other };

// A dialog that minimises into the notification area and comes back on a left
// click on its icon. It runs its own modal loop: a wx modal loop ends as soon
// as its dialog hides, and this one hides whenever it sits in the tray.
class CNotifyIconDialog : public wxDialog {
public:
  CNotifyIconDialog(wxWindow *parent, const wxString &title, long style);
  ~CNotifyIconDialog() override;

  void SetNotifyIcon(const wxIcon &icon);
  void SetNotifyTip(const wxString &tip);
  int ShowNotifyIcon();
  int HideNotifyIcon();
  bool IsNotifyIconShown() const { return state_.IsNotifyIconShown(); }
  const NotifyIconRecord &NotifyRecord() const { return state_.Record(); }

  // Shows the dialog and returns the code given to EndDialog.
  int DoModal();
  void EndDialog(int code);

  // The icon's mouse events, by icon id; the cursor position comes from the system.
  void OnNotifyIconMessage(int icon_id, IconMouse mouse);

protected:
  virtual void OnIconLeftClick(const wxPoint &pos);
  virtual void OnIconLeftDoubleClick(const wxPoint &pos);
  virtual void OnIconRightClick(const wxPoint &) {}
  virtual void OnIconRightDoubleClick(const wxPoint &) {}
  virtual void OnIconMouseMove(const wxPoint &) {}

  NotifyIconState &IconState() { return state_; }

private:
  class Tray;

  void OnIconize(wxIconizeEvent &event);
  void OnClose(wxCloseEvent &event);
  void OnCharHook(wxKeyEvent &event);
  // Not Restore(): that name would override the toolkit's own virtual, which it calls itself.
  void RestoreFromTray();

  std::unique_ptr<Tray> tray_;
  NotifyIconState state_;
  wxIcon icon_;
  wxGUIEventLoop *loop_ = nullptr;
  int result_ = wxID_CANCEL;
  bool ended_ = false;
};
