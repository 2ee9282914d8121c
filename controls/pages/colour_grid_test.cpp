/*
 * Checks the popup's logic with plain numbers and no window. The layout tests start from one set
 * of measurements, which gives a popup of 148 by 152, and place it on a 1024 by 768 screen by
 * choosing the button's rectangle. The tests for the opening cell and the arrow keys call the free
 * functions directly and need no layout.
 */
#include "colour_grid.h"

#include <gtest/gtest.h>

namespace zelm::controls {
namespace {

// Margin and cell side keep their defaults of 2 and 18. The wider text needs 80 + 4, less than the
// grid's 148, so the cells decide the width.
GridMetrics Metrics() {
    GridMetrics m;
    m.default_text = {60, 13};
    m.custom_text = {80, 13};
    return m;
}

// The whole table in grid order: red, green and blue of each entry and its
// name, letter for letter (the trailing space of "Pale green " included).
TEST(ColourGrid, TableHoldsFortyColoursInGridOrder) {
    struct Entry {
        int rgb[3];
        const char *name;
    } expected[kColourCount] = {
        {{0, 0, 0}, "Black"},
        {{165, 42, 0}, "Brown"},
        {{0, 64, 64}, "Dark Olive Green"},
        {{0, 85, 0}, "Dark Green"},
        {{0, 0, 94}, "Dark Teal"},
        {{0, 0, 139}, "Dark blue"},
        {{75, 0, 130}, "Indigo"},
        {{40, 40, 40}, "Dark grey"},
        {{139, 0, 0}, "Dark red"},
        {{255, 104, 32}, "Orange"},
        {{139, 139, 0}, "Dark yellow"},
        {{0, 147, 0}, "Green"},
        {{56, 142, 142}, "Teal"},
        {{0, 0, 255}, "Blue"},
        {{123, 123, 192}, "Blue-grey"},
        {{102, 102, 102}, "Grey - 40"},
        {{255, 0, 0}, "Red"},
        {{255, 173, 91}, "Light orange"},
        {{50, 205, 50}, "Lime"},
        {{60, 179, 113}, "Sea green"},
        {{127, 255, 212}, "Aqua"},
        {{125, 158, 192}, "Light blue"},
        {{128, 0, 128}, "Violet"},
        {{127, 127, 127}, "Grey - 50"},
        {{255, 192, 203}, "Pink"},
        {{255, 215, 0}, "Gold"},
        {{255, 255, 0}, "Yellow"},
        {{0, 255, 0}, "Bright green"},
        {{64, 224, 208}, "Turquoise"},
        {{192, 255, 255}, "Skyblue"},
        {{72, 0, 72}, "Plum"},
        {{192, 192, 192}, "Light grey"},
        {{255, 228, 225}, "Rose"},
        {{210, 180, 140}, "Tan"},
        {{255, 255, 224}, "Light yellow"},
        {{152, 251, 152}, "Pale green "},
        {{175, 238, 238}, "Pale turquoise"},
        {{104, 131, 139}, "Pale blue"},
        {{230, 230, 250}, "Lavender"},
        {{255, 255, 255}, "White"},
    };
    for (int i = 0; i < kColourCount; ++i) {
        const auto &[r, g, b] = expected[i].rgb;
        EXPECT_EQ(kColourTable[i].colour, Rgb(r, g, b)) << i;
        // Compares letters rather than pointers, since equal literals in two files may have
        // different addresses.
        EXPECT_STREQ(kColourTable[i].name, expected[i].name) << i;
    }
}

// Goes through the fallbacks: a table colour gives its cell, the automatic colour its box, and a
// colour in neither place the custom box, or kNoCell when there is none.
TEST(ColourGrid, OpensOnTheCellOfItsColourOrOnABox) {
    EXPECT_EQ(ChosenIndex(Rgb(255, 0, 0), true, true), 16);
    EXPECT_EQ(ChosenIndex(Rgb(255, 255, 255), true, true), 39);
    EXPECT_EQ(ChosenIndex(kAutomaticColour, true, true), kDefaultBox);
    EXPECT_EQ(ChosenIndex(Rgb(1, 2, 3), true, true), kCustomBox);
    EXPECT_EQ(ChosenIndex(Rgb(1, 2, 3), true, false), kNoCell);
    EXPECT_EQ(ChosenIndex(kAutomaticColour, false, true), kCustomBox);
}

TEST(ColourGrid, LaysOutBelowItsButtonAndAboveItNearTheBottom) {
    // The popup opens at (100, 220). Inside it the default box runs from 2 to 27, the cells from
    // 29 to 119 and the custom box from 123 to 148, and the window is 152 high.
    const GridRect button{100, 200, 160, 220};
    const GridLayout below(Metrics(), button, 1024, 768);
    EXPECT_EQ(below.window().left, 100);
    EXPECT_EQ(below.window().top, 220);
    EXPECT_EQ(below.window().width(), 8 * 18 + 4);
    EXPECT_LT(below.default_box().bottom, below.CellRect(0).top);
    EXPECT_GT(below.custom_box().top, below.CellRect(39).bottom - 1);
    EXPECT_LE(below.custom_box().bottom, below.window().height());

    // Below this button the popup would end at 720 + 152 = 872, past 768, so it moves up to 548.
    const GridRect low{100, 700, 160, 720};
    const GridLayout above(Metrics(), low, 1024, 768);
    EXPECT_EQ(above.window().bottom, low.top);
    // 1000 + 148 passes the right edge by 124, so the left edge moves to 876.
    const GridRect right{1000, 200, 1020, 220};
    EXPECT_EQ(GridLayout(Metrics(), right, 1024, 768).window().right, 1024);
}

TEST(ColourGrid, AWideCaptionWidensThePopup) {
    GridMetrics m = Metrics();
    // The text's 300 and two margins of 2 beat the grid's 148, and the box ends one margin short
    // of the window's 304.
    m.custom_text = {300, 13};
    const GridLayout layout(m, {0, 0, 10, 10}, 1024, 768);
    EXPECT_EQ(layout.window().width(), 300 + 4);
    EXPECT_EQ(layout.custom_box().right, layout.window().width() - m.margin);
}

TEST(ColourGrid, HitsTheBoxesAndCellsAndNothingBetween) {
    const GridLayout layout(Metrics(), {0, 0, 10, 10}, 1024, 768);
    auto centre = [](const GridRect &r) { return std::pair{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; };
    // Takes the first cell, the cells on either side of the first row break, the end of the third
    // row and the last cell.
    for (int index : {0, 7, 8, 23, 39}) {
        auto [x, y] = centre(layout.CellRect(index));
        EXPECT_EQ(layout.HitTest(x, y), index);
    }
    auto [dx, dy] = centre(layout.default_box());
    EXPECT_EQ(layout.HitTest(dx, dy), kDefaultBox);
    auto [cx, cy] = centre(layout.custom_box());
    EXPECT_EQ(layout.HitTest(cx, cy), kCustomBox);
    // The first point lies in the margin, the second 5 to the right of the window at the default
    // box's height.
    EXPECT_EQ(layout.HitTest(0, 0), std::nullopt);
    EXPECT_EQ(layout.HitTest(layout.window().width() + 5, dy), std::nullopt);
}

TEST(ColourGrid, ArrowKeysFollowTheTable) {
    // Each row says which boxes are present, because a step past the grid's edge depends on it:
    // Down from 35 goes to the custom box, else the default box, else cell 0.
    struct Case {
        int from;
        GridKey key;
        bool has_default, has_custom;
        int to;
    } cases[] = {
        {kDefaultBox, GridKey::Down, true, true, 0},
        {kDefaultBox, GridKey::Up, true, true, kCustomBox},
        {kDefaultBox, GridKey::Left, true, false, 39},
        {kCustomBox, GridKey::Down, true, true, kDefaultBox},
        {kCustomBox, GridKey::Right, false, true, 0},
        {kCustomBox, GridKey::Up, true, true, 39},
        {3, GridKey::Down, true, true, 11},
        {35, GridKey::Down, true, true, kCustomBox},
        {35, GridKey::Down, true, false, kDefaultBox},
        {35, GridKey::Down, false, false, 0},
        {3, GridKey::Up, true, true, kDefaultBox},
        {3, GridKey::Up, false, true, kCustomBox},
        {3, GridKey::Up, false, false, 39},
        {7, GridKey::Right, true, true, 8},
        {39, GridKey::Right, true, true, kCustomBox},
        {8, GridKey::Left, true, true, 7},
        {0, GridKey::Left, true, true, kDefaultBox},
        {kNoCell, GridKey::Down, true, true, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NextIndex(c.from, c.key, c.has_default, c.has_custom), c.to)
            << "from " << c.from << " key " << static_cast<int>(c.key);
}

}  // namespace
}  // namespace zelm::controls
