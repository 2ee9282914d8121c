#pragma once

#include <string>
#include <string_view>

// The notification-area icon of a tray dialog, apart from any window: what the
// shell is given, whether the icon is shown, and what minimise and a click do.

constexpr int NOTIFY_ICON_ID = 1;
constexpr std::size_t NOTIFY_TIP_MAX = 63; // the record's tip holds 64 with its terminator

struct NotifyIconRecord {
  int id = NOTIFY_ICON_ID;
  bool has_icon = false;
  bool has_tip = false;
  std::string tip;
};

// The notification area: adds and deletes the one icon of a dialog.
class TrayShell {
public:
  virtual ~TrayShell() = default;
  virtual bool AddIcon(const NotifyIconRecord &record) = 0;
  virtual bool DeleteIcon() = 0;
};

class NotifyIconState {
public:
  explicit NotifyIconState(TrayShell &shell) : shell_(shell) {}

  void SetIconLoaded() { record_.has_icon = true; }
  // A shown icon keeps its old tip until it is added anew.
  void SetNotifyTip(std::string_view tip);
  const NotifyIconRecord &Record() const { return record_; }

  // Non-zero when the shell took the icon; 0 when it was already shown.
  int ShowNotifyIcon();
  // Non-zero when the shell removed the icon; 0 when none was shown.
  int HideNotifyIcon();
  bool IsNotifyIconShown() const { return shown_; }

  // The window was asked to minimise: true when it is to hide into the tray.
  bool Minimise();
  // A left click or double click on the icon: true when the window is to show.
  bool Restore();
  // The window goes away: no icon may outlive it.
  void Destroy();

  bool minimise_to_tray = true;

private:
  TrayShell &shell_;
  NotifyIconRecord record_;
  bool shown_ = false;
};

// `text` cut to at most `max` characters, never inside a UTF-8 sequence.
std::string CutUtf8(std::string_view text, std::size_t max);
