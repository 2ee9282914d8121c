/*
 * Decides when the tray icon is added or removed, and changes its record of what is shown only
 * when the shell agreed.
 */
#include "notify_icon_state.h"

std::string CutUtf8(std::string_view text, std::size_t max) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool starts_char = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    // The cut falls where character max + 1 starts: with max 2, "abc" is cut before the "c".
    if (starts_char && chars++ == max)
      return std::string(text.substr(0, i));
  }
  return std::string(text);
}

void NotifyIconState::SetNotifyTip(std::string_view tip) {
  record_.tip = CutUtf8(tip, NOTIFY_TIP_MAX);
  record_.has_tip = true;
}

int NotifyIconState::ShowNotifyIcon() {
  if (shown_)
    return 0;
  const bool added = shell_.AddIcon(record_);
  shown_ = added;
  return added;
}

int NotifyIconState::HideNotifyIcon() {
  if (!shown_)
    return 0;
  // A refused delete leaves shown_ set, so a later call tries again.
  const bool deleted = shell_.DeleteIcon();
  if (deleted)
    shown_ = false;
  return deleted;
}

bool NotifyIconState::Minimise() { return minimise_to_tray && ShowNotifyIcon() != 0; }

bool NotifyIconState::Restore() { return minimise_to_tray && HideNotifyIcon() != 0; }

void NotifyIconState::Destroy() {
  if (record_.id != 0 && shown_ && shell_.DeleteIcon())
    shown_ = false;
}
