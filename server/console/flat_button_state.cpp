/*
 * Decides how the button looks without touching any window: callers feed in pointer and mode
 * changes and ask Look() for the result. The functions that change the hover return whether it
 * changed, which tells the caller to repaint. WrapWords() breaks captions with a measuring
 * function passed in, so it needs no drawing context either.
 */
#include "flat_button_state.h"

#include <algorithm>

bool FlatButtonState::MouseMove(bool left_down, bool over_button, bool app_active) {
  // A drag that began elsewhere must not light the button up on its way.
  if ((left_down && !hover_) || !flat_)
    return false;
  // A drag that leaves a lit button clears the hover, and coming back with the button still held
  // does not restore it.
  if (over_button && (hover_when_inactive_ || app_active)) {
    if (hover_)
      return false;
    hover_ = true;
    return true;
  }
  return ClearHover();
}

bool FlatButtonState::ClearHover() {
  if (!flat_ || !hover_)
    return false;
  hover_ = false;
  return true;
}

int FlatButtonState::SetPushOffsetMode(int mode) {
  switch (mode) {
  case 0:
    push_dx_ = 1;
    push_dy_ = 1;
    return 0;
  case 1:
    push_dx_ = 0;
    push_dy_ = 2;
    return 0;
  default:
    // The offsets keep their previous values.
    return PUSH_OFFSET_BAD_MODE;
  }
}

void FlatButtonState::SetCheckState(bool checked) {
  if (checkbox_mode_)
    checked_ = checked;
}

ButtonLook FlatButtonState::Look(bool selected, bool focused, bool disabled) const {
  // A checked box stays pressed without the mouse.
  const bool pressed = checkbox_mode_ ? (selected || checked_) : selected;
  ButtonLook look{};
  if (pressed)
    look.edge = flat_ ? (draw_border_ ? ButtonEdge::Sunken : ButtonEdge::None) : ButtonEdge::ClassicPressed;
  else if (!flat_)
    look.edge = ButtonEdge::ClassicRaised;
  else
    look.edge = (hover_ && draw_border_) ? ButtonEdge::Raised : ButtonEdge::None;

  // Hover and press win over focus.
  look.colours = (hover_ || pressed) ? ColourSlot::HoverOrPressed
                 : focused           ? ColourSlot::Focused
                                     : ColourSlot::Normal;
  // Only push buttons shift their caption; a check box keeps it in place.
  if (pressed && !checkbox_mode_) {
    look.caption_dx = push_dx_;
    look.caption_dy = push_dy_;
  }
  look.embossed = disabled;
  look.black_frame = !flat_ && (focused || default_button_);
  look.focus_rect = focused && (!flat_ || flat_focus_);
  return look;
}

// With width 5 and one unit per character, "ab cd ef" becomes "ab cd" and "ef", since a line of
// exactly the width still fits. A single word that is too wide gets its own line and is not split.
// Newlines in the text are kept.
std::string WrapWords(const std::string &text, int width, const std::function<int(const std::string &)> &measure) {
  std::string wrapped;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string line;
    std::size_t at = start;
    while (at < end) {
      const std::size_t blank = std::min(text.find(' ', at), end);
      const std::string word = text.substr(at, blank - at);
      if (!line.empty() && measure(line + " " + word) > width) {
        wrapped += line + "\n";
        line = word;
      } else {
        if (!line.empty())
          line += ' ';
        line += word;
      }
      at = blank + 1;
    }
    wrapped += line;
    if (end < text.size())
      wrapped += "\n";
    start = end + 1;
  }
  return wrapped;
}
