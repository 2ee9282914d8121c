/*
 * Draws an LED by copying one of three prepared images, lit, dark or disabled, to the target. The
 * properties exchanged in DoPropExchange feed DrawStates, which paints all three images. OnDraw
 * then picks one from the window's enabled state, the current value, the threshold and the logic.
 * Readings come in through OnChannelEvent or the SetDispValue method, and both paths store the
 * value and invalidate the control.
 */
#include "led_ctrl.h"

namespace zelm::controls {

namespace {

constexpr int kMapSize = 11;
// These index images_, and led_colours in DrawStates lists its colours in the same order, so both
// must change together.
constexpr int kLitImage = 0, kDarkImage = 1, kDisabledImage = 2;

// Colour indexes: 0 face, 1 grey, 2 light grey, 3 the LED's colour, 4 white.
constexpr const char *kRoundMap[kMapSize] = {
    "00001110000", "00112221100", "01223332240", "01233333240", "12334433324", "12343333324",
    "12333333324", "01233333240", "01223332240", "00442224400", "00004440000",
};
constexpr const char *kSquareMap[kMapSize] = {
    "44444444444", "42222222221", "42333333321", "42333333321", "42333333321", "42333333321",
    "42333333321", "42333333321", "42333333321", "42222222221", "11111111111",
};

}  // namespace

const ClassDescriptor &CZELMDigitalLEDCtrl::Descriptor() {
    using C = CZELMDigitalLEDCtrl;
    static const ClassDescriptor descriptor{
        "{248CC8D4-0B02-4334-BC02-BDA327A604D9}",
        "ZELMDIGITALLED.ZELMDigitalLEDCtrl.1",
        "ZELMDigitalLED Control",
        {{"{D37B1D94-9381-4053-9C20-693A6C73B278}", "ZELMDIGITALLED.ZELMDigitalLEDPropPage.1",
          "ZELMDigitalLED Property Page", "General"}},
        {
            LongProperty<C>("ColorOn", &C::color_on_),
            LongProperty<C>("ColorOff", &C::color_off_),
            LongProperty<C>("ColorDis", &C::color_dis_),
            LongProperty<C>("LEDType", &C::led_type_),
            LongProperty<C>("LEDThreshold", &C::led_threshold_),
            LongProperty<C>("LEDLogic", &C::led_logic_),
            Method<C>("SetDispValue", ValueType::Long,
                      [](C &c, const std::vector<Value> &args) -> std::optional<Value> {
                          // A wrong argument count or a value that cannot become a long yields no
                          // result, and the control is left untouched.
                          if (args.size() != 1 || !args[0].ToLong()) return std::nullopt;
                          c.SetDispValue(*args[0].ToLong());
                          return Value::Long(0);
                      }),
            Method<C>("GetDispValue", ValueType::Long,
                      [](C &c, const std::vector<Value> &args) -> std::optional<Value> {
                          if (!args.empty()) return std::nullopt;
                          return Value::Long(c.GetDispValue());
                      }),
        },
        true,
        [] { return std::make_unique<CZELMDigitalLEDCtrl>(); },
    };
    return descriptor;
}

CZELMDigitalLEDCtrl::CZELMDigitalLEDCtrl() : Control(Descriptor()) { ResetState(); }

void CZELMDigitalLEDCtrl::DoPropExchange(PropExchange &px) {
    px.Version(0x00010000);
    ExchangeStockProps(px);
    // The defaults are green when lit (65280 is 0x00FF00), black when dark and mid grey when
    // disabled (8421504 is 0x808080). The order of these calls is also the order in the saved
    // text.
    px.Long("ColorOn", color_on_, 65280);
    px.Long("ColorOff", color_off_, 0);
    px.Long("ColorDis", color_dis_, 8421504);
    px.Long("LEDType", led_type_, 0);
    px.Long("LEDThreshold", led_threshold_, 1);
    px.Long("LEDLogic", led_logic_, 1);
}

void CZELMDigitalLEDCtrl::SetDispValue(int32_t value) {
    value_ = value;
    InvalidateControl();
}

void CZELMDigitalLEDCtrl::OnDraw(Canvas &target, const Rect &bounds) {
    // The images are painted on the first draw and again whenever the modified flag is set; other
    // draws reuse them, so a new reading costs only a copy.
    if (modified() || !images_[0]) {
        image_width_ = bounds.width();
        image_height_ = bounds.height();
        DrawStates();
        SetModifiedFlag(false);
    }
    // Disabled wins over any value. A value equal to the threshold is lit under both logics: with
    // threshold 1, non-zero logic lights 1 and 2 but not 0, while zero logic lights 1 and -5 but
    // not 2.
    int image = kLitImage;
    if (!window_enabled())
        image = kDisabledImage;
    else if (led_logic_ != 0)
        image = value_ < led_threshold_ ? kDarkImage : kLitImage;
    else
        image = value_ > led_threshold_ ? kDarkImage : kLitImage;
    target.CopyFrom(*images_[image], 0, 0);
}

void CZELMDigitalLEDCtrl::DrawStates() {
    const Colour face = SysColour(SystemColour::ButtonFace);
    const Colour led_colours[3] = {static_cast<Colour>(color_on_), static_cast<Colour>(color_off_),
                                   static_cast<Colour>(color_dis_)};
    // Any non-zero type gives the square map, not just 1.
    const char *const *map = led_type_ == 0 ? kRoundMap : kSquareMap;
    for (int k = 0; k < 3; ++k) {
        images_[k] = std::make_unique<Canvas>(image_width_, image_height_);
        Canvas &image = *images_[k];
        // The rectangle reaches one pixel past each edge, so its black outline falls outside the
        // image and only the face fill shows.
        image.Rectangle({-1, -1, image_width_ + 1, image_height_ + 1}, Rgb(0, 0, 0), face);
        const Colour palette[5] = {face, Rgb(128, 128, 128), Rgb(192, 192, 192), led_colours[k], Rgb(255, 255, 255)};
        // Each map digit becomes a line one pixel long, its end point excluded. The map is not
        // scaled: it sits in the top-left 11 by 11 pixels.
        for (int row = 0; row < kMapSize; ++row)
            for (int column = 0; column < kMapSize; ++column)
                image.Line(column, row, column + 1, row, palette[map[row][column] - '0']);
    }
}

void CZELMDigitalLEDCtrl::OnChannelEvent(uint32_t code, ChannelEvent &event) {
    // Connection events are consumed by the link; every other code is taken as a reading in
    // values[0].
    if (!link_.OnStateEvent(*this, code, event)) SetDispValue(event.values[0]);
}

}  // namespace zelm::controls
