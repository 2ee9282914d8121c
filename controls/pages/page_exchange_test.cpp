#include "page_exchange.h"

#include <gtest/gtest.h>

#include "buttonled_ctrl.h"
#include "colour_grid.h"
#include "led_ctrl.h"

namespace zelm::controls {
namespace {

const PageDefinition &PageOf(const Control &control, size_t n) {
    return *FindPage(control.descriptor().pages.at(n).class_id);
}

TEST(PageWidgetText, ComboAndColourTexts) {
    EXPECT_EQ(IndexText(-1), "-1");
    EXPECT_EQ(SelectionOfText("1", 2), 1);
    EXPECT_EQ(SelectionOfText("2", 2), -1);
    EXPECT_EQ(SelectionOfText("x", 2), -1);
    EXPECT_EQ(ColourText(kAutomaticColour), "-16777216");
    EXPECT_EQ(ColourOfText("-16777216"), kAutomaticColour);
    EXPECT_EQ(ColourOfText("red"), std::nullopt);
}

TEST(PageExchange, EveryPageOfBothControlsExchangesPropertiesTheControlHas) {
    CZELMButtonLEDCtrl button;
    CZELMDigitalLEDCtrl led;
    for (Control *control : std::initializer_list<Control *>{&button, &led})
        for (size_t n = 0; n < control->descriptor().pages.size(); ++n) {
            const PageDefinition &page = PageOf(*control, n);
            for (const PageItem &item : page.items) EXPECT_TRUE(control->DispIdOf(item.property)) << item.property;
            PageExchange exchange(page, *control);
            EXPECT_FALSE(exchange.AnyChanged());
        }
}

TEST(PageExchange, ApplyWritesOnlyWhatChanged) {
    CZELMButtonLEDCtrl control;
    PageExchange page(PageOf(control, 1), control);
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
        page.ColourChosen(206, Rgb(1, 2, 3));
        page.SetText(210, c.text);
        EXPECT_EQ(page.Check(), c.refusal) << c.text;
        EXPECT_EQ(page.Apply(), c.refusal.empty());
        EXPECT_EQ(control.GetProperty(*control.DispIdOf("LEDOnColor")) == before, !c.refusal.empty()) << c.text;
    }
}

TEST(PageExchange, LabelLongerThanAHundredIsRefused) {
    CZELMButtonLEDCtrl control;
    PageExchange page(PageOf(control, 0), control);
    page.SetText(203, std::string(101, 'x'));
    EXPECT_EQ(page.Check(), "Enter no more than 100 characters.");
    page.SetText(203, std::string(100, 'x'));
    EXPECT_TRUE(page.Apply());
}

TEST(PageExchange, HalvesRoundToEven) {
    CZELMButtonLEDCtrl control;
    PageExchange page(PageOf(control, 2), control);
    page.SetText(216, "7.5");
    page.SetText(217, "-2.5");
    ASSERT_TRUE(page.Apply());
    EXPECT_EQ(control.GetProperty(*control.DispIdOf("OnInputValue"))->ToLong(), 8);
    EXPECT_EQ(control.GetProperty(*control.DispIdOf("OffInputValue"))->ToLong(), -2);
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
    page.SetText(204, page.Text(204) == "0" ? "1" : "0");
    const bool highlight = page.Text(204) == "1";
    page.SetText(202, "3");
    ASSERT_TRUE(page.Apply());
    EXPECT_EQ(control.GetProperty(*control.DispIdOf("UseMouseoverHighlight"))->ToBool(), highlight);
    EXPECT_EQ(control.GetProperty(*control.DispIdOf("BorderType"))->ToLong(), 3);

    CZELMDigitalLEDCtrl led;
    led.SetProperty(*led.DispIdOf("LEDType"), Value::Long(5));
    EXPECT_EQ(SelectionOfText(PageExchange(PageOf(led, 0), led).Text(204), 2), -1);
}

}  // namespace
}  // namespace zelm::controls
