#pragma once

#include <array>
#include <optional>
#include <memory>

#include "channel_event.h"
#include "control.h"

namespace zelm::controls {

// A push button with an LED: pressing, releasing or clicking it writes an
// output channel through its connection; the LED shows the input state the
// connection owner reports or a script sets.
class CZELMButtonLEDCtrl : public Control {
public:
    static const ClassDescriptor &Descriptor();
    CZELMButtonLEDCtrl();

    void OnDraw(Canvas &target, const Rect &bounds) override;
    void OnChannelEvent(uint32_t code, ChannelEvent &event) override;
    void OnMouseMove(bool left_down, bool over) override;
    void OnLButtonDown() override;
    void OnLButtonUp(bool over) override;
    void OnMouseLeave() override;

    int16_t GetLEDState() const { return static_cast<int16_t>(led_state_); }
    void SetLEDState(int16_t state);
    int32_t error() const { return error_; }

    void OnLabelChanged();

    // Properties.
    int32_t led_orientation_ = 3;
    int32_t show_led_ = 1;
    int32_t led_on_color_ = 0;
    int32_t led_off_color_ = 0;
    int32_t led_disabled_color_ = 0;
    int32_t border_type_ = 1;
    std::string label_;
    int32_t use_custom_bkgd_color_ = 0;
    int32_t custom_bkgd_color_ = 0;
    int32_t use_mouseover_highlight_ = 1;
    int32_t stretch_led_ = 1;
    int32_t led_width_ = 10;
    int32_t led_height_ = 10;
    int32_t momentary_ = 0;
    int32_t on_output_value_ = 1;
    int32_t off_output_value_ = 0;
    int32_t on_input_value_ = 1;
    int32_t off_input_value_ = 0;
    int32_t default_off_ = 1;

protected:
    void DoPropExchange(PropExchange &px) override;

private:
    void RenderImage(Canvas &image, int index, int width, int height);
    // Whether the write went out (or waits to).
    bool WriteOutput(int32_t value);
    // Writes the Off of a momentary release that has not been seen through.
    void PayOwedOff();
    void SetLED(int state);

    CZelm *zelm_ = nullptr;
    std::array<std::unique_ptr<Canvas>, 9> images_;
    int image_width_ = 0, image_height_ = 0;
    int hover_ = 0, pressed_ = 0, led_state_ = 0;
    Rect led_rect_, label_rect_;
    int32_t channel_type_ = 0, channel_ = 0, bit_ = 0, board_ = 0;
    int32_t error_ = 0;
    int32_t alarm_handle_ = -1;
    int tracking_ = 0;
    // A momentary release whose Off no reading has shown through yet: it is
    // written again when an error ends.
    bool off_owed_ = false;
    // What the last click wrote (true: the On value), until a reading comes:
    // the owner hands on no reading older than a write to its output.
    std::optional<bool> toggled_on_;
};

}  // namespace zelm::controls
