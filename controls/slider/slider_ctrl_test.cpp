#include "slider_ctrl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "client.h"
#include "connection_owner.h"
#include "fake_peer.h"

namespace {

using namespace zelm::controls;
using zelm::controls::testing::FakePeer;
using zelm::controls::testing::FaultBody;
using zelm::controls::testing::HttpAnswer;

constexpr Colour kRed = Rgb(255, 0, 0), kBlack = 0;
// A horizontal slider 200 x 60 with the default knob of 20 and ticks below:
// its track runs from 20/2 + 4 to 200 - 5 - 20/2, its groove's inside from
// 3 to 35 down, its ticks from 38 + 3 to the bottom.
constexpr int kWidth = 200, kHeight = 60;
constexpr int kTrackStart = 14, kTrackEnd = 185, kTrackSpan = 171;
constexpr int kKnobRow = 20, kTickRow = 45;

void Set(Control &c, const char *name, Value v) { ASSERT_TRUE(c.SetProperty(*c.DispIdOf(name), v)) << name; }

struct Drawn {
    explicit Drawn(CZELMSliderCtrl &slider) : image(kWidth, kHeight) {
        slider.OnDraw(image, {0, 0, kWidth, kHeight});
    }
    Colour at(int x, int y) const { return image.Pixel(x, y); }
    Canvas image;
};

// The knob's left edge as the image shows it: the first knob-coloured pixel
// of the row through the knob.
int KnobLeftEdge(const Drawn &d) {
    for (int x = 0; x < kWidth; ++x)
        if (d.at(x, kKnobRow) == kRed) return x;
    return -1;
}

// A slider that increases to the right, bound to D/A channel 2 of board
// handle 1 on a canned peer.
const std::string kWritten = HttpAnswer(200, "<ns1:DAConvertResponse><status>0</status></ns1:DAConvertResponse>");
const std::string kRefused = HttpAnswer(500, FaultBody("Client", "Invalid parameter: VALUE out of range"));

struct BoundSlider {
    BoundSlider() : peer(kWritten), connection("", "") {
        connection.BoardHandle("unused");
        connection.BoardHandle(peer.url());
        ChannelEvent event;
        event.zelm = &connection.zelm();
        event.channel_type = CHTYPE_DA;
        event.board = 1;
        event.channel = 2;
        slider.OnChannelEvent(CHANNEL_EVENT_CONNECT, event);
        Set(slider, "Orientation", Value::Long(1));
        Set(slider, "SliderColor", Value::Long(static_cast<int32_t>(kRed)));
        Drawn{slider};
    }
    std::vector<std::string> writes() const {
        std::vector<std::string> values;
        for (const auto &request : peer.requests()) {
            const size_t begin = request.find("<value>"), end = request.find("</value>");
            values.push_back(begin == std::string::npos ? "?" : request.substr(begin + 7, end - begin - 7));
        }
        return values;
    }
    void Press(int x) {
        slider.SetMousePosition(x, kKnobRow);
        slider.OnLButtonDown();
    }
    void Drag(int x) {
        slider.SetMousePosition(x, kKnobRow);
        slider.OnMouseMove(true, true);
    }
    void Receive(int32_t value) {
        ChannelEvent reading;
        reading.values[0] = value;
        slider.OnChannelEvent(CHANNEL_EVENT_VALUE, reading);
    }
    FakePeer peer;
    OwnedConnection connection;
    CZELMSliderCtrl slider;
};
using Writes = std::vector<std::string>;

TEST(Slider, KnobSitsAtTheValuesPixel) {
    struct Case {
        int32_t orientation;
        double value;
        int knob_centre;
    };
    // Increasing to the right the minimum is at the track start; to the
    // left (orientation 0) the maximum is.
    const Case table[] = {
        {1, -10, kTrackStart}, {1, 10, kTrackEnd}, {1, 0, kTrackStart + kTrackSpan / 2},
        {1, 2.5, kTrackStart + static_cast<int>(kTrackSpan * 0.625)}, {1, -50, kTrackStart},
        {0, 10, kTrackStart}, {0, -10, kTrackEnd}, {0, 5, kTrackEnd - static_cast<int>(kTrackSpan * 0.75)},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(std::to_string(c.orientation) + " " + std::to_string(c.value));
        CZELMSliderCtrl slider;
        Set(slider, "Orientation", Value::Long(c.orientation));
        Set(slider, "SliderColor", Value::Long(static_cast<int32_t>(kRed)));
        slider.SetDispValue(c.value);
        Drawn d(slider);
        EXPECT_EQ(KnobLeftEdge(d), c.knob_centre - 10);
        EXPECT_EQ(d.at(c.knob_centre, kKnobRow), kBlack) << "the centre line";
        EXPECT_EQ(slider.GetDispValue(), c.value) << "stored unclamped";
    }
}

TEST(Slider, PressesAndDragsWrite) {
    BoundSlider b;
    b.slider.SetDispValue(-10);  // knob at the track start, writes -32768
    b.Press(kTrackStart + 5);    // on the knob: it stays, and writes
    EXPECT_EQ(b.slider.knob_position(), kTrackStart);
    b.Press(100);  // far from it: the knob jumps there
    EXPECT_EQ(b.slider.knob_position(), 100);
    const double at_100 = -10 + (100.0 - kTrackStart) / kTrackSpan * 20;
    EXPECT_DOUBLE_EQ(b.slider.GetDispValue(), at_100);
    EXPECT_EQ(KnobLeftEdge(Drawn(b.slider)), 90);

    b.Drag(-500);  // past the start
    EXPECT_EQ(b.slider.GetDispValue(), -10.0);
    b.Drag(5000);  // past the end
    EXPECT_EQ(b.slider.GetDispValue(), 10.0);
    b.slider.OnMouseMove(false, true);  // no button, no write
    const auto at_100_written = std::to_string(static_cast<int>(-32768 + 65535 * ((at_100 + 10) / 20)));
    EXPECT_EQ(b.writes(), (Writes{"-32768", "-32768", at_100_written, "-32768", "32767"}));
    ASSERT_FALSE(b.peer.requests().empty());
    EXPECT_NE(b.peer.requests()[0].find("<ns1:DAConvert><channel>2</channel>"), std::string::npos);
}

// The knob's pixel is truncated from its value, and the value of that pixel
// lies up to a pixel's worth below: a press that leaves the knob writes what
// the slider shows. The default mapping shows code 0 as 0.00015 V, whose
// pixel maps back to -192.
TEST(Slider, APressOnTheKnobWritesTheValueItShows) {
    struct Case {
        const char *name;
        std::optional<int32_t> reading;  // else SetDispValue(5)
        int offset;                      // of the press from the knob's centre
        std::string written;
        double shown;
    };
    const Case table[] = {
        {"code 0 received, on the centre", 0, 0, "0", -10 + 20 * (32768 / 65535.0)},
        {"code 1 received, at the knob's edge", 1, -11, "1", -10 + 20 * (32769 / 65535.0)},
        {"5 V set", std::nullopt, 3, "16383", 5},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(c.name);
        BoundSlider b;
        if (c.reading)
            b.Receive(*c.reading);
        else
            b.slider.SetDispValue(5);
        const int knob = b.slider.knob_position();
        b.Press(knob + c.offset);
        b.slider.OnLButtonUp(true);
        EXPECT_EQ(b.writes().size(), 2u);
        EXPECT_EQ(b.writes().back(), c.written);
        EXPECT_DOUBLE_EQ(b.slider.GetDispValue(), c.shown);
        EXPECT_EQ(b.slider.knob_position(), knob);
    }
}

// Grabbed off its centre, the knob keeps that offset from the pointer and
// still reaches either end of the track, with exactly the end's value.
TEST(Slider, AKnobGrabbedOffItsCentreIsDraggedToTheEnds) {
    struct Case {
        int offset;
        int step;
        int knob;
        double value;
        const char *written;
    };
    const Case table[] = {
        {4, 5, kTrackEnd, 10, "32767"},     {4, -5, kTrackStart, -10, "-32768"},
        {-4, 5, kTrackEnd, 10, "32767"},    {-4, -5, kTrackStart, -10, "-32768"},
        {11, 1, kTrackEnd, 10, "32767"},    {-11, -1, kTrackStart, -10, "-32768"},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(std::to_string(c.offset) + " by " + std::to_string(c.step));
        BoundSlider b;
        b.slider.SetDispValue(0);
        const int knob = b.slider.knob_position();
        int x = knob + c.offset;
        b.Press(x);
        b.Drag(x += 3 * c.step);
        EXPECT_EQ(b.slider.knob_position(), knob + 3 * c.step) << "moved with the pointer";
        while (x > -20 && x < kWidth + 20) b.Drag(x += c.step);
        b.slider.OnLButtonUp(true);
        EXPECT_EQ(b.slider.knob_position(), c.knob);
        EXPECT_EQ(b.slider.GetDispValue(), c.value);
        EXPECT_EQ(b.writes().back(), c.written);
    }
}

// A write the server refuses greys the slider; the next good reading, or a
// value set that is written, makes it take input again. The reading is shown
// without being written back.
TEST(Slider, ARefusedWriteGreysItUntilAReadingOrAWriteGoesThrough) {
    for (const bool by_reading : {true, false}) {
        SCOPED_TRACE(by_reading ? "a reading" : "a value set");
        BoundSlider b;
        b.peer.SetResponse(kRefused);
        b.Press(kTrackStart);
        EXPECT_EQ(b.slider.error(), CLIENT_ERR_CALL_FAILED);
        EXPECT_FALSE(b.slider.window_enabled());
        EXPECT_STREQ(b.connection.zelm().last_error, "Invalid parameter: VALUE out of range");
        EXPECT_EQ(b.slider.Save().Find("Enabled")->ToString(), "1") << "an error is not the property";

        b.peer.SetResponse(kWritten);
        if (by_reading) {
            b.Receive(1000);
            EXPECT_EQ(b.writes().size(), 1u) << "the reading is not written back";
            EXPECT_DOUBLE_EQ(b.slider.GetDispValue(), -10 + 20 * (33768 / 65535.0));
            // The release went to the grey window; the knob is not held.
            b.Receive(2000);
            EXPECT_EQ(b.writes().back(), "2000");
        } else {
            b.slider.SetDispValue(2.5);
            EXPECT_EQ(b.writes().size(), 2u);
        }
        EXPECT_EQ(b.slider.error(), 0);
        EXPECT_TRUE(b.slider.window_enabled());
        b.Press(kTrackEnd);
        EXPECT_EQ(b.writes().back(), "32767") << "a press writes again";
    }
}

// A slider saved disabled stays disabled whatever its channel does, keeps
// showing its readings, and writes none of them back.
TEST(Slider, ChannelEventsLeaveASliderSetDisabledDisabled) {
    BoundSlider b;
    PropertyBag bag = b.slider.Save();
    bag.Set("Enabled", Value::Bool(false));
    b.slider.Load(bag);
    ChannelEvent event;
    event.zelm = &b.connection.zelm();
    event.channel_type = CHTYPE_DA;
    event.board = 1;
    event.channel = 2;
    b.slider.OnChannelEvent(CHANNEL_EVENT_CONNECT, event);
    EXPECT_FALSE(b.slider.window_enabled()) << "connected";
    b.Receive(1000);
    EXPECT_DOUBLE_EQ(b.slider.GetDispValue(), -10 + 20 * (33768 / 65535.0));
    ChannelEvent failed;
    failed.error = CLIENT_ERR_CALL_FAILED;
    b.slider.OnChannelEvent(CHANNEL_EVENT_ERROR, failed);
    b.slider.OnChannelEvent(CHANNEL_EVENT_CONNECT, event);
    EXPECT_FALSE(b.slider.window_enabled()) << "the error ended";
    b.Receive(2000);
    EXPECT_DOUBLE_EQ(b.slider.GetDispValue(), -10 + 20 * (34768 / 65535.0));
    EXPECT_EQ(b.slider.knob_position(), b.slider.ValueToPixel(b.slider.GetDispValue()));
    b.slider.OnChannelEvent(CHANNEL_EVENT_DISCONNECT, event);
    EXPECT_FALSE(b.slider.window_enabled()) << "disconnected";
    EXPECT_TRUE(b.writes().empty());
}

// After a read outage the owner sends a connect and then the reading that
// ends it: the reading is shown, not written back; the next is written back.
TEST(Slider, TheReadingThatEndsAReadOutageIsNotWrittenBack) {
    BoundSlider b;
    b.Receive(1000);
    ChannelEvent failed, connect;
    failed.error = CLIENT_ERR_CALL_FAILED;
    connect.zelm = &b.connection.zelm();
    connect.channel_type = CHTYPE_DA;
    connect.board = 1;
    connect.channel = 2;
    b.slider.OnChannelEvent(CHANNEL_EVENT_ERROR, failed);
    EXPECT_FALSE(b.slider.window_enabled());
    b.slider.OnChannelEvent(CHANNEL_EVENT_CONNECT, connect);
    b.Receive(1500);
    EXPECT_DOUBLE_EQ(b.slider.GetDispValue(), -10 + 20 * (34268 / 65535.0));
    EXPECT_TRUE(b.slider.window_enabled());
    b.Receive(2000);
    EXPECT_EQ(b.writes(), (Writes{"1000", "2000"}));
}

// The output holds code 3108 of 0..4095, shown as 5.18 V of -10..10 V. The
// Data Mapping page then maps 0..4095 to 0..100 on a scale of 0..100: the
// knob moves at once to 75.9 %, and a press on it writes 3108 again.
TEST(Slider, AChangedMappingShowsTheOutputsValueAtOnce) {
    struct Case {
        const char *name;
        bool received;  // else the slider wrote it
        int32_t code;
    };
    const Case table[] = {{"a reading", true, 3108}, {"a value set and written", false, 3071}};
    for (const auto &c : table) {
        SCOPED_TRACE(c.name);
        BoundSlider b;
        Set(b.slider, "MappingInputMin", Value::Double(0));
        Set(b.slider, "MappingInputMax", Value::Double(4095));
        if (c.received)
            b.Receive(c.code);
        else
            b.slider.SetDispValue(5);  // 4095 x 15/20, truncated
        const size_t written = b.writes().size();
        // In the order the page applies them.
        Set(b.slider, "DisplayValueMax", Value::Double(100));
        Set(b.slider, "DisplayValueMin", Value::Double(0));
        Set(b.slider, "MappingEnabled", Value::Bool(true));
        Set(b.slider, "MappingInputMax", Value::Double(4095));
        Set(b.slider, "MappingInputMin", Value::Double(0));
        Set(b.slider, "MappingOutputMin", Value::Double(0));
        Set(b.slider, "MappingOutputMax", Value::Double(100));
        const double shown = 0 + (100.0 - 0) * (c.code - 0) / (4095 - 0);
        EXPECT_DOUBLE_EQ(b.slider.GetDispValue(), shown);
        const int knob = kTrackStart + static_cast<int>(kTrackSpan * (shown - 0) / 100);
        EXPECT_EQ(KnobLeftEdge(Drawn(b.slider)), knob - 10);
        EXPECT_EQ(b.writes().size(), written) << "a change of mapping writes nothing";
        b.Press(knob);
        EXPECT_EQ(b.writes().back(), std::to_string(c.code));
    }
}

TEST(Slider, TheKnobFollowsThePointerPixelByPixel) {
    BoundSlider b;
    b.slider.SetDispValue(-10);
    b.Press(kTrackStart);
    for (int x = kTrackStart + 1; x <= kTrackStart + 40; ++x) b.Drag(x);
    EXPECT_EQ(KnobLeftEdge(Drawn(b.slider)), kTrackStart + 40 - 10);
    EXPECT_DOUBLE_EQ(b.slider.GetDispValue(), -10 + 40.0 / kTrackSpan * 20);
}

// Readings of the output arrive between the drag's steps, each one the value
// written a step earlier, as a poll lags behind the pointer.
TEST(Slider, ReadingsDoNotMoveAHeldKnob) {
    BoundSlider b;
    b.slider.SetDispValue(0);
    const int start = kTrackStart + kTrackSpan / 2;
    b.Press(start);
    ChannelEvent reading;
    for (int x = start + 10; x < kTrackEnd + 60; x += 10) {
        reading.values[0] = std::stoi(b.writes().back());
        b.Drag(x);
        b.slider.OnChannelEvent(CHANNEL_EVENT_VALUE, reading);
    }
    EXPECT_EQ(b.slider.knob_position(), kTrackEnd);
    EXPECT_EQ(b.slider.GetDispValue(), 10.0);
    EXPECT_EQ(b.writes().back(), "32767");
    const size_t written = b.writes().size();

    b.slider.OnLButtonUp(true);
    reading.values[0] = 0;
    b.slider.OnChannelEvent(CHANNEL_EVENT_VALUE, reading);
    EXPECT_EQ(b.writes().size(), written + 1) << "released, a reading is shown and written back again";
    EXPECT_EQ(b.slider.knob_position(), kTrackStart + kTrackSpan / 2);
}

// A drag that ends between two codes: the code written comes back, and its
// pixel, truncated, lies one short of where the pointer left the knob.
TEST(Slider, ItsOwnWriteComingBackLeavesTheKnob) {
    BoundSlider b;
    Set(b.slider, "MappingInputMin", Value::Double(0));
    Set(b.slider, "MappingInputMax", Value::Double(4095));
    b.slider.SetDispValue(-10);
    b.Press(kTrackStart);
    b.Drag(kTrackStart + 40);
    b.slider.OnLButtonUp(true);
    const std::string code = b.writes().back();
    ASSERT_EQ(code, std::to_string(4095 * 40 / kTrackSpan));
    ChannelEvent reading;
    reading.values[0] = std::stoi(code);
    b.slider.OnChannelEvent(CHANNEL_EVENT_VALUE, reading);
    EXPECT_EQ(b.slider.knob_position(), kTrackStart + 40);
    EXPECT_EQ(b.writes().size(), 3u) << "nothing written again";
}

TEST(Slider, AReleaseAfterMovesItWasNotToldOfLeavesTheKnobThere) {
    BoundSlider b;
    b.slider.SetDispValue(-10);
    b.Press(kTrackStart);
    b.Drag(kTrackStart + 30);
    b.slider.SetMousePosition(kTrackStart + 40, kKnobRow);
    b.slider.OnLButtonUp(true);
    EXPECT_EQ(b.slider.knob_position(), kTrackStart + 40);
    EXPECT_DOUBLE_EQ(b.slider.GetDispValue(), -10 + 40.0 / kTrackSpan * 20);
    const size_t written = b.writes().size();
    b.slider.OnLButtonUp(true);
    EXPECT_EQ(b.writes().size(), written) << "a release where the last move went writes nothing";
}

TEST(Slider, ASaveLeavesTheKnobOnTheValue) {
    BoundSlider b;
    b.slider.SetDispValue(5);
    const int knob = kTrackStart + static_cast<int>(kTrackSpan * 0.75);
    b.slider.Save();
    EXPECT_EQ(KnobLeftEdge(Drawn(b.slider)), knob - 10);
    b.Press(knob);  // on the knob: the same value again
    EXPECT_EQ(b.slider.GetDispValue(), 5.0);
    EXPECT_EQ(b.slider.knob_position(), knob);
}

TEST(Slider, WrittenValuesAreIntegersOrNothing) {
    struct Case {
        const char *name;
        bool mapping;
        double output_max;
        double value;
        Writes written;
    };
    const Case table[] = {
        {"mapped past the scale", true, 10, 20, {"65534"}},
        {"unmapped, truncated", false, 10, -2.7, {"-2"}},
        {"beyond 32 bits", false, 10, 1e12, {"2147483647"}},
        {"beyond 32 bits, negative", false, 10, -1e12, {"-2147483648"}},
        {"not a number", false, 10, NAN, {}},
        {"an empty output span", true, -10, 3, {}},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(c.name);
        BoundSlider b;
        Set(b.slider, "MappingEnabled", Value::Bool(c.mapping));
        Set(b.slider, "MappingOutputMax", Value::Double(c.output_max));
        b.slider.SetDispValue(c.value);
        EXPECT_EQ(b.writes(), c.written);
        EXPECT_EQ(b.slider.error(), 0);
    }
}

TEST(Slider, AValueReceivedIsShownAndWrittenBackAsItCame) {
    BoundSlider b;
    Set(b.slider, "MappingInputMin", Value::Double(0));
    Set(b.slider, "MappingInputMax", Value::Double(4095));
    ChannelEvent event;
    for (int32_t code : {1, 2, 3, 4095}) {
        event.values[0] = code;
        b.slider.OnChannelEvent(CHANNEL_EVENT_VALUE, event);
        EXPECT_DOUBLE_EQ(b.slider.GetDispValue(), -10 + 20 * (code / 4095.0));
    }
    EXPECT_EQ(b.writes(), (Writes{"1", "2", "3", "4095"}));
}

// The columns of the tick row that are drawn.
std::set<int> TickColumns(const Drawn &d) {
    std::set<int> columns;
    for (int x = 0; x < kWidth; ++x)
        if (d.at(x, kTickRow) == kBlack) columns.insert(x);
    return columns;
}

std::set<int> EvenTicks(int intervals) {
    std::set<int> columns;
    for (int t = 0; t <= intervals; ++t)
        columns.insert(static_cast<int>(kTrackStart + static_cast<double>(t) / intervals * kTrackSpan));
    return columns;
}

TEST(Slider, TickCounts) {
    struct Case {
        int32_t major, minor;
        bool through_automation;
        int intervals;
        int32_t minor_after;
    };
    const Case table[] = {
        {5, 3, true, 16, 3},          {100, 15, true, 99, 0},    {1, 3, true, 1, 3},
        {0, 3, true, 1, 3},           {5, -1, true, 1, -1},      {-7, -7, true, 1, -7},
        {99999, 99999, false, 1023, 0}, {5000, 1, true, 999, 0},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(std::to_string(c.major) + " x " + std::to_string(c.minor));
        CZELMSliderCtrl slider;
        Set(slider, "Orientation", Value::Long(1));
        if (c.through_automation) {
            Set(slider, "NumMajorTicks", Value::Long(c.major));
            Set(slider, "NumMinorTicks", Value::Long(c.minor));
        } else {
            PropertyBag bag;
            bag.Set("Orientation", Value::Long(1));
            bag.Set("NumMajorTicks", Value::Long(c.major));
            bag.Set("NumMinorTicks", Value::Long(c.minor));
            slider.Load(bag);
        }
        Drawn d(slider);
        if (c.intervals < kTrackSpan) EXPECT_EQ(TickColumns(d), EvenTicks(c.intervals));
        else EXPECT_EQ(TickColumns(d).size(), static_cast<size_t>(kTrackSpan + 1)) << "every column of the track";
        EXPECT_EQ(slider.GetProperty(*slider.DispIdOf("NumMinorTicks")), Value::Long(c.minor_after));
    }
}

TEST(Slider, MinorTicksAreHalfAsLong) {
    CZELMSliderCtrl slider;
    Set(slider, "Orientation", Value::Long(1));
    Set(slider, "NumMajorTicks", Value::Long(2));
    Set(slider, "NumMinorTicks", Value::Long(1));
    Drawn d(slider);
    const int middle = kTrackStart + kTrackSpan / 2;
    // Below the groove's frame (38) plus 3: majors to the bottom, the minor
    // to the bottom less half the tick length.
    for (int x : {kTrackStart, middle, kTrackEnd}) EXPECT_EQ(d.at(x, 41), kBlack) << x;
    EXPECT_EQ(d.at(kTrackStart, 58), kBlack);
    EXPECT_EQ(d.at(middle, 48), kBlack);
    EXPECT_NE(d.at(middle, 49), kBlack);
}

TEST(Slider, ChangeHooksAdjustSizeAndTickCount) {
    struct Case {
        const char *name;
        int32_t set, stored;
    };
    const Case table[] = {
        {"SliderSize", 20, 21}, {"SliderSize", -4, -3}, {"SliderSize", 7, 7},
        {"NumMajorTicks", 5000, 1000}, {"NumMajorTicks", 1000, 1000},
    };
    for (const auto &c : table) {
        CZELMSliderCtrl slider;
        Set(slider, c.name, Value::Long(c.set));
        EXPECT_EQ(slider.GetProperty(*slider.DispIdOf(c.name)), Value::Long(c.stored)) << c.name << " " << c.set;
    }
}

TEST(Slider, ValuesBeforeTheFirstDrawingAndEmptySpans) {
    CZELMSliderCtrl slider;
    slider.SetDispValue(3);
    EXPECT_EQ(slider.GetDispValue(), 3);
    Set(slider, "DisplayValueMax", Value::Double(-10));
    Drawn d(slider);
    EXPECT_EQ(slider.ValueToPixel(-10), kTrackEnd) << "an empty scale";
    EXPECT_EQ(slider.PixelToValue(100), -10.0);
}

TEST(Slider, AFailedWriteDisablesUntilTheNextConnection) {
    OwnedConnection connection("", "");
    connection.BoardHandle("http://127.0.0.1:" + std::to_string(free_port()) + "/zelm/soap/TEST");
    CZELMSliderCtrl slider;
    ChannelEvent event;
    event.zelm = &connection.zelm();
    event.channel_type = CHTYPE_DA;
    slider.OnChannelEvent(CHANNEL_EVENT_CONNECT, event);
    slider.SetDispValue(1);
    EXPECT_EQ(slider.error(), CLIENT_ERR_CALL_FAILED);
    EXPECT_FALSE(slider.window_enabled());
    slider.OnChannelEvent(CHANNEL_EVENT_DISCONNECT, event);
    EXPECT_EQ(slider.error(), 0);
    EXPECT_TRUE(slider.window_enabled());
}

TEST(Slider, PersistsItsPropertiesInItsOwnOrder) {
    CZELMSliderCtrl slider;
    EXPECT_EQ(slider.Save().ToText(),
              "long _Version 65536\nbool Enabled 1\nlong CustomBkgdColor 13160660\nbool UseCustomBkgdColor 0\n"
              "bool UseTicks 1\nlong Orientation 0\nlong TickOrientation 0\nlong SliderSize 20\n"
              "long SliderColor 13160660\nlong FaceColor 16777215\nlong NumMajorTicks 5\nlong NumMinorTicks 3\n"
              "long TickLength 20\nlong TickColor 0\nbool MappingEnabled 1\ndouble MappingInputMax 32767\n"
              "double MappingInputMin -32768\ndouble MappingOutputMax 10\ndouble MappingOutputMin -10\n"
              "double DisplayValueMax 10\ndouble DisplayValueMin -10\n");
    Set(slider, "SliderSize", Value::Long(31));
    Set(slider, "MappingOutputMin", Value::Double(-2.5));
    CZELMSliderCtrl loaded;
    loaded.Load(slider.Save());
    EXPECT_EQ(loaded.Save(), slider.Save());
    EXPECT_EQ(loaded.knob_position(), 31 / 2 + 10) << "the knob's place after an exchange";
}

}  // namespace
