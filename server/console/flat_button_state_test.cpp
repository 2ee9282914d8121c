/*
 * Checks the button's state logic and its caption wrapping without a window or display. One
 * table-driven test builds a fresh FlatButtonState for each row, feeds it mouse moves, then
 * compares the repaint count, the hover flag and the whole ButtonLook. Two more tests follow hover
 * clearing and push offsets through a sequence of calls on a single object. The wrapping test puts
 * a fixed character width in place of font metrics, so its line breaks can be worked out by hand.
 */
#include "flat_button_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Arguments of one MouseMove call, in its parameter order. All three are bools, so a swapped pair
// would still compile.
struct Move {
  bool left_down;
  bool over;
  bool active;
};
constexpr Move onto{false, true, true};
constexpr Move onto_dragging{true, true, true};
constexpr Move off{false, false, true};
constexpr Move onto_inactive{false, true, false};

constexpr ButtonLook at_rest{ButtonEdge::None, ColourSlot::Normal, 0, 0, false, false, false};

// Takes the look by value, so at_rest stays as it is and a row spells out only the fields that
// differ from it.
ButtonLook with(ButtonLook l, auto change) {
  change(l);
  return l;
}

// `selected`, `focused` and `disabled` go to Look() after the moves. `repaints` counts the moves
// that returned true, not the moves made: three `onto` in a row give 1.
struct Case {
  std::string name;
  bool flat;
  bool checkbox_mode;
  bool checked;
  std::vector<Move> moves;
  bool selected, focused, disabled;
  int repaints;
  bool hovering;
  ButtonLook look;
};

TEST(FlatButtonState, LooksAndHoverByState) {
  const std::vector<Case> cases = {
      {"at rest", true, false, false, {}, false, false, false, 0, false, at_rest},
      {"mouse onto it: raised edge, one repaint", true, false, false, {onto, onto, onto}, false, false, false, 1, true,
       with(at_rest, [](auto &l) { l.edge = ButtonEdge::Raised, l.colours = ColourSlot::HoverOrPressed; })},
      {"onto and off again", true, false, false, {onto, off}, false, false, false, 2, false, at_rest},
      {"drag from elsewhere starts no hover", true, false, false, {onto_dragging, onto_dragging}, false, false, false,
       0, false, at_rest},
      {"hover kept while the button goes down on it", true, false, false, {onto, onto_dragging}, false, false, false,
       1, true, with(at_rest, [](auto &l) { l.edge = ButtonEdge::Raised, l.colours = ColourSlot::HoverOrPressed; })},
      {"hover also while the program is inactive", true, false, false, {onto_inactive}, false, false, false, 1, true,
       with(at_rest, [](auto &l) { l.edge = ButtonEdge::Raised, l.colours = ColourSlot::HoverOrPressed; })},
      {"pressed: sunken, caption one right and one down", true, false, false, {onto}, true, true, false, 1, true,
       with(at_rest, [](auto &l) {
         // The button is hovered and focused as well; the press decides both the edge and the
         // colours, so Focused does not appear.
         l.edge = ButtonEdge::Sunken, l.colours = ColourSlot::HoverOrPressed, l.caption_dx = 1, l.caption_dy = 1;
       })},
      {"focused flat button: focus colours, no focus rectangle", true, false, false, {}, false, true, false, 0, false,
       with(at_rest, [](auto &l) { l.colours = ColourSlot::Focused; })},
      {"disabled: embossed caption, no edge", true, false, false, {}, false, false, true, 0, false,
       with(at_rest, [](auto &l) { l.embossed = true; })},
      {"classic: no hover, four-line edge", false, false, false, {onto}, false, false, false, 0, false,
       with(at_rest, [](auto &l) { l.edge = ButtonEdge::ClassicRaised; })},
      {"classic focused: black frame and focus rectangle", false, false, false, {}, false, true, false, 0, false,
       with(at_rest, [](auto &l) {
         // Differs from the focused flat row in its input only by `flat`, so the frame and the
         // rectangle come from the classic look.
         l.edge = ButtonEdge::ClassicRaised, l.colours = ColourSlot::Focused, l.black_frame = true, l.focus_rect = true;
       })},
      {"classic pressed: shadow frame and offset", false, false, false, {}, true, false, false, 0, false,
       with(at_rest, [](auto &l) {
         // No move comes before this press, so the pressed colours follow from `selected` alone.
         l.edge = ButtonEdge::ClassicPressed, l.colours = ColourSlot::HoverOrPressed, l.caption_dx = 1,
         l.caption_dy = 1;
       })},
      {"check-box mode checked: pressed look, caption stays", true, true, true, {}, false, false, false, 0, false,
       with(at_rest, [](auto &l) { l.edge = ButtonEdge::Sunken, l.colours = ColourSlot::HoverOrPressed; })},
      {"push button ignores a check state", true, false, true, {}, false, false, false, 0, false, at_rest},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    FlatButtonState s;
    s.SetFlat(c.flat);
    s.SetCheckBoxMode(c.checkbox_mode);
    // Must come after SetCheckBoxMode: without that mode a check state is not kept, as the last
    // row expects.
    s.SetCheckState(c.checked);
    // A true return adds 1, so onto and off again sums to 2: one repaint to raise the edge, one to
    // flatten it.
    int repaints = 0;
    for (const auto &m : c.moves)
      repaints += s.MouseMove(m.left_down, m.over, m.active);
    EXPECT_EQ(repaints, c.repaints);
    EXPECT_EQ(s.Hovering(), c.hovering);
    EXPECT_EQ(s.Look(c.selected, c.focused, c.disabled), c.look);
  }
}

TEST(FlatButtonState, ClearingTheHoverRepaintsOnlyAHoveringButton) {
  FlatButtonState s;
  EXPECT_FALSE(s.ClearHover());
  s.MouseMove(false, true, true);
  EXPECT_TRUE(s.ClearHover());
  EXPECT_FALSE(s.Hovering());
  // The first clear has used up the hover, so a second one has nothing to repaint.
  EXPECT_FALSE(s.ClearHover());
}

TEST(FlatButtonState, PushOffsetModes) {
  FlatButtonState s;
  EXPECT_EQ(s.SetPushOffsetMode(1), 0);
  EXPECT_EQ(s.Look(true, false, false).caption_dx, 0);
  EXPECT_EQ(s.Look(true, false, false).caption_dy, 2);
  // Tried while mode 1 is set, because its offset of 2 differs from the default 1: a bad mode that
  // fell back to the default would show.
  EXPECT_EQ(s.SetPushOffsetMode(2), PUSH_OFFSET_BAD_MODE);
  EXPECT_EQ(s.Look(true, false, false).caption_dy, 2) << "a bad mode changes nothing";
  EXPECT_EQ(s.SetPushOffsetMode(0), 0);
  EXPECT_EQ(s.Look(true, false, false).caption_dx, 1);
  EXPECT_EQ(s.Look(true, false, false).caption_dy, 1);
}

} // namespace

// Each character is 10 wide: a line of n characters measures 10 n.
TEST(FlatButtonCaption, WrapsAtBlanksLikeTheSystemsWordBreak) {
  const auto measure = [](const std::string &text) { return static_cast<int>(text.size()) * 10; };
  struct Case {
    const char *text;
    // The limit is inclusive: "Start Server" measures 120, so it fits 120 and breaks at 119.
    int width;
    // A break puts a line feed in place of the blank. With "a b c d" in 30, "a b" fills the line
    // exactly and "c d" starts the next.
    const char *wrapped;
  } cases[] = {
      {"Start Server", 200, "Start Server"},
      {"Start Server", 119, "Start\nServer"},
      {"Start Server", 120, "Start Server"},
      {"a b c d", 30, "a b\nc d"},
      {"Supercalifragilistic is long", 50, "Supercalifragilistic\nis\nlong"},
      {"two\nlines stay", 500, "two\nlines stay"},
      {"", 10, ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(WrapWords(c.text, c.width, measure), c.wrapped) << c.text << " in " << c.width;
}
