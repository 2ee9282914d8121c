#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "layered_control.h"

namespace zelm::controls {

// The label text of a scale value: `precision` decimals (held to 0..15), at
// most 31 characters.
std::string FormatGaugeLabel(int32_t precision, double value);

// The arc a bevel ring covers: from `from` (0 to 360) over `length` degrees
// (0 to 360) in the direction of growing angles.
struct BevelArc {
    double from = 0;
    double length = 0;
};
// The ring's arc between the angles a0 and a1 of a scale that grows
// clockwise (`direction` > 0) or counterclockwise: the arc of the scale,
// reduced to one turn, whatever the stored angles are.
BevelArc BevelRingArc(double a0, double a1, int direction);

// An analog dial: a face over an arc between two angles, ticks and labels,
// bevel rings and a needle pointing at the display value. It is fed through
// its methods only; no channel is bound to it.
class CZELMAnalogGaugeCtrl : public LayeredControl {
public:
    static const ClassDescriptor &Descriptor();
    CZELMAnalogGaugeCtrl();

    double Convert(double value, bool incoming) const;
    double GetDispValue() const { return display_value_; }
    void SetDispValue(double value);
    // The texts of the labels of the last drawing, from the start of the scale.
    const std::vector<std::string> &labels() const { return labels_; }

    int32_t mapping_input_max_ = 0, mapping_input_min_ = 0, mapping_output_max_ = 0, mapping_output_min_ = 0;
    double display_value_max_ = 0, display_value_min_ = 0;
    int32_t custom_bkgd_color_ = 0;
    int32_t use_custom_bkgd_color_ = 0;
    int32_t increment_clockwise_ = 1;
    int32_t start_angle_ = 0, end_angle_ = 0;
    int32_t label_precision_ = 1;
    int32_t use_labels_ = 1;
    int32_t label_padding_ = 0;
    int32_t label_side_ = 1;
    int32_t outer_radius_ = 0, inner_radius_ = 0;
    int32_t num_minor_ticks_ = 0, num_major_ticks_ = 0;
    int32_t tick_length_ = 0;
    int32_t align_horiz_ = 1, align_vert_ = 1;
    int32_t face_color_ = 0, tick_color_ = 0;
    int32_t tick_padding_ = 0;
    int32_t needle_color_ = 0;
    int32_t needle_thickness_ = 0;
    int32_t mapping_enabled_ = 1;

protected:
    void DoPropExchange(PropExchange &px) override;
    void DrawBackground(Canvas &layer) override;
    void DrawForeground(Canvas &layer) const override;

private:
    struct Point {
        int x, y;
    };
    // The point at `angle` degrees and radius `radius` from the dial centre.
    Point PointAt(double angle, double radius) const;
    // A radius as far as drawing needs it: beyond the layer it only makes
    // lines longer that nobody sees.
    double Reach(int64_t radius) const;
    void RadialLine(Canvas &layer, double angle, int64_t inner, int64_t outer, Colour colour) const;
    void BevelRing(Canvas &layer, int64_t r1, int64_t r2, int direction, bool light) const;
    Colour BackgroundColour() const;
    void DrawScale(Canvas &layer, int sign);

    int centre_x_ = 0, centre_y_ = 0;
    double display_value_ = 0;
    // Set by the background drawing and used by the needle.
    double scale_start_ = 0, scale_span_ = 0, value_span_ = 0;
    int sign_ = 1;
    std::vector<std::string> labels_;
};

}  // namespace zelm::controls
