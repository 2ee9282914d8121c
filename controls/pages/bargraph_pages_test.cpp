// The bar graph's three pages: their order, range checks, colour marking,
// dependent controls and the exchange of fractions.
#include <gtest/gtest.h>

#include "bargraph_ctrl.h"
#include "page_exchange.h"

namespace zelm::controls {
namespace {

// Positions in the descriptor's page list; the first test pins that order, and the others rely on
// it.
constexpr size_t kAppearance = 0, kOrientation = 1, kPadding = 2;

// Pairs a fresh control with the exchange for one of its pages, so a test can edit page fields and
// then read the properties behind them. The page number must be valid and its definition must
// exist, because the result of FindPage is dereferenced unchecked.
struct BarGraphPage {
    explicit BarGraphPage(size_t n) : exchange(*FindPage(bars.descriptor().pages.at(n).class_id), bars) {}
    Value Get(const char *name) const { return *bars.GetProperty(*bars.DispIdOf(name)); }
    // A failed assertion here leaves only this helper; the calling test runs on.
    void Set(const char *name, Value v) { ASSERT_TRUE(bars.SetProperty(*bars.DispIdOf(name), v)); }
    // Must stay declared before the exchange: members are initialised in declaration order, and
    // the exchange's initialiser uses this control.
    CZELMDigitalBarGraphCtrl bars;
    PageExchange exchange;
};

TEST(BarGraphPages, TheSheetShowsThreePagesInOrder) {
    CZELMDigitalBarGraphCtrl bars;
    std::vector<std::string> captions;
    for (const PageDescriptor &page : bars.descriptor().pages) {
        captions.push_back(page.caption);
        const PageDefinition *definition = FindPage(page.class_id);
        // Fatal, because the next line dereferences the definition.
        ASSERT_TRUE(definition) << page.caption;
        // Every item on a page must name a property the control really has.
        for (const PageItem &item : definition->items) EXPECT_TRUE(bars.DispIdOf(item.property)) << item.property;
    }
    EXPECT_EQ(captions, (std::vector<std::string>{"Appearance", "Orientation/Units", "Padding/Channels/Other"}));
}

TEST(BarGraphPages, RangeChecksRefuseAndWriteNothing) {
    struct Case {
        size_t page;
        int id;
        const char *property;
        const char *text;
        // Empty means the text is accepted.
        std::string refusal;
    };
    const std::string channels = "Enter a whole number from 1 to 64.";
    const std::string hundred = "Enter a whole number from 0 to 100.";
    // Rows probe both sides of the limits, such as 0, 1, 64 and 65 for the channel count. Control
    // ids are unique only within a page: 226 is NumChannels on the padding page but
    // DisplayValueMin on the orientation page.
    const Case table[] = {
        {kPadding, 226, "NumChannels", "0", channels},
        {kPadding, 226, "NumChannels", "65", channels},
        {kPadding, 226, "NumChannels", "1", ""},
        {kPadding, 226, "NumChannels", "64", ""},
        {kPadding, 231, "BarThickness", "0", "Enter a whole number from 1 to 100."},
        {kPadding, 231, "BarThickness", "100", ""},
        {kPadding, 230, "BarSpacing", "0", ""},
        {kPadding, 227, "BarPaddingTB", "101", hundred},
        {kAppearance, 213, "DimFactor", "101", hundred},
        {kAppearance, 214, "Color2Percent", "-1", hundred},
        {kAppearance, 215, "Color3Percent", "100", ""},
        {kOrientation, 226, "DisplayValueMin", "low", "Enter a number."},
        {kOrientation, 226, "DisplayValueMin", "2.5", ""},
        {kOrientation, 225, "DisplayValueMax", "7.5", ""},
        {kOrientation, 227, "InitialDisplayPosition", "-0.25", ""},
        {kOrientation, 219, "MappingInputMax", "4095", ""},
    };
    for (const Case &c : table) {
        SCOPED_TRACE(std::string(c.property) + " " + c.text);
        // A new control and page per row, so no accepted value carries over to the next.
        BarGraphPage page(c.page);
        const Value before = page.Get(c.property);
        page.exchange.SetText(c.id, c.text);
        EXPECT_EQ(page.exchange.Check(), c.refusal);
        // Apply must succeed exactly when Check has nothing to object to.
        EXPECT_EQ(page.exchange.Apply(), c.refusal.empty());
        // Comparing text catches lost fractions: 2.5 must not come back as 2. A refused entry must
        // leave the property at the value read before the edit.
        if (c.refusal.empty())
            EXPECT_EQ(page.Get(c.property).ToString(), c.text) << "stored as entered, fractions kept";
        else
            EXPECT_EQ(page.Get(c.property), before);
    }
}

TEST(BarGraphPages, OneColourChoiceWritesEveryColourOfItsPage) {
    // The control's colours change behind the pages' back: Apply after one
    // choice writes the page's own colours back, and nothing else.
    BarGraphPage appearance(kAppearance);
    // 7 is a marker written after the page was built, so the page still holds the earlier values.
    for (const char *name : {"CustomBkgdColor", "Color1", "Color3", "DimFactor"}) appearance.Set(name, Value::Long(7));
    // 211 is the field for Color2, the only one chosen here.
    appearance.exchange.ColourChosen(211, Rgb(1, 2, 3));
    ASSERT_TRUE(appearance.exchange.Apply());
    EXPECT_EQ(appearance.Get("Color2"), Value::Long(static_cast<int32_t>(Rgb(1, 2, 3))));
    // The marker is gone from the other colours: each is back to the value the page held from the
    // start.
    EXPECT_EQ(appearance.Get("CustomBkgdColor"), Value::Long(0));
    EXPECT_EQ(appearance.Get("Color1"), Value::Long(0x00FF00));
    EXPECT_EQ(appearance.Get("Color3"), Value::Long(0x0000FF));
    EXPECT_EQ(appearance.Get("DimFactor"), Value::Long(7)) << "not a colour: not written";

    BarGraphPage padding(kPadding);
    // Also changed after the page was built. It must survive, since choosing a colour does not
    // cause an untouched number to be written.
    padding.Set("NumChannels", Value::Long(9));
    padding.exchange.ColourChosen(232, Rgb(9, 9, 9));
    ASSERT_TRUE(padding.exchange.Apply());
    EXPECT_EQ(padding.Get("DisabledBGColor"), Value::Long(static_cast<int32_t>(Rgb(9, 9, 9))));
    EXPECT_EQ(padding.Get("NumChannels"), Value::Long(9));
}

TEST(BarGraphPages, DependentControlsFollowTheirCheckBoxOrColourCount) {
    struct Case {
        size_t page;
        int source;
        const char *text;
        // Ids to check after the edit; a control in neither list is not checked.
        std::vector<int> enabled, disabled;
    };
    // Field 206 enables controls cumulatively: 0 leaves only the first group, 1 adds the second
    // and 2 the third. Fields 201, 204 and 218 switch between alternatives, so one side is enabled
    // while the other is not.
    const Case table[] = {
        {kAppearance, 206, "0", {207, 210}, {216, 208, 211, 214, 217, 209, 212, 215}},
        {kAppearance, 206, "1", {216, 208, 211, 214}, {217, 209, 212, 215}},
        {kAppearance, 206, "2", {216, 208, 211, 214, 217, 209, 212, 215}, {}},
        {kAppearance, 201, "0", {201, 202}, {203}},
        {kAppearance, 201, "1", {203}, {}},
        {kAppearance, 204, "0", {203}, {202}},
        {kOrientation, 218, "0", {217, 225, 226, 227}, {219, 220, 223, 224, 221, 222}},
        {kOrientation, 218, "1", {219, 220, 223, 224, 221, 222}, {}},
    };
    for (const Case &c : table) {
        SCOPED_TRACE(std::to_string(c.source) + " " + c.text);
        // Each row starts from the control's defaults, so the result depends on this one edit
        // alone.
        BarGraphPage page(c.page);
        page.exchange.SetText(c.source, c.text);
        for (int id : c.enabled) EXPECT_TRUE(page.exchange.Enabled(id)) << id;
        for (int id : c.disabled) EXPECT_FALSE(page.exchange.Enabled(id)) << id;
    }
}

TEST(BarGraphPages, DisabledControlsStillTakePartInApply) {
    BarGraphPage page(kOrientation);
    // Turning mapping off disables field 219, as the table above shows, yet the text entered there
    // next must still reach MappingInputMax.
    page.exchange.SetText(218, "0");
    page.exchange.SetText(219, "4095");
    ASSERT_TRUE(page.exchange.Apply());
    EXPECT_EQ(page.Get("MappingEnabled"), Value::Bool(false));
    EXPECT_EQ(page.Get("MappingInputMax"), Value::Long(4095));
}

}  // namespace
}  // namespace zelm::controls
