#include "page_exchange.h"

// The pages of the controls: their dialogs in dialog units (250 x 110, 8
// point font) and what each item exchanges, in exchange order.
namespace zelm::controls {
namespace {

using K = ControlKind;
using E = ItemExchange;

constexpr std::pair<int32_t, int32_t> kLedSize{1, 10000};

PageItem Item(int id, const char *property, ItemExchange exchange,
              std::optional<std::pair<int32_t, int32_t>> range = {}, size_t max_length = 0) {
    return {id, property, exchange, range, max_length};
}

PageDefinition Page(const char *class_id, std::vector<TemplateControl> controls, std::vector<PageItem> items,
                    std::map<int, std::vector<const char *>> combos = {}) {
    return {class_id, {"", 250, 110, 8, std::move(controls)}, std::move(items), std::move(combos), true};
}

const std::vector<PageDefinition> &Pages() {
    static const std::vector<PageDefinition> pages{
        Page("{F749B708-DABC-4192-8DCB-57B4013B74B8}",
             {{-1, K::GroupBox, "LED Orientation", 5, 5, 115, 35},
              {-1, K::GroupBox, "Border Type", 5, 45, 115, 35},
              {-1, K::GroupBox, "Button Label", 130, 5, 115, 35},
              {-1, K::GroupBox, "Mouse-over Highlight", 130, 45, 115, 35},
              {201, K::DropList, "", 10, 20, 105, 70},
              {202, K::DropList, "", 10, 60, 105, 55},
              {203, K::Edit, "", 135, 20, 105, 12},
              {204, K::CheckBox, "Enabled", 140, 60, 75, 15},
              {212, K::CheckBox, "Use Custom Background Color:", 35, 90, 115, 10},
              {213, K::ColourButton, "", 155, 85, 50, 20}},
             {Item(213, "CustomBkgdColor", E::Colour),
              Item(204, "UseMouseoverHighlight", E::Check),
              Item(203, "Label", E::Text, {}, 100),
              Item(212, "UseCustomBkgdColor", E::Check),
              Item(201, "LEDOrientation", E::IndexCombo),
              Item(202, "BorderType", E::IndexCombo)},
             {{201, {"LED on the left", "LED on the right", "LED on the top", "LED on the bottom"}},
              {202, {"None", "Beveled", "Flat", "Simple"}}}),
        Page("{C26BCF0B-488C-4534-A61A-E0616309BF40}",
             {{205, K::CheckBox, "Show LED", 9, 6, 50, 10},
              {-1, K::GroupBox, "Colors", 5, 20, 120, 85},
              {-1, K::Label, "LED On Color:", 10, 40, 55, 10},
              {-1, K::Label, "LED Off Color:", 10, 60, 55, 10},
              {-1, K::Label, "LED Disabled Color:", 10, 80, 65, 10},
              {206, K::ColourButton, "", 81, 35, 35, 17},
              {207, K::ColourButton, "", 81, 55, 35, 17},
              {208, K::ColourButton, "", 81, 75, 35, 17},
              {-1, K::GroupBox, "Dimensions", 130, 5, 108, 65},
              {-1, K::Label, "LED Width:", 139, 20, 45, 10},
              {-1, K::Label, "LED Height:", 139, 35, 45, 10},
              {209, K::DigitsEdit, "", 189, 18, 35, 12},
              {210, K::DigitsEdit, "", 189, 33, 35, 12},
              {211, K::CheckBox, "Stretch LED to Button", 139, 51, 83, 11}},
             {Item(208, "LEDDisabledColor", E::Colour),
              Item(207, "LEDOffColor", E::Colour),
              Item(206, "LEDOnColor", E::Colour),
              Item(205, "ShowLED", E::Check),
              Item(211, "StretchLED", E::Check),
              Item(209, "LEDWidth", E::Text, kLedSize),
              Item(210, "LEDHeight", E::Text, kLedSize)}),
        Page("{EA140CE5-71BF-4105-88E7-8DD0BF3B3E30}",
             {{214, K::CheckBox, "Momentary", 35, 85, 50, 10},
              {-1, K::GroupBox, "Momentary", 5, 5, 120, 100},
              {-1, K::Label,
               "When momentary, the button will emit an 'on' signal when pressed down and an 'off' signal when "
               "released.  Otherwise, when the left button is released, the button will emit the signal opposite "
               "of its current state.",
               10, 15, 110, 60},
              {-1, K::GroupBox, "Input/Output Codes", 130, 5, 115, 100},
              {215, K::CheckBox, "Default LED to Off", 135, 90, 75, 10},
              {-1, K::Label, "Input ON Value:", 135, 20, 60, 10},
              {-1, K::Label, "Input OFF Value:", 135, 35, 60, 10},
              {-1, K::Label, "Output ON Value:", 135, 50, 60, 10},
              {-1, K::Label, "Output OFF Value:", 135, 65, 60, 10},
              {216, K::Edit, "", 203, 18, 30, 12},
              {217, K::Edit, "", 203, 33, 30, 12},
              {218, K::Edit, "", 203, 48, 30, 12},
              {219, K::Edit, "", 203, 63, 30, 12}},
             {Item(214, "Momentary", E::Check),
              Item(215, "DefaultOff", E::Check),
              Item(216, "OnInputValue", E::Text),
              Item(217, "OffInputValue", E::Text),
              Item(219, "OffOutputValue", E::Text),
              Item(218, "OnOutputValue", E::Text)}),
        Page("{D37B1D94-9381-4053-9C20-693A6C73B278}",
             {{-1, K::CentredLabel, "LED On:", 15, 15, 50, 15},
              {-1, K::CentredLabel, "LED Off:", 15, 35, 50, 15},
              {-1, K::CentredLabel, "LED Disabled:", 15, 55, 50, 15},
              {-1, K::GroupBox, "Colors", 5, 5, 120, 70},
              {201, K::ColourButton, "", 65, 15, 45, 15},
              {202, K::ColourButton, "", 65, 34, 45, 15},
              {203, K::ColourButton, "", 65, 55, 45, 15},
              {204, K::DropList, "", 140, 20, 95, 45},
              {205, K::DropList, "", 95, 85, 100, 40},
              {206, K::DigitsEdit, "", 200, 85, 35, 12},
              {-1, K::GroupBox, "LED Type", 130, 5, 115, 40},
              {-1, K::Label, "LED is 'on' when value is", 10, 87, 80, 10}},
             {Item(204, "LEDType", E::IndexCombo),
              Item(205, "LEDLogic", E::IndexCombo),
              Item(201, "ColorOn", E::Colour),
              Item(202, "ColorOff", E::Colour),
              Item(203, "ColorDis", E::Colour),
              Item(206, "LEDThreshold", E::Text)},
             {{204, {"Round", "Square"}}, {205, {"Less than or equal to", "Greater than or equal to"}}}),
    };
    return pages;
}

}  // namespace

const PageDefinition *FindPage(const std::string &class_id) {
    for (const PageDefinition &page : Pages())
        if (page.class_id == class_id) return &page;
    return nullptr;
}

}  // namespace zelm::controls
