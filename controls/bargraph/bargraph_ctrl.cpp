/*
 * Shows up to 64 channels as bars of LEDs, painted in two layers that share one geometry.
 * DrawBackground works out that geometry, stores it in members and paints the bars dimmed;
 * DrawForeground then reads it to paint the lit part of each bar over them in full colour, so a
 * background must have been drawn first. Display values arrive mapped from channel events or as
 * they are from automation. Beside them the raw readings are kept, so that a change of mapping can
 * convert them again. Values are stored unclamped and fitted to the display range when drawn.
 */
#include "bargraph_ctrl.h"

#include <algorithm>
#include <cmath>

#include "scale.h"

namespace zelm::controls {

namespace {

constexpr Colour kBlack = 0;
// Far enough outside any image to stand for "off the image".
constexpr int64_t kFarOutside = int64_t{1} << 20;

// Rectangles take int while the geometry is 64-bit, and a plain narrowing could wrap a far
// coordinate back onto the image. Clamping keeps the order of the edges, so a rectangle that
// reaches past the image still covers the same pixels of it.
int OnImage(int64_t v) { return static_cast<int>(std::clamp(v, -kFarOutside, kFarOutside)); }

}  // namespace

// The position of an entry in the dispatch list is its dispatch id, counted from 1: the 27
// properties come first, so Convert is 28 and GetDispValues 33. Inserting or moving an entry
// renumbers those after it for callers that hold ids. This order is independent of the one in
// DoPropExchange, where DisabledBGColor stands near the front.
const ClassDescriptor &CZELMDigitalBarGraphCtrl::Descriptor() {
    using C = CZELMDigitalBarGraphCtrl;
    static const ClassDescriptor descriptor{
        "{6DC2AFF7-E84E-4B72-9EDB-D6C530597835}",
        "ZELMDIGITALBARGRAPH.ZELMDigitalBarGraphCtrl.1",
        "ZELMDigitalBarGraph Control",
        {{"{DE55F05D-E2BA-464B-9914-12BD36DBB75B}", "ZELMDIGITALBARGRAPH.ZELMDigitalBarGraphPropPage.1",
          "ZELMDigitalBarGraph Property Page", "Appearance"},
         {"{401BB0DA-3D94-4561-A85F-34F1AC845BDB}", "ZELMDigitalBarGraph.CZELMDigitalBarGraphPropPage2",
          "ZELMDigitalBarGraph Property Page 2", "Orientation/Units"},
         {"{0C3F9952-D78F-4DC8-8FB2-47F6A3F62B00}", "ZELMDigitalBarGraph.CZELMDigitalBarGraphPpgPadChan",
          "ZELMDigitalBarGraph Property Page 3", "Padding/Channels/Other"}},
        {
            BoolProperty<C>("EnableBorder", &C::enable_border_),
            LongProperty<C>("BorderType", &C::border_type_),
            BoolProperty<C>("UseCustomBkgdColor", &C::use_custom_bkgd_color_),
            LongProperty<C>("CustomBkgdColor", &C::custom_bkgd_color_),
            LongProperty<C>("Color1", &C::color1_),
            LongProperty<C>("Color2", &C::color2_),
            LongProperty<C>("Color3", &C::color3_),
            LongProperty<C>("Color2Percent", &C::color2_percent_),
            LongProperty<C>("Color3Percent", &C::color3_percent_),
            LongProperty<C>("DimFactor", &C::dim_factor_),
            LongProperty<C>("NumColors", &C::num_colors_),
            LongProperty<C>("Orientation", &C::orientation_),
            LongProperty<C>("MappingInputMax", &C::mapping_input_max_, &C::OnMappingChanged),
            LongProperty<C>("MappingInputMin", &C::mapping_input_min_, &C::OnMappingChanged),
            LongProperty<C>("MappingOutputMax", &C::mapping_output_max_, &C::OnMappingChanged),
            LongProperty<C>("MappingOutputMin", &C::mapping_output_min_, &C::OnMappingChanged),
            DoubleProperty<C>("DisplayValueMax", &C::display_value_max_),
            DoubleProperty<C>("DisplayValueMin", &C::display_value_min_),
            BoolProperty<C>("MappingEnabled", &C::mapping_enabled_, &C::OnMappingChanged),
            DoubleProperty<C>("InitialDisplayPosition", &C::initial_display_position_),
            LongProperty<C>("NumChannels", &C::num_channels_),
            LongProperty<C>("BarPaddingTB", &C::bar_padding_tb_),
            LongProperty<C>("BarPaddingRL", &C::bar_padding_rl_),
            LongProperty<C>("BarPaddingBetween", &C::bar_padding_between_),
            LongProperty<C>("BarSpacing", &C::bar_spacing_),
            LongProperty<C>("BarThickness", &C::bar_thickness_),
            LongProperty<C>("DisabledBGColor", &C::disabled_bg_color_),
            ConvertMethod<C>(),
            Method<C>("GetLastZELMError", ValueType::Long,
                      [](C &c, const std::vector<Value> &args) -> std::optional<Value> {
                          // An empty optional means the arguments do not fit the method. That
                          // differs from the Bool false of the methods below, which says that the
                          // arguments were well formed but the index or count was refused.
                          if (!args.empty()) return std::nullopt;
                          return Value::Long(c.GetLastZELMError());
                      }),
            // The bulk methods take the first of the caller's doubles by
            // reference and read or write as many as the count says.
            Method<C>("SetDispValues", ValueType::Bool,
                      [](C &c, const std::vector<Value> &args) -> std::optional<Value> {
                          // A double passed by value has no reference and is turned away here. The
                          // count is checked against the channels alone, so the caller must own at
                          // least that many doubles from the referenced one on.
                          if (args.size() != 2 || !args[0].double_ref() || !args[1].ToLong()) return std::nullopt;
                          return Value::Bool(c.SetDispValues(args[0].double_ref(), *args[1].ToLong()));
                      }),
            Method<C>("SetDispValue", ValueType::Bool,
                      [](C &c, const std::vector<Value> &args) -> std::optional<Value> {
                          if (args.size() != 2 || !args[0].ToDouble() || !args[1].ToLong()) return std::nullopt;
                          return Value::Bool(c.SetDispValue(*args[0].ToDouble(), *args[1].ToLong()));
                      }),
            Method<C>("GetDispValue", ValueType::Bool,
                      [](C &c, const std::vector<Value> &args) -> std::optional<Value> {
                          if (args.size() != 2 || !args[0].double_ref() || !args[1].ToLong()) return std::nullopt;
                          return Value::Bool(c.GetDispValue(args[0].double_ref(), *args[1].ToLong()));
                      }),
            Method<C>("GetDispValues", ValueType::Bool,
                      [](C &c, const std::vector<Value> &args) -> std::optional<Value> {
                          if (args.size() != 2 || !args[0].double_ref() || !args[1].ToLong()) return std::nullopt;
                          return Value::Bool(c.GetDispValues(args[0].double_ref(), *args[1].ToLong()));
                      }),
        },
        false,
        [] { return std::make_unique<CZELMDigitalBarGraphCtrl>(); },
    };
    return descriptor;
}

// After this a new control holds the defaults named in DoPropExchange, not the member
// initializers: Color1 is then 0x00FF00, not 0. The call belongs in this constructor because
// virtual calls made while the base is being constructed would not reach this class's overrides.
CZELMDigitalBarGraphCtrl::CZELMDigitalBarGraphCtrl() : LayeredControl(Descriptor()) { ResetState(); }

// One routine serves both directions, and the order of the calls is the order of the saved
// properties.
void CZELMDigitalBarGraphCtrl::DoPropExchange(PropExchange &px) {
    px.Version(0x00010000);
    ExchangeStockProps(px);
    px.Bool("EnableBorder", enable_border_, true);
    px.Long("BorderType", border_type_, 2);
    px.Bool("UseCustomBkgdColor", use_custom_bkgd_color_, true);
    px.Long("CustomBkgdColor", custom_bkgd_color_, 0);
    // The default is the system colour at the time of the exchange; once saved it is a plain
    // number that no longer follows the system.
    px.Long("DisabledBGColor", disabled_bg_color_, static_cast<int32_t>(SysColour(SystemColour::ButtonFace)));
    // Colours hold red in the low byte, so these three defaults are green, yellow and red.
    px.Long("Color1", color1_, 0x00FF00);
    px.Long("Color2", color2_, 0x00FFFF);
    px.Long("Color3", color3_, 0x0000FF);
    px.Long("Color2Percent", color2_percent_, 60);
    px.Long("Color3Percent", color3_percent_, 80);
    // Counts the colour changes along a bar, not the colours: 0 keeps Color1 throughout, 1 adds
    // Color2, and 2 or more adds Color3.
    px.Long("NumColors", num_colors_, 0);
    px.Long("DimFactor", dim_factor_, 50);
    px.Long("Orientation", orientation_, 1);
    px.Long("MappingInputMax", mapping_input_max_, 32767);
    px.Long("MappingInputMin", mapping_input_min_, -32768);
    px.Long("MappingOutputMax", mapping_output_max_, 10);
    px.Long("MappingOutputMin", mapping_output_min_, -10);
    px.Double("DisplayValueMax", display_value_max_, 10.0);
    px.Double("DisplayValueMin", display_value_min_, -10.0);
    px.Bool("MappingEnabled", mapping_enabled_, true);
    px.Double("InitialDisplayPosition", initial_display_position_, 0.0);
    px.Long("NumChannels", num_channels_, 1);
    px.Long("BarPaddingTB", bar_padding_tb_, 2);
    px.Long("BarPaddingRL", bar_padding_rl_, 2);
    px.Long("BarPaddingBetween", bar_padding_between_, 2);
    px.Long("BarSpacing", bar_spacing_, 1);
    px.Long("BarThickness", bar_thickness_, 2);
    // Saving as well as loading starts every channel over.
    values_.fill(initial_display_position_);
    // The old readings must go together with the values, or the next change of mapping would bring
    // them back over the initial position.
    received_.fill(std::nullopt);
}

// Converts from the raw reading, never from the value on display. Bounds are set one property at a
// time, and this way the passing mappings in between leave no trace in the result.
void CZELMDigitalBarGraphCtrl::OnMappingChanged() {
    // The channels hold what they held: their readings show through the new
    // mapping at once.
    for (size_t i = 0; i < received_.size(); ++i)
        if (received_[i]) values_[i] = Convert(*received_[i], true);
    OnPropertyChanged();
}

// The stored property keeps its odd value; just its use is limited, so 0 acts as 1 and 65 as 64.
// The division by the count in DrawBackground and the array indexes rely on this.
int32_t CZELMDigitalBarGraphCtrl::channels() const { return std::clamp(num_channels_, 1, kMaxChannels); }

// An incoming value goes from the input range to the output range, otherwise the other way: with
// the defaults 32767 incoming gives 10. With mapping disabled both directions return the value
// unchanged.
double CZELMDigitalBarGraphCtrl::Convert(double value, bool incoming) const {
    if (!mapping_enabled_) return value;
    return MapValue(value, incoming, mapping_input_min_, mapping_input_max_, mapping_output_min_, mapping_output_max_);
}

// Replaces the first `num` channels and leaves the rest as they were. A count of 0 is accepted and
// changes no value; a refused count touches nothing.
bool CZELMDigitalBarGraphCtrl::SetDispValues(const double *values, int32_t num) {
    if (num < 0 || num > channels()) return false;
    std::copy(values, values + num, values_.begin());
    // These values are no longer mapped readings, so a later change of mapping must leave them
    // alone. OnChannelEvent has to allow for this clearing.
    std::fill(received_.begin(), received_.begin() + num, std::nullopt);
    InvalidateControl();
    return true;
}

// The index starts at 0. The value is taken as a display value, without mapping, and kept even
// when it is NaN or outside the display range.
bool CZELMDigitalBarGraphCtrl::SetDispValue(double value, int32_t which_val) {
    if (which_val < 0 || which_val >= channels()) return false;
    values_[static_cast<size_t>(which_val)] = value;
    received_[static_cast<size_t>(which_val)].reset();
    InvalidateControl();
    return true;
}

// Gives back the stored display value, not the clamped one that is drawn. On a refused index
// `*value` keeps its content.
bool CZELMDigitalBarGraphCtrl::GetDispValue(double *value, int32_t which_val) const {
    if (which_val < 0 || which_val >= channels()) return false;
    *value = values_[static_cast<size_t>(which_val)];
    return true;
}

bool CZELMDigitalBarGraphCtrl::GetDispValues(double *values, int32_t num_vals) const {
    if (num_vals < 0 || num_vals > channels()) return false;
    std::copy(values_.begin(), values_.begin() + num_vals, values);
    return true;
}

void CZELMDigitalBarGraphCtrl::OnChannelEvent(uint32_t code, ChannelEvent &event) {
    // Read before the link sees the event, since handling it can enable or disable the control.
    const bool was_enabled = window_enabled();
    if (link_.OnStateEvent(*this, code, event)) {
        // Enabled or disabled, the background is drawn anew in its colours.
        if (window_enabled() != was_enabled) OnPropertyChanged();
        return;
    }
    // An event the link did not take carries values: one raw reading per channel, from channel 0
    // on.
    std::array<double, kMaxChannels> buffer{};
    const int32_t count = channels();
    for (int32_t i = 0; i < count; ++i) buffer[static_cast<size_t>(i)] = Convert(event.values[i], true);
    SetDispValues(buffer.data(), count);
    // Must follow SetDispValues, which clears the readings. The other way round none would be
    // left, and a new mapping would not show until the next event.
    std::copy(event.values, event.values + count, received_.begin());
}

// Serves as the fill and as the colour the unlit LEDs are blended into, so the two agree. The
// disabled colour takes precedence over the custom one.
Colour CZELMDigitalBarGraphCtrl::BaseColour() const {
    if (!window_enabled()) return static_cast<Colour>(disabled_bg_color_);
    return use_custom_bkgd_color_ ? static_cast<Colour>(custom_bkgd_color_) : SysColour(SystemColour::ButtonFace);
}

void CZELMDigitalBarGraphCtrl::DrawBackground(Canvas &layer) {
    Rect frame{0, 0, layer_width(), layer_height()};
    layer.FillRect(frame, BaseColour());

    if (enable_border_) {
        const Colour face = SysColour(SystemColour::ButtonFace), light = SysColour(SystemColour::ButtonHighlight),
                     shadow = SysColour(SystemColour::ButtonShadow);
        std::vector<std::pair<Colour, Colour>> frames;
        // Pairs run from the outermost frame inwards, each one pixel wide, so type 2 takes five
        // pixels from every side.
        switch (border_type_) {
        case 0: frames = {{light, shadow}}; break;
        case 1: frames = {{shadow, light}}; break;
        case 2: frames = {{light, shadow}, {light, shadow}, {face, face}, {face, face}, {shadow, light}}; break;
        default: frames = {{kBlack, kBlack}}; break;
        }
        for (auto [top_left, bottom_right] : frames) {
            layer.Draw3dRect(frame, top_left, bottom_right);
            frame = frame.Deflated(1, 1);
        }
    }

    // Paddings and counts come from stored properties of any size: the
    // geometry is worked out in 64 bits.
    const int64_t left = int64_t{frame.left} + bar_padding_rl_, right = int64_t{frame.right} - bar_padding_rl_;
    // `frame` is now what the border left over. On a 100 x 30 layer with the defaults it is 5..95
    // by 5..25, and the padding of 2 makes left 7, right 93, top 7 and bottom 23, with right and
    // bottom exclusive.
    const int64_t top = int64_t{frame.top} + bar_padding_tb_, bottom = int64_t{frame.bottom} - bar_padding_tb_;
    const bool along_x = orientation_ == 0 || orientation_ == 1;
    const int64_t across = along_x ? bottom - top : right - left;
    bar_length_ = along_x ? right - left : bottom - top;
    const int64_t count = channels();
    // There is one gap fewer than there are bars. With 16 pixels across, 3 channels and gaps of 2,
    // a bar is (16 - 4) / 3 = 4 wide and the stride 6, so the bars start at 7, 13 and 19. Pixels
    // lost in the division stay empty after the last bar.
    const int64_t bar_width = (across - (count - 1) * bar_padding_between_) / count;
    const int64_t stride = bar_width + bar_padding_between_;
    // A pitch below one pixel would put every LED on the first.
    const int64_t pitch = std::max<int64_t>(int64_t{bar_spacing_} + bar_thickness_, 1);
    // Never more LEDs than the bar has pixels, whatever the spacing.
    led_count_ = std::min((bar_length_ - bar_spacing_) / pitch, std::max<int64_t>(bar_length_, 0));
    // Truncated first to whole pixels, then to whole pitches. For a bar of 86 and a pitch of 3, 50
    // % gives 43 and then 14. DrawLeds compares this with the LED before the one it paints, so the
    // new colour begins at LED 15.
    colour2_start_ = static_cast<int64_t>(static_cast<double>(bar_length_) * color2_percent_ / 100.0) / pitch;
    colour3_start_ = static_cast<int64_t>(static_cast<double>(bar_length_) * color3_percent_ / 100.0) / pitch;

    // For any other orientation the switch below leaves the spans of an earlier drawing in place;
    // this flag keeps DrawLeds from using them.
    has_leds_ = orientation_ >= 0 && orientation_ <= 3;
    // Bars grow leftwards for 0, rightwards for 1, upwards for 2 and downwards for 3. The first
    // LED is therefore placed at the opposite end, and one of the two steps is 0.
    step_x_ = orientation_ == 0 ? -pitch : orientation_ == 1 ? pitch : 0;
    step_y_ = orientation_ == 2 ? -pitch : orientation_ == 3 ? pitch : 0;
    for (int64_t i = 0; i < count; ++i) {
        Span &led = first_led_[static_cast<size_t>(i)];
        const int64_t bar_start = (along_x ? top : left) + i * stride;
        switch (orientation_) {
        case 0: led = {right - bar_thickness_, bar_start, right, bar_start + bar_width}; break;
        case 1: led = {left, bar_start, left + bar_thickness_, bar_start + bar_width}; break;
        case 2: led = {bar_start, bottom - bar_thickness_, bar_start + bar_width, bottom}; break;
        case 3: led = {bar_start, top, bar_start + bar_width, top + bar_thickness_}; break;
        default: break;
        }
    }

    const Colour base = BaseColour();
    // The share of the LED's own colour: at 0 unlit LEDs vanish into the background, at 100 they
    // look the same as lit ones.
    const double weight = dim_factor_ / 100.0;
    const Colour dim[3] = {BlendColour(static_cast<Colour>(color1_), base, weight),
                           BlendColour(static_cast<Colour>(color2_), base, weight),
                           BlendColour(static_cast<Colour>(color3_), base, weight)};
    // Paints the full length of each bar, including LEDs that the foreground will cover.
    for (int i = 0; i < count; ++i) DrawLeds(layer, i, led_count_, dim);
}

// Moves the span in 64 bits and narrows it last. With the defaults LED 14 starts at x 7 + 14 * 3 =
// 49 and ends before 51.
Rect CZELMDigitalBarGraphCtrl::LedOf(int i, int64_t k) const {
    const Span &led = first_led_[static_cast<size_t>(i)];
    const int64_t dx = k * step_x_, dy = k * step_y_;
    return {OnImage(led.left + dx), OnImage(led.top + dy), OnImage(led.right + dx), OnImage(led.bottom + dy)};
}

// LEDs 0 to `last` of channel `i`: LED 0 in the first band, then each band
// from its start on.
void CZELMDigitalBarGraphCtrl::DrawLeds(Canvas &layer, int i, int64_t last, const Colour (&band_colours)[3]) const {
    if (!has_leds_) return;
    int band = 1;
    layer.FillRect(LedOf(i, 0), band_colours[0]);
    for (int64_t j = 0; j < last; ++j) {
        // A start at or beyond `last` is not reached: 100 % of 86 pixels gives 28, while j stops
        // at 27, so the bar keeps its first colour.
        if (band == 1 && num_colors_ > 0 && j == colour2_start_) band = 2;
        // Tested after the line above so that equal starts pass through band 2 at the same LED and
        // go straight to band 3.
        if (band == 2 && num_colors_ > 1 && j == colour3_start_) band = 3;
        layer.FillRect(LedOf(i, j + 1), band_colours[band - 1]);
    }
}

// Repaints LEDs from the geometry of the last DrawBackground. The band rule is the same in both
// passes, so a lit LED has the full form of the colour that is dimmed beneath it. Values are kept
// during a failure and show again once the error is cleared.
void CZELMDigitalBarGraphCtrl::DrawForeground(Canvas &layer) const {
    // A channel that failed has no reading: lit LEDs would show the last one
    // as if it were current.
    if (link_.error() != 0) return;
    const Colour full[3] = {static_cast<Colour>(color1_), static_cast<Colour>(color2_), static_cast<Colour>(color3_)};
    const double span = display_value_max_ - display_value_min_;
    for (int i = 0; i < channels(); ++i) {
        double v = values_[static_cast<size_t>(i)];
        // NaN fails both comparisons, so it is tested by name; it would otherwise reach the
        // integer conversion below, which is undefined for it.
        if (v < display_value_min_ || std::isnan(v)) v = display_value_min_;
        if (v > display_value_max_) v = display_value_max_;
        // An empty or reversed display range shows an empty bar.
        const double fraction = span > 0 ? std::min((v - display_value_min_) / span, 1.0) : 0.0;
        // The index of the last lit LED, rounded down. With a range of -10 to 10 and a count of
        // 28, a value of 2.5 gives 0.625 * 28 = 17.5, so LEDs 0 to 17 light. At the minimum the
        // result is 0 and LED 0 still lights.
        const auto lit = static_cast<int64_t>(static_cast<double>(led_count_) * fraction);
        DrawLeds(layer, i, lit, full);
    }
}

}  // namespace zelm::controls
