/*
 * Keeps a table of property pages and looks a page up by its class id. Two small builders fill in
 * what the entries have in common, so an entry states only its controls, its items and the lists
 * of its combos. These three parts are joined by item id. The table is built on the first lookup
 * and stays unchanged; PageExchange then follows a page's items in the order written here when it
 * reads, checks and writes properties.
 */
#include "page_exchange.h"

// The pages of the controls: their dialogs in dialog units (250 x 110, 8
// point font) and what each item exchanges, in exchange order.
namespace zelm::controls {
namespace {

using K = ControlKind;
using E = ItemExchange;

// Both ends belong to the range: 1 and 10000 pass, 0 and 10001 are refused. PageExchange also
// checks a ranged item when only something else on its page has changed, so a stored value outside
// the range holds up the whole page until it is mended.
constexpr std::pair<int32_t, int32_t> kLedSize{1, 10000};
// These serve the slider's Settings page. The refusal text is made from the same numbers: 65 major
// ticks bring "Enter a whole number from 2 to 64."
constexpr std::pair<int32_t, int32_t> kTickLength{0, 65535}, kSliderSize{5, 255}, kMajorTicks{2, 64},
    kMinorTicks{0, 15};

// Describes one exchanged item. Without a range any whole number that fits a long passes, and a
// max_length of 0 sets no limit. Label is the one item here with a limit: a text of size 100
// passes and 101 is refused. The property must be one the control has, because PageExchange
// dereferences the result of looking it up.
PageItem Item(int id, const char *property, ItemExchange exchange,
              std::optional<std::pair<int32_t, int32_t>> range = {}, size_t max_length = 0) {
    // The values are matched by position, so their order has to follow the fields of PageItem.
    return {id, property, exchange, range, max_length};
}

// Builds one page; a page without drop lists leaves combos out. In a combo's list the position is
// the value exchanged: on the first page, item 201 stores 0 for "LED on the left" and 3 for "LED
// on the bottom". Captions can be reworded, but moving or removing one changes what stored values
// mean.
PageDefinition Page(const char *class_id, std::vector<TemplateControl> controls, std::vector<PageItem> items,
                    std::map<int, std::vector<const char *>> combos = {}) {
    // Size, font and the closing true are the same for each page made here, so a page that differs
    // in them can't come from this helper. The lists are taken by value and moved on, which spares
    // a second copy.
    return {class_id, {"", 250, 110, 8, std::move(controls)}, std::move(items), std::move(combos), true};
}

// The static inside is built on the first call, once even with several threads, so it does not
// depend on the order in which other globals are set up. It is const, so pointers into it hold
// until the program ends.
const std::vector<PageDefinition> &Pages() {
    // Controls with id -1 are labels and group boxes that exchange nothing; any other control has
    // one item with its id. Ids count within a page only: 201 is a drop list on the first page and
    // a colour button on the fourth. The order of the items is separate from that of the controls.
    // Apply writes in this order, so CustomBkgdColor goes before UseCustomBkgdColor on the first
    // page, and Check reports the first refused item by it.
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
        // The slider's Settings, Colors and Data Mapping pages.
        Page("{7D75895A-0047-4D44-93A5-32A6FCBAB708}",
             {{-1, K::GroupBox, "Slider Orientation", 5, 5, 120, 30},
              {205, K::DropList, "", 10, 16, 110, 70},
              {-1, K::GroupBox, "Ticks", 130, 5, 110, 75},
              {207, K::CheckBox, "Use Ticks", 135, 15, 95, 10},
              {-1, K::Label, "Tick Orientation:", 135, 30, 60, 8},
              {206, K::DropList, "", 136, 40, 94, 70},
              {-1, K::Label, "Tick Length:", 140, 62, 45, 10},
              {208, K::Edit, "", 186, 60, 39, 12},
              {-1, K::Label, "Slider Size:", 15, 47, 55, 10},
              {209, K::DigitsEdit, "", 80, 45, 35, 12},
              {-1, K::Label, "Num Major Ticks:", 15, 67, 60, 10},
              {210, K::DigitsEdit, "", 80, 65, 35, 12},
              {-1, K::Label, "Num Minor Ticks:", 15, 87, 60, 10},
              {211, K::DigitsEdit, "", 80, 85, 35, 12}},
             {Item(206, "TickOrientation", E::IndexCombo),
              Item(205, "Orientation", E::IndexCombo),
              Item(210, "NumMajorTicks", E::Text, kMajorTicks),
              Item(211, "NumMinorTicks", E::Text, kMinorTicks),
              Item(209, "SliderSize", E::Text, kSliderSize),
              Item(208, "TickLength", E::Text, kTickLength),
              Item(207, "UseTicks", E::Check)},
             {{206, {"Right/Bottom", "Left/Top"}},
              {205, {"Increase to left", "Increase to right", "Increase upwards", "Increase downwards"}}}),
        Page("{307554D5-D181-40CC-A91F-A8BD01B9FA6B}",
             {{201, K::ColourButton, "", 10, 10, 65, 15},
              {-1, K::Label, "Tick Color", 80, 13, 45, 10},
              {202, K::ColourButton, "", 10, 35, 65, 15},
              {-1, K::Label, "Face Color", 80, 38, 45, 10},
              {203, K::ColourButton, "", 10, 60, 65, 15},
              {-1, K::Label, "Slider Knob Color", 80, 63, 60, 10},
              {204, K::CheckBox, "Use custom background color:", 10, 90, 115, 10},
              {205, K::ColourButton, "", 125, 87, 65, 15}},
             {Item(201, "TickColor", E::Colour),
              Item(203, "SliderColor", E::Colour),
              Item(202, "FaceColor", E::Colour),
              Item(205, "CustomBkgdColor", E::Colour),
              Item(204, "UseCustomBkgdColor", E::Check)}),
        Page("{7C245ED6-7B8B-4BE0-A016-45D3922822E8}",
             {{-1, K::GroupBox, "Input Mapping", 5, 5, 130, 65},
              {215, K::CheckBox, "Enable Mapping", 15, 20, 67, 10},
              {216, K::DigitsEdit, "", 15, 35, 35, 12},
              {-1, K::Label, "maps to", 56, 37, 30, 10},
              {218, K::Edit, "", 90, 35, 35, 12},
              {217, K::DigitsEdit, "", 15, 50, 35, 12},
              {-1, K::Label, "maps to", 56, 52, 30, 10},
              {219, K::Edit, "", 90, 50, 35, 12},
              {-1, K::GroupBox, "Display Values", 140, 5, 105, 50},
              {-1, K::Label, "Max Display Value:", 147, 22, 60, 10},
              {220, K::Edit, "", 210, 20, 30, 12},
              {-1, K::Label, "Min Display Value:", 147, 38, 60, 10},
              {221, K::Edit, "", 210, 36, 30, 12},
              {-1, K::Label,
               "Note: Input mapping applies to values read from the server.  If input mapping is enabled, the "
               "reverse output mapping will automatically affect values being sent from the slider to the server.",
               5, 75, 240, 25}},
             {Item(220, "DisplayValueMax", E::WholeNumber),
              Item(221, "DisplayValueMin", E::WholeNumber),
              Item(215, "MappingEnabled", E::Check),
              Item(216, "MappingInputMax", E::WholeNumber),
              Item(217, "MappingInputMin", E::WholeNumber),
              Item(219, "MappingOutputMin", E::WholeNumber),
              Item(218, "MappingOutputMax", E::WholeNumber)}),
    };
    return pages;
}

}  // namespace

// Gives null for an id that is not in the table, so a caller that cannot be sure of its id has to
// test the result. The match is exact: braces and upper case letters count.
const PageDefinition *FindPage(const std::string &class_id) {
    // The loop variable has to be a reference, as the address of a copy would not outlast its turn
    // of the loop.
    for (const PageDefinition &page : Pages())
        if (page.class_id == class_id) return &page;
    return nullptr;
}

}  // namespace zelm::controls
