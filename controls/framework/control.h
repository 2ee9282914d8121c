#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "canvas.h"
#include "prop_exchange.h"
#include "stock_font.h"
#include "value.h"

namespace zelm::controls {

struct ChannelEvent;
class Control;

// Standard dispatch ids of the stock properties.
constexpr int kDispIdFont = -512;
constexpr int kDispIdEnabled = -514;
constexpr int kDispIdText = -517;

// One member of a class's dispatch table: a property with its type, getter,
// setter and change hook, or a method. A custom member's dispatch id is its
// position in the table, counted from 1.
struct DispatchMember {
    std::string name;
    bool is_method = false;
    ValueType type = ValueType::Long;  // a property's type, a method's result
    std::function<Value(const Control &)> get;
    std::function<void(Control &, const Value &)> put;  // stores, then runs the change hook
    std::function<std::optional<Value>(Control &, const std::vector<Value> &)> call;
};

// A property page class of a control file; its dialog belongs to the control.
struct PageDescriptor {
    std::string class_id;
    std::string prog_id;
    std::string type_name;
    std::string caption;
};

// Everything a container and the class registry know of a control class.
struct ClassDescriptor {
    std::string class_id;  // fixed once: panels name their controls by it
    std::string prog_id;
    std::string type_name;
    std::vector<PageDescriptor> pages;  // in the order the property sheet shows them
    std::vector<DispatchMember> dispatch;
    bool stock_enabled = false;  // the stock Enabled property, persisted with the stock properties
    std::function<std::unique_ptr<Control>()> factory;
    bool stock_text = false;  // the stock Text property (the window text), persisted before Enabled
    // Takes no channel events: its container maps each received value with
    // the control's Convert method and shows it with SetDispValue.
    bool fed_by_container = false;
    // The stock Font property (its text form), persisted between Text and
    // Enabled; the sheet adds the stock font page for it.
    bool stock_font = false;
    // The size a container gives a control it inserts: its default drawing
    // is whole in it.
    int initial_width = 100, initial_height = 40;
};

// What a control file offers: every control class it holds.
struct ControlModule {
    std::vector<const ClassDescriptor *> classes;
};
// Every control library exports this function under this name.
constexpr const char *kModuleEntryName = "zelm_control_module";
using ModuleEntry = const ControlModule *(*)();

// The window a control lives in, as the control sees it.
class ControlSite {
public:
    virtual ~ControlSite() = default;
    // Asks for a repaint of the whole control, without erasing.
    virtual void Invalidate() = 0;
    virtual void WindowEnabledChanged(bool) {}
    virtual void WindowTextChanged(const std::string &) {}
};

class Control {
public:
    explicit Control(const ClassDescriptor &descriptor) : descriptor_(descriptor) {}
    virtual ~Control() = default;
    Control(const Control &) = delete;
    Control &operator=(const Control &) = delete;

    const ClassDescriptor &descriptor() const { return descriptor_; }
    void SetSite(ControlSite *site) { site_ = site; }

    // Persistence: version, stock properties, then the control's own in its
    // exchange order. Loading bypasses the change hooks; loading an empty bag
    // is the reset to defaults.
    void Load(const PropertyBag &bag);
    PropertyBag Save();
    void ResetState() { Load(PropertyBag{}); }

    // Automation through the dispatch table.
    std::optional<int> DispIdOf(const std::string &name) const;
    std::optional<Value> GetProperty(int dispid) const;
    // Converts the value to the property's type and stores it through the
    // property's change hook; false for an unknown id, a method, or a value
    // without that type's form.
    bool SetProperty(int dispid, const Value &value);
    std::optional<Value> Invoke(int dispid, const std::vector<Value> &arguments);

    // The modified flag: set by every change hook; it also marks the cached
    // images stale, and drawing clears it.
    bool modified() const { return modified_; }
    void SetModifiedFlag(bool modified = true) { modified_ = modified; }
    void InvalidateControl();
    // The default change hook: invalidate and set the modified flag.
    void OnPropertyChanged();

    // Whether the window takes input and draws in its enabled colours: only
    // while the Enabled property is set and no error holds it disabled.
    bool window_enabled() const { return window_enabled_; }
    // An error disables the window, and its end gives back only what the
    // error took: a control whose Enabled property is FALSE stays disabled.
    void SetErrorDisabled(bool disabled);
    // The stock Enabled property as it was set: what an error does to the
    // window is no setting of the control's, and is never saved.
    bool enabled_property() const { return enabled_property_; }
    const std::string &window_text() const { return window_text_; }
    void SetWindowText(const std::string &text);
    // The stock font; its change redraws the control as any property's does.
    const StockFont &font() const { return font_; }

    virtual void OnDraw(Canvas &target, const Rect &bounds) = 0;
    virtual void OnChannelEvent(uint32_t, ChannelEvent &) {}
    // Mouse, in the control's coordinates; `over` tells whether the pointer
    // is over the control's window.
    virtual void OnMouseMove(bool /*left_down*/, bool /*over*/) {}
    virtual void OnLButtonDown() {}
    virtual void OnLButtonUp(bool /*over*/) {}
    virtual void OnMouseLeave() {}
    // Where the pointer was at the mouse message being handled; the container
    // sets it before it calls a mouse handler.
    void SetMousePosition(int x, int y) { mouse_x_ = x, mouse_y_ = y; }
    int mouse_x() const { return mouse_x_; }
    int mouse_y() const { return mouse_y_; }

protected:
    virtual void DoPropExchange(PropExchange &px) = 0;
    // The exchange of the stock properties the class declares.
    void ExchangeStockProps(PropExchange &px);

private:
    const DispatchMember *MemberOf(int dispid) const;
    void SetEnabledProperty(bool enabled);
    void UpdateWindowEnabled();

    const ClassDescriptor &descriptor_;
    ControlSite *site_ = nullptr;
    bool modified_ = false;
    bool window_enabled_ = true;
    bool enabled_property_ = true;
    bool error_disabled_ = false;
    std::string window_text_;
    StockFont font_;
    int mouse_x_ = 0, mouse_y_ = 0;
};

// Dispatch table entries over a control class's member variables.
template <class C>
DispatchMember LongProperty(const char *name, int32_t C::*field, void (C::*hook)() = &C::OnPropertyChanged) {
    return {name, false, ValueType::Long,
            [field](const Control &c) { return Value::Long(static_cast<const C &>(c).*field); },
            [field, hook](Control &c, const Value &v) {
                static_cast<C &>(c).*field = *v.ToLong();
                (static_cast<C &>(c).*hook)();
            },
            {}};
}

template <class C>
DispatchMember BoolProperty(const char *name, int32_t C::*field, void (C::*hook)() = &C::OnPropertyChanged) {
    return {name, false, ValueType::Bool,
            [field](const Control &c) { return Value::Bool(static_cast<const C &>(c).*field != 0); },
            [field, hook](Control &c, const Value &v) {
                static_cast<C &>(c).*field = *v.ToBool() ? 1 : 0;
                (static_cast<C &>(c).*hook)();
            },
            {}};
}

template <class C>
DispatchMember DoubleProperty(const char *name, double C::*field, void (C::*hook)() = &C::OnPropertyChanged) {
    return {name, false, ValueType::Double,
            [field](const Control &c) { return Value::Double(static_cast<const C &>(c).*field); },
            [field, hook](Control &c, const Value &v) {
                static_cast<C &>(c).*field = *v.ToDouble();
                (static_cast<C &>(c).*hook)();
            },
            {}};
}

template <class C>
DispatchMember StringProperty(const char *name, std::string C::*field, void (C::*hook)() = &C::OnPropertyChanged) {
    return {name, false, ValueType::String,
            [field](const Control &c) { return Value::String(static_cast<const C &>(c).*field); },
            [field, hook](Control &c, const Value &v) {
                static_cast<C &>(c).*field = v.ToString();
                (static_cast<C &>(c).*hook)();
            },
            {}};
}

// A method: `body` gets the arguments and answers the result, or nothing when
// the arguments do not fit.
template <class C>
DispatchMember Method(const char *name, ValueType result,
                      std::function<std::optional<Value>(C &, const std::vector<Value> &)> body) {
    return {name, true, result, {}, {},
            [body](Control &c, const std::vector<Value> &arguments) { return body(static_cast<C &>(c), arguments); }};
}

// A method without arguments that answers a double.
template <class C>
DispatchMember DoubleGetter(const char *name, double (C::*get)() const) {
    return Method<C>(name, ValueType::Double, [get](C &c, const std::vector<Value> &args) -> std::optional<Value> {
        if (!args.empty()) return std::nullopt;
        return Value::Double((c.*get)());
    });
}

// Convert(value, incoming): a control's value mapping, as its container calls it.
template <class C>
DispatchMember ConvertMethod() {
    return Method<C>("Convert", ValueType::Double, [](C &c, const std::vector<Value> &args) -> std::optional<Value> {
        if (args.size() != 2 || !args[0].ToDouble() || !args[1].ToBool()) return std::nullopt;
        return Value::Double(c.Convert(*args[0].ToDouble(), *args[1].ToBool()));
    });
}

// A method of one double argument without a result of its own.
template <class C>
DispatchMember DoubleSetter(const char *name, void (C::*set)(double)) {
    return Method<C>(name, ValueType::Long, [set](C &c, const std::vector<Value> &args) -> std::optional<Value> {
        if (args.size() != 1 || !args[0].ToDouble()) return std::nullopt;
        (c.*set)(*args[0].ToDouble());
        return Value::Long(0);
    });
}

}  // namespace zelm::controls
