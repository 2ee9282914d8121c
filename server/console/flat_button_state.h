#pragma once

#include <functional>
#include <string>

// What a CFlatButton shows and how it reacts to the mouse, kept apart from the
// window so that every state can be checked without a display.

enum class ButtonEdge {
  None,          // flat, at rest
  Raised,        // flat, the mouse rests on it
  Sunken,        // flat, pressed
  ClassicRaised, // classic look, at rest: four lines
  ClassicPressed // classic look, pressed: one shadow line
};

// Which of the three colour pairs a state paints with.
enum class ColourSlot { HoverOrPressed, Focused, Normal };

struct ButtonLook {
  ButtonEdge edge;
  ColourSlot colours;
  int caption_dx;   // caption moved right by this while pressed
  int caption_dy;   // and down by this
  bool embossed;    // disabled caption: highlight one pixel off, shadow in place
  bool black_frame; // classic and focused or default: one black pixel around the face
  bool focus_rect;  // dotted rectangle 3 pixels inside the face

  bool operator==(const ButtonLook &) const = default;
};

constexpr int PUSH_OFFSET_BAD_MODE = 6;

// `text` broken into lines at blanks so that each line fits `width` as
// `measure` tells, as the system's word-breaking text drawing does: a word
// wider than `width` stands alone on its line, whole; line feeds in the text
// stay.
std::string WrapWords(const std::string &text, int width, const std::function<int(const std::string &)> &measure);

class FlatButtonState {
public:
  // Mouse moved to a point: `left_down` the left button held, `over_button`
  // the window under the cursor is this button, `app_active` the program has
  // an active window. Returns whether the face must be repainted.
  bool MouseMove(bool left_down, bool over_button, bool app_active);

  // Mouse left, focus lost, window deactivated, capture cancelled, disabled.
  // Returns whether the face must be repainted.
  bool ClearHover();

  // 0: caption moves (1, 1) while pressed; 1: (0, 2). Other modes: 6.
  int SetPushOffsetMode(int mode);

  void SetCheckBoxMode(bool on) { checkbox_mode_ = on; }
  bool CheckBoxMode() const { return checkbox_mode_; }
  // Only a check-box-mode button keeps a check state.
  void SetCheckState(bool checked);
  bool GetCheckState() const { return checked_; }
  void ToggleCheck() { SetCheckState(!checked_); }

  void SetFlat(bool flat) { flat_ = flat; }
  void SetDefaultButton(bool on) { default_button_ = on; }
  bool Hovering() const { return hover_; }

  // `selected`: the left button went down on it and the mouse is still over it.
  ButtonLook Look(bool selected, bool focused, bool disabled) const;

private:
  bool flat_ = true;
  bool hover_ = false;
  bool draw_border_ = true;
  bool flat_focus_ = false;
  bool hover_when_inactive_ = true;
  bool default_button_ = false;
  bool checkbox_mode_ = false;
  bool checked_ = false;
  int push_dx_ = 1;
  int push_dy_ = 1;
};
