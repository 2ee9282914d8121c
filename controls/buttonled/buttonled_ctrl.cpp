/*
 * Draws a push button with an LED and turns mouse actions into writes to an output channel. The
 * connection owner's events enter through OnChannelEvent, which keeps the binding, the error and
 * the LED state; mouse events change hover_ and pressed_ and send values through WriteOutput.
 * State changes ask for a repaint, and OnDraw then copies the one of nine prepared images that
 * fits. A click does not change the LED itself: that waits for a reading or a script. Writes need
 * an earlier connect event that named an output channel, and an error blocks them until a later
 * event clears it.
 */
#include "buttonled_ctrl.h"

#include "zelm_connection.h"

namespace zelm::controls {

namespace {

constexpr Colour kBlack = Rgb(0, 0, 0), kWhite = Rgb(255, 255, 255), kGrey = Rgb(128, 128, 128);
// The bits add up to the image index: hovered and lit is 1 + 4 = 5. Index 8 holds none of the
// three bits, so RenderImage draws the disabled image unhovered, unpressed and unlit.
constexpr int kHoverBit = 1, kPressedBit = 2, kLedBit = 4, kDisabledImage = 8;

}  // namespace

const ClassDescriptor &CZELMButtonLEDCtrl::Descriptor() {
    using C = CZELMButtonLEDCtrl;
    // Built on the first call and shared by every later one, so the reference handed to the
    // Control constructor stays valid.
    static const ClassDescriptor descriptor{
        "{034D622A-7928-4E3E-AA96-C2E4B6D53C72}",
        "ZELMBUTTONLED.ZELMButtonLEDCtrl.1",
        "ZELMButtonLED Control",
        {
            {"{F749B708-DABC-4192-8DCB-57B4013B74B8}", "ZELMBUTTONLED.ZELMButtonLEDPropPage.1",
             "ZELMButtonLED Property Page", "General"},
            {"{C26BCF0B-488C-4534-A61A-E0616309BF40}", "ZELMButtonLED.CZELMButtonLEDPpg2",
             "ZELMButtonLED Property Page 2", "LED Properties"},
            {"{EA140CE5-71BF-4105-88E7-8DD0BF3B3E30}", "ZELMButtonLED.CZELMButtonLEDPpg3",
             "ZELMButtonLED Property Page 3", "Behavior"},
        },
        {
            LongProperty<C>("LEDOrientation", &C::led_orientation_),
            BoolProperty<C>("ShowLED", &C::show_led_),
            LongProperty<C>("LEDOnColor", &C::led_on_color_),
            LongProperty<C>("LEDOffColor", &C::led_off_color_),
            LongProperty<C>("LEDDisabledColor", &C::led_disabled_color_),
            LongProperty<C>("BorderType", &C::border_type_),
            StringProperty<C>("Label", &C::label_, &C::OnLabelChanged),
            BoolProperty<C>("UseCustomBkgdColor", &C::use_custom_bkgd_color_),
            LongProperty<C>("CustomBkgdColor", &C::custom_bkgd_color_),
            BoolProperty<C>("UseMouseoverHighlight", &C::use_mouseover_highlight_),
            BoolProperty<C>("StretchLED", &C::stretch_led_),
            LongProperty<C>("LEDWidth", &C::led_width_),
            LongProperty<C>("LEDHeight", &C::led_height_),
            BoolProperty<C>("Momentary", &C::momentary_),
            LongProperty<C>("OnOutputValue", &C::on_output_value_),
            LongProperty<C>("OffOutputValue", &C::off_output_value_),
            LongProperty<C>("OnInputValue", &C::on_input_value_),
            LongProperty<C>("OffInputValue", &C::off_input_value_),
            BoolProperty<C>("DefaultOff", &C::default_off_),
            Method<C>("GetLEDState", ValueType::Long,
                      [](C &c, const std::vector<Value> &args) -> std::optional<Value> {
                          if (!args.empty()) return std::nullopt;
                          return Value::Long(c.GetLEDState());
                      }),
            Method<C>("SetLEDState", ValueType::Long,
                      [](C &c, const std::vector<Value> &args) -> std::optional<Value> {
                          // A wrong argument count, or an argument that ToLong cannot convert,
                          // returns no value and leaves the LED as it was.
                          if (args.size() != 1 || !args[0].ToLong()) return std::nullopt;
                          c.SetLEDState(static_cast<int16_t>(*args[0].ToLong()));
                          return Value::Long(0);
                      }),
        },
        false,
        [] { return std::make_unique<CZELMButtonLEDCtrl>(); },
    };
    return descriptor;
}

// The defaults in DoPropExchange win over the member initialisers: a new button has LEDOnColor
// 65280 although the member starts at 0.
CZELMButtonLEDCtrl::CZELMButtonLEDCtrl() : Control(Descriptor()) { ResetState(); }

// The order of these calls is the order in which the properties are saved, so moving a line
// changes the stored form.
void CZELMButtonLEDCtrl::DoPropExchange(PropExchange &px) {
    // The system's button face is read at each exchange and is the default for two colours, so
    // that default follows the system colour.
    const int32_t face = static_cast<int32_t>(SysColour(SystemColour::ButtonFace));
    px.Version(0x00010000);
    ExchangeStockProps(px);
    px.Long("BorderType", border_type_, 1);
    px.Long("LEDOrientation", led_orientation_, 3);
    px.Bool("ShowLED", show_led_, true);
    px.Long("LEDOnColor", led_on_color_, 65280);
    px.Long("LEDOffColor", led_off_color_, 0);
    px.Long("LEDDisabledColor", led_disabled_color_, face);
    px.String("Label", label_, "Button");
    px.Bool("StretchLED", stretch_led_, true);
    px.Long("LEDWidth", led_width_, 10);
    px.Long("LEDHeight", led_height_, 10);
    px.Bool("UseCustomBkgdColor", use_custom_bkgd_color_, false);
    px.Bool("UseMouseoverHighlight", use_mouseover_highlight_, true);
    px.Long("CustomBkgdColor", custom_bkgd_color_, face);
    px.Bool("Momentary", momentary_, false);
    px.Long("OnOutputValue", on_output_value_, 1);
    px.Long("OffOutputValue", off_output_value_, 0);
    px.Long("OnInputValue", on_input_value_, 1);
    px.Long("OffInputValue", off_input_value_, 0);
    px.Bool("DefaultOff", default_off_, true);
}

// Keeps the window text equal to the label before the change is announced.
void CZELMButtonLEDCtrl::OnLabelChanged() {
    SetWindowText(label_);
    OnPropertyChanged();
}

void CZELMButtonLEDCtrl::SetLEDState(int16_t state) {
    // A script that sets the LED tells the state as a reading does.
    toggled_on_.reset();
    // Any nonzero state counts as lit, so 5 is stored as 1. OnDraw multiplies this field into the
    // image index, which therefore needs it to be 0 or 1.
    led_state_ = state != 0 ? 1 : 0;
    InvalidateControl();
}

// Renders the images for every state at once, on the first draw or after a property change.
// Hovering, pressing or a new LED state then costs one copy, without drawing text or bevels again.
void CZELMButtonLEDCtrl::OnDraw(Canvas &target, const Rect &bounds) {
    if (modified() || !images_[0]) {
        image_width_ = bounds.width();
        image_height_ = bounds.height();
        for (int i = 0; i < 9; ++i) {
            images_[i] = std::make_unique<Canvas>(image_width_, image_height_);
            RenderImage(*images_[i], i, image_width_, image_height_);
        }
        // Without this, each later draw would render the nine images again.
        SetModifiedFlag(false);
    }
    // Disabled wins over the other states: a hovered, lit button shows 1 + 4 = 5 while enabled and
    // 8 once disabled.
    const int index = window_enabled() ? hover_ * kHoverBit + pressed_ * kPressedBit + led_state_ * kLedBit
                                       : kDisabledImage;
    target.CopyFrom(*images_[index], 0, 0);
}

// Works from the outside in: face, border, LED, label. The rectangle r is what remains free, and
// each step takes its part from it, so the order of the steps fixes the layout.
void CZELMButtonLEDCtrl::RenderImage(Canvas &image, int index, int width, int height) {
    const int text_height = image.TextHeight(kDefaultFontFace, kDefaultFontPixels, label_);
    const bool hover = index & kHoverBit, pressed = index & kPressedBit, lit = index & kLedBit;
    const bool disabled = index == kDisabledImage;

    const Colour face = use_custom_bkgd_color_ ? custom_bkgd_color_ : SysColour(SystemColour::ButtonFace);
    // The factor is the share of the first colour: a face channel of 212 becomes 0.2 x 255 + 0.8 x
    // 212 = 220.6, cut to 220.
    const Colour hover_face = BlendColour(kWhite, face, 0.2);
    const Colour highlight = BlendColour(kWhite, face, 0.65), shadow = BlendColour(kBlack, face, 0.45);
    const Colour fill = border_type_ != 2 && use_mouseover_highlight_ && hover ? hover_face : face;
    // One pixel larger than the image on each side, so the black outline falls outside it and just
    // the fill shows.
    image.Rectangle({-1, -1, width + 1, height + 1}, kBlack, fill);
    Rect r{0, 0, width, height};

    // Two rings of one pixel each, light at the top left and dark at the bottom right; pressing
    // swaps them so that the button looks sunk. A 100 x 40 image leaves r at (2, 2, 98, 38).
    auto bevel = [&] {
        image.Draw3dRect(r, pressed ? kBlack : kWhite, pressed ? kWhite : kBlack);
        r = r.Deflated(1, 1);
        image.Draw3dRect(r, pressed ? shadow : highlight, pressed ? highlight : shadow);
        r = r.Deflated(1, 1);
    };
    switch (border_type_) {
    case 1: bevel(); break;
    case 2:
        // Unhovered, the same two pixels are taken off without drawing, so the LED and label do
        // not jump when the bevel appears.
        if (hover)
            bevel();
        else
            r = r.Deflated(2, 2);
        break;
    case 3:
        image.Draw3dRect(r, kBlack, kBlack);
        r = r.Deflated(1, 1);
        break;
    default: break;
    }
    // Moves LED and label together by one pixel, as if pushed in with the face.
    if (pressed) r = r.Offset(1, 1);

    label_rect_ = r;
    const bool has_led_geometry = show_led_ && led_orientation_ >= 0 && led_orientation_ <= 3;
    if (has_led_geometry) {
        // Beside the label the gap is fixed. Above or below it, the free height is split in three:
        // over, between and under LED and text. With r 36 high, an LED of 10 and a text of 14, the
        // gap is (36 - 10 - 14) / 3 = 4.
        const int gap = led_orientation_ <= 1 ? 7 : (r.height() - led_height_ - text_height) / 3;
        Rect led;
        if (led_orientation_ <= 1) {
            led.left = led_orientation_ == 0 ? r.left + gap : r.right - gap - led_width_;
            led.right = led.left + led_width_;
            if (stretch_led_) {
                led.top = r.top + gap;
                led.bottom = r.bottom - gap;
            } else {
                led.top = r.top + r.height() / 2 - led_height_ / 2;
                led.bottom = led.top + led_height_;
            }
            // The label is centred in what the LED leaves free, not in the whole face.
            label_rect_ = led_orientation_ == 0 ? Rect{led.right, r.top, r.right, r.bottom}
                                                : Rect{r.left, r.top, led.left, r.bottom};
        } else {
            if (stretch_led_) {
                led.left = r.left + gap;
                led.right = r.right - gap;
            } else {
                led.left = r.left + r.width() / 2 - led_width_ / 2;
                led.right = led.left + led_width_;
            }
            led.top = led_orientation_ == 2 ? r.top + gap : r.bottom - gap - led_height_;
            led.bottom = led.top + led_height_;
            label_rect_ = led_orientation_ == 2 ? Rect{r.left, led.bottom, r.right, r.bottom}
                                                : Rect{r.left, r.top, r.right, led.top};
        }
        led_rect_ = led;

        // The disabled colour replaces just the fill; the inner ring below is still shaded from
        // the on or off colour.
        const Colour led_colour = disabled ? led_disabled_color_ : lit ? led_on_color_ : led_off_color_;
        const Colour pair_colour = lit ? led_on_color_ : led_off_color_;
        image.Rectangle(led, kBlack, led_colour);
        image.Draw3dRect(led, kBlack, kWhite);
        led = led.Deflated(1, 1);
        image.Draw3dRect(led, BlendColour(kBlack, pair_colour, 0.45), BlendColour(kWhite, pair_colour, 0.65));
    }
    // An orientation outside 0 to 3 has no LED geometry: such a button shows
    // no LED and centres its label as without one.

    image.DrawCentredText(label_rect_, label_, CanvasFont{"MS Sans Serif", 14}, disabled ? kGrey : kBlack, fill);
}

// Hover is tracked just for buttons that look different under the mouse: those with the highlight,
// or with border type 2. tracking_ keeps further moves from repainting until OnMouseLeave clears
// it.
void CZELMButtonLEDCtrl::OnMouseMove(bool left_down, bool over) {
    if (left_down || (!use_mouseover_highlight_ && border_type_ != 2)) return;
    if (over && !tracking_) {
        tracking_ = 1;
        hover_ = 1;
        InvalidateControl();
    }
}

void CZELMButtonLEDCtrl::OnMouseLeave() {
    // The leave notice comes only after tracking was asked for.
    if (!tracking_) return;
    hover_ = 0;
    tracking_ = 0;
    InvalidateControl();
}

void CZELMButtonLEDCtrl::OnLButtonDown() {
    pressed_ = 1;
    // A momentary button writes at the press; a toggling one waits for the release, so that it can
    // still be cancelled by moving off.
    if (momentary_) WriteOutput(on_output_value_);
    InvalidateControl();
}

// A momentary release writes the Off wherever the mouse is; a toggling button acts just when
// released over itself.
void CZELMButtonLEDCtrl::OnLButtonUp(bool over) {
    pressed_ = 0;
    if (momentary_) {
        // A momentary output must not stay on: the Off that an error keeps
        // from going now, or that fails, goes when the error ends.
        off_owed_ = true;
        WriteOutput(off_output_value_);
    } else if (over) {
        // Clicks quicker than the readings each toggle what the last one
        // wrote, not the older reading the LED still shows.
        const bool on = toggled_on_ ? *toggled_on_ : led_state_ != 0;
        // Remembered only if the write succeeded, so a refused click is not counted as a toggle.
        // With the LED off and no readings, clicks write On, Off, On.
        if (WriteOutput(on ? off_output_value_ : on_output_value_)) toggled_on_ = !on;
    }
    InvalidateControl();
}

// Sends the value with the call that fits the bound channel type. A failed call puts the button in
// the same state as an error event, and later writes return false here until the error is cleared.
bool CZELMButtonLEDCtrl::WriteOutput(int32_t value) {
    if (!zelm_ || error_ != 0 || channel_type_ == 0 || !window_enabled()) return false;
    int result = CLIENT_OK;
    switch (channel_type_) {
    case CHTYPE_DA: result = zelm_->DAConvert(board_, channel_, value); break;
    case CHTYPE_DIOOUT_BYTE: result = zelm_->DIOOutputByte(board_, channel_, value); break;
    case CHTYPE_DIOOUT_BIT: result = zelm_->DIOOutputBit(board_, channel_, bit_, value); break;
    default: return false;
    }
    if (result != CLIENT_OK) {
        error_ = result;
        SetErrorDisabled(true);
        InvalidateControl();
        return false;
    }
    return true;
}

// A held button is skipped, since its output is meant to be on. The caller must clear the error
// and enable the control first, or WriteOutput refuses the Off.
void CZELMButtonLEDCtrl::PayOwedOff() {
    if (off_owed_ && !pressed_) WriteOutput(off_output_value_);
}

void CZELMButtonLEDCtrl::SetLED(int state) {
    // Readings that repeat the same state cause no repaint.
    if (led_state_ == state) return;
    led_state_ = state;
    InvalidateControl();
}

void CZELMButtonLEDCtrl::OnChannelEvent(uint32_t code, ChannelEvent &event) {
    switch (code) {
    case CHANNEL_EVENT_ERROR:
        error_ = event.error;
        SetErrorDisabled(true);
        InvalidateControl();
        return;
    case CHANNEL_EVENT_CONNECT:
        toggled_on_.reset();
        zelm_ = event.zelm;
        alarm_handle_ = event.alarm_handle;
        // A connect for a channel without the output flag leaves the earlier output binding in
        // place, so an input can be connected after the output.
        if (event.channel_type & CHTYPE_OUTPUT) {
            channel_type_ = event.channel_type;
            channel_ = event.channel;
            bit_ = event.bit;
            board_ = event.board;
        }
        error_ = 0;
        SetErrorDisabled(false);
        InvalidateControl();
        // Comes last because the write needs the new connection and binding, and no standing
        // error.
        PayOwedOff();
        return;
    case CHANNEL_EVENT_DISCONNECT:
        // A momentary output held down must not stay on once the connection
        // is gone: its Off goes now, and again at the next connect.
        if (momentary_ && pressed_) {
            off_owed_ = true;
            WriteOutput(off_output_value_);
        }
        toggled_on_.reset();
        // Dropped after the Off above, which still needs the connection.
        zelm_ = nullptr;
        error_ = 0;
        SetErrorDisabled(false);
        InvalidateControl();
        return;
    default: {
        // A good reading ends an error: the output answers again. Without
        // an error, a reading comes after the Off went through.
        if (error_ != 0) {
            error_ = 0;
            SetErrorDisabled(false);
            InvalidateControl();
            PayOwedOff();
        } else if (!pressed_) {
            off_owed_ = false;
        }
        toggled_on_.reset();
        // The reading is reduced to 0 or 1 before it is compared, and the caller's event is
        // changed too. A reading of 7 matches an OnInputValue of 1. With both input values at 5
        // nothing matches, and DefaultOff decides.
        const int v = event.values[0] != 0 ? 1 : 0;
        event.values[0] = v;
        if (v == on_input_value_)
            SetLED(1);
        else if (v == off_input_value_)
            SetLED(0);
        else
            SetLED(default_off_ ? 0 : 1);
    }
    }
}

}  // namespace zelm::controls
