/*
 * Declares an LED control whose public property fields the descriptor binds by member pointer, and
 * which keeps one cached image per state.
 */
#pragma once

#include <array>
#include <memory>

#include "channel_event.h"
#include "control.h"
#include "indicator_link.h"

namespace zelm::controls {

// A single on/off LED that shows whether a value passes a threshold.
class CZELMDigitalLEDCtrl : public Control {
public:
    static const ClassDescriptor &Descriptor();
    CZELMDigitalLEDCtrl();

    void OnDraw(Canvas &target, const Rect &bounds) override;
    void OnChannelEvent(uint32_t code, ChannelEvent &event) override;

    void SetDispValue(int32_t value);
    int32_t GetDispValue() const { return value_; }
    int32_t error() const { return link_.error(); }

    int32_t color_on_ = 0;
    int32_t color_off_ = 0;
    int32_t color_dis_ = 0;
    int32_t led_type_ = 0;
    int32_t led_threshold_ = 1;
    // Non-zero lights the LED at or above the threshold, zero at or below it.
    int32_t led_logic_ = 1;

protected:
    void DoPropExchange(PropExchange &px) override;

private:
    void DrawStates();

    IndicatorLink link_;
    int image_width_ = 0, image_height_ = 0;
    // Empty until the first draw; OnDraw tests the first slot to see whether painting is still
    // due.
    std::array<std::unique_ptr<Canvas>, 3> images_;
    int32_t value_ = 0;
};

}  // namespace zelm::controls
