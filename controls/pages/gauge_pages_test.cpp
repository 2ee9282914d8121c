// The gauge's four pages: what each exchanges, the angle checks, the
// colour page that marks only the chosen colour, and doubles shown whole.
#include <gtest/gtest.h>

#include "gauge_ctrl.h"
#include "page_exchange.h"

namespace zelm::controls {
namespace {

// The values are positions in the gauge descriptor's page list, so their order must match the
// captions the first test expects.
enum Page { kPosition, kDetails, kColours, kMapping };

// Goes from the descriptor's class id to the definition. A position beyond the list throws, but an
// id without a definition must not come here, as the result is dereferenced.
const PageDefinition &PageOf(const Control &control, Page page) {
    return *FindPage(control.descriptor().pages.at(page).class_id);
}

Value Get(const Control &c, const char *name) { return *c.GetProperty(*c.DispIdOf(name)); }
// A failed assertion ends only this helper, not the test that called it, so the message names the
// property.
void Set(Control &c, const char *name, Value v) { ASSERT_TRUE(c.SetProperty(*c.DispIdOf(name), v)) << name; }

TEST(GaugePages, FourPagesInOrderOverPropertiesTheGaugeHas) {
    CZELMAnalogGaugeCtrl gauge;
    std::vector<std::string> captions;
    for (const PageDescriptor &page : gauge.descriptor().pages) {
        captions.push_back(page.caption);
        const PageDefinition *definition = FindPage(page.class_id);
        // Has to stop the test, since the lines below dereference the definition.
        ASSERT_NE(definition, nullptr) << page.caption;
        for (const PageItem &item : definition->items) EXPECT_TRUE(gauge.DispIdOf(item.property)) << item.property;
        // Reading the properties into a new exchange must not count as a change.
        EXPECT_FALSE(PageExchange(*definition, gauge).AnyChanged());
    }
    EXPECT_EQ(captions, (std::vector<std::string>{"Position", "Gauge Details", "Colors", "Mapping"}));
}

TEST(GaugePages, OnlyTheAnglesHaveARange) {
    // The angles, items 202 and 203, take 0 and 360 and refuse -1 and 361. The other items take
    // values such as 100000, 65 and -1, and refuse only text that is no number.
    struct Case {
        Page page;
        int item;
        const char *text;
        bool accepted;
    } cases[] = {
        {kPosition, 202, "-1", false}, {kPosition, 202, "0", true}, {kPosition, 202, "360", true},
        {kPosition, 202, "361", false}, {kPosition, 203, "-1", false}, {kPosition, 203, "0", true},
        {kPosition, 203, "360", true}, {kPosition, 203, "361", false}, {kPosition, 204, "100000", true},
        {kDetails, 205, "0", true}, {kDetails, 205, "1", true}, {kDetails, 205, "2", true},
        {kDetails, 205, "64", true}, {kDetails, 205, "65", true}, {kDetails, 206, "-1", true},
        {kDetails, 205, "many", false},
    };
    // A new gauge for each case keeps an applied value out of the next one.
    for (const Case &c : cases) {
        CZELMAnalogGaugeCtrl gauge;
        PageExchange page(PageOf(gauge, c.page), gauge);
        page.SetText(c.item, c.text);
        const std::string refusal = page.Check();
        EXPECT_EQ(refusal.empty(), c.accepted) << c.item << " " << c.text << ": " << refusal;
        if (c.page == kPosition && !c.accepted) {
            EXPECT_EQ(refusal, "Enter a whole number from 0 to 360.");
        }
        EXPECT_EQ(page.Apply(), c.accepted);
    }
}

TEST(GaugePages, StoredEndAngleOf420BlocksThePositionPageUntilMended) {
    CZELMAnalogGaugeCtrl gauge;
    Set(gauge, "StartAngle", Value::Long(300));
    Set(gauge, "EndAngle", Value::Long(60));
    Canvas image(100, 100);
    gauge.OnDraw(image, {0, 0, 100, 100});
    // Made after the draw, because an exchange reads the properties only in its constructor. The
    // stored end angle is then expected to be 420, which is 60 + 360.
    PageExchange page(PageOf(gauge, kPosition), gauge);
    EXPECT_EQ(page.Text(203), "420");
    EXPECT_EQ(page.Check(), "");  // nothing changed, nothing refused
    // Any change on the page brings ranged items under the check, touched or not, so a new radius
    // is enough to have the stored 420 refused.
    page.SetText(204, "90");
    EXPECT_EQ(page.Check(), "Enter a whole number from 0 to 360.");
    EXPECT_FALSE(page.Apply());
    // The refusal comes before the first write, so the radius keeps its old value.
    EXPECT_EQ(Get(gauge, "OuterRadius").ToLong(), 110);
    page.SetText(203, "60");
    ASSERT_TRUE(page.Apply());
    EXPECT_EQ(Get(gauge, "OuterRadius").ToLong(), 90);
    EXPECT_EQ(Get(gauge, "EndAngle").ToLong(), 60);
}

TEST(GaugePages, AColourChoiceWritesThatColourOnly) {
    CZELMAnalogGaugeCtrl gauge;
    PageExchange page(PageOf(gauge, kColours), gauge);
    Set(gauge, "TickColor", Value::Long(123));  // changed elsewhere: the page leaves it
    page.ColourChosen(215, Rgb(0, 128, 0));
    EXPECT_TRUE(page.Changed(215));
    // If another item were marked, Apply would write the text read at opening over the 123 set
    // since.
    for (int other : {213, 214, 216}) EXPECT_FALSE(page.Changed(other)) << other;
    ASSERT_TRUE(page.Apply());
    EXPECT_EQ(Get(gauge, "NeedleColor").ToLong(), static_cast<int32_t>(Rgb(0, 128, 0)));
    EXPECT_EQ(Get(gauge, "TickColor").ToLong(), 123);
}

TEST(GaugePages, DisplayValuesShowAndComeBackWhole) {
    CZELMAnalogGaugeCtrl gauge;
    Set(gauge, "DisplayValueMax", Value::Double(7.5));
    Set(gauge, "DisplayValueMin", Value::Double(-2.5));
    PageExchange page(PageOf(gauge, kMapping), gauge);
    // Each half goes to the even neighbour, 7.5 to 8 and -2.5 to -2. This touches the shown text
    // only, and the gauge keeps its fraction unless the item is changed.
    EXPECT_EQ(page.Text(220), "8");
    EXPECT_EQ(page.Text(221), "-2");
    page.SetText(221, "-3");
    page.SetText(218, "5");
    ASSERT_TRUE(page.Apply());
    EXPECT_EQ(Get(gauge, "DisplayValueMin"), Value::Double(-3.0));
    EXPECT_EQ(Get(gauge, "DisplayValueMax"), Value::Double(7.5));  // not changed, not written
    EXPECT_EQ(Get(gauge, "MappingOutputMax").ToLong(), 5);
    // The number at the start is not enough: the whole text has to be one.
    page.SetText(220, "1.5e3x");
    EXPECT_EQ(page.Check(), "Enter a whole number.");
}

}  // namespace
}  // namespace zelm::controls

namespace zelm::controls {
namespace {

// The stock font page: each part typed changes that part of the font the
// gauge has now, written as one font; a bad size or an empty face is refused.
TEST(GaugePages, TheFontPageWritesTheChangedPartsOfTheFont) {
    // The font text holds face, points, bold and italic. The page opens on Fixed;12;1;1, but the
    // font is Sans;10;0;1 by the time of Apply, so typing Serif gives Serif;10;0;1 with nothing
    // left of Fixed.
    struct Case {
        int item;
        const char *text;
        std::string refusal;
        const char *font;  // the font afterwards
    } cases[] = {
        {201, "Serif", "", "Serif;10;0;1"},
        {202, "9.5", "", "Sans;9.5;0;1"},
        {203, "0", "", "Sans;10;0;1"},
        {204, "0", "", "Sans;10;0;0"},
        {202, "0.5", "Size must be between 1 and 1638 points.", "Sans;10;0;1"},
        {202, "1639", "Size must be between 1 and 1638 points.", "Sans;10;0;1"},
        {202, "big", "Size must be a number.", "Sans;10;0;1"},
        {201, "", "Enter a font name.", "Sans;10;0;1"},
    };
    const PageDefinition &page = *FindPage(kStockFontPageId);
    for (const Case &c : cases) {
        CZELMAnalogGaugeCtrl gauge;
        Set(gauge, "Font", Value::String("Fixed;12;1;1"));
        PageExchange exchange(page, gauge);
        Set(gauge, "Font", Value::String("Sans;10;0;1"));  // changed behind the page's back
        exchange.SetText(c.item, c.text);
        EXPECT_EQ(exchange.Check(), c.refusal) << c.item << " " << c.text;
        EXPECT_EQ(exchange.Apply(), c.refusal.empty());
        EXPECT_EQ(Get(gauge, "Font"), Value::String(c.font)) << c.item << " " << c.text;
    }
    // No font is set here, so the page shows the one a new gauge starts with.
    CZELMAnalogGaugeCtrl gauge;
    PageExchange exchange(page, gauge);
    EXPECT_EQ(exchange.Text(201), "MS Sans Serif");
    EXPECT_EQ(exchange.Text(202), "12");
    EXPECT_EQ(exchange.Text(203), "0");
}

}  // namespace
}  // namespace zelm::controls
