/*
 * Checks the LED's drawing pixel by pixel against a separate copy of its maps, then its threshold
 * rule, its reaction to channel events and its saved form. ExpectLed does the full image
 * comparison for the tests that care about shape, while the threshold test samples one pixel. The
 * event tests send events straight to the control and watch its error, enabled state, value and
 * invalidations.
 */
#include "led_ctrl.h"

#include <gtest/gtest.h>


#include "unregister_check.h"
#include "zelm_connection.h"

namespace {

using namespace zelm::controls;

// The colour these tests expect for the system's button face; the comparisons fail if the canvas
// library reports another.
constexpr Colour kFace = Rgb(212, 208, 200);

// The LED's two pixel maps, row by row: 0 face, 1 grey, 2 light grey, 3 the
// LED's colour, 4 white.
const char *const kRound[11] = {
    "0 0 0 0 1 1 1 0 0 0 0", "0 0 1 1 2 2 2 1 1 0 0", "0 1 2 2 3 3 3 2 2 4 0", "0 1 2 3 3 3 3 3 2 4 0",
    "1 2 3 3 4 4 3 3 3 2 4", "1 2 3 4 3 3 3 3 3 2 4", "1 2 3 3 3 3 3 3 3 2 4", "0 1 2 3 3 3 3 3 2 4 0",
    "0 1 2 2 3 3 3 2 2 4 0", "0 0 4 4 2 2 2 4 4 0 0", "0 0 0 0 4 4 4 0 0 0 0",
};
const char *const kSquare[11] = {
    "4 4 4 4 4 4 4 4 4 4 4", "4 2 2 2 2 2 2 2 2 2 1", "4 2 3 3 3 3 3 3 3 2 1", "4 2 3 3 3 3 3 3 3 2 1",
    "4 2 3 3 3 3 3 3 3 2 1", "4 2 3 3 3 3 3 3 3 2 1", "4 2 3 3 3 3 3 3 3 2 1", "4 2 3 3 3 3 3 3 3 2 1",
    "4 2 3 3 3 3 3 3 3 2 1", "4 2 2 2 2 2 2 2 2 2 1", "1 1 1 1 1 1 1 1 1 1 1",
};

// Stands in for the container and counts repaint requests, so a test can tell which events ask for
// one.
struct CountingSite : ControlSite {
    void Invalidate() override { ++invalidations; }
    int invalidations = 0;
};

// Checks the whole image: the map at the top-left corner, face elsewhere.
void ExpectLed(CZELMDigitalLEDCtrl &led, const char *const map[11], Colour colour) {
    // Larger than the 11 by 11 map on both axes, so the face fill to the right and below is
    // checked too.
    Canvas target(20, 16);
    led.OnDraw(target, {0, 0, 20, 16});
    const Colour palette[5] = {kFace, Rgb(128, 128, 128), Rgb(192, 192, 192), colour, Rgb(255, 255, 255)};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 20; ++x) {
            // The digits are separated by spaces, so column x is at character 2 * x. In the round
            // map, pixel (4, 0) reads character 8, a 1, and must be grey.
            const Colour expected = x < 11 && y < 11 ? palette[map[y][2 * x] - '0'] : kFace;
            // A fatal assertion stops at the first wrong pixel instead of reporting up to 320 of
            // them.
            ASSERT_EQ(target.Pixel(x, y), expected) << "pixel " << x << "," << y;
        }
}

TEST(DigitalLED, PixelMapsOfEachStateAndType) {
    struct Case {
        int32_t type;
        int32_t value;
        bool enabled;
        const char *const *map;
        Colour colour;
    };
    // Type 7 shows that any non-zero type is square, and the disabled rows have values that would
    // otherwise light the LED.
    const Case table[] = {
        {0, 1, true, kRound, Rgb(0, 255, 0)},       {0, 0, true, kRound, Rgb(0, 0, 0)},
        {0, 1, false, kRound, Rgb(128, 128, 128)},  {1, 1, true, kSquare, Rgb(0, 255, 0)},
        {7, 0, true, kSquare, Rgb(0, 0, 0)},        {7, 5, false, kSquare, Rgb(128, 128, 128)},
    };
    for (const auto &c : table) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " value " + std::to_string(c.value));
        CZELMDigitalLEDCtrl led;
        ASSERT_TRUE(led.SetProperty(*led.DispIdOf("LEDType"), Value::Long(c.type)));
        led.SetDispValue(c.value);
        // Disables through the error state, leaving the Enabled property alone.
        led.SetErrorDisabled(!c.enabled);
        ExpectLed(led, c.map, c.colour);
    }
}

TEST(DigitalLED, ThresholdTest) {
    struct Case {
        int32_t logic, threshold, value;
        bool lit;
    };
    // The rows sit on and beside the threshold, including a negative one: with threshold -3, -3 is
    // lit and -4 is dark.
    const Case table[] = {
        {1, 1, 1, true}, {1, 1, 0, false}, {1, 1, 2, true},  {1, -3, -3, true}, {1, -3, -4, false},
        {0, 1, 1, true}, {0, 1, -5, true}, {0, 1, 2, false}, {5, 0, 0, true},
    };
    for (const auto &c : table) {
        CZELMDigitalLEDCtrl led;
        led.SetProperty(*led.DispIdOf("LEDLogic"), Value::Long(c.logic));
        led.SetProperty(*led.DispIdOf("LEDThreshold"), Value::Long(c.threshold));
        led.SetProperty(*led.DispIdOf("ColorOff"), Value::Long(static_cast<int32_t>(Rgb(0, 0, 255))));
        led.SetDispValue(c.value);
        Canvas target(11, 11);
        led.OnDraw(target, {0, 0, 11, 11});
        // Row 5, column 5 of the round map is a 3, the LED's own colour, so this one pixel tells
        // lit from dark.
        EXPECT_EQ(target.Pixel(5, 5), c.lit ? Rgb(0, 255, 0) : Rgb(0, 0, 255))
            << "logic " << c.logic << " threshold " << c.threshold << " value " << c.value;
    }
}

TEST(DigitalLED, ChannelEvents) {
    CZELMDigitalLEDCtrl led;
    CountingSite site;
    led.SetSite(&site);
    ChannelEvent event;
    event.error = 5;
    led.OnChannelEvent(CHANNEL_EVENT_ERROR, event);
    EXPECT_EQ(led.error(), 5);
    EXPECT_FALSE(led.window_enabled());
    EXPECT_EQ(site.invalidations, 1);

    event.alarm_handle = 3;
    // The event still carries error 5, yet a connect clears the control's error and enables the
    // window again.
    led.OnChannelEvent(CHANNEL_EVENT_CONNECT, event);
    EXPECT_EQ(led.error(), 0);
    EXPECT_TRUE(led.window_enabled());
    EXPECT_EQ(site.invalidations, 2);

    event.values[0] = 42;
    // A code that is no connection event counts as a reading.
    led.OnChannelEvent(0x1234, event);
    EXPECT_EQ(led.GetDispValue(), 42);
    EXPECT_EQ(site.invalidations, 3);

    led.OnChannelEvent(CHANNEL_EVENT_ERROR, event);
    // The error before this brought the count from 3 to 4; the disconnect must add nothing.
    led.OnChannelEvent(CHANNEL_EVENT_DISCONNECT, event);
    EXPECT_TRUE(led.window_enabled());
    EXPECT_EQ(site.invalidations, 4) << "a disconnect only re-enables the window";
}

// A connect, a disconnect and the end of an error give back only what an
// error took: an LED saved disabled stays so, and keeps its readings.
TEST(DigitalLED, ChannelEventsLeaveAnLEDSetDisabledDisabled) {
    PropertyBag bag;
    bag.Set("Enabled", Value::Bool(false));
    CZELMDigitalLEDCtrl led;
    led.Load(bag);
    ChannelEvent event;
    // Each pair is an event code and the value sent with it; readings 7 and 9 arrive between the
    // state changes.
    const std::pair<uint32_t, int32_t> events[] = {
        {CHANNEL_EVENT_CONNECT, 0}, {CHANNEL_EVENT_VALUE, 7},       {CHANNEL_EVENT_ERROR, 0},
        {CHANNEL_EVENT_CONNECT, 0}, {CHANNEL_EVENT_VALUE, 9},       {CHANNEL_EVENT_DISCONNECT, 0},
    };
    for (const auto &[code, value] : events) {
        event.error = code == CHANNEL_EVENT_ERROR ? CLIENT_ERR_CALL_FAILED : 0;
        event.values[0] = value;
        led.OnChannelEvent(code, event);
        EXPECT_FALSE(led.window_enabled()) << "after event " << code;
    }
    // The closing disconnect carries 0, so finding 9 here shows that state events do not overwrite
    // the reading.
    EXPECT_EQ(led.GetDispValue(), 9);
    ExpectLed(led, kRound, Rgb(128, 128, 128));
    // The error and its recovery must not leak into the saved property either.
    EXPECT_EQ(led.Save().Find("Enabled")->ToString(), "0");
}

TEST(DigitalLED, DestructionUnregistersOnlyWhileBound) {
    zelm::controls::testing::ExpectUnregistersOnlyWhileBound<CZELMDigitalLEDCtrl>();
}

TEST(DigitalLED, PersistsStockThenItsOwnProperties) {
    CZELMDigitalLEDCtrl led;
    // 65536 is the version 0x00010000 passed in DoPropExchange. The comparison is on the whole
    // text, so a changed order or default fails as well.
    EXPECT_EQ(led.Save().ToText(),
              "long _Version 65536\nbool Enabled 1\nlong ColorOn 65280\nlong ColorOff 0\nlong ColorDis 8421504\n"
              "long LEDType 0\nlong LEDThreshold 1\nlong LEDLogic 1\n");
}

}  // namespace
