/*
 * Lays out the colour popup, finds the cell for a point or a colour, and moves the current index
 * by arrow key, all without touching a window. GridLayout works out its rectangles once, in the
 * constructor, and later lookups only read them. Cells count along rows of eight from 0, and the
 * boxes above and below them have negative indices, which hit testing, opening and key movement
 * share.
 */
#include "colour_grid.h"

#include <algorithm>

namespace zelm::controls {

// An entry's position is its cell index, so moving an entry moves its cell and changes what
// ChosenIndex returns. The source lines are not the grid's rows: Red is entry 16 and so starts the
// third row.
const std::array<NamedColour, kColourCount> kColourTable{{
    {Rgb(0, 0, 0), "Black"},          {Rgb(165, 42, 0), "Brown"},        {Rgb(0, 64, 64), "Dark Olive Green"},
    {Rgb(0, 85, 0), "Dark Green"},    {Rgb(0, 0, 94), "Dark Teal"},      {Rgb(0, 0, 139), "Dark blue"},
    {Rgb(75, 0, 130), "Indigo"},      {Rgb(40, 40, 40), "Dark grey"},    {Rgb(139, 0, 0), "Dark red"},
    {Rgb(255, 104, 32), "Orange"},    {Rgb(139, 139, 0), "Dark yellow"}, {Rgb(0, 147, 0), "Green"},
    {Rgb(56, 142, 142), "Teal"},      {Rgb(0, 0, 255), "Blue"},          {Rgb(123, 123, 192), "Blue-grey"},
    {Rgb(102, 102, 102), "Grey - 40"}, {Rgb(255, 0, 0), "Red"},          {Rgb(255, 173, 91), "Light orange"},
    {Rgb(50, 205, 50), "Lime"},       {Rgb(60, 179, 113), "Sea green"},  {Rgb(127, 255, 212), "Aqua"},
    {Rgb(125, 158, 192), "Light blue"}, {Rgb(128, 0, 128), "Violet"},    {Rgb(127, 127, 127), "Grey - 50"},
    {Rgb(255, 192, 203), "Pink"},     {Rgb(255, 215, 0), "Gold"},        {Rgb(255, 255, 0), "Yellow"},
    {Rgb(0, 255, 0), "Bright green"}, {Rgb(64, 224, 208), "Turquoise"},  {Rgb(192, 255, 255), "Skyblue"},
    {Rgb(72, 0, 72), "Plum"},         {Rgb(192, 192, 192), "Light grey"}, {Rgb(255, 228, 225), "Rose"},
    {Rgb(210, 180, 140), "Tan"},      {Rgb(255, 255, 224), "Light yellow"}, {Rgb(152, 251, 152), "Pale green "},
    {Rgb(175, 238, 238), "Pale turquoise"}, {Rgb(104, 131, 139), "Pale blue"}, {Rgb(230, 230, 250), "Lavender"},
    {Rgb(255, 255, 255), "White"},
}};

GridLayout::GridLayout(const GridMetrics &metrics, const GridRect &button, int screen_width, int screen_height)
    : metrics_(metrics) {
    const int m = metrics.margin;
    // A cell's side is at least two margins plus 7: a margin of 2 gives 11, so the usual 18
    // stands.
    metrics_.box = std::max(metrics.box, 2 * m + 7);
    const int box = metrics_.box;
    const int text_width = std::max(metrics.default_text.width, metrics.custom_text.width) + 2 * m;
    const int text_height = std::max(metrics.default_text.height, metrics.custom_text.height) + 4 * m + 2;

    int width = kGridColumns * box + 2 * m;
    int height = kGridRows * box + 2 * m;
    if (metrics.has_default) {
        width = std::max(width, text_width);
        default_box_ = {m, m, width - m, text_height + 2 * m};
        height += default_box_.height() + 2 * m;
    }
    if (metrics.has_custom) {
        width = std::max(width, text_width);
        // The height gathered so far becomes this box's top, so the default box has to be added
        // first.
        custom_box_ = {m, height, width - m, height + m + text_height};
        height += custom_box_.height() + 2 * m;
    }

    int x = button.left, y = button.bottom;
    if (x + width > screen_width) x -= x + width - screen_width;
    // This comes after the shift to the left, so a popup wider than the screen starts at 0 and
    // runs off the right.
    if (x < 0) x = 0;
    // Going above takes off the button's height too: from a bottom of 720, a button 20 high and a
    // popup 152 high give 548, and the popup ends at 700, the button's top.
    if (y + height > screen_height) y -= button.height() + height;
    window_ = {x, y, x + width, y + height};
}

GridRect GridLayout::CellRect(int index) const {
    const int m = metrics_.margin, box = metrics_.box;
    const int left = index % kGridColumns * box + m;
    int top = index / kGridColumns * box + m;
    if (metrics_.has_default) top += default_box_.height() + m;
    return {left, top, left + box, top + box};
}

std::optional<int> GridLayout::HitTest(int x, int y) const {
    if (metrics_.has_custom && custom_box_.Contains(x, y)) return kCustomBox;
    if (metrics_.has_default && default_box_.Contains(x, y)) return kDefaultBox;
    for (int i = 0; i < kColourCount; ++i)
        if (CellRect(i).Contains(x, y)) return i;
    return std::nullopt;
}

int ChosenIndex(uint32_t colour, bool has_default, bool has_custom) {
    if (colour == kAutomaticColour && has_default) return kDefaultBox;
    // kAutomaticColour has its high byte set and matches no entry, so without a default box it
    // falls through to the custom box or kNoCell.
    for (int i = 0; i < kColourCount; ++i)
        if (kColourTable[i].colour == colour) return i;
    return has_custom ? kCustomBox : kNoCell;
}

namespace {

constexpr int kLast = kColourCount - 1;

// Leaving the grid downwards, and upwards.
int PastBottom(bool has_default, bool has_custom) {
    return has_custom ? kCustomBox : has_default ? kDefaultBox : 0;
}
int PastTop(bool has_default, bool has_custom) {
    return has_default ? kDefaultBox : has_custom ? kCustomBox : kLast;
}

}  // namespace

int NextIndex(int current, GridKey key, bool has_default, bool has_custom) {
    const bool forward = key == GridKey::Down || key == GridKey::Right;
    // Both boxes are handled before the test for a negative index, since their own indices are
    // negative too.
    if (current == kDefaultBox) return forward ? 0 : (has_custom ? kCustomBox : kLast);
    if (current == kCustomBox) return forward ? (has_default ? kDefaultBox : 0) : kLast;
    if (current < 0) return 0;  // nothing current yet: start at the first cell
    switch (key) {
    case GridKey::Down:
        // From 35, Down would reach 43, past the last cell 39, so it leaves the grid.
        return current + kGridColumns < kColourCount ? current + kGridColumns : PastBottom(has_default, has_custom);
    case GridKey::Right:
        return current + 1 < kColourCount ? current + 1 : PastBottom(has_default, has_custom);
    case GridKey::Up:
        return current >= kGridColumns ? current - kGridColumns : PastTop(has_default, has_custom);
    case GridKey::Left:
        return current > 0 ? current - 1 : PastTop(has_default, has_custom);
    }
    return current;
}

}  // namespace zelm::controls
