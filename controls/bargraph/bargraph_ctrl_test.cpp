#include "bargraph_ctrl.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "unregister_check.h"

namespace {

using namespace zelm::controls;

// Colours as the controls store them: red in the low byte.
constexpr Colour kGreen = Rgb(0, 255, 0), kYellow = Rgb(255, 255, 0), kRed = Rgb(255, 0, 0), kBlack = 0;
constexpr Colour kDimGreen = Rgb(0, 127, 0);  // half green over the black background

// A default bar graph 100 x 30: five bevel frames and a padding of 2 leave
// the bars x 7..92 and y 7..22; the bar is 86 long and a LED pitch is
// 1 + 2, so n = (86 - 1) / 3 = 28 and LED k covers x 7 + 3k and 8 + 3k.
constexpr int kWidth = 100, kHeight = 30;
constexpr int kLastLed = 28;
constexpr int kRow = 15;
int LedX(int k) { return 7 + 3 * k; }

void Set(Control &c, const char *name, Value v) { ASSERT_TRUE(c.SetProperty(*c.DispIdOf(name), v)) << name; }

struct Drawn {
    Drawn(CZELMDigitalBarGraphCtrl &bars, int width = kWidth, int height = kHeight) : image(width, height) {
        bars.OnDraw(image, {0, 0, width, height});
    }
    Colour at(int x, int y) const { return image.Pixel(x, y); }
    // How many LEDs of the bar along row `y` show their lit colour.
    int LitAlongRow(int y) const {
        int lit = 0;
        for (int k = 0; k <= kLastLed; ++k) lit += at(LedX(k), y) == kGreen && at(LedX(k) + 1, y) == kGreen;
        return lit;
    }
    Canvas image;
};

TEST(BarGraph, ValuesLightFromTheFirstLed) {
    struct Case {
        double value;
        int lit;
    };
    // A value at or below the minimum lights LED 0 only; the middle lights
    // trunc(28 / 2) + 1; the maximum and beyond light all 29.
    const Case table[] = {{-10, 1}, {-50, 1}, {NAN, 1}, {0, 15}, {10, 29}, {1e300, 29}, {-9.3, 1}, {-9.2, 2}};
    for (const Case &c : table) {
        SCOPED_TRACE(c.value);
        CZELMDigitalBarGraphCtrl bars;
        ASSERT_TRUE(bars.SetDispValue(c.value, 0));
        Drawn d(bars);
        EXPECT_EQ(d.LitAlongRow(kRow), c.lit);
        for (int k = 0; k <= kLastLed; ++k) {
            EXPECT_EQ(d.at(LedX(k), kRow), k < c.lit ? kGreen : kDimGreen) << "LED " << k;
            EXPECT_EQ(d.at(LedX(k) + 2, kRow), kBlack) << "the gap after LED " << k;
        }
        double stored = 0;
        ASSERT_TRUE(bars.GetDispValue(&stored, 0));
        EXPECT_TRUE(stored == c.value || (std::isnan(stored) && std::isnan(c.value))) << "stored unclamped";
    }
}

TEST(BarGraph, EveryOrientationGrowsFromItsOwnEnd) {
    // 100 x 100: the bars run 7..92 both ways; LED k begins 3k from the
    // start, or ends 3k before the end, of that span.
    struct Case {
        int32_t orientation;
        int x14, y14, x15, y15;  // a pixel of LED 14 and of LED 15
    };
    const Case table[] = {
        {0, 91 - 42, 50, 91 - 45, 50},
        {1, 7 + 42, 50, 7 + 45, 50},
        {2, 50, 91 - 42, 50, 91 - 45},
        {3, 50, 7 + 42, 50, 7 + 45},
    };
    for (const Case &c : table) {
        SCOPED_TRACE(c.orientation);
        CZELMDigitalBarGraphCtrl bars;
        Set(bars, "Orientation", Value::Long(c.orientation));
        Drawn d(bars, 100, 100);  // at 0.0: LEDs 0 to 14 lit
        EXPECT_EQ(d.at(c.x14, c.y14), kGreen);
        EXPECT_EQ(d.at(c.x15, c.y15), kDimGreen);
    }
}

TEST(BarGraph, ChannelEventShowsSixtyFourValues) {
    // 64 bars two pixels wide, touching, along y 7 + 2i; a display range of
    // 0..28 lights exactly `value` LEDs after LED 0.
    CZELMDigitalBarGraphCtrl bars;
    Set(bars, "NumChannels", Value::Long(64));
    Set(bars, "BarPaddingBetween", Value::Long(0));
    Set(bars, "MappingInputMin", Value::Long(0));
    Set(bars, "MappingInputMax", Value::Long(2800));
    Set(bars, "MappingOutputMin", Value::Long(0));
    Set(bars, "MappingOutputMax", Value::Long(28));
    Set(bars, "DisplayValueMin", Value::Double(0));
    Set(bars, "DisplayValueMax", Value::Double(28));
    ChannelEvent event;
    for (int i = 0; i < 64; ++i) event.values[i] = (i % 29) * 100;
    bars.OnChannelEvent(CHANNEL_EVENT_VALUE, event);

    Drawn d(bars, kWidth, 14 + 64 * 2);
    for (int i = 0; i < 64; ++i) {
        const int y = 7 + 2 * i, last_lit = i % 29;
        EXPECT_EQ(d.at(LedX(last_lit), y), kGreen) << "channel " << i;
        if (last_lit < kLastLed) {
            EXPECT_EQ(d.at(LedX(last_lit + 1), y + 1), kDimGreen) << "channel " << i;
        }
    }
    double all[64];
    ASSERT_TRUE(bars.GetDispValues(all, 64));
    EXPECT_DOUBLE_EQ(all[63], 63 % 29);
}

// Code 8192 of -32768..32767 shows as 2.5 of -10..10; mapped to -20..20 it
// is 5.0 at once, and the lit LEDs follow. A value set through automation
// is no reading: a mapping changed after it leaves it as it is.
TEST(BarGraph, AChangedMappingShowsTheLastReadingAtOnce) {
    const auto shown = [](double out_min, double out_max) {
        return out_min + (out_max - out_min) * (8192 - -32768.0) / (32767 - -32768.0);
    };
    const auto lit = [](double value) { return static_cast<int>(kLastLed * (value - -10) / (10 - -10)) + 1; };
    CZELMDigitalBarGraphCtrl bars;
    ChannelEvent event;
    event.values[0] = 8192;
    bars.OnChannelEvent(CHANNEL_EVENT_VALUE, event);
    EXPECT_EQ(Drawn(bars).LitAlongRow(kRow), lit(shown(-10, 10)));

    Set(bars, "MappingOutputMin", Value::Long(-20));
    Set(bars, "MappingOutputMax", Value::Long(20));
    double value = 0;
    ASSERT_TRUE(bars.GetDispValue(&value, 0));
    EXPECT_DOUBLE_EQ(value, shown(-20, 20));
    EXPECT_EQ(Drawn(bars).LitAlongRow(kRow), lit(shown(-20, 20)));

    ASSERT_TRUE(bars.SetDispValue(-2.5, 0));
    Set(bars, "MappingOutputMax", Value::Long(10));
    ASSERT_TRUE(bars.GetDispValue(&value, 0));
    EXPECT_EQ(value, -2.5);
}

TEST(BarGraph, ValueMethodsRefuseIndexesOutsideTheChannels) {
    CZELMDigitalBarGraphCtrl bars;
    Set(bars, "NumChannels", Value::Long(3));
    double values[4] = {1, 2, 3, 4}, read = -1;
    EXPECT_FALSE(bars.SetDispValue(5, -1));
    EXPECT_FALSE(bars.SetDispValue(5, 3));
    EXPECT_TRUE(bars.SetDispValue(5, 2));
    EXPECT_FALSE(bars.GetDispValue(&read, 3));
    EXPECT_FALSE(bars.GetDispValue(&read, -1));
    EXPECT_EQ(read, -1) << "a refusal changes nothing";
    EXPECT_FALSE(bars.SetDispValues(values, 4));
    EXPECT_FALSE(bars.SetDispValues(values, -1));
    EXPECT_FALSE(bars.GetDispValues(values, 4));
    EXPECT_EQ(values[2], 3);
    EXPECT_TRUE(bars.GetDispValues(values, 3));
    EXPECT_EQ(values[2], 5);

    // The same through automation: methods 28 to 33 after the 27 properties.
    EXPECT_EQ(bars.DispIdOf("Convert"), 28);
    EXPECT_EQ(bars.DispIdOf("GetDispValues"), 33);
    // The bulk methods and GetDispValue take the caller's doubles by
    // reference, the first of an array, and answer a BOOL.
    const int set_all = *bars.DispIdOf("SetDispValues"), get_all = *bars.DispIdOf("GetDispValues");
    const int get_one = *bars.DispIdOf("GetDispValue");
    double mine[4] = {0.5, -1, 99, 99};
    EXPECT_EQ(bars.Invoke(set_all, {Value::DoubleRef(mine), Value::Long(2)}), Value::Bool(true));
    EXPECT_EQ(bars.Invoke(set_all, {Value::DoubleRef(mine), Value::Long(4)}), Value::Bool(false));
    EXPECT_EQ(bars.Invoke(set_all, {Value::Double(0.5), Value::Long(1)}), std::nullopt) << "an array by reference";
    double back[4] = {7, 7, 7, 7};
    EXPECT_EQ(bars.Invoke(get_all, {Value::DoubleRef(back), Value::Long(4)}), Value::Bool(false));
    EXPECT_EQ(back[0], 7) << "a refusal writes nothing";
    EXPECT_EQ(bars.Invoke(get_all, {Value::DoubleRef(back), Value::Long(3)}), Value::Bool(true));
    EXPECT_EQ((std::vector<double>(back, back + 4)), (std::vector<double>{0.5, -1, 5, 7}));
    double one = 7;
    EXPECT_EQ(bars.Invoke(get_one, {Value::DoubleRef(&one), Value::Long(1)}), Value::Bool(true));
    EXPECT_EQ(one, -1);
    EXPECT_EQ(bars.Invoke(get_one, {Value::DoubleRef(&one), Value::Long(3)}), Value::Bool(false));
    EXPECT_EQ(one, -1);
    for (int dispid : {set_all, get_one, get_all})
        EXPECT_EQ(bars.descriptor().dispatch[static_cast<size_t>(dispid) - 1].type, ValueType::Bool);
}

TEST(BarGraph, ColourBandsStartWhereTheirPercentagesFall) {
    // Band starts: trunc(86 x percent / 100) / 3; 60 % gives 17 and 80 %
    // gives 22, so LED 18 is the first of band 2 and LED 23 of band 3.
    struct Case {
        int32_t num_colors, percent2, percent3;
        Colour led17, led18, led22, led23, led28;
    };
    const Case table[] = {
        {0, 60, 80, kGreen, kGreen, kGreen, kGreen, kGreen},
        {1, 60, 80, kGreen, kYellow, kYellow, kYellow, kYellow},
        {2, 60, 80, kGreen, kYellow, kYellow, kRed, kRed},
        {2, 80, 60, kGreen, kGreen, kGreen, kYellow, kYellow},  // band 3 would start before band 2: never drawn
    };
    for (const Case &c : table) {
        SCOPED_TRACE(::testing::Message() << c.num_colors << " " << c.percent2 << " " << c.percent3);
        CZELMDigitalBarGraphCtrl bars;
        Set(bars, "NumColors", Value::Long(c.num_colors));
        Set(bars, "Color2Percent", Value::Long(c.percent2));
        Set(bars, "Color3Percent", Value::Long(c.percent3));
        Set(bars, "Color2", Value::Long(static_cast<int32_t>(kYellow)));
        Set(bars, "Color3", Value::Long(static_cast<int32_t>(kRed)));
        bars.SetDispValue(10, 0);
        Drawn d(bars);
        EXPECT_EQ(d.at(LedX(17), kRow), c.led17);
        EXPECT_EQ(d.at(LedX(18), kRow), c.led18);
        EXPECT_EQ(d.at(LedX(22), kRow), c.led22);
        EXPECT_EQ(d.at(LedX(23), kRow), c.led23);
        EXPECT_EQ(d.at(LedX(28), kRow), c.led28);
    }
}

TEST(BarGraph, UnlitLedsBlendTheirColourIntoTheBackground) {
    struct Case {
        int32_t dim_factor;
        bool disabled;
        Colour unlit;
    };
    constexpr Colour kGrey = Rgb(100, 100, 100);
    const Case table[] = {
        {0, false, kBlack},
        {100, false, kGreen},
        {50, false, kDimGreen},
        {50, true, Rgb(50, 177, 50)},  // half green over the disabled grey
    };
    for (const Case &c : table) {
        SCOPED_TRACE(::testing::Message() << c.dim_factor << " " << c.disabled);
        CZELMDigitalBarGraphCtrl bars;
        Set(bars, "DimFactor", Value::Long(c.dim_factor));
        Set(bars, "DisabledBGColor", Value::Long(static_cast<int32_t>(kGrey)));
        bars.SetDispValue(-10, 0);
        if (c.disabled) {
            ChannelEvent event;
            event.error = -7;
            bars.OnChannelEvent(CHANNEL_EVENT_ERROR, event);
            EXPECT_EQ(bars.GetLastZELMError(), -7);
        }
        Drawn d(bars);
        EXPECT_EQ(d.at(LedX(0), kRow), c.disabled ? c.unlit : kGreen) << "LED 0 is lit unless the channel failed";
        EXPECT_EQ(d.at(LedX(5), kRow), c.unlit);
        EXPECT_EQ(d.at(LedX(5) + 2, kRow), c.disabled ? kGrey : kBlack) << "the background";
    }
}

// A failed channel has no reading: the bar shows none of the last one's LEDs
// until its channel is connected again.
TEST(BarGraph, AFailedChannelLightsNoLed) {
    CZELMDigitalBarGraphCtrl bars;
    ChannelEvent event;
    event.values[0] = 32767;  // the top of the default mapping
    bars.OnChannelEvent(CHANNEL_EVENT_VALUE, event);
    EXPECT_EQ(Drawn(bars).LitAlongRow(kRow), kLastLed + 1);
    event.error = CLIENT_ERR_CALL_FAILED;
    bars.OnChannelEvent(CHANNEL_EVENT_ERROR, event);
    EXPECT_EQ(Drawn(bars).LitAlongRow(kRow), 0);
    bars.OnChannelEvent(CHANNEL_EVENT_CONNECT, event);
    EXPECT_EQ(Drawn(bars).LitAlongRow(kRow), kLastLed + 1);
}

TEST(BarGraph, ConnectClearsTheErrorAndRedrawsEnabled) {
    CZELMDigitalBarGraphCtrl bars;
    ChannelEvent event;
    event.error = 12;
    bars.OnChannelEvent(CHANNEL_EVENT_ERROR, event);
    EXPECT_EQ(Drawn(bars).at(LedX(0) + 2, kRow), SysColour(SystemColour::ButtonFace));
    bars.OnChannelEvent(CHANNEL_EVENT_CONNECT, event);
    EXPECT_EQ(bars.GetLastZELMError(), 0);
    EXPECT_TRUE(bars.window_enabled());
    EXPECT_EQ(Drawn(bars).at(LedX(0) + 2, kRow), kBlack) << "the background is rebuilt enabled";
}

TEST(BarGraph, DisconnectClearsTheErrorAndRedrawsEnabled) {
    CZELMDigitalBarGraphCtrl bars;
    ChannelEvent event;
    event.error = 12;
    bars.OnChannelEvent(CHANNEL_EVENT_ERROR, event);
    EXPECT_EQ(bars.GetLastZELMError(), 12);
    EXPECT_FALSE(bars.window_enabled());
    EXPECT_EQ(Drawn(bars).at(LedX(0) + 2, kRow), SysColour(SystemColour::ButtonFace));
    bars.OnChannelEvent(CHANNEL_EVENT_DISCONNECT, event);
    EXPECT_EQ(bars.GetLastZELMError(), 0);
    EXPECT_TRUE(bars.window_enabled());
    EXPECT_EQ(Drawn(bars).at(LedX(0) + 2, kRow), kBlack) << "the background is rebuilt enabled";
}

// The frames of each border type from the outside in, read at the middle of
// the left, right, top and bottom sides, on a blue background that tells
// black apart.
TEST(BarGraph, EachBorderTypeDrawsItsFrames) {
    const Colour light = SysColour(SystemColour::ButtonHighlight), shadow = SysColour(SystemColour::ButtonShadow),
                 face = SysColour(SystemColour::ButtonFace), blue = Rgb(0, 0, 255);
    struct Case {
        int32_t type;
        bool enabled;
        std::vector<Colour> top_left, bottom_right;  // frame by frame, then the background
    } cases[] = {
        {0, true, {light, blue}, {shadow, blue}},
        {1, true, {shadow, blue}, {light, blue}},
        {2, true, {light, light, face, face, shadow, blue}, {shadow, shadow, face, face, light, blue}},
        {3, true, {kBlack, blue}, {kBlack, blue}},
        {7, true, {kBlack, blue}, {kBlack, blue}},
        {2, false, {blue}, {blue}},
    };
    for (const Case &c : cases) {
        CZELMDigitalBarGraphCtrl bars;
        Set(bars, "CustomBkgdColor", Value::Long(static_cast<int32_t>(blue)));
        Set(bars, "BorderType", Value::Long(c.type));
        Set(bars, "EnableBorder", Value::Bool(c.enabled));
        Set(bars, "BarPaddingTB", Value::Long(10));
        Set(bars, "BarPaddingRL", Value::Long(10));
        const Drawn d(bars);
        for (size_t k = 0; k < c.top_left.size(); ++k) {
            const int i = static_cast<int>(k);
            EXPECT_EQ(d.at(i, kHeight / 2), c.top_left[k]) << c.type << " left " << k;
            EXPECT_EQ(d.at(kWidth / 2, i), c.top_left[k]) << c.type << " top " << k;
            EXPECT_EQ(d.at(kWidth - 1 - i, kHeight / 2), c.bottom_right[k]) << c.type << " right " << k;
            EXPECT_EQ(d.at(kWidth / 2, kHeight - 1 - i), c.bottom_right[k]) << c.type << " bottom " << k;
        }
    }
}

// Without the custom colour the button face is the background and the base
// the unlit LEDs dim against; the custom colour is kept but unused.
TEST(BarGraph, WithoutTheCustomColourTheButtonFaceIsTheBackground) {
    CZELMDigitalBarGraphCtrl bars;
    Set(bars, "CustomBkgdColor", Value::Long(static_cast<int32_t>(Rgb(0, 0, 255))));
    Set(bars, "UseCustomBkgdColor", Value::Bool(false));
    const Drawn d(bars);
    const Colour face = SysColour(SystemColour::ButtonFace);
    EXPECT_EQ(d.at(5, kRow), face) << "the padding inside the bevel";
    EXPECT_EQ(d.at(LedX(0) + 2, kRow), face) << "between two LEDs";
    // Half of green over (212, 208, 200), truncated.
    EXPECT_EQ(d.at(LedX(kLastLed), kRow), Rgb(106, 231, 100));
    EXPECT_EQ(d.at(LedX(0), kRow), kGreen);
}

TEST(BarGraph, ChannelCountsOutsideOneToSixtyFourStayInsideTheArrays) {
    // Zero channels divided by zero; more than 64 ran past the arrays.
    for (int32_t count : {0, -5, 65, INT32_MAX}) {
        SCOPED_TRACE(count);
        CZELMDigitalBarGraphCtrl bars;
        Set(bars, "NumChannels", Value::Long(count));
        ChannelEvent event;
        std::fill(std::begin(event.values), std::end(event.values), 32767);
        bars.OnChannelEvent(CHANNEL_EVENT_VALUE, event);
        double values[65];
        EXPECT_FALSE(bars.SetDispValues(values, 65));
        EXPECT_FALSE(bars.GetDispValue(values, 64));
        const int shown = count < 1 ? 1 : 64;
        EXPECT_TRUE(bars.GetDispValues(values, shown));
        EXPECT_EQ(values[shown - 1], 10) << "the last channel held";
        Drawn(bars, kWidth, 200);
    }
}

TEST(BarGraph, LedPitchBelowOneIsOnePixel) {
    // Spacing + thickness of 0 (or less) divided by zero: with a pitch of
    // one the LEDs of one pixel each fill the bar from x 7 on.
    struct Case {
        int32_t spacing, thickness;
    };
    for (const Case &c : {Case{-1, 1}, Case{-5, 1}, Case{INT32_MIN, 1}}) {
        SCOPED_TRACE(::testing::Message() << c.spacing << " " << c.thickness);
        CZELMDigitalBarGraphCtrl bars;
        Set(bars, "BarSpacing", Value::Long(c.spacing));
        Set(bars, "BarThickness", Value::Long(c.thickness));
        bars.SetDispValue(10, 0);
        Drawn d(bars);
        for (int x = 7; x <= 92; ++x) EXPECT_EQ(d.at(x, kRow), kGreen) << x;
    }
    CZELMDigitalBarGraphCtrl empty;
    Set(empty, "BarSpacing", Value::Long(0));
    Set(empty, "BarThickness", Value::Long(0));
    EXPECT_EQ(Drawn(empty).at(LedX(0), kRow), kBlack) << "LEDs of no thickness draw nothing";
}

TEST(BarGraph, AnEmptyDisplayRangeShowsAnEmptyBar) {
    // Equal bounds made 0 / 0 a NaN that reached an integer conversion.
    for (auto [min, max] : {std::pair{5.0, 5.0}, std::pair{5.0, -5.0}}) {
        SCOPED_TRACE(::testing::Message() << min << " " << max);
        CZELMDigitalBarGraphCtrl bars;
        Set(bars, "DisplayValueMin", Value::Double(min));
        Set(bars, "DisplayValueMax", Value::Double(max));
        bars.SetDispValue(5, 0);
        EXPECT_EQ(Drawn(bars).LitAlongRow(kRow), 1);
    }
}

TEST(BarGraph, MappingSpansTakeMoreThanThirtyTwoBits) {
    struct Case {
        double value;
        bool incoming;
        double expected;
    };
    CZELMDigitalBarGraphCtrl bars;
    Set(bars, "MappingInputMin", Value::Long(INT32_MIN));
    Set(bars, "MappingInputMax", Value::Long(INT32_MAX));
    const Case table[] = {
        {INT32_MAX, true, 10}, {INT32_MIN, true, -10}, {10, false, INT32_MAX}, {-10, false, INT32_MIN},
    };
    for (const Case &c : table) EXPECT_DOUBLE_EQ(bars.Convert(c.value, c.incoming), c.expected) << c.value;
    Set(bars, "MappingEnabled", Value::Bool(false));
    EXPECT_EQ(bars.Convert(12345.5, true), 12345.5);
}

TEST(BarGraph, DefaultMappingShowsRawServerValues) {
    CZELMDigitalBarGraphCtrl bars;
    ChannelEvent event;
    event.values[0] = 32767;
    bars.OnChannelEvent(CHANNEL_EVENT_VALUE, event);
    EXPECT_EQ(Drawn(bars).LitAlongRow(kRow), 29);
    event.values[0] = -32768;
    bars.OnChannelEvent(CHANNEL_EVENT_VALUE, event);
    EXPECT_EQ(Drawn(bars).LitAlongRow(kRow), 1);
}

TEST(BarGraph, EveryExchangeResetsTheValues) {
    CZELMDigitalBarGraphCtrl bars;
    Set(bars, "NumChannels", Value::Long(2));
    Set(bars, "InitialDisplayPosition", Value::Double(2.5));
    bars.SetDispValue(7, 1);
    const PropertyBag saved = bars.Save();
    double value = 0;
    ASSERT_TRUE(bars.GetDispValue(&value, 1));
    EXPECT_EQ(value, 2.5) << "saving starts the channels over";
    bars.SetDispValue(7, 1);
    bars.Load(saved);
    ASSERT_TRUE(bars.GetDispValue(&value, 1));
    EXPECT_EQ(value, 2.5);
}

TEST(BarGraph, PersistsItsPropertiesInOrder) {
    CZELMDigitalBarGraphCtrl bars;
    EXPECT_EQ(bars.Save().ToText(),
              "long _Version 65536\nbool EnableBorder 1\nlong BorderType 2\nbool UseCustomBkgdColor 1\n"
              "long CustomBkgdColor 0\nlong DisabledBGColor " +
                  std::to_string(SysColour(SystemColour::ButtonFace)) +
                  "\nlong Color1 65280\nlong Color2 65535\nlong Color3 255\nlong Color2Percent 60\n"
                  "long Color3Percent 80\nlong NumColors 0\nlong DimFactor 50\nlong Orientation 1\n"
                  "long MappingInputMax 32767\nlong MappingInputMin -32768\nlong MappingOutputMax 10\n"
                  "long MappingOutputMin -10\ndouble DisplayValueMax 10\ndouble DisplayValueMin -10\n"
                  "bool MappingEnabled 1\ndouble InitialDisplayPosition 0\nlong NumChannels 1\n"
                  "long BarPaddingTB 2\nlong BarPaddingRL 2\nlong BarPaddingBetween 2\nlong BarSpacing 1\n"
                  "long BarThickness 2\n");
}

TEST(BarGraph, DestructionUnregistersOnlyWhileBound) {
    zelm::controls::testing::ExpectUnregistersOnlyWhileBound<CZELMDigitalBarGraphCtrl>();
}

}  // namespace
