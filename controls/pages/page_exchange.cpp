/*
 * Carries a control's properties to a page as texts and back. The constructor reads each item into
 * a text and marks it unchanged, SetText and ColourChosen edit texts and set marks, and Apply
 * writes the marked items once Check finds nothing to refuse. Texts and marks are two maps with
 * the same item ids as keys. A property changed elsewhere while the page is open is therefore
 * overwritten only if its item is marked.
 */
#include "page_exchange.h"

#include <algorithm>
#include <charconv>

namespace zelm::controls {

std::string IndexText(int selection) { return std::to_string(selection < 0 ? -1 : selection); }

namespace {

std::optional<int64_t> WholeNumber(const std::string &text) {
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it can't use, so the end is tested too: "12x" yields
    // 12 but is refused. A leading minus is taken, a plus or a space is not.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A long as a page's box holds it: digits with an optional sign, nothing else.
std::optional<int32_t> LongOfText(const std::string &text) {
    const auto value = WholeNumber(text);
    if (!value || *value < INT32_MIN || *value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(*value);
}

bool IsFontPart(ItemExchange exchange) {
    return exchange == ItemExchange::FontFace || exchange == ItemExchange::FontSize ||
           exchange == ItemExchange::FontBold || exchange == ItemExchange::FontItalic;
}

void SetFontPart(StockFont &font, ItemExchange part, const std::string &text) {
    switch (part) {
    case ItemExchange::FontFace: font.face = text; break;
    // Dereferenced without a test, because Apply runs Check first and an unreadable size is
    // refused there.
    case ItemExchange::FontSize: font.points = *Value::String(text).ToDouble(); break;
    case ItemExchange::FontBold: font.bold = text != "0"; break;
    default: font.italic = text != "0"; break;
    }
}

}  // namespace

// Gives -1, no selection, for text that is no number or lies outside the list: with four entries
// "3" gives 3 and "4" gives -1.
int SelectionOfText(const std::string &text, int item_count) {
    auto index = WholeNumber(text);
    return index && *index >= 0 && *index < item_count ? static_cast<int>(*index) : -1;
}

// Written as a signed long, so 0xFF000000 becomes "-16777216". ColourOfText takes that form and
// the unsigned 4278190080 for the same colour.
std::string ColourText(uint32_t colour) { return std::to_string(static_cast<int32_t>(colour)); }

std::optional<uint32_t> ColourOfText(const std::string &text) {
    auto value = WholeNumber(text);
    if (!value || *value < INT32_MIN || *value > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(*value);
}

// The control has to outlive the exchange, which reads its font and writes to it later. Each
// item's property must exist, as the lookups are dereferenced.
PageExchange::PageExchange(const PageDefinition &page, Control &control) : page_(page), control_(control) {
    for (const PageItem &item : page.items) {
        const Value value = *control.GetProperty(*control.DispIdOf(item.property));
        switch (item.exchange) {
        case ItemExchange::Check: texts_[item.id] = std::string(*value.ToBool() ? "1" : "0"); break;
        case ItemExchange::IndexCombo: texts_[item.id] = IndexText(*value.ToLong()); break;
        case ItemExchange::Colour: texts_[item.id] = ColourText(static_cast<uint32_t>(*value.ToLong())); break;
        case ItemExchange::Text: texts_[item.id] = value.ToString(); break;
        case ItemExchange::FontFace: texts_[item.id] = FontOfControl().face; break;
        case ItemExchange::FontSize: texts_[item.id] = Value::Double(FontOfControl().points).ToText(); break;
        case ItemExchange::FontBold: texts_[item.id] = std::string(FontOfControl().bold ? "1" : "0"); break;
        case ItemExchange::FontItalic: texts_[item.id] = std::string(FontOfControl().italic ? "1" : "0"); break;
        case ItemExchange::WholeNumber: {
            // A double beyond a long's reach shows as it is: the page cannot hold it.
            auto whole = value.ToLong();
            texts_[item.id] = whole ? std::to_string(*whole) : value.ToString();
            break;
        }
        }
        changed_[item.id] = false;
    }
}

// Reads the font anew on each call, so a change made while the page is open is seen. Text that
// can't be read as a font gives a default StockFont.
StockFont PageExchange::FontOfControl() const {
    return StockFont::FromText(control_.GetProperty(kDispIdFont)->ToString()).value_or(StockFont{});
}

const PageItem &PageExchange::Item(int id) const {
    for (const PageItem &item : page_.items)
        if (item.id == id) return item;
    throw std::out_of_range("no item " + std::to_string(id) + " on the page");
}

const std::string &PageExchange::Text(int id) const { return texts_.at(Item(id).id); }

void PageExchange::SetText(int id, const std::string &text) {
    // Called for its throw, so that an unknown id gets no entry through the [] below.
    Item(id);
    // A mark, once set, stays until Apply, even if the first text is typed back.
    if (texts_[id] == text) return;
    texts_[id] = text;
    changed_[id] = true;
}

bool PageExchange::Changed(int id) const { return changed_.at(Item(id).id); }

bool PageExchange::AnyChanged() const {
    for (const auto &[id, changed] : changed_)
        if (changed) return true;
    return false;
}

void PageExchange::ColourChosen(int id, uint32_t colour) {
    SetText(id, ColourText(colour));
    // Choosing the colour already shown counts as a change too, which SetText alone would not
    // mark.
    changed_[id] = true;
    if (!page_.colour_choice_marks_all) return;
    for (const PageItem &item : page_.items)
        if (item.exchange == ItemExchange::Colour) changed_[item.id] = true;
}

// Each rule that lists the item has to hold. A source text that is no whole number counts as not
// reaching the limit.
bool PageExchange::Enabled(int id) const {
    for (const EnableRule &rule : page_.enable_rules) {
        if (std::find(rule.dependents.begin(), rule.dependents.end(), id) == rule.dependents.end()) continue;
        const auto value = WholeNumber(texts_.at(rule.source));
        if (!value || *value < rule.at_least) return false;
    }
    return true;
}

std::string PageExchange::Check(int *refused_item) const {
    const bool page_changed = AnyChanged();
    for (const PageItem &item : page_.items) {
        // Unchanged items are passed over, except that a ranged one is checked as soon as anything
        // on the page has changed.
        if (!changed_.at(item.id) && !(item.range && page_changed)) continue;
        std::string refusal = Refusal(item);
        if (refusal.empty()) continue;
        if (refused_item) *refused_item = item.id;
        return refusal;
    }
    return {};
}

std::string PageExchange::Refusal(const PageItem &item) const {
    const std::string &text = texts_.at(item.id);
    if (item.max_length && text.size() > item.max_length)
        return "Enter no more than " + std::to_string(item.max_length) + " characters.";
    if (item.exchange == ItemExchange::FontFace) return text.empty() ? "Enter a font name." : "";
    if (item.exchange == ItemExchange::FontSize) {
        const auto points = Value::String(text).ToDouble();
        if (!points) return "Size must be a number.";
        // The pair is negated so that a NaN, which fails both comparisons, is refused as well.
        if (!(*points >= kMinFontPoints && *points <= kMaxFontPoints)) return "Size must be between 1 and 1638 points.";
        return {};
    }
    if (item.exchange != ItemExchange::Text && item.exchange != ItemExchange::WholeNumber) return {};
    // The dispatch table is indexed by id less one, so ids have to run from 1 in table order. Font
    // items have returned above and do not reach this.
    const ValueType type = control_.descriptor().dispatch[*control_.DispIdOf(item.property) - 1].type;
    if (item.exchange == ItemExchange::Text) {
        if (type == ValueType::String) return {};
        if (type == ValueType::Double) return Value::String(text).ToDouble() ? "" : "Enter a number.";
    }
    // The box holds a long: a fraction is refused, not rounded.
    const auto value = LongOfText(text);
    if (value && (!item.range || (*value >= item.range->first && *value <= item.range->second))) return {};
    if (item.range)
        return "Enter a whole number from " + std::to_string(item.range->first) + " to " +
               std::to_string(item.range->second) + ".";
    return "Enter a whole number.";
}

bool PageExchange::Apply() {
    // Everything is checked before the first write, so a refusal leaves both the control and the
    // marks as they were.
    if (!Check().empty()) return false;
    // The parts of the font that changed go into the font the control has
    // now, written once.
    std::optional<StockFont> font;
    for (const PageItem &item : page_.items) {
        if (!changed_[item.id]) continue;
        const std::string &text = texts_[item.id];
        changed_[item.id] = false;
        if (IsFontPart(item.exchange)) {
            // Only the first changed part fetches the font; later parts go into the same copy, so
            // a new size and bold together make one write.
            if (!font) font = FontOfControl();
            SetFontPart(*font, item.exchange, text);
            continue;
        }
        const int dispid = *control_.DispIdOf(item.property);
        Value value = Value::String(text);
        if (item.exchange == ItemExchange::Check) value = Value::Bool(text != "0");
        else if (item.exchange != ItemExchange::Text) value = Value::Long(*LongOfText(text));
        control_.SetProperty(dispid, value);
    }
    if (font) control_.SetProperty(kDispIdFont, Value::String(font->ToText()));
    return true;
}

}  // namespace zelm::controls
