/*
 * Carries the behaviour that control classes share: persistence, access to properties and methods
 * by dispatch id, and the enabled state and text of the window. Stock properties are handled here
 * directly, while the others go through the class descriptor's dispatch table. Changes reach the
 * container through the site, which may be absent, so a control can be loaded, changed and saved
 * without a window.
 */
#include "control.h"

namespace zelm::controls {

// Loading and saving run the same DoPropExchange, and the PropExchange object carries the
// direction, so a class states its exchange order once.
void Control::Load(const PropertyBag &bag) {
    PropExchange px = PropExchange::Loading(bag);
    DoPropExchange(px);
}

PropertyBag Control::Save() {
    PropertyBag bag;
    PropExchange px = PropExchange::Saving(bag);
    DoPropExchange(px);
    return bag;
}

// Each property is exchanged through a local copy that starts with the current value and is stored
// back only when loading, so saving changes nothing and tells the site nothing.
void Control::ExchangeStockProps(PropExchange &px) {
    if (descriptor_.stock_text) {
        std::string text = window_text_;
        px.String("Text", text, "");
        if (px.IsLoading()) SetWindowText(text);
    }
    if (descriptor_.stock_font) {
        std::string text = font_.ToText();
        px.String("Font", text, StockFont{}.ToText());
        // A stored font that cannot be read takes the default, as a missing one does.
        if (px.IsLoading()) font_ = StockFont::FromText(text).value_or(StockFont{});
    }
    if (!descriptor_.stock_enabled) return;
    int32_t enabled = enabled_property_ ? 1 : 0;
    px.Bool("Enabled", enabled, true);
    if (px.IsLoading()) SetEnabledProperty(enabled != 0);
}

// Ids count from 1, so id 1 is entry 0. The stock ids are negative and cannot meet a table
// position. The result points into the descriptor, which the control holds by reference and which
// must outlive it.
const DispatchMember *Control::MemberOf(int dispid) const {
    if (dispid >= 1 && dispid <= static_cast<int>(descriptor_.dispatch.size()))
        return &descriptor_.dispatch[dispid - 1];
    return nullptr;
}

// The table is searched first, so an entry named like a stock property would win over it.
std::optional<int> Control::DispIdOf(const std::string &name) const {
    for (size_t i = 0; i < descriptor_.dispatch.size(); ++i)
        if (descriptor_.dispatch[i].name == name) return static_cast<int>(i) + 1;
    if (descriptor_.stock_enabled && name == "Enabled") return kDispIdEnabled;
    if (descriptor_.stock_text && name == "Text") return kDispIdText;
    if (descriptor_.stock_font && name == "Font") return kDispIdFont;
    return std::nullopt;
}

std::optional<Value> Control::GetProperty(int dispid) const {
    if (dispid == kDispIdEnabled && descriptor_.stock_enabled) return Value::Bool(enabled_property_);
    if (dispid == kDispIdText && descriptor_.stock_text) return Value::String(window_text_);
    if (dispid == kDispIdFont && descriptor_.stock_font) return Value::String(font_.ToText());
    const DispatchMember *member = MemberOf(dispid);
    if (!member || member->is_method) return std::nullopt;
    return member->get(*this);
}

bool Control::SetProperty(int dispid, const Value &value) {
    if (dispid == kDispIdEnabled && descriptor_.stock_enabled) {
        auto enabled = value.ToBool();
        if (!enabled) return false;
        SetEnabledProperty(*enabled);
        // Sets only the modified flag and asks for no repaint; the site hears of the change
        // through UpdateWindowEnabled, if the window's state really changed.
        SetModifiedFlag();
        return true;
    }
    if (dispid == kDispIdText && descriptor_.stock_text) {
        SetWindowText(value.ToString());
        OnPropertyChanged();
        return true;
    }
    if (dispid == kDispIdFont && descriptor_.stock_font) {
        auto font = StockFont::FromText(value.ToString());
        // Text that cannot be read is refused and the old font stays, unlike loading, which falls
        // back to the default.
        if (!font) return false;
        font_ = *font;
        OnPropertyChanged();
        return true;
    }
    const DispatchMember *member = MemberOf(dispid);
    if (!member || member->is_method) return false;
    // Converting first is what the setters count on: the one LongProperty builds dereferences
    // ToLong without testing it.
    auto converted = value.To(member->type);
    if (!converted) return false;
    member->put(*this, *converted);
    return true;
}

std::optional<Value> Control::Invoke(int dispid, const std::vector<Value> &arguments) {
    const DispatchMember *member = MemberOf(dispid);
    // No result means an unknown id or a property here, and from the call itself arguments that do
    // not fit.
    if (!member || !member->is_method) return std::nullopt;
    return member->call(*this, arguments);
}

void Control::InvalidateControl() {
    if (site_) site_->Invalidate();
}

void Control::OnPropertyChanged() {
    InvalidateControl();
    SetModifiedFlag();
}

void Control::SetErrorDisabled(bool disabled) {
    error_disabled_ = disabled;
    UpdateWindowEnabled();
}

void Control::SetEnabledProperty(bool enabled) {
    enabled_property_ = enabled;
    UpdateWindowEnabled();
}

// The property and the error are kept apart and combined here. With Enabled off, an error that
// comes and goes leaves the result false throughout, and the site is not called. The new state is
// stored before the site is told, so a site that asks back sees it.
void Control::UpdateWindowEnabled() {
    const bool enabled = enabled_property_ && !error_disabled_;
    if (window_enabled_ == enabled) return;
    window_enabled_ = enabled;
    if (site_) site_->WindowEnabledChanged(enabled);
}

// Tells the site even when the text is the same, and sets no modified flag; SetProperty does that
// through OnPropertyChanged.
void Control::SetWindowText(const std::string &text) {
    window_text_ = text;
    if (site_) site_->WindowTextChanged(text);
}

}  // namespace zelm::controls
