/*
 * Checks Canvas by drawing on a small white ground and reading pixels back. Where a shape's exact
 * pixels matter, PixelsOf collects all pixels of one colour and the test compares the whole set,
 * so a stray pixel fails it as a missing one does; pies and polygons are probed at chosen points
 * instead. The comparisons by exact colour rely on the canvas drawing without antialiasing.
 */
#include "canvas.h"

#include <gtest/gtest.h>

#include <climits>

#include <climits>
#include <set>
#include <utility>

namespace {

using namespace zelm::controls;

// Black is 0, which is also what a new image holds, so the tests that draw in black paint the
// ground white first.
constexpr Colour kWhite = Rgb(255, 255, 255), kBlack = 0, kRed = Rgb(255, 0, 0), kBlue = Rgb(0, 0, 255);

// Matches the colour exactly; a blended edge pixel would be left out of the set.
std::set<std::pair<int, int>> PixelsOf(const Canvas &canvas, Colour colour) {
    std::set<std::pair<int, int>> pixels;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            if (canvas.Pixel(x, y) == colour) pixels.insert({x, y});
    return pixels;
}

TEST(Canvas, FilledRectangleLeavesOutRightAndBottomEdges) {
    Canvas canvas(10, 10);
    canvas.FillRect({0, 0, 10, 10}, kWhite);
    // Covers x 2 to 4 and y 3 to 6, twelve pixels.
    canvas.FillRect({2, 3, 5, 7}, kRed);
    std::set<std::pair<int, int>> expected;
    for (int y = 3; y < 7; ++y)
        for (int x = 2; x < 5; ++x) expected.insert({x, y});
    EXPECT_EQ(PixelsOf(canvas, kRed), expected);
}

TEST(Canvas, RectangleOutlinesItsOwnEdgePixels) {
    Canvas canvas(8, 8);
    canvas.FillRect({0, 0, 8, 8}, kWhite);
    // The outline runs over x 1 to 5 and y 1 to 4, which leaves x 2 to 4 and y 2 to 3 for the
    // brush: 3 by 2 pixels.
    canvas.Rectangle({1, 1, 6, 5}, kBlack, kRed);
    EXPECT_EQ(canvas.Pixel(1, 1), kBlack);
    EXPECT_EQ(canvas.Pixel(5, 4), kBlack);
    // This pixel and the next lie just past the exclusive right and bottom edges.
    EXPECT_EQ(canvas.Pixel(6, 4), kWhite);
    EXPECT_EQ(canvas.Pixel(5, 5), kWhite);
    EXPECT_EQ(PixelsOf(canvas, kRed).size(), 3u * 2u);
}

TEST(Canvas, Frame3dPutsTheCornersWhereTheDrawingModelPutsThem) {
    Canvas canvas(6, 6);
    canvas.FillRect({0, 0, 6, 6}, kWhite);
    canvas.Draw3dRect({1, 1, 5, 5}, kRed, kBlue);
    // The frame is 4 by 4 with twelve edge pixels. Red gets five, and blue gets seven because it
    // takes the top right corner (4, 1) and the bottom left corner (1, 4).
    const std::set<std::pair<int, int>> red = {{1, 1}, {2, 1}, {3, 1}, {1, 2}, {1, 3}};
    const std::set<std::pair<int, int>> blue = {{4, 1}, {4, 2}, {4, 3}, {4, 4}, {1, 4}, {2, 4}, {3, 4}};
    EXPECT_EQ(PixelsOf(canvas, kRed), red);
    EXPECT_EQ(PixelsOf(canvas, kBlue), blue);
}

// One line and the complete set of pixels it must cover.
struct LineCase {
    int x0, y0, x1, y1;
    std::set<std::pair<int, int>> pixels;
};

TEST(Canvas, LinesLeaveOutTheirEndPoint) {
    // The shallow lines hold the exact halves: from (0, 0) to (4, 2), step 1 is at y 0.5 and stays
    // on 0, and step 3 is at 1.5 and stays on 1. From (5, 1) to (1, 3) the same rule holds with x
    // running down, so a half stays on the side the line came from.
    const std::vector<LineCase> table = {
        {0, 0, 4, 0, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
        {3, 5, 3, 2, {{3, 5}, {3, 4}, {3, 3}}},
        {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}}},
        {0, 0, 4, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {5, 1, 1, 3, {{5, 1}, {4, 1}, {3, 2}, {2, 2}}},
        {2, 2, 3, 2, {{2, 2}}},
        {2, 2, 2, 2, {}},
    };
    for (const auto &c : table) {
        Canvas canvas(8, 8);
        canvas.FillRect({0, 0, 8, 8}, kWhite);
        canvas.Line(c.x0, c.y0, c.x1, c.y1, kBlack);
        EXPECT_EQ(PixelsOf(canvas, kBlack), c.pixels) << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1;
    }
}

// A line is drawn where it crosses the canvas, whatever its length: the
// same pixels as on a canvas that holds it whole, and none of the steps
// outside are walked (a line across the whole int range ends at once).
TEST(Canvas, ALineFarBeyondTheCanvasShowsItsVisiblePart) {
    // The margin is larger than the farthest any end point lies outside: coordinates from -190 to
    // 190 become 10 to 390 on a canvas 420 wide, so the large canvas holds each line whole.
    constexpr int kSize = 20, kMargin = 200;
    const int lines[][4] = {
        {-150, 3, 150, 17}, {17, -190, 2, 160}, {-180, -170, 190, 185}, {30, 5, -40, 12}, {8, 25, 12, -30},
    };
    for (const auto &l : lines) {
        SCOPED_TRACE(std::to_string(l[0]) + "," + std::to_string(l[1]) + " to " + std::to_string(l[2]) + "," +
                     std::to_string(l[3]));
        Canvas part(kSize, kSize), whole(kSize + 2 * kMargin, kSize + 2 * kMargin);
        part.FillRect({0, 0, kSize, kSize}, kWhite);
        whole.FillRect({0, 0, kSize + 2 * kMargin, kSize + 2 * kMargin}, kWhite);
        part.Line(l[0], l[1], l[2], l[3], kBlack);
        // Moving both ends by the same amount changes no step of the line, so the two canvases
        // must agree pixel for pixel once the margin is taken off.
        whole.Line(l[0] + kMargin, l[1] + kMargin, l[2] + kMargin, l[3] + kMargin, kBlack);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) ASSERT_EQ(part.Pixel(x, y), whole.Pixel(x + kMargin, y + kMargin)) << x << "," << y;
    }
    struct Huge {
        int x0, y0, x1, y1;
        std::pair<int, int> first, last;  // of a run of kSize pixels, one a row or column
    };
    // The first two lines are 2^32 - 1 long, more than an int can hold, so their lengths have to
    // be worked out in a wider type. The diagonal puts large values on both axes at once.
    const Huge huge[] = {
        {5, INT_MIN, 5, INT_MAX, {5, 0}, {5, kSize - 1}},
        {INT_MAX, 7, INT_MIN, 7, {0, 7}, {kSize - 1, 7}},
        {-1000000000, -1000000000, 1000000000, 1000000000, {0, 0}, {kSize - 1, kSize - 1}},
    };
    for (const Huge &h : huge) {
        Canvas canvas(kSize, kSize);
        canvas.FillRect({0, 0, kSize, kSize}, kWhite);
        canvas.Line(h.x0, h.y0, h.x1, h.y1, kBlack);
        std::set<std::pair<int, int>> run;
        // Rebuilds the run between its two ends. Each coordinate differs by 0 or kSize - 1, so the
        // division is exact: for the vertical line k gives (5, k).
        for (int k = 0; k < kSize; ++k)
            run.insert({h.first.first + k * (h.last.first - h.first.first) / (kSize - 1),
                        h.first.second + k * (h.last.second - h.first.second) / (kSize - 1)});
        EXPECT_EQ(PixelsOf(canvas, kBlack), run) << h.x0 << "," << h.y0 << " to " << h.x1 << "," << h.y1;
    }
}

TEST(Canvas, PieRunsCounterclockwiseFromTheFirstRayToTheSecond) {
    // The box 0..21 bounds a circle of radius 10 about (10, 10).
    struct Case {
        int x0, y0, x1, y1;
        bool top, bottom, left, right;
    } cases[] = {
        {20, 0, 0, 0, true, false, false, false},   // upper right, over the top, to upper left
        {0, 0, 20, 0, false, true, true, true},     // upper left, round the bottom, to upper right
        {0, 20, 0, 0, true, true, false, true},     // lower left, round the right, to upper left
        {10, 20, 10, 20, true, true, true, true},   // rays that meet: the whole circle
    };
    for (const Case &c : cases) {
        Canvas canvas(21, 21);
        canvas.FillRect({0, 0, 21, 21}, kWhite);
        canvas.Pie({0, 0, 21, 21}, c.x0, c.y0, c.x1, c.y1, kRed);
        const auto red = [&](int x, int y) { return canvas.Pixel(x, y) == kRed; };
        // The four probes lie 7 pixels from the centre along the axes, well inside the radius of
        // 10. The rays of the first three cases are diagonals, so each probe is clearly within the
        // sector or out of it.
        EXPECT_EQ(red(10, 3), c.top) << c.x0 << "," << c.y0;
        EXPECT_EQ(red(10, 17), c.bottom) << c.x0 << "," << c.y0;
        EXPECT_EQ(red(3, 10), c.left) << c.x0 << "," << c.y0;
        EXPECT_EQ(red(17, 10), c.right) << c.x0 << "," << c.y0;
        // The corners of the box are about 14 from the centre, outside the circle in each case.
        EXPECT_FALSE(red(0, 0));
        EXPECT_FALSE(red(20, 20));
    }
}

TEST(Canvas, PolygonCoversThePixelsInsideItsCorners) {
    Canvas canvas(10, 10);
    canvas.FillRect({0, 0, 10, 10}, kWhite);
    // The long side runs along x + y = 9: (4, 3) with a sum of 7 is inside and (7, 7) with 14 is
    // beyond it.
    canvas.FillPolygon({{1, 1}, {8, 1}, {1, 8}}, kBlue);
    EXPECT_EQ(canvas.Pixel(2, 2), kBlue);
    EXPECT_EQ(canvas.Pixel(4, 3), kBlue);
    EXPECT_EQ(canvas.Pixel(7, 7), kWhite);
    EXPECT_EQ(canvas.Pixel(0, 0), kWhite);
}

TEST(Canvas, BlendTruncatesEachChannel) {
    // Red is 0.65 * 255 + 0.35 * 212 = 239.95 and green 238.55; rounding instead of truncating
    // would give 240 and 239.
    EXPECT_EQ(BlendColour(kWhite, Rgb(212, 208, 200), 0.65), Rgb(239, 238, 235));
    EXPECT_EQ(BlendColour(kBlack, Rgb(0, 255, 0), 0.45), Rgb(0, 140, 0));
}

TEST(Canvas, CopyPlacesTheSourceAtItsOffset) {
    Canvas source(2, 2), target(5, 5);
    source.FillRect({0, 0, 2, 2}, kRed);
    target.FillRect({0, 0, 5, 5}, kWhite);
    // The copy ends exactly at the target's right edge, x 3 to 4 on a canvas 5 wide.
    target.CopyFrom(source, 3, 1);
    EXPECT_EQ(PixelsOf(target, kRed), (std::set<std::pair<int, int>>{{3, 1}, {4, 1}, {3, 2}, {4, 2}}));
}

}  // namespace
