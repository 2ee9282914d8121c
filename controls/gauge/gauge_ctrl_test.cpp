#include "gauge_ctrl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using namespace zelm::controls;

constexpr Colour kNeedle = Rgb(255, 0, 0), kFace = Rgb(255, 255, 255);
// A 260 x 260 gauge: the dial centre is the middle of the image.
constexpr int kSize = 260, kCentre = 130;

void Set(Control &c, const char *name, Value v) { ASSERT_TRUE(c.SetProperty(*c.DispIdOf(name), v)) << name; }

// The pixel at `degrees` (0 right, growing clockwise) and `radius` from the
// dial centre, as the dial's drawing places its points.
std::pair<int, int> At(double degrees, double radius) {
    const double radians = degrees * 3.1415927 / 180;
    return {static_cast<int>(kCentre + std::cos(radians) * radius),
            static_cast<int>(kCentre + std::sin(radians) * radius)};
}

struct Drawn {
    explicit Drawn(CZELMAnalogGaugeCtrl &gauge) : image(kSize, kSize) { gauge.OnDraw(image, {0, 0, kSize, kSize}); }
    Colour at(double degrees, double radius) const {
        auto [x, y] = At(degrees, radius);
        return image.Pixel(x, y);
    }
    // The needle covers the line from the hub to near the rim at this angle.
    bool NeedleAt(double degrees) const {
        return at(degrees, 25) == kNeedle && at(degrees, 45) == kNeedle && at(degrees, 65) == kNeedle;
    }
    Canvas image;
};

TEST(Gauge, DefaultScaleIsLabelledAtItsMajorTicks) {
    CZELMAnalogGaugeCtrl gauge;
    Drawn{gauge};
    EXPECT_EQ(gauge.labels(), (std::vector<std::string>{"-10.0", "-5.0", "0.0", "5.0", "10.0"}));
}

TEST(Gauge, NeedlePointsWhereTheScaleShowsTheValue) {
    struct Case {
        int clockwise;
        double value;
        double angle;
    } cases[] = {
        {1, 0.0, 270}, {1, -10.0, 210}, {1, 10.0, 330}, {1, 25.0, 330}, {1, -99.0, 210},
        {0, -10.0, 170}, {0, 0.0, 90}, {0, 10.0, 10},
    };
    for (const Case &c : cases) {
        CZELMAnalogGaugeCtrl gauge;
        Set(gauge, "IncrementClockwise", Value::Long(c.clockwise));
        gauge.SetDispValue(c.value);
        Drawn drawn(gauge);
        EXPECT_TRUE(drawn.NeedleAt(c.angle)) << c.clockwise << " " << c.value;
        EXPECT_FALSE(drawn.NeedleAt(c.angle + 40)) << c.clockwise << " " << c.value;
        EXPECT_FALSE(drawn.NeedleAt(c.angle - 40)) << c.clockwise << " " << c.value;
    }
}

// DisplayValueMin 10 and DisplayValueMax -10 label the scale 10.0 down to
// -10.0: the needle shows a value where its label is.
TEST(Gauge, ReversedDisplayRangePutsTheNeedleOnItsReversedScale) {
    struct Case {
        double value;
        double angle;
    } cases[] = {{10.0, 210}, {5.0, 240}, {0.0, 270}, {-10.0, 330}, {25.0, 210}, {-99.0, 330}};
    for (const Case &c : cases) {
        CZELMAnalogGaugeCtrl gauge;
        Set(gauge, "DisplayValueMin", Value::Double(10));
        Set(gauge, "DisplayValueMax", Value::Double(-10));
        gauge.SetDispValue(c.value);
        Drawn drawn(gauge);
        EXPECT_EQ(gauge.labels(), (std::vector<std::string>{"10.0", "5.0", "0.0", "-5.0", "-10.0"}));
        EXPECT_TRUE(drawn.NeedleAt(c.angle)) << c.value;
        EXPECT_FALSE(drawn.NeedleAt(c.angle + 25)) << c.value;
        EXPECT_FALSE(drawn.NeedleAt(c.angle - 25)) << c.value;
    }
}

// Not a number is how the container says that the channel has no reading.
TEST(Gauge, NotANumberShowsNoNeedle) {
    CZELMAnalogGaugeCtrl gauge;
    gauge.SetDispValue(10);
    ASSERT_TRUE(Drawn(gauge).NeedleAt(330));
    gauge.SetDispValue(std::numeric_limits<double>::quiet_NaN());
    const Drawn drawn(gauge);
    for (double angle = 210; angle <= 330; angle += 5) EXPECT_FALSE(drawn.NeedleAt(angle)) << angle;
}

TEST(Gauge, FaceCoversTheArcInTheDirectionOfIncrease) {
    for (int clockwise : {1, 0}) {
        CZELMAnalogGaugeCtrl gauge;
        Set(gauge, "IncrementClockwise", Value::Long(clockwise));
        Drawn drawn(gauge);
        const Colour up = clockwise ? kFace : SysColour(SystemColour::ButtonFace);
        const Colour down = clockwise ? SysColour(SystemColour::ButtonFace) : kFace;
        EXPECT_EQ(drawn.at(235, 50), up) << clockwise;
        EXPECT_EQ(drawn.at(305, 50), up) << clockwise;
        EXPECT_EQ(drawn.at(45, 50), down) << clockwise;
        EXPECT_EQ(drawn.at(135, 50), down) << clockwise;
    }
}

TEST(Gauge, ValueRepaintsTheNeedleOverTheKeptBackground) {
    struct Site : ControlSite {
        int repaints = 0;
        void Invalidate() override { ++repaints; }
    } site;
    CZELMAnalogGaugeCtrl gauge;
    gauge.SetSite(&site);
    Drawn{gauge};
    EXPECT_FALSE(gauge.modified());
    ASSERT_TRUE(gauge.Invoke(*gauge.DispIdOf("SetDispValue"), {Value::Double(25.0)}));
    EXPECT_EQ(site.repaints, 1);
    EXPECT_FALSE(gauge.modified());
    EXPECT_EQ(gauge.Invoke(*gauge.DispIdOf("GetDispValue"), {})->ToDouble(), 25.0);
    EXPECT_TRUE(Drawn(gauge).NeedleAt(330));
    gauge.SetSite(nullptr);
}

TEST(Gauge, DisabledNeedleIsGreyAndTheFaceStays) {
    CZELMAnalogGaugeCtrl gauge;
    gauge.SetDispValue(0);
    gauge.SetErrorDisabled(true);
    Drawn drawn(gauge);
    EXPECT_EQ(drawn.at(270, 45), Rgb(192, 192, 192));
    EXPECT_EQ(drawn.at(235, 50), kFace);
}

TEST(Gauge, HubIsCoveredOnlyAboveTwoPixelsAndItsRingAlways) {
    // Counterclockwise, the face covers the hub's lower half; the needle is
    // turned away to the scale start.
    for (int inner : {10, 2}) {
        CZELMAnalogGaugeCtrl gauge;
        Set(gauge, "IncrementClockwise", Value::Long(0));
        Set(gauge, "InnerRadius", Value::Long(inner));
        gauge.SetDispValue(-10);
        Drawn drawn(gauge);
        EXPECT_EQ(drawn.at(90, 5), inner > 2 ? SysColour(SystemColour::ButtonFace) : kFace) << inner;
        // A shade of grey, neither the face nor the background.
        const Colour ring = drawn.at(90, inner - 1);
        EXPECT_TRUE(RedOf(ring) == GreenOf(ring) && GreenOf(ring) == BlueOf(ring) && ring != kFace)
            << inner << ": " << std::hex << ring;
    }
}

// Ticks along a half circle from 180 to 360 degrees without padding or
// labels: majors at 180, 270 and 360, minors at 225 and 315; the needle
// points at 360. A major tick covers the radii 110 down to 110 - TickLength,
// a minor one down to 110 - TickLength / 2, each without its end point.
TEST(Gauge, TicksReachInByTheirLengthAndMinorsByHalf) {
    for (int length : {15, 20}) {
        CZELMAnalogGaugeCtrl gauge;
        Set(gauge, "StartAngle", Value::Long(180));
        Set(gauge, "EndAngle", Value::Long(360));
        Set(gauge, "TickPadding", Value::Long(0));
        Set(gauge, "NumMajorTicks", Value::Long(3));
        Set(gauge, "NumMinorTicks", Value::Long(1));
        Set(gauge, "UseLabels", Value::Bool(false));
        Set(gauge, "TickLength", Value::Long(length));
        gauge.SetDispValue(10);
        Drawn drawn(gauge);
        const int major_end = 110 - length, minor_end = 110 - length / 2;
        for (double angle : {180.0, 270.0}) {
            EXPECT_EQ(drawn.at(angle, 105), Rgb(0, 0, 0)) << length << " " << angle;
            EXPECT_EQ(drawn.at(angle, major_end + 1), Rgb(0, 0, 0)) << length << " " << angle;
            EXPECT_NE(drawn.at(angle, major_end), Rgb(0, 0, 0)) << length << " " << angle;
        }
        for (double angle : {225.0, 315.0}) {
            EXPECT_EQ(drawn.at(angle, minor_end + 1), Rgb(0, 0, 0)) << length << " " << angle;
            EXPECT_NE(drawn.at(angle, minor_end), Rgb(0, 0, 0)) << length << " " << angle;
        }
    }
}

// The ink and the colours near a point: how many black pixels and whether
// any pixel of a colour lies within 15 x 8 pixels of it.
struct Around {
    int black = 0;
    bool has(Colour c) const { return std::find(colours.begin(), colours.end(), c) != colours.end(); }
    std::vector<Colour> colours;
};
Around AroundPoint(const Drawn &drawn, double degrees, double radius) {
    Around around;
    auto [cx, cy] = At(degrees, radius);
    for (int y = cy - 8; y <= cy + 8; ++y)
        for (int x = cx - 15; x <= cx + 15; ++x) {
            const Colour c = drawn.image.Pixel(x, y);
            around.black += c == Rgb(0, 0, 0);
            around.colours.push_back(c);
        }
    return around;
}

// A dial of radius 60 on a yellow face: labels 30 pixels inside the rim on
// the face colour, or 30 outside it on the background, never on the face.
TEST(Gauge, LabelsSitInsideOnTheFaceOrOutsideOnTheBackground) {
    const Colour yellow = Rgb(255, 255, 0), face = SysColour(SystemColour::ButtonFace);
    for (int side : {1, 0}) {
        CZELMAnalogGaugeCtrl gauge;
        Set(gauge, "OuterRadius", Value::Long(60));
        Set(gauge, "FaceColor", Value::Long(static_cast<int32_t>(yellow)));
        Set(gauge, "LabelSide", Value::Long(side));
        gauge.SetDispValue(-10);  // the needle away from the top
        Drawn drawn(gauge);
        const Around inside = AroundPoint(drawn, 270, 30), outside = AroundPoint(drawn, 270, 90);
        EXPECT_EQ(inside.black > 0, side == 1) << side;
        EXPECT_EQ(outside.black > 0, side == 0) << side;
        EXPECT_FALSE(inside.has(face)) << side << ": an inside label is on the face colour";
        EXPECT_FALSE(outside.has(yellow)) << side << ": an outside label is on the background";
    }
}

// A face of 359 degrees, all but the first: the dial centre is 10 pixels in
// from the left or top for 0 and from the right or bottom for 2. Probed
// towards the middle of the image along each axis: the face 107 pixels out,
// the background 114 out, past the rim's ring (109 to 112).
TEST(Gauge, AlignmentPutsTheDialCentreTenPixelsFromTheEdges) {
    const Colour background = SysColour(SystemColour::ButtonFace);
    for (int horizontal : {0, 2})
        for (int vertical : {0, 2}) {
            CZELMAnalogGaugeCtrl gauge;
            Set(gauge, "StartAngle", Value::Long(1));
            Set(gauge, "EndAngle", Value::Long(360));
            Set(gauge, "AlignHoriz", Value::Long(horizontal));
            Set(gauge, "AlignVert", Value::Long(vertical));
            gauge.SetDispValue(-10);
            Drawn drawn(gauge);
            const int cx = horizontal ? kSize - 10 : 10, cy = vertical ? kSize - 10 : 10;
            auto from_centre = [&](double degrees, double radius) {
                const double radians = degrees * 3.1415927 / 180;
                return drawn.image.Pixel(static_cast<int>(cx + std::cos(radians) * radius),
                                         static_cast<int>(cy + std::sin(radians) * radius));
            };
            const double across = horizontal ? 177 : 3, down = vertical ? 273 : 93;
            for (double angle : {across, down}) {
                EXPECT_EQ(from_centre(angle, 107), kFace) << horizontal << vertical << " at " << angle;
                EXPECT_EQ(from_centre(angle, 114), background) << horizontal << vertical << " at " << angle;
            }
            EXPECT_EQ(drawn.image.Pixel(cx, cy), background) << horizontal << vertical << ": the hub";
        }
}

// The rim's ring runs 109 to 112 pixels out over the face's arc and is lit
// from the upper right: darkest towards 225 degrees; the hub's ring the other
// way round, lightest towards 225.
TEST(Gauge, BevelRingsAreShadedLightAndDarkOnOppositeSides) {
    CZELMAnalogGaugeCtrl gauge;
    Drawn drawn(gauge);
    auto grey = [&](double degrees, double radius) {
        const Colour c = drawn.at(degrees, radius);
        EXPECT_TRUE(RedOf(c) == GreenOf(c) && GreenOf(c) == BlueOf(c)) << degrees << " " << radius;
        return RedOf(c);
    };
    EXPECT_NEAR(grey(225, 111), 40, 2) << "sin(270) x 100 + 140";
    EXPECT_NEAR(grey(330, 111), 165, 2) << "sin(15) x 100 + 140";
    EXPECT_NEAR(grey(258.75, 111), 140 + 100 * std::sin(303.75 * 3.1415927 / 180), 2);
    EXPECT_EQ(drawn.at(258.75, 108), kFace) << "inside the ring, between two ticks";
    EXPECT_EQ(drawn.at(258.75, 113), SysColour(SystemColour::ButtonFace)) << "outside the ring";
    EXPECT_EQ(drawn.at(180, 111), SysColour(SystemColour::ButtonFace)) << "beyond the face's arc";
    // Nine pixels out a pixel spans some 6 degrees: it shows the last line
    // drawn through it.
    EXPECT_NEAR(grey(225, 9), 240, 10) << "the hub: sin(450) x 100 + 140";
    EXPECT_NEAR(grey(315, 9), 140, 10);
}

// The needle's base covers NeedleThickness degrees of the hub: 8 pixels
// above the hub, at y 118, a needle of 40 degrees spans x 127 to 133, one of
// 80 degrees x 124 to 136.
TEST(Gauge, NeedleThicknessWidensItsBase) {
    for (int thickness : {40, 80}) {
        CZELMAnalogGaugeCtrl gauge;
        Set(gauge, "NeedleThickness", Value::Long(thickness));
        gauge.SetDispValue(0);
        Drawn drawn(gauge);
        EXPECT_EQ(drawn.image.Pixel(130, 118), kNeedle) << thickness;
        EXPECT_EQ(drawn.image.Pixel(125, 118), thickness == 80 ? kNeedle : kFace) << thickness;
        EXPECT_EQ(drawn.image.Pixel(121, 118), kFace) << thickness;
    }
}

TEST(Gauge, TheCustomBackgroundColourIsUsedOnlyWhenAskedFor) {
    const Colour green = Rgb(0, 255, 0);
    for (bool use : {true, false}) {
        CZELMAnalogGaugeCtrl gauge;
        Set(gauge, "CustomBkgdColor", Value::Long(static_cast<int32_t>(green)));
        Set(gauge, "UseCustomBkgdColor", Value::Bool(use));
        Drawn drawn(gauge);
        const Colour background = use ? green : SysColour(SystemColour::ButtonFace);
        EXPECT_EQ(drawn.image.Pixel(0, 0), background) << use;
        EXPECT_EQ(drawn.image.Pixel(kCentre, kCentre), background) << use << ": the hub";
        EXPECT_EQ(drawn.at(45, 50), background) << use << ": below the face";
    }
}

TEST(Gauge, EndAngleNotPastTheStartIsStoredOneTurnOn) {
    CZELMAnalogGaugeCtrl gauge;
    Set(gauge, "StartAngle", Value::Long(300));
    Set(gauge, "EndAngle", Value::Long(60));
    Drawn{gauge};
    EXPECT_EQ(gauge.GetProperty(*gauge.DispIdOf("EndAngle"))->ToLong(), 420);
    Set(gauge, "LabelPrecision", Value::Long(2));  // a new drawing keeps it
    Drawn{gauge};
    EXPECT_EQ(gauge.GetProperty(*gauge.DispIdOf("EndAngle"))->ToLong(), 420);
}

TEST(Gauge, ConvertMapsWithSpansOfThirtyThreeBits) {
    CZELMAnalogGaugeCtrl gauge;
    const int convert = *gauge.DispIdOf("Convert");
    EXPECT_EQ(convert, 29);
    EXPECT_EQ(gauge.DispIdOf("MappingEnabled"), 28);
    EXPECT_EQ(gauge.DispIdOf("SetDispValue"), 31);
    EXPECT_DOUBLE_EQ(gauge.Convert(32767, true), 10.0);
    EXPECT_DOUBLE_EQ(gauge.Convert(-32768, true), -10.0);
    EXPECT_DOUBLE_EQ(gauge.Convert(-10, false), -32768.0);
    EXPECT_DOUBLE_EQ(gauge.Invoke(convert, {Value::Double(32767), Value::Bool(true)})->ToDouble().value(), 10.0);
    Set(gauge, "MappingInputMax", Value::Long(INT32_MAX));
    Set(gauge, "MappingInputMin", Value::Long(INT32_MIN));
    EXPECT_DOUBLE_EQ(gauge.Convert(INT32_MAX, true), 10.0);
    EXPECT_DOUBLE_EQ(gauge.Convert(10, false), static_cast<double>(INT32_MAX));
    Set(gauge, "MappingEnabled", Value::Bool(false));
    EXPECT_EQ(gauge.Convert(1234.5, true), 1234.5);
}

// Property sets that divided by zero, overflowed, ran without end or wrote
// past the label buffer: each is drawn, and the scale keeps a sound form.
TEST(Gauge, HostilePropertySetsDrawBoundedScales) {
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, Value>> set;
        std::vector<std::string> labels;  // empty: only the count is known
        size_t label_count;
    } cases[] = {
        {"one major tick", {{"NumMajorTicks", Value::Long(1)}}, {"-10.0", "10.0"}, 2},
        {"no major tick", {{"NumMajorTicks", Value::Long(0)}}, {"-10.0", "10.0"}, 2},
        {"minor ticks -1", {{"NumMinorTicks", Value::Long(-1)}}, {"-10.0", "10.0"}, 2},
        {"99999 x 99999 ticks", {{"NumMajorTicks", Value::Long(99999)}, {"NumMinorTicks", Value::Long(99999)}},
         {}, 1024},
        {"equal ends", {{"DisplayValueMax", Value::Double(3)}, {"DisplayValueMin", Value::Double(3)}},
         {"3.0", "3.0", "3.0", "3.0", "3.0"}, 5},
        {"precision 40", {{"LabelPrecision", Value::Long(40)}, {"NumMajorTicks", Value::Long(2)}},
         {"-9.999900000000000", "10.000100000000000"}, 2},
        {"negative precision", {{"LabelPrecision", Value::Long(-3)}, {"NumMajorTicks", Value::Long(2)}},
         {"-10", "10"}, 2},
        {"huge labels", {{"DisplayValueMax", Value::Double(1e300)}, {"LabelPrecision", Value::Long(15)}}, {}, 5},
        {"ring of many turns", {{"StartAngle", Value::Long(1000)}, {"EndAngle", Value::Long(10)},
                                {"IncrementClockwise", Value::Long(0)}}, {}, 5},
        {"end angle 2e9", {{"EndAngle", Value::Long(2000000000)}}, {}, 5},
        {"huge radii", {{"OuterRadius", Value::Long(2000000000)}, {"InnerRadius", Value::Long(INT32_MAX)},
                        {"TickLength", Value::Long(INT32_MIN)}, {"LabelPadding", Value::Long(INT32_MIN)}}, {}, 5},
    };
    for (const Case &c : cases) {
        CZELMAnalogGaugeCtrl gauge;
        for (const auto &[name, value] : c.set) Set(gauge, name, value);
        gauge.SetDispValue(1.0);
        Drawn{gauge};
        EXPECT_EQ(gauge.labels().size(), c.label_count) << c.what;
        if (!c.labels.empty()) {
            EXPECT_EQ(gauge.labels(), c.labels) << c.what;
        }
        for (const std::string &label : gauge.labels()) EXPECT_LE(label.size(), 31u) << c.what;
    }
}

TEST(Gauge, EqualEndsPutTheNeedleAtTheScaleStart) {
    CZELMAnalogGaugeCtrl gauge;
    Set(gauge, "DisplayValueMax", Value::Double(3));
    Set(gauge, "DisplayValueMin", Value::Double(3));
    gauge.SetDispValue(3);
    EXPECT_TRUE(Drawn(gauge).NeedleAt(210));
}

TEST(BevelRingArc, CoversTheScaleArcWithinOneTurn) {
    struct Case {
        double a0, a1;
        int direction;
        double from, length;
    } cases[] = {
        {190, 350, 1, 190, 160},
        {190, 350, -1, 350, 200},
        {300, 420, 1, 300, 120},
        {1000, 370, -1, 280, 90},  // start 1000, end 10 stored one turn on
        {190, 2e9, 1, 190, std::fmod(2e9 - 190, 360)},
        {0, 360, 1, 0, 360},
        {40, 40, 1, 40, 0},
    };
    for (const Case &c : cases) {
        const BevelArc arc = BevelRingArc(c.a0, c.a1, c.direction);
        EXPECT_DOUBLE_EQ(arc.from, c.from) << c.a0 << " " << c.a1 << " " << c.direction;
        EXPECT_DOUBLE_EQ(arc.length, c.length) << c.a0 << " " << c.a1 << " " << c.direction;
    }
}

// The ink of the label at the top of the dial, "0.0", with the ticks left
// out (a tick of length 0 draws nothing): its bounding box and pixel count.
struct LabelInk {
    int height = 0, pixels = 0;
};
LabelInk TopLabelInk(const char *font) {
    CZELMAnalogGaugeCtrl gauge;
    Set(gauge, "TickLength", Value::Long(0));
    if (font) Set(gauge, "Font", Value::String(font));
    gauge.SetDispValue(-10);  // the needle away from the label
    Drawn drawn(gauge);
    int top = kSize, bottom = -1;
    LabelInk ink;
    // The label's centre is 30 pixels in from the rim at 270 degrees: (130, 50).
    for (int y = 22; y < 80; ++y)
        for (int x = 80; x < 180; ++x)
            if (drawn.image.Pixel(x, y) == Rgb(0, 0, 0)) {
                ++ink.pixels;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    ink.height = bottom - top + 1;
    return ink;
}

TEST(Gauge, LabelsAreDrawnInTheStockFont) {
    const LabelInk standard = TopLabelInk(nullptr), same = TopLabelInk("MS Sans Serif;12;0;0");
    EXPECT_EQ(standard.pixels, same.pixels) << "the default font is 12 points";
    EXPECT_GT(standard.height, 5);
    const LabelInk large = TopLabelInk("MS Sans Serif;24;0;0");
    EXPECT_GE(large.height, standard.height * 18 / 10) << standard.height << " " << large.height;
    const LabelInk bold = TopLabelInk("MS Sans Serif;12;1;0");
    EXPECT_GE(bold.pixels, standard.pixels * 12 / 10) << standard.pixels << " " << bold.pixels;
}

// Every entry at its place, and every property read back from its own entry:
// each one saved with a value of its own, none of them a default.
TEST(Gauge, PersistsEveryPropertyAtItsPlace) {
    const std::vector<std::pair<const char *, Value>> properties{
        {"Text", Value::String("Tank 1")},
        {"Font", Value::String("Serif;9.5;1;0")},
        {"Enabled", Value::Bool(false)},
        {"MappingEnabled", Value::Bool(false)},
        {"MappingInputMax", Value::Long(1001)},
        {"MappingInputMin", Value::Long(-1002)},
        {"MappingOutputMax", Value::Long(1003)},
        {"MappingOutputMin", Value::Long(-1004)},
        {"DisplayValueMax", Value::Double(1005.5)},
        {"DisplayValueMin", Value::Double(-1006.5)},
        {"CustomBkgdColor", Value::Long(1007)},
        {"UseCustomBkgdColor", Value::Bool(true)},
        {"IncrementClockwise", Value::Long(0)},
        {"StartAngle", Value::Long(1008)},
        {"EndAngle", Value::Long(1009)},
        {"LabelPrecision", Value::Long(3)},
        {"UseLabels", Value::Bool(false)},
        {"LabelPadding", Value::Long(1010)},
        {"LabelSide", Value::Long(0)},
        {"OuterRadius", Value::Long(1011)},
        {"InnerRadius", Value::Long(1012)},
        {"NumMinorTicks", Value::Long(1013)},
        {"NumMajorTicks", Value::Long(1014)},
        {"TickLength", Value::Long(1015)},
        {"AlignHoriz", Value::Long(2)},
        {"AlignVert", Value::Long(0)},
        {"FaceColor", Value::Long(1016)},
        {"TickColor", Value::Long(1017)},
        {"TickPadding", Value::Long(1018)},
        {"NeedleColor", Value::Long(1019)},
        {"NeedleThickness", Value::Long(1020)},
    };
    CZELMAnalogGaugeCtrl gauge;
    for (const auto &[name, value] : properties) Set(gauge, name, value);
    const PropertyBag bag = gauge.Save();
    ASSERT_EQ(bag.entries().size(), properties.size() + 1);
    EXPECT_EQ(bag.entries()[0], (PropertyBag::Entry{"_Version", Value::Long(0x00010000)}));
    for (size_t i = 0; i < properties.size(); ++i)
        EXPECT_EQ(bag.entries()[i + 1].first, properties[i].first) << "place " << i + 1;

    CZELMAnalogGaugeCtrl loaded;
    loaded.Load(bag);
    for (const auto &[name, value] : properties)
        EXPECT_EQ(loaded.GetProperty(*loaded.DispIdOf(name)), value) << name;

    CZELMAnalogGaugeCtrl fresh;
    EXPECT_EQ(fresh.GetProperty(*fresh.DispIdOf("CustomBkgdColor"))->ToLong(),
              static_cast<int32_t>(SysColour(SystemColour::ButtonFace)));
    EXPECT_EQ(fresh.GetProperty(kDispIdFont), Value::String("MS Sans Serif;12;0;0"));
}

}  // namespace
