/*
 * Checks the property page logic without opening a window, running real button, LED and slider
 * controls through PageExchange. The usual path is to build a control, bind one of its pages to
 * it, put texts in by item id, then call Check or Apply and read the properties back from the
 * control. The order matters: an exchange keeps the texts it had when built, so several tests
 * change the control afterwards to tell a page's own value from the control's current one. Each
 * test makes its own controls, and the table tests make new ones for every row, so no edit carries
 * over.
 */
#include "page_exchange.h"

#include <gtest/gtest.h>

#include "buttonled_ctrl.h"
#include "colour_grid.h"
#include "led_ctrl.h"
#include "slider_ctrl.h"

namespace zelm::controls {
namespace {

// Index n counts the pages in the control's own descriptor, and at() throws when it is past the
// end. The result of FindPage is dereferenced unchecked, so the page class must be one that has a
// definition.
const PageDefinition &PageOf(const Control &control, size_t n) {
    return *FindPage(control.descriptor().pages.at(n).class_id);
}

TEST(PageWidgetText, ComboAndColourTexts) {
    EXPECT_EQ(IndexText(-1), "-1");
    // With two entries the valid indexes are 0 and 1, so "2" is already past the end and gives no
    // selection, just as text that is no number does.
    EXPECT_EQ(SelectionOfText("1", 2), 1);
    EXPECT_EQ(SelectionOfText("2", 2), -1);
    EXPECT_EQ(SelectionOfText("x", 2), -1);
    // The colour is unsigned but its text is signed: 0xFF000000 read as a 32-bit signed number is
    // -16777216, and the way back has to restore the same bits.
    EXPECT_EQ(ColourText(kAutomaticColour), "-16777216");
    EXPECT_EQ(ColourOfText("-16777216"), kAutomaticColour);
    EXPECT_EQ(ColourOfText("red"), std::nullopt);
}

TEST(PageExchange, EveryPageOfEveryControlExchangesPropertiesTheControlHas) {
    CZELMButtonLEDCtrl button;
    CZELMDigitalLEDCtrl led;
    CZELMSliderCtrl slider;
    // Pointers to the base class let one loop serve three different control types.
    for (Control *control : std::initializer_list<Control *>{&button, &led, &slider})
        for (size_t n = 0; n < control->descriptor().pages.size(); ++n) {
            const PageDefinition &page = PageOf(*control, n);
            for (const PageItem &item : page.items) EXPECT_TRUE(control->DispIdOf(item.property)) << item.property;
            // Loading the texts must not count as editing, or an Apply on an untouched page would
            // write every item back.
            PageExchange exchange(page, *control);
            EXPECT_FALSE(exchange.AnyChanged());
        }
}

TEST(PageExchange, ApplyWritesOnlyWhatChanged) {
    CZELMButtonLEDCtrl control;
    PageExchange page(PageOf(control, 1), control);
    // The exchange already holds the older height for item 210. If Apply wrote unchanged items
    // too, that text would replace the 77.
    control.SetProperty(*control.DispIdOf("LEDHeight"), Value::Long(77));  // behind the page's back
    page.SetText(209, "42");
    ASSERT_TRUE(page.Apply());
    EXPECT_EQ(control.GetProperty(*control.DispIdOf("LEDWidth"))->ToLong(), 42);
    EXPECT_EQ(control.GetProperty(*control.DispIdOf("LEDHeight"))->ToLong(), 77);
    EXPECT_FALSE(page.AnyChanged());
}

TEST(PageExchange, RefusesOutOfRangeWithOneMessageAndWritesNothing) {
    struct Case {
        const char *text;
        std::string refusal;
    } cases[] = {
        {"0", "Enter a whole number from 1 to 10000."},
        {"10001", "Enter a whole number from 1 to 10000."},
        {"abc", "Enter a whole number from 1 to 10000."},
        {"1", ""},
        {"10000", ""},
    };
    for (const Case &c : cases) {
        CZELMButtonLEDCtrl control;
        const auto before = control.GetProperty(*control.DispIdOf("LEDOnColor"));
        PageExchange page(PageOf(control, 1), control);
        // A valid colour edit waits beside the height under test, so a refused height has to hold
        // back the colour as well.
        page.ColourChosen(206, Rgb(1, 2, 3));
        page.SetText(210, c.text);
        EXPECT_EQ(page.Check(), c.refusal) << c.text;
        EXPECT_EQ(page.Apply(), c.refusal.empty());
        // Works in both directions: a refused row must leave the colour equal to its earlier
        // value, an accepted row must make it differ. The second half needs a starting colour
        // other than Rgb(1, 2, 3).
        EXPECT_EQ(control.GetProperty(*control.DispIdOf("LEDOnColor")) == before, !c.refusal.empty()) << c.text;
    }
}

// Every range a page checks, at and past both of its ends; and a box that
// holds a long refuses a typed fraction instead of rounding it.
TEST(PageExchange, RangeAndFractionRefusalsOfEveryPage) {
    enum Which { Button, Slider };
    // The page is an index into the control's descriptor, and the property is the one the item
    // carries, used to read the result back. An empty refusal marks a row that must be accepted.
    // Items with a range name it in their message; the others only ask for a whole number, as for
    // 2147483648, one past the largest 32-bit long.
    struct Case {
        Which control;
        size_t page;
        int item;
        const char *property;
        const char *text;
        std::string refusal;
    } cases[] = {
        {Slider, 0, 210, "NumMajorTicks", "1", "Enter a whole number from 2 to 64."},
        {Slider, 0, 210, "NumMajorTicks", "65", "Enter a whole number from 2 to 64."},
        {Slider, 0, 210, "NumMajorTicks", "2", ""},
        {Slider, 0, 210, "NumMajorTicks", "64", ""},
        {Slider, 0, 211, "NumMinorTicks", "-1", "Enter a whole number from 0 to 15."},
        {Slider, 0, 211, "NumMinorTicks", "16", "Enter a whole number from 0 to 15."},
        {Slider, 0, 211, "NumMinorTicks", "0", ""},
        {Slider, 0, 211, "NumMinorTicks", "15", ""},
        {Slider, 0, 209, "SliderSize", "4", "Enter a whole number from 5 to 255."},
        {Slider, 0, 209, "SliderSize", "256", "Enter a whole number from 5 to 255."},
        {Slider, 0, 209, "SliderSize", "5", ""},
        {Slider, 0, 209, "SliderSize", "255", ""},
        {Slider, 0, 208, "TickLength", "-1", "Enter a whole number from 0 to 65535."},
        {Slider, 0, 208, "TickLength", "65536", "Enter a whole number from 0 to 65535."},
        {Slider, 0, 208, "TickLength", "0", ""},
        {Slider, 0, 208, "TickLength", "65535", ""},
        {Slider, 0, 208, "TickLength", "", "Enter a whole number from 0 to 65535."},
        {Slider, 2, 220, "DisplayValueMax", "ten", "Enter a whole number."},
        {Button, 1, 209, "LEDWidth", "0", "Enter a whole number from 1 to 10000."},
        {Button, 1, 209, "LEDWidth", "10001", "Enter a whole number from 1 to 10000."},
        {Button, 1, 209, "LEDWidth", "10000", ""},
        {Button, 1, 210, "LEDHeight", "1", ""},
        {Button, 2, 216, "OnInputValue", "7.5", "Enter a whole number."},
        {Button, 2, 217, "OffInputValue", "-2.5", "Enter a whole number."},
        {Button, 2, 217, "OffInputValue", "1e3", "Enter a whole number."},
        {Button, 2, 217, "OffInputValue", "-3", ""},
        {Slider, 0, 210, "NumMajorTicks", "7.5", "Enter a whole number from 2 to 64."},
        {Slider, 2, 220, "DisplayValueMax", "7.5", "Enter a whole number."},
        {Slider, 2, 216, "MappingInputMax", "100.5", "Enter a whole number."},
        {Slider, 2, 216, "MappingInputMax", "2147483648", "Enter a whole number."},
    };
    for (const Case &c : cases) {
        CZELMButtonLEDCtrl button;
        CZELMSliderCtrl slider;
        // The cast gives both branches the common type Control &, so the result refers to the real
        // object and nothing is copied.
        Control &control = c.control == Slider ? static_cast<Control &>(slider) : button;
        const int dispid = *control.DispIdOf(c.property);
        const Value before = *control.GetProperty(dispid);
        PageExchange page(PageOf(control, c.page), control);
        page.SetText(c.item, c.text);
        EXPECT_EQ(page.Check(), c.refusal) << c.property << " " << c.text;
        EXPECT_EQ(page.Apply(), c.refusal.empty()) << c.property << " " << c.text;
        // An accepted text must read back exactly as typed, so these rows need values the control
        // stores unaltered. The SliderSize rows use 5 and 255, both odd, because an even size such
        // as 30 is stored as 31.
        if (c.refusal.empty())
            EXPECT_EQ(control.GetProperty(dispid)->ToString(), c.text) << c.property;
        else
            EXPECT_EQ(*control.GetProperty(dispid), before) << c.property << " " << c.text;
    }
}

TEST(PageExchange, TheSliderPagesShowItsDoublesAsWholeNumbersAndWriteOnlyWhatChanged) {
    CZELMSliderCtrl slider;
    const int max = *slider.DispIdOf("DisplayValueMax"), min = *slider.DispIdOf("DisplayValueMin");
    const int input_max = *slider.DispIdOf("MappingInputMax");
    slider.SetProperty(max, Value::Double(7.5));
    slider.SetProperty(min, Value::Double(-2.5));
    PageExchange page(PageOf(slider, 2), slider);
    // Both values are ties: 7.5 shows as 8 and -2.5 as -2. Rounding halves away from zero would
    // show -3 for the second.
    EXPECT_EQ(page.Text(220), "8");
    EXPECT_EQ(page.Text(221), "-2");
    EXPECT_EQ(page.Text(216), "32767");
    page.SetText(221, "-3");
    page.SetText(216, "100");
    ASSERT_TRUE(page.Apply());
    EXPECT_EQ(slider.GetProperty(max), Value::Double(7.5));  // untouched, so not rounded
    // The typed whole number arrives as a double, the property's own type, not as a long.
    EXPECT_EQ(slider.GetProperty(min), Value::Double(-3));
    EXPECT_EQ(slider.GetProperty(input_max), Value::Double(100));

    // The same exchange serves a second round, since the first Apply cleared its flags. Now that
    // item 220 is edited, its 7.5 is replaced.
    page.SetText(220, "9");
    ASSERT_TRUE(page.Apply());
    EXPECT_EQ(slider.GetProperty(max), Value::Double(9));
}

TEST(PageExchange, TheSliderSettingsPageWritesThroughTheControlsOwnChecks) {
    CZELMSliderCtrl slider;
    PageExchange page(PageOf(slider, 0), slider);
    EXPECT_EQ(page.Text(205), "0");  // "Increase to left"
    page.SetText(205, "3");
    // 30 lies within the page's range of 5 to 255, so the page accepts it and the adjustment to 31
    // is left to the control.
    page.SetText(209, "30");
    page.SetText(207, "0");
    ASSERT_TRUE(page.Apply());
    EXPECT_EQ(slider.GetProperty(*slider.DispIdOf("Orientation")), Value::Long(3));
    EXPECT_EQ(slider.GetProperty(*slider.DispIdOf("SliderSize")), Value::Long(31));  // a knob has a middle pixel
    EXPECT_EQ(slider.GetProperty(*slider.DispIdOf("UseTicks")), Value::Bool(false));
}

TEST(PageExchange, LabelLongerThanAHundredIsRefused) {
    CZELMButtonLEDCtrl control;
    PageExchange page(PageOf(control, 0), control);
    page.SetText(203, std::string(101, 'x'));
    EXPECT_EQ(page.Check(), "Enter no more than 100 characters.");
    // One hundred characters is the last accepted length. Replacing the refused text is enough to
    // recover; the exchange needs no reset.
    page.SetText(203, std::string(100, 'x'));
    EXPECT_TRUE(page.Apply());
}

TEST(PageExchange, OneColourChoiceOnTheSliderWritesAllFourColours) {
    CZELMSliderCtrl slider;
    const int face = *slider.DispIdOf("FaceColor");
    PageExchange page(PageOf(slider, 1), slider);
    // Taken before the control's face colour changes, as this is the value Apply is expected to
    // put back.
    const std::string face_on_page = page.Text(202);
    slider.SetProperty(face, Value::Long(123));
    page.ColourChosen(201, Rgb(255, 0, 0));
    for (int item : {201, 202, 203, 205}) EXPECT_TRUE(page.Changed(item)) << item;
    // Item 204 is not one of the four colours, so the choice must not mark it.
    EXPECT_FALSE(page.Changed(204));
    ASSERT_TRUE(page.Apply());
    EXPECT_EQ(slider.GetProperty(*slider.DispIdOf("TickColor"))->ToLong(), static_cast<int32_t>(Rgb(255, 0, 0)));
    // The page's older face colour replaces the 123, because choosing the tick colour marked the
    // face as changed too.
    EXPECT_EQ(slider.GetProperty(face)->ToString(), face_on_page);
}

TEST(PageExchange, OneColourChoiceWritesEveryColourOfThePage) {
    CZELMDigitalLEDCtrl control;
    const int dis = *control.DispIdOf("ColorDis");
    PageExchange page(PageOf(control, 0), control);
    control.SetProperty(dis, Value::Long(123));  // changed elsewhere: the page's value wins
    page.ColourChosen(201, kAutomaticColour);
    EXPECT_TRUE(page.Changed(202));
    EXPECT_TRUE(page.Changed(203));
    ASSERT_TRUE(page.Apply());
    EXPECT_EQ(control.GetProperty(*control.DispIdOf("ColorOn"))->ToLong(), static_cast<int32_t>(kAutomaticColour));
    EXPECT_NE(control.GetProperty(dis)->ToLong(), 123);
}

TEST(PageExchange, ChecksAndCombosCarryTheirProperties) {
    CZELMButtonLEDCtrl control;
    PageExchange page(PageOf(control, 0), control);
    // Flips whatever state the control starts with, so the item really changes and the test does
    // not depend on the default.
    page.SetText(204, page.Text(204) == "0" ? "1" : "0");
    const bool highlight = page.Text(204) == "1";
    page.SetText(202, "3");
    ASSERT_TRUE(page.Apply());
    EXPECT_EQ(control.GetProperty(*control.DispIdOf("UseMouseoverHighlight"))->ToBool(), highlight);
    EXPECT_EQ(control.GetProperty(*control.DispIdOf("BorderType"))->ToLong(), 3);

    CZELMDigitalLEDCtrl led;
    led.SetProperty(*led.DispIdOf("LEDType"), Value::Long(5));
    // Type 5 has no entry in a list of two, so the combo box shows no selection. Text returns a
    // reference into the temporary exchange, which lives until the whole expression ends, long
    // enough for SelectionOfText to read it.
    EXPECT_EQ(SelectionOfText(PageExchange(PageOf(led, 0), led).Text(204), 2), -1);
}

}  // namespace
}  // namespace zelm::controls
