#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "channel_event.h"
#include "layered_control.h"
#include "indicator_link.h"

namespace zelm::controls {

// Parallel bars of LEDs, one bar per channel, lit from one end in proportion
// to the channel's display value, in up to three colour bands; the unlit LEDs
// show a dimmed version of their band's colour. It only displays.
class CZELMDigitalBarGraphCtrl : public LayeredControl {
public:
    static constexpr int kMaxChannels = 64;

    static const ClassDescriptor &Descriptor();
    CZELMDigitalBarGraphCtrl();

    void OnChannelEvent(uint32_t code, ChannelEvent &event) override;

    double Convert(double value, bool incoming) const;
    int32_t GetLastZELMError() const { return link_.error(); }
    bool SetDispValues(const double *values, int32_t num);
    bool SetDispValue(double value, int32_t which_val);
    bool GetDispValue(double *value, int32_t which_val) const;
    bool GetDispValues(double *values, int32_t num_vals) const;
    void OnMappingChanged();

    int32_t enable_border_ = 1;
    int32_t border_type_ = 2;
    int32_t use_custom_bkgd_color_ = 1;
    int32_t custom_bkgd_color_ = 0;
    int32_t color1_ = 0, color2_ = 0, color3_ = 0;
    int32_t color2_percent_ = 60, color3_percent_ = 80;
    int32_t dim_factor_ = 50;
    int32_t num_colors_ = 0;
    int32_t orientation_ = 1;
    int32_t mapping_input_max_ = 0, mapping_input_min_ = 0, mapping_output_max_ = 0, mapping_output_min_ = 0;
    double display_value_max_ = 10, display_value_min_ = -10;
    int32_t mapping_enabled_ = 1;
    double initial_display_position_ = 0;
    int32_t num_channels_ = 1;
    int32_t bar_padding_tb_ = 2, bar_padding_rl_ = 2, bar_padding_between_ = 2;
    int32_t bar_spacing_ = 1, bar_thickness_ = 2;
    int32_t disabled_bg_color_ = 0;

protected:
    void DoPropExchange(PropExchange &px) override;
    void DrawBackground(Canvas &layer) override;
    void DrawForeground(Canvas &layer) const override;

private:
    // The channels drawn and addressed: a stored count outside 1 to 64 is
    // held to that range, the size of the value arrays.
    int32_t channels() const;
    Colour BaseColour() const;
    // LED `k` of channel `i`: the first LED moved by k steps.
    Rect LedOf(int i, int64_t k) const;
    void DrawLeds(Canvas &layer, int i, int64_t count, const Colour (&band_colours)[3]) const;

    std::array<double, kMaxChannels> values_{};
    // The value received for each channel, while its display value is that
    // value mapped; a value set through automation has none.
    std::array<std::optional<int32_t>, kMaxChannels> received_{};
    IndicatorLink link_;

    // Geometry, from the last background drawn; an empty bar until then.
    int64_t colour2_start_ = 0, colour3_start_ = 0;
    int64_t bar_length_ = 0;
    int64_t led_count_ = 0;  // n: a bar has LEDs 0 to n
    int64_t step_x_ = 0, step_y_ = 0;
    bool has_leds_ = false;
    struct Span {
        int64_t left = 0, top = 0, right = 0, bottom = 0;
    };
    std::array<Span, kMaxChannels> first_led_{};
};

}  // namespace zelm::controls
