/*
 * Checks the button's pictures, its handling of channel events and the values it writes, without a
 * real board. Drawing tests put the button in a state, draw it on a small canvas and compare
 * single pixels with positions worked out from the layout rules. Write tests use BoundButton,
 * whose button sends requests through a real client connection to a canned peer; the values are
 * then read back from the recorded requests. Readings, errors and connection changes are passed in
 * by calling OnChannelEvent directly, so each test fixes their order itself.
 */
#include "buttonled_ctrl.h"

#include <gtest/gtest.h>

#include "client.h"
#include "connection_owner.h"
#include "fake_peer.h"

namespace {

using namespace zelm::controls;
using zelm::controls::testing::FakePeer;
using zelm::controls::testing::HttpAnswer;

// The expected pixels assume that the system's button face is this colour.
constexpr Colour kFace = Rgb(212, 208, 200), kWhite = Rgb(255, 255, 255), kBlack = 0;
// With the default bevel of two pixels this leaves (2, 2, 98, 38) for LED and label, the numbers
// used throughout the drawing tests.
constexpr int kWidth = 100, kHeight = 40;

// The blend of the drawing rules: f x a + (1 - f) x b per channel, truncated.
Colour Mix(Colour a, Colour b, double f) {
    // The cast truncates: white over a green of 208 at 0.2 gives 51 + 166.4 = 217.4, so 217.
    auto channel = [f](int x, int y) { return static_cast<int>(f * x + (1 - f) * y); };
    return Rgb(channel(RedOf(a), RedOf(b)), channel(GreenOf(a), GreenOf(b)), channel(BlueOf(a), BlueOf(b)));
}

// Counts the repaint requests that reach the site.
struct CountingSite : ControlSite {
    void Invalidate() override { ++invalidations; }
    int invalidations = 0;
};

// Sets a property by name through its dispatch id, as a container would. A failed ASSERT here
// leaves just this helper; the calling test runs on.
void Set(Control &c, const char *name, Value v) { ASSERT_TRUE(c.SetProperty(*c.DispIdOf(name), v)) << name; }

// Takes one picture at construction. A later change to the button does not show in it, so a test
// makes a new Drawn after each change.
struct Drawn {
    explicit Drawn(CZELMButtonLEDCtrl &button) : canvas(kWidth, kHeight) {
        button.OnDraw(canvas, {0, 0, kWidth, kHeight});
    }
    Colour at(int x, int y) const { return canvas.Pixel(x, y); }
    Canvas canvas;
};

struct ImageCase {
    bool hover, pressed, lit, disabled;
};

// Every one of the nine images of a default button (beveled, LED stretched
// along the bottom), checked at points computed from the drawing rules.
TEST(ButtonLED, ImagesOfEveryState) {
    const Colour on = Rgb(0, 255, 0), off = kBlack;
    // Measured with the same font constants as RenderImage uses, so the expected gap follows the
    // machine's font instead of a fixed number.
    const int text_height = Canvas(1, 1).TextHeight(kDefaultFontFace, kDefaultFontPixels, "Button");
    // The rows follow the image index from 0 to 8: hover adds 1, pressed 2, lit 4, and the last
    // row is the disabled image.
    const ImageCase table[] = {
        {false, false, false, false}, {true, false, false, false}, {false, true, false, false},
        {true, true, false, false},   {false, false, true, false}, {true, false, true, false},
        {false, true, true, false},   {true, true, true, false},   {false, false, false, true},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(std::string(c.hover ? "hover " : "") + (c.pressed ? "pressed " : "") + (c.lit ? "lit " : "") +
                     (c.disabled ? "disabled" : ""));
        // A fresh button for each row, so no hover or press carries over. It is unbound, and the
        // press just changes its look.
        CZELMButtonLEDCtrl button;
        if (c.hover) button.OnMouseMove(false, true);
        if (c.pressed) button.OnLButtonDown();
        button.SetLEDState(c.lit ? 1 : 0);
        button.SetErrorDisabled(c.disabled);
        Drawn drawn(button);

        const bool shows_hover = c.hover && !c.disabled;
        const bool shows_pressed = c.pressed && !c.disabled;
        const bool shows_lit = c.lit && !c.disabled;
        const Colour fill = shows_hover ? Mix(kWhite, kFace, 0.2) : kFace;
        const Colour light = Mix(kWhite, kFace, 0.65), dark = Mix(kBlack, kFace, 0.45);
        // The corner pixels test the two border rings: (0, 0) and its opposite lie on the outer
        // one, (1, 1) and its opposite on the inner one. (4, 4) is past the border even when the
        // content is shifted.
        EXPECT_EQ(drawn.at(0, 0), shows_pressed ? kBlack : kWhite);
        EXPECT_EQ(drawn.at(kWidth - 1, kHeight - 1), shows_pressed ? kWhite : kBlack);
        EXPECT_EQ(drawn.at(1, 1), shows_pressed ? dark : light);
        EXPECT_EQ(drawn.at(kWidth - 2, kHeight - 2), shows_pressed ? light : dark);
        EXPECT_EQ(drawn.at(4, 4), fill);

        const int shift = shows_pressed ? 1 : 0;
        // The content rectangle is (2, 2, 98, 38), or (3, 3, 99, 39) when pressed. Its height
        // stays 36, so the gap is the same in both cases.
        const int r_left = 2 + shift, r_right = kWidth - 2 + shift, r_top = 2 + shift, r_bottom = kHeight - 2 + shift;
        // The 10 is the default LED height. A text 14 high would give (36 - 10 - 14) / 3 = 4.
        const int gap = (r_bottom - r_top - 10 - text_height) / 3;
        const int left = r_left + gap, right = r_right - gap, bottom = r_bottom - gap, top = bottom - 10;
        const Colour pair = shows_lit ? on : off;
        // Right and bottom are exclusive, so the last LED pixel is at right - 1, bottom - 1. The
        // checks go inwards: outer frame, shaded ring, then the fill at two pixels in.
        EXPECT_EQ(drawn.at(left, top), kBlack);
        EXPECT_EQ(drawn.at(right - 1, bottom - 1), kWhite);
        EXPECT_EQ(drawn.at(left + 1, top + 1), Mix(kBlack, pair, 0.45));
        EXPECT_EQ(drawn.at(right - 2, bottom - 2), Mix(kWhite, pair, 0.65));
        // The default disabled colour is the button face, so a disabled LED is filled like its
        // surroundings while its ring keeps the shades of the off colour.
        EXPECT_EQ(drawn.at(left + 2, top + 2), c.disabled ? kFace : pair);
        EXPECT_EQ(drawn.at(left - 1, top + 2), fill);
        EXPECT_EQ(drawn.at(left + 2, bottom), fill);
    }
}

TEST(ButtonLED, LedBesideTheLabelAndNone) {
    CZELMButtonLEDCtrl button;
    Set(button, "LEDOrientation", Value::Long(1));
    Set(button, "StretchLED", Value::Bool(false));
    Set(button, "LEDWidth", Value::Long(8));
    Set(button, "LEDHeight", Value::Long(6));
    // Blue occurs nowhere else in the picture, so it marks the LED apart from the black text and
    // the grey face.
    Set(button, "LEDOffColor", Value::Long(static_cast<int32_t>(Rgb(0, 0, 255))));
    Drawn right(button);
    // Right of the beveled face: r = (2, 2, 98, 38), gap 7, centred vertically.
    const int left = 98 - 7 - 8, top = 2 + 36 / 2 - 6 / 2;
    EXPECT_EQ(right.at(left, top), kBlack);
    EXPECT_EQ(right.at(left + 7, top + 5), kWhite);
    EXPECT_EQ(right.at(left + 2, top + 2), Rgb(0, 0, 255));
    EXPECT_EQ(right.at(left + 8, top + 2), kFace);
    EXPECT_EQ(right.at(left + 2, top - 1), kFace);

    Set(button, "ShowLED", Value::Bool(false));
    Drawn none(button);
    // Every pixel is searched, since an LED drawn by mistake could be at another place.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) ASSERT_NE(none.at(x, y), Rgb(0, 0, 255)) << x << "," << y;
}

TEST(ButtonLED, FlatBorderShowsItsBevelOnlyUnderTheMouse) {
    CZELMButtonLEDCtrl button;
    Set(button, "BorderType", Value::Long(2));
    EXPECT_EQ(Drawn(button).at(0, 0), kFace);
    button.OnMouseMove(false, true);
    Drawn hovering(button);
    EXPECT_EQ(hovering.at(0, 0), kWhite);
    EXPECT_EQ(hovering.at(4, 4), kFace) << "a flat button never lightens";
    button.OnMouseLeave();
    EXPECT_EQ(Drawn(button).at(0, 0), kFace);

    // Border type 3 is a single black line, so the face begins at (1, 1) already.
    Set(button, "BorderType", Value::Long(3));
    Drawn simple(button);
    EXPECT_EQ(simple.at(0, 0), kBlack);
    EXPECT_EQ(simple.at(kWidth - 1, 0), kBlack);
    EXPECT_EQ(simple.at(1, 1), kFace);
}

TEST(ButtonLED, CustomFaceAndAPropertyChangeRebuildTheImages) {
    CZELMButtonLEDCtrl button;
    CountingSite site;
    button.SetSite(&site);
    EXPECT_EQ(Drawn(button).at(4, 4), kFace);
    // Drawing clears the modified flag; the property changes below must set it again, or the old
    // images would be shown.
    EXPECT_FALSE(button.modified());
    Set(button, "CustomBkgdColor", Value::Long(static_cast<int32_t>(Rgb(10, 20, 30))));
    Set(button, "UseCustomBkgdColor", Value::Bool(true));
    EXPECT_TRUE(button.modified());
    // One repaint request for each of the two properties set; the first draw added none.
    EXPECT_EQ(site.invalidations, 2);
    EXPECT_EQ(Drawn(button).at(4, 4), Rgb(10, 20, 30));
    EXPECT_FALSE(button.modified());
    Set(button, "Label", Value::String("Pump"));
    // The label's own change handler passes the new text on to the window.
    EXPECT_EQ(button.window_text(), "Pump");
}

// One reading with the input settings it meets. In all rows but the last, initial is the opposite
// of lit, so the event has to change the LED to pass.
struct InputCase {
    int32_t value, on_input, off_input;
    bool default_off;
    int initial, lit;
};

TEST(ButtonLED, InputValuesLightTheLED) {
    // The reading becomes 0 or 1 before it is compared. So 7 matches an on value of 1, while 5
    // matches neither of two input values of 5 and leaves the choice to DefaultOff. The row {1, 0,
    // 1} has the two values swapped, so a reading of 1 turns the LED off.
    const InputCase table[] = {
        {7, 1, 0, true, 0, 1},  {0, 1, 0, true, 1, 0},  {1, 0, 1, true, 1, 0},  {5, 5, 5, true, 1, 0},
        {5, 5, 5, false, 0, 1}, {0, 5, 5, false, 0, 1}, {-3, 2, 3, true, 1, 0}, {-3, 2, 3, false, 1, 1},
    };
    for (const auto &c : table) {
        CZELMButtonLEDCtrl button;
        Set(button, "OnInputValue", Value::Long(c.on_input));
        Set(button, "OffInputValue", Value::Long(c.off_input));
        Set(button, "DefaultOff", Value::Bool(c.default_off));
        button.SetLEDState(static_cast<int16_t>(c.initial));
        ChannelEvent event;
        event.values[0] = c.value;
        button.OnChannelEvent(CHANNEL_EVENT_VALUE, event);
        EXPECT_EQ(button.GetLEDState(), c.lit) << "value " << c.value;
        EXPECT_EQ(event.values[0], c.value != 0 ? 1 : 0) << "the record keeps the value as 0 or 1";
    }
    CZELMButtonLEDCtrl button;
    // A script may pass any nonzero number; it is read back as 1.
    EXPECT_EQ(button.Invoke(*button.DispIdOf("SetLEDState"), {Value::Long(5)}), Value::Long(0));
    EXPECT_EQ(button.Invoke(*button.DispIdOf("GetLEDState"), {}), Value::Long(1));
}

// The smallest answer used here for a successful call: status 0 inside the element named after the
// call.
std::string Response(const std::string &element) {
    return "<ns1:" + element + "><status>0</status></ns1:" + element + ">";
}

// A button bound to output 2 (bit 3) of board handle 1, a canned peer's board.
struct BoundButton {
    explicit BoundButton(int32_t type = CHTYPE_DIOOUT_BIT)
        : peer(HttpAnswer(200, Response(type == CHTYPE_DA ? "DAConvertResponse" : "DIOOutputBitResponse"))),
          connection("", "") {
        // Takes up the handle before it, so that the peer's board gets handle 1, the one the event
        // below names.
        connection.BoardHandle("unused");
        connection.BoardHandle(peer.url());
        ChannelEvent event;
        event.zelm = &connection.zelm();
        event.channel_type = type;
        event.board = 1;
        event.channel = 2;
        event.bit = 3;
        button.OnChannelEvent(CHANNEL_EVENT_CONNECT, event);
    }
    // The values written, in order.
    std::vector<std::string> writes() const {
        std::vector<std::string> values;
        for (const auto &request : peer.requests()) {
            const size_t begin = request.find("<value>"), end = request.find("</value>");
            // The 7 is the length of the opening tag. A request without a value yields "?", so an
            // unexpected call makes the comparison fail instead of going unseen.
            values.push_back(begin == std::string::npos ? "?" : request.substr(begin + 7, end - begin - 7));
        }
        return values;
    }
    // Members are destroyed in reverse order: the button goes before the connection it points
    // into, and the peer goes last.
    FakePeer peer;
    OwnedConnection connection;
    CZELMButtonLEDCtrl button;
};

TEST(ButtonLED, ClicksWriteTheOutput) {
    using Writes = std::vector<std::string>;
    {
        BoundButton b;
        b.button.OnLButtonDown();
        b.button.OnLButtonUp(false);
        EXPECT_EQ(b.writes(), Writes{}) << "released outside";
        b.button.OnLButtonDown();
        b.button.OnLButtonUp(true);
        // Stands for the reading that would follow the first click. The LED is now on, so the
        // second click writes the off value.
        b.button.SetLEDState(1);
        b.button.OnLButtonDown();
        b.button.OnLButtonUp(true);
        EXPECT_EQ(b.writes(), (Writes{"1", "0"})) << "the opposite of the LED, which a click does not change";
        EXPECT_EQ(b.button.GetLEDState(), 1);
        ASSERT_FALSE(b.peer.requests().empty());
        EXPECT_NE(b.peer.requests()[0].find("<ns1:DIOOutputBit><channel>2</channel><bit>3</bit>"), std::string::npos);
    }
    {
        BoundButton b;
        Set(b.button, "Momentary", Value::Bool(true));
        // Values other than the defaults show that the properties are what is written, and that
        // the release writes its Off even outside the button.
        Set(b.button, "OnOutputValue", Value::Long(9));
        Set(b.button, "OffOutputValue", Value::Long(4));
        b.button.OnLButtonDown();
        b.button.OnLButtonUp(false);
        EXPECT_EQ(b.writes(), (Writes{"9", "4"}));
    }
    {
        BoundButton b(CHTYPE_DA);
        ChannelEvent input;
        // An input type lacks the output flag, so this connect must not replace the analogue
        // output bound by BoundButton.
        input.channel_type = CHTYPE_DIOIN_BIT;
        input.zelm = &b.connection.zelm();
        b.button.OnChannelEvent(CHANNEL_EVENT_CONNECT, input);
        b.button.OnLButtonDown();
        b.button.OnLButtonUp(true);
        ASSERT_EQ(b.peer.requests().size(), 1u);
        EXPECT_NE(b.peer.requests()[0].find("<ns1:DAConvert><channel>2</channel>"), std::string::npos)
            << "a connect without an output type keeps the output binding";
    }
}

// Clicks quicker than the readings: each toggles what the click before it
// wrote; a reading (or a script's LED state) that comes between them is the
// newer state, and the next click toggles that.
TEST(ButtonLED, QuickClicksToggleWhatTheLastClickWrote) {
    using Writes = std::vector<std::string>;
    BoundButton b;
    const auto click = [&] {
        b.button.OnLButtonDown();
        b.button.OnLButtonUp(true);
    };
    for (int i = 0; i < 5; ++i) click();
    EXPECT_EQ(b.writes(), (Writes{"1", "0", "1", "0", "1"})) << "no reading between the clicks";
    ChannelEvent reading;
    // The fifth click wrote On, so without this reading the next one would write Off. The reading
    // says 0, and the click writes 1 again.
    reading.values[0] = 0;
    b.button.OnChannelEvent(CHANNEL_EVENT_VALUE, reading);
    click();
    // The same for a script: the click before wrote 1 and the LED is set to 1, so the last click
    // writes 0.
    b.button.SetLEDState(1);
    click();
    EXPECT_EQ(b.writes(), (Writes{"1", "0", "1", "0", "1", "1", "0"})) << "a reading, then the LED set, between clicks";
}

// A momentary output held down when the connection goes: its Off is written
// before the control lets the connection go, and once more at the next
// connect if it is still owed then.
TEST(ButtonLED, AHeldMomentaryOutputIsSwitchedOffAtDisconnect) {
    using Writes = std::vector<std::string>;
    BoundButton b;
    Set(b.button, "Momentary", Value::Bool(true));
    b.button.OnLButtonDown();
    ChannelEvent none;
    b.button.OnChannelEvent(CHANNEL_EVENT_DISCONNECT, none);
    EXPECT_EQ(b.writes(), (Writes{"1", "0"}));
    // No connection is left, so this release sends nothing, but it leaves the Off owed. It also
    // clears the press, without which the connect below would hold the Off back.
    b.button.OnLButtonUp(true);
    EXPECT_EQ(b.writes(), (Writes{"1", "0"})) << "released while unbound";
    ChannelEvent connect;
    connect.zelm = &b.connection.zelm();
    connect.channel_type = CHTYPE_DIOOUT_BIT;
    connect.board = 1;
    b.button.OnChannelEvent(CHANNEL_EVENT_CONNECT, connect);
    EXPECT_EQ(b.writes(), (Writes{"1", "0", "0"})) << "the Off once more at the next connect";
    BoundButton released;
    Set(released.button, "Momentary", Value::Bool(true));
    released.button.OnLButtonDown();
    released.button.OnLButtonUp(true);
    // The button is no longer pressed, so the disconnect adds no second Off.
    released.button.OnChannelEvent(CHANNEL_EVENT_DISCONNECT, none);
    EXPECT_EQ(released.writes(), (Writes{"1", "0"})) << "nothing owed by a button not held";
}

TEST(ButtonLED, AFailedWriteDisablesUntilTheNextConnection) {
    OwnedConnection connection("", "");
    // Nothing is expected to listen on a free port, so the first write fails to connect.
    connection.BoardHandle("http://127.0.0.1:" + std::to_string(free_port()) + "/zelm/soap/TEST");
    CZELMButtonLEDCtrl button;
    ChannelEvent event;
    event.zelm = &connection.zelm();
    event.channel_type = CHTYPE_DIOOUT_BYTE;
    button.OnChannelEvent(CHANNEL_EVENT_CONNECT, event);
    button.OnLButtonDown();
    // A toggling button writes at the release, so this is the call that fails.
    button.OnLButtonUp(true);
    EXPECT_EQ(button.error(), CLIENT_ERR_CALL_FAILED);
    EXPECT_FALSE(button.window_enabled());
    EXPECT_STREQ(connection.zelm().last_error, "Could not connect to server");
    Drawn disabled(button);
    EXPECT_EQ(disabled.at(0, 0), kWhite) << "image 8: beveled, not pressed";

    // Just the event code matters for a disconnect. It clears the error and enables the button,
    // although no connection is left to write to.
    button.OnChannelEvent(CHANNEL_EVENT_DISCONNECT, event);
    EXPECT_EQ(button.error(), 0);
    EXPECT_TRUE(button.window_enabled());
}

// A write the server refuses (7 to a bit) greys the button; the next good
// reading lights its LED and makes it take clicks again.
TEST(ButtonLED, ARefusedWriteGreysItUntilTheNextReading) {
    using zelm::controls::testing::FaultBody;
    BoundButton b;
    // From here the peer answers with a fault, but it still records each request, so refused
    // values appear in writes() too.
    b.peer.SetResponse(HttpAnswer(500, FaultBody("Client", "Invalid parameter: VALUE out of range")));
    Set(b.button, "OnOutputValue", Value::Long(7));
    b.button.OnLButtonDown();
    b.button.OnLButtonUp(true);
    EXPECT_NE(b.button.error(), 0);
    EXPECT_FALSE(b.button.window_enabled());
    EXPECT_STREQ(b.connection.zelm().last_error, "Invalid parameter: VALUE out of range");

    ChannelEvent reading;
    reading.values[0] = 1;
    b.button.OnChannelEvent(CHANNEL_EVENT_VALUE, reading);
    EXPECT_EQ(b.button.error(), 0);
    EXPECT_TRUE(b.button.window_enabled());
    EXPECT_EQ(b.button.GetLEDState(), 1);
    b.peer.SetResponse(HttpAnswer(200, Response("DIOOutputBitResponse")));
    b.button.OnLButtonDown();
    b.button.OnLButtonUp(true);
    // The 7 was refused and does not count as a toggle. The reading then lit the LED, so the next
    // click writes the off value.
    EXPECT_EQ(b.writes(), (std::vector<std::string>{"7", "0"}));
}

// A momentary button released while its channel fails (its Off refused, or
// the button in error and so writing nothing) writes the Off once the error
// ends, by a reading or by the connect event that follows one; a reading
// after that Off writes nothing more.
TEST(ButtonLED, AMomentaryReleaseWritesItsOffOnceTheErrorEnds) {
    using zelm::controls::testing::FaultBody;
    using Writes = std::vector<std::string>;
    // The two ways a release can fail to switch the output off: the button is already in error and
    // sends nothing, or the Off is sent and refused.
    enum class During { ReadingFails, OffRefused };
    struct Case {
        const char *what;
        During during;
        uint32_t ends_error;
        // Holds refused requests as well. In the third case that gives the On, the refused Off and
        // the repeated Off: 1, 0, 0.
        Writes writes;
    };
    const Case cases[] = {
        {"a reading fails, a reading ends it", During::ReadingFails, CHANNEL_EVENT_VALUE, {"1", "0"}},
        {"a reading fails, a connect ends it", During::ReadingFails, CHANNEL_EVENT_CONNECT, {"1", "0"}},
        {"the Off refused, a reading ends it", During::OffRefused, CHANNEL_EVENT_VALUE, {"1", "0", "0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BoundButton b;
        Set(b.button, "Momentary", Value::Bool(true));
        ChannelEvent event;
        event.zelm = &b.connection.zelm();
        event.channel_type = CHTYPE_DIOOUT_BIT;
        event.board = 1;
        event.channel = 2;
        event.bit = 3;
        b.button.OnLButtonDown();
        if (c.during == During::ReadingFails) {
            ChannelEvent failed;
            failed.error = CLIENT_ERR_CALL_FAILED;
            // The error comes while the button is held, so the release below sends no request and
            // just leaves the Off owed.
            b.button.OnChannelEvent(CHANNEL_EVENT_ERROR, failed);
        } else {
            b.peer.SetResponse(HttpAnswer(500, FaultBody("Server", "Board is being reconfigured")));
        }
        b.button.OnLButtonUp(false);
        EXPECT_FALSE(b.button.window_enabled());
        // The peer must answer well before the error ends, because the owed Off is written inside
        // that very event.
        b.peer.SetResponse(HttpAnswer(200, Response("DIOOutputBitResponse")));
        ChannelEvent reading;
        reading.values[0] = 1;
        b.button.OnChannelEvent(c.ends_error, c.ends_error == CHANNEL_EVENT_CONNECT ? event : reading);
        EXPECT_TRUE(b.button.window_enabled());
        // The first of these readings finds no error and the button released, which settles the
        // owed Off; neither of them may write again.
        reading.values[0] = 0;
        b.button.OnChannelEvent(CHANNEL_EVENT_VALUE, reading);
        b.button.OnChannelEvent(CHANNEL_EVENT_VALUE, reading);
        EXPECT_EQ(b.writes(), c.writes);
    }
}

TEST(ButtonLED, PersistsItsPropertiesInItsOwnOrder) {
    CZELMButtonLEDCtrl button;
    // Fixes both the order and the defaults of a new button. 65536 is the version 0x00010000, and
    // 13160660 is the button face with red in the low byte: 212 + 208 x 256 + 200 x 65536.
    EXPECT_EQ(button.Save().ToText(),
              "long _Version 65536\nlong BorderType 1\nlong LEDOrientation 3\nbool ShowLED 1\nlong LEDOnColor 65280\n"
              "long LEDOffColor 0\nlong LEDDisabledColor 13160660\nstring Label \"Button\"\nbool StretchLED 1\n"
              "long LEDWidth 10\nlong LEDHeight 10\nbool UseCustomBkgdColor 0\nbool UseMouseoverHighlight 1\n"
              "long CustomBkgdColor 13160660\nbool Momentary 0\nlong OnOutputValue 1\nlong OffOutputValue 0\n"
              "long OnInputValue 1\nlong OffInputValue 0\nbool DefaultOff 1\n");
}

}  // namespace
