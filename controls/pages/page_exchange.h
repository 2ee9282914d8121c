#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "control.h"
#include "dialog_template.h"

// A property page apart from its windows: which item carries which
// property, the items' texts with a changed flag each, the checks before
// Apply and the writing of what changed.
namespace zelm::controls {

// Text: the property in its own type's text. WholeNumber: the property as a
// long integer whatever its type; a double shows rounded and comes back whole.
// The Font kinds each carry one part of the stock font: its face, its size
// in points, bold or italic (a check box's "0" or "1").
enum class ItemExchange { Text, WholeNumber, Check, IndexCombo, Colour, FontFace, FontSize, FontBold, FontItalic };

struct PageItem {
    int id;
    const char *property;
    ItemExchange exchange;
    std::optional<std::pair<int32_t, int32_t>> range;  // a long's accepted values
    size_t max_length = 0;                               // a string's, 0: any
};

// Items the page greys while another item's text, a check box's 0 or 1 or a
// combo box's index, is below a threshold.
struct EnableRule {
    int source;
    int32_t at_least;
    std::vector<int> dependents;
};

struct PageDefinition {
    std::string class_id;  // the page class it draws
    DialogTemplate dialog;
    std::vector<PageItem> items;  // in exchange order
    std::map<int, std::vector<const char *>> combo_entries;
    // Choosing a colour marks every colour item of the page changed.
    bool colour_choice_marks_all = true;
    std::vector<EnableRule> enable_rules;
};

// The page definition of a page class; nothing for a class we have no page for.
const PageDefinition *FindPage(const std::string &class_id);

// The system's stock font page, which a sheet adds for a control's stock Font.
constexpr const char *kStockFontPageId = "{7EBDAAE0-8120-11CF-899F-00AA00688B10}";
constexpr const char *kStockFontPageCaption = "Font";

// The window texts of the widgets: a combo box's selection index, -1 for
// none, and a colour as signed decimal.
std::string IndexText(int selection);
int SelectionOfText(const std::string &text, int item_count);
std::string ColourText(uint32_t colour);
std::optional<uint32_t> ColourOfText(const std::string &text);

class PageExchange {
public:
    PageExchange(const PageDefinition &page, Control &control);

    const PageDefinition &page() const { return page_; }
    // The item's text: a check box's "0" or "1", a combo box's index.
    const std::string &Text(int id) const;
    void SetText(int id, const std::string &text);
    bool Changed(int id) const;
    bool AnyChanged() const;
    // A colour came from the popup: marks what Apply has to write.
    void ColourChosen(int id, uint32_t colour);

    // Whether the page's rules leave the control `id` enabled, for the
    // texts the items hold now. Disabled items keep their values and still
    // take part in Apply.
    bool Enabled(int id) const;

    // The refusal of the first item that cannot be written; empty when every
    // one can. Changed items are checked, and once anything on the page has
    // changed, every item with a range too, as the page's whole exchange runs.
    // `refused_item`, when given, gets the id of the refused item.
    std::string Check(int *refused_item = nullptr) const;
    // Writes every changed item to the control and clears the flags; false
    // (and nothing written) when Check refuses.
    bool Apply();

private:
    const PageItem &Item(int id) const;
    std::string Refusal(const PageItem &item) const;
    StockFont FontOfControl() const;

    const PageDefinition &page_;
    Control &control_;
    std::map<int, std::string> texts_;
    std::map<int, bool> changed_;
};

}  // namespace zelm::controls
