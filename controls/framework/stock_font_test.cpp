/*
 * Checks the font's text form and its conversion from points to pixels.
 */
#include "stock_font.h"

#include <gtest/gtest.h>

namespace zelm::controls {
namespace {

TEST(StockFont, TextFormReadsBackAndRefusesDamagedTexts) {
    // The semicolon inside the face must survive, as it does when the parts are split off from the
    // right.
    const StockFont fancy{"Odd;Face", 9.75, true, false};
    EXPECT_EQ(StockFont::FromText(fancy.ToText()), fancy) << fancy.ToText();
    EXPECT_EQ(StockFont{}.ToText(), "MS Sans Serif;12;0;0");
    // Covers missing parts, an empty face, an empty or suffixed size, flags other than 0 and 1,
    // and sizes outside the range.
    for (const char *damaged : {"", "Sans", "Sans;12;0", ";12;0;0", "Sans;;0;0", "Sans;12;2;0", "Sans;12;0;yes",
                                "Sans;0.5;0;0", "Sans;1639;0;0", "Sans;nan;0;0", "Sans;12pt;0;0"})
        EXPECT_EQ(StockFont::FromText(damaged), std::nullopt) << damaged;
    EXPECT_EQ(StockFont::FromText("Sans;1;0;1")->italic, true);
}

// Points become pixels at 96 to the inch: 12 points are the 16 pixels of a
// fresh device context's font.
TEST(StockFont, PointsScaleToPixelsAtNinetySixToTheInch) {
    // 8.25 points are exactly 11 pixels; 1 point is 1.33 pixels and rounds to 1.
    struct Case {
        double points;
        int pixels;
    } cases[] = {{12, 16}, {8.25, 11}, {24, 32}, {1, 1}};
    for (const Case &c : cases) EXPECT_EQ((StockFont{"Sans", c.points}.ForCanvas().pixels), c.pixels) << c.points;
    const CanvasFont bold = StockFont{"Serif", 10, true, true}.ForCanvas();
    EXPECT_EQ(bold.face, "Serif");
    EXPECT_TRUE(bold.bold && bold.italic);
}

}  // namespace
}  // namespace zelm::controls
