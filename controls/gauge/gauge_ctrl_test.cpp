#include "gauge_ctrl.h"

#include <gtest/gtest.h>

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
    gauge.EnableWindow(false);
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

TEST(Gauge, PersistsInItsExchangeOrder) {
    CZELMAnalogGaugeCtrl gauge;
    const PropertyBag bag = gauge.Save();
    std::vector<std::string> names;
    for (const auto &[name, value] : bag.entries()) names.push_back(name);
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(names.at(names.size() - 28), "MappingEnabled");
    EXPECT_EQ(names.at(names.size() - 27), "MappingInputMax");
    EXPECT_EQ(names.back(), "NeedleThickness");
    EXPECT_EQ(names.at(names.size() - 30), "Text");
    EXPECT_EQ(names.at(names.size() - 29), "Enabled");
    CZELMAnalogGaugeCtrl loaded;
    Set(gauge, "StartAngle", Value::Long(123));
    Set(gauge, "Text", Value::String("Tank 1"));
    loaded.Load(gauge.Save());
    EXPECT_EQ(loaded.GetProperty(*loaded.DispIdOf("StartAngle"))->ToLong(), 123);
    EXPECT_EQ(loaded.GetProperty(kDispIdText)->ToString(), "Tank 1");
    EXPECT_EQ(loaded.GetProperty(*loaded.DispIdOf("CustomBkgdColor"))->ToLong(),
              static_cast<int32_t>(SysColour(SystemColour::ButtonFace)));
}

}  // namespace
