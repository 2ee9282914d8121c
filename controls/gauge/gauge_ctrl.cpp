/*
 * Draws an analog dial and publishes its settings as a control's properties and methods.
 * DrawBackground paints what the value does not change: face, hub, scale and bevel rings. On the
 * way it fixes the dial centre and direction, and DrawScale leaves the scale's start, its span in
 * degrees and the span of values in fields. DrawForeground turns the display value into the
 * needle's angle from those fields, so a background drawing has to come first, and again after a
 * scale property changes. Angles are degrees growing clockwise on the screen, 0 to the right and
 * 270 at the top.
 */
#include "gauge_ctrl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "scale.h"

namespace zelm::controls {

namespace {

// The dial's degrees turn into radians with this value of pi, not a closer one.
constexpr double kPi = 3.1415927;
constexpr Colour kDisabledNeedle = 0xC0C0C0;
// The bevel rings draw one radial line every this many degrees.
constexpr double kBevelStep = 0.05;
// DrawForeground makes each slice a tenth of NeedleThickness with a divisor of its own, so the two
// have to change together.
constexpr int kNeedleTriangles = 10;

double Radians(double degrees) { return degrees * kPi / 180; }

// The angle reduced to one turn, 0 up to 360.
double OneTurn(double degrees) {
    // fmod keeps the sign of its first operand: -90 stays -90 and needs the turn added to become
    // 270.
    const double reduced = std::fmod(degrees, 360.0);
    return reduced < 0 ? reduced + 360 : reduced;
}

}  // namespace

std::string FormatGaugeLabel(int32_t precision, double value) {
    char text[32];
    // The precision is clamped first because a negative one would count as omitted and print six
    // decimals. A value such as 1e300 has some 300 digits; snprintf cuts the text to the buffer
    // and still terminates it.
    std::snprintf(text, sizeof text, "%1.*f", std::clamp(precision, 0, 15), value);
    return text;
}

BevelArc BevelRingArc(double a0, double a1, int direction) {
    // The ring runs from a0 towards growing angles: for a scale that grows
    // counterclockwise it starts at the scale's end.
    if ((a0 > a1 && direction > 0) || (a0 < a1 && direction < 1)) std::swap(a0, a1);
    // Equal angles have to leave here: their difference also reduces to 0, which further down
    // stands for a full ring.
    if (a0 == a1) return {OneTurn(a0), 0};
    // For 190 and 350 counterclockwise the swap gives 350 and 190; the difference of -160 reduces
    // to 200, so the ring runs from 350 through 0 to 190.
    double length = OneTurn(a1 - a0);
    if (length == 0) length = 360;  // whole turns apart: the full ring
    return {OneTurn(a0), length};
}

const ClassDescriptor &CZELMAnalogGaugeCtrl::Descriptor() {
    using C = CZELMAnalogGaugeCtrl;
    // An entry's place in the member list, counted from 1, is its dispatch id: the tests expect
    // MappingEnabled at 28, Convert at 29 and SetDispValue at 31. Inserting or moving an entry
    // renumbers those after it.
    static const ClassDescriptor descriptor{
        "{9659CC0C-097E-4976-BE8A-900F60C96839}",
        "ZELMANALOGGAUGE.ZELMAnalogGaugeCtrl.1",
        "ZELMAnalogGauge Control",
        {
            {"{48410F52-9E8D-4506-8BB7-DF3B16E79C06}", "ZELMANALOGGAUGE.ZELMAnalogGaugePropPage.1",
             "ZELMAnalogGauge Property Page", "Position"},
            {"{76213A91-9301-49B6-9A9A-1FF8A97BA986}", "ZELMAnalogGauge.CZELMAnalogGaugePropPage2", "PPG2",
             "Gauge Details"},
            {"{20CEAF13-FB1B-4F0F-A631-9DC3834ED9F5}", "ZELMAnalogGauge.CZELMAnalogGaugePropPage3", "PPG3",
             "Colors"},
            {"{E09603A9-E8CA-4B69-B170-2E6CB27C3108}", "ZELMAnalogGauge.ZELMAnalogGaugePropPage4", "PPG4",
             "Mapping"},
        },
        {
            LongProperty<C>("MappingInputMax", &C::mapping_input_max_),
            LongProperty<C>("MappingInputMin", &C::mapping_input_min_),
            LongProperty<C>("MappingOutputMax", &C::mapping_output_max_),
            LongProperty<C>("MappingOutputMin", &C::mapping_output_min_),
            DoubleProperty<C>("DisplayValueMax", &C::display_value_max_),
            DoubleProperty<C>("DisplayValueMin", &C::display_value_min_),
            LongProperty<C>("CustomBkgdColor", &C::custom_bkgd_color_),
            BoolProperty<C>("UseCustomBkgdColor", &C::use_custom_bkgd_color_),
            LongProperty<C>("IncrementClockwise", &C::increment_clockwise_),
            LongProperty<C>("StartAngle", &C::start_angle_),
            LongProperty<C>("EndAngle", &C::end_angle_),
            LongProperty<C>("LabelPrecision", &C::label_precision_),
            BoolProperty<C>("UseLabels", &C::use_labels_),
            LongProperty<C>("LabelPadding", &C::label_padding_),
            LongProperty<C>("LabelSide", &C::label_side_),
            LongProperty<C>("OuterRadius", &C::outer_radius_),
            LongProperty<C>("InnerRadius", &C::inner_radius_),
            LongProperty<C>("NumMinorTicks", &C::num_minor_ticks_),
            LongProperty<C>("NumMajorTicks", &C::num_major_ticks_),
            LongProperty<C>("TickLength", &C::tick_length_),
            LongProperty<C>("AlignHoriz", &C::align_horiz_),
            LongProperty<C>("AlignVert", &C::align_vert_),
            LongProperty<C>("FaceColor", &C::face_color_),
            LongProperty<C>("TickColor", &C::tick_color_),
            LongProperty<C>("TickPadding", &C::tick_padding_),
            LongProperty<C>("NeedleColor", &C::needle_color_),
            LongProperty<C>("NeedleThickness", &C::needle_thickness_),
            BoolProperty<C>("MappingEnabled", &C::mapping_enabled_),
            ConvertMethod<C>(),
            DoubleGetter<C>("GetDispValue", &C::GetDispValue),
            DoubleSetter<C>("SetDispValue", &C::SetDispValue),
        },
        true,
        [] { return std::make_unique<CZELMAnalogGaugeCtrl>(); },
        true,
        true,
        true,
        // The default dial, its rim 112 pixels from the centre, whole.
        240,
        240,
    };
    return descriptor;
}

// The header initialises most settings to zero; a new gauge shows the defaults of DoPropExchange
// instead. A virtual call made in the base's constructor would not yet reach this class's
// overrides, so the reset belongs in this body.
CZELMAnalogGaugeCtrl::CZELMAnalogGaugeCtrl() : LayeredControl(Descriptor()) { ResetState(); }

// The order of the calls is the order of the entries in a saved bag: the version, the stock
// properties, then the gauge's own. It differs from the descriptor's order, where MappingEnabled
// comes last of the properties, and neither may be sorted to match the other.
void CZELMAnalogGaugeCtrl::DoPropExchange(PropExchange &px) {
    px.Version(0x00010000);
    ExchangeStockProps(px);
    px.Bool("MappingEnabled", mapping_enabled_, true);
    px.Long("MappingInputMax", mapping_input_max_, 32767);
    px.Long("MappingInputMin", mapping_input_min_, -32768);
    px.Long("MappingOutputMax", mapping_output_max_, 10);
    px.Long("MappingOutputMin", mapping_output_min_, -10);
    px.Double("DisplayValueMax", display_value_max_, 10.0);
    px.Double("DisplayValueMin", display_value_min_, -10.0);
    px.Long("CustomBkgdColor", custom_bkgd_color_, static_cast<int32_t>(SysColour(SystemColour::ButtonFace)));
    px.Bool("UseCustomBkgdColor", use_custom_bkgd_color_, false);
    px.Long("IncrementClockwise", increment_clockwise_, 1);
    px.Long("StartAngle", start_angle_, 190);
    px.Long("EndAngle", end_angle_, 350);
    px.Long("LabelPrecision", label_precision_, 1);
    px.Bool("UseLabels", use_labels_, true);
    px.Long("LabelPadding", label_padding_, 30);
    px.Long("LabelSide", label_side_, 1);
    px.Long("OuterRadius", outer_radius_, 110);
    px.Long("InnerRadius", inner_radius_, 10);
    px.Long("NumMinorTicks", num_minor_ticks_, 3);
    px.Long("NumMajorTicks", num_major_ticks_, 5);
    px.Long("TickLength", tick_length_, 15);
    px.Long("AlignHoriz", align_horiz_, 1);
    px.Long("AlignVert", align_vert_, 1);
    px.Long("FaceColor", face_color_, 0xFFFFFF);
    px.Long("TickColor", tick_color_, 0);
    px.Long("TickPadding", tick_padding_, 20);
    // Red is the lowest byte of a colour, so this is pure red.
    px.Long("NeedleColor", needle_color_, 0x0000FF);
    px.Long("NeedleThickness", needle_thickness_, 40);
}

// Incoming values go from the input range to the output range, others the opposite way: with the
// defaults 32767 comes in as 10 and -10 goes out as -32768. SetDispValue stores its argument
// without this mapping.
double CZELMAnalogGaugeCtrl::Convert(double value, bool incoming) const {
    if (!mapping_enabled_) return value;
    return MapValue(value, incoming, mapping_input_min_, mapping_input_max_, mapping_output_min_, mapping_output_max_);
}

// The value is stored as given and held to the range only when drawn: after 25 on the default
// scale GetDispValue returns 25 while the needle stands at 10.
void CZELMAnalogGaugeCtrl::SetDispValue(double value) {
    display_value_ = value;
    InvalidateControl();
}

Colour CZELMAnalogGaugeCtrl::BackgroundColour() const {
    return use_custom_bkgd_color_ ? static_cast<Colour>(custom_bkgd_color_) : SysColour(SystemColour::ButtonFace);
}

double CZELMAnalogGaugeCtrl::Reach(int64_t radius) const {
    // For a centre placed by an alignment of 0 to 2, at most 10 pixels off the layer, no pixel is
    // further away than this. A radius of 2000000000 on a 240 x 240 layer becomes 500, which also
    // keeps the coordinates within an int.
    const double bound = static_cast<double>(layer_width()) + layer_height() + 20;
    return std::clamp(static_cast<double>(radius), -bound, bound);
}

CZELMAnalogGaugeCtrl::Point CZELMAnalogGaugeCtrl::PointAt(double angle, double radius) const {
    const double x = centre_x_ + std::cos(Radians(angle)) * radius;
    const double y = centre_y_ + std::sin(Radians(angle)) * radius;
    // An infinite or NaN angle makes the sine and cosine NaN, and converting that to int is
    // undefined, so the test has to precede the casts.
    if (!std::isfinite(x) || !std::isfinite(y)) return {centre_x_, centre_y_};
    return {static_cast<int>(x), static_cast<int>(y)};
}

void CZELMAnalogGaugeCtrl::RadialLine(Canvas &layer, double angle, int64_t inner, int64_t outer, Colour colour) const {
    // The line runs from the rim inwards and leaves out its end point: a default major tick from
    // 110 to 95 inks the radii 110 down to 96, and a tick of length 0 inks nothing.
    const Point from = PointAt(angle, Reach(outer)), to = PointAt(angle, Reach(inner));
    layer.Line(from.x, from.y, to.x, to.y, colour);
}

void CZELMAnalogGaugeCtrl::BevelRing(Canvas &layer, int64_t r1, int64_t r2, int direction, bool light) const {
    // Angles of many turns (stored as typed) draw the ring of their scale
    // once: a ring never takes more than one turn's lines.
    const BevelArc arc = BevelRingArc(start_angle_, end_angle_, direction);
    // The two offsets are half a turn apart, so one ring is darkest where the other is lightest:
    // at 225 degrees the sines are -1 and 1, giving greys 40 and 240. The shades stay within those
    // two, inside a byte.
    const double shade = light ? 45 : 225;
    // Each angle is computed from the counter, so rounding does not build up over as many as 7200
    // lines. An arc of length 0 draws none.
    for (int64_t i = 0; i * kBevelStep < arc.length - kBevelStep; ++i) {
        const double a = arc.from + static_cast<double>(i) * kBevelStep;
        const int grey = static_cast<int>(std::sin(Radians(a + shade)) * 100 + 140);
        RadialLine(layer, a, r1, r2, Rgb(grey, grey, grey));
    }
}

void CZELMAnalogGaugeCtrl::DrawBackground(Canvas &layer) {
    sign_ = increment_clockwise_ ? 1 : -1;
    // The face's pie runs counterclockwise: from the end of a clockwise scale
    // back to its start.
    const int32_t pie_from = increment_clockwise_ ? end_angle_ : start_angle_;
    // Both pie angles are read before the end moves on a turn, which makes no difference to a
    // direction. DrawScale and BevelRing need the moved end for their differences: 300 and 60
    // become 300 and 420, an arc of 120 degrees.
    const int32_t pie_to = increment_clockwise_ ? start_angle_ : end_angle_;
    // An end not past the start is kept one turn on; the property keeps it.
    if (end_angle_ <= start_angle_)
        end_angle_ = static_cast<int32_t>(std::min<int64_t>(int64_t{end_angle_} + 360, INT32_MAX));

    const int w = layer.width(), h = layer.height();
    const int xs[] = {10, w / 2, w - 10}, ys[] = {10, h / 2, h - 10};
    // An alignment outside 0 to 2 is no index into the arrays; it keeps the centre of the previous
    // drawing, at first (0, 0).
    if (align_horiz_ >= 0 && align_horiz_ <= 2) centre_x_ = xs[align_horiz_];
    if (align_vert_ >= 0 && align_vert_ <= 2) centre_y_ = ys[align_vert_];

    const Colour background = BackgroundColour();
    // Later shapes cover earlier ones: the hub is cut out of the face, and the rings go on last,
    // over the outer ends of the ticks.
    layer.FillRect({0, 0, w, h}, background);
    // The sum is taken in 64 bits, as INT32_MAX + 1 would overflow; the other radius sums are
    // widened for the same reason.
    const double outer = Reach(outer_radius_), box = Reach(int64_t{outer_radius_} + 1);
    const Point from = PointAt(pie_from, outer), to = PointAt(pie_to, outer);
    const auto around = [this](double r) {
        return Rect{static_cast<int>(centre_x_ - r), static_cast<int>(centre_y_ - r), static_cast<int>(centre_x_ + r),
                    static_cast<int>(centre_y_ + r)};
    };
    layer.Pie(around(box), from.x, from.y, to.x, to.y, static_cast<Colour>(face_color_));
    if (inner_radius_ > 2) layer.Ellipse(around(Reach(int64_t{inner_radius_} + 1)), background);

    DrawScale(layer, sign_);
    BevelRing(layer, int64_t{outer_radius_} - 1, int64_t{outer_radius_} + 2, sign_, true);
    BevelRing(layer, int64_t{inner_radius_} - 2, inner_radius_, sign_, false);
}

void CZELMAnalogGaugeCtrl::DrawScale(Canvas &layer, int sign) {
    const Colour pen = static_cast<Colour>(tick_color_);
    // The padding pulls both ends inwards: 190 and 350 with a padding of 20 give a scale from 210
    // to 330.
    const double start = static_cast<double>(start_angle_) + static_cast<double>(tick_padding_) * sign;
    const double end = static_cast<double>(end_angle_) - static_cast<double>(tick_padding_) * sign;
    // Half a tick length is a whole number: for 15 a minor tick ends at 103, a major one at 95.
    const int64_t outer = outer_radius_, major_end = outer - tick_length_, minor_end = outer - tick_length_ / 2;
    RadialLine(layer, start, major_end, outer, pen);
    RadialLine(layer, end, major_end, outer, pen);

    const TickPlan plan = PlanTicks(num_major_ticks_, num_minor_ticks_);
    scale_start_ = start;
    scale_span_ = std::abs(start - end);
    // Counterclockwise the scale takes the other way round: 190 and 350 pad to 170 and 370, 200
    // degrees apart, so the scale covers the remaining 160, from 170 down to 10.
    if (!increment_clockwise_) scale_span_ = 360 - scale_span_;
    value_span_ = display_value_max_ - display_value_min_;
    // The interval count must not be zero; even without major ticks the plan holds one interval,
    // labelled at both ends.
    const double step = scale_span_ / static_cast<double>(plan.intervals);
    const double label_radius = Reach(label_side_ ? outer - label_padding_ : outer + label_padding_);
    // The label's box is filled with the colour it lies on, the face inside the rim or the
    // background outside it.
    const Colour label_background = label_side_ ? static_cast<Colour>(face_color_) : BackgroundColour();
    const CanvasFont label_font = font().ForCanvas();

    labels_.clear();
    for (int64_t t = 0; t <= plan.intervals; ++t) {
        const double a = start + sign * static_cast<double>(t) * step;
        const bool major = t % plan.per_major == 0;
        RadialLine(layer, a, major ? major_end : minor_end, outer, pen);
        if (!use_labels_ || !major) continue;
        // The 0.0001 makes a sum that ends a hair below zero print as 0.0, not -0.0. It shows from
        // four decimals on, where -10 becomes -9.9999.
        const double value = static_cast<double>(t) / static_cast<double>(plan.intervals) * value_span_ +
                             display_value_min_ + 0.0001;
        const std::string text = FormatGaugeLabel(label_precision_, value);
        labels_.push_back(text);
        const Canvas::Extent extent = layer.TextExtent(label_font, text);
        const Point p = PointAt(a, label_radius);
        const Rect box{p.x - extent.width / 2 - 2, p.y - extent.height / 2 - 2, p.x + extent.width / 2 + 2,
                       p.y + extent.height / 2 + 2};
        layer.DrawCentredText(box, text, label_font, pen, label_background);
    }
}

void CZELMAnalogGaugeCtrl::DrawForeground(Canvas &layer) const {
    // Not a number is no reading (its container's channel fails): a needle
    // anywhere would show a value that is not there.
    if (std::isnan(display_value_)) return;
    const Colour colour = window_enabled() ? static_cast<Colour>(needle_color_) : kDisabledNeedle;
    // A reversed range (the maximum below the minimum) labels its scale from
    // the minimum down: the value is held between the two ends and lands
    // where the labels show it, not at one end whatever it is.
    const double low = std::min(display_value_min_, display_value_max_);
    const double high = std::max(display_value_min_, display_value_max_);
    double v = display_value_;
    if (v < low) v = low;
    if (v > high) v = high;
    // Both differences are turned round for a reversed range, so the fraction still counts from
    // the minimum's end: with 10 down to -10, the value 5 gives 5 / 20 = 0.25 and the angle 210 +
    // 0.25 x 120 = 240. Equal ends put the needle at the scale's start.
    const double f = value_span_ < 0 ? ScaleFraction(display_value_min_ - v, -value_span_)
                                     : ScaleFraction(v - display_value_min_, value_span_);
    const double angle = scale_start_ + sign_ * f * scale_span_;

    // The tip stops at radius 107 by default, short of the rim's ring.
    const Point tip = PointAt(angle, Reach(int64_t{outer_radius_} - 3));
    const double hub = Reach(inner_radius_);
    const double s = needle_thickness_ / 10.0;
    // A thickness of 40 spans from 20 degrees before the angle to 20 after it, in slices of 4.
    double b = angle - needle_thickness_ / 2;
    for (int i = 0; i < kNeedleTriangles; ++i, b += s) {
        // The slices share the tip, and each starts where the last ended, so together their bases
        // follow the hub's curve instead of cutting straight across it.
        const Point p = PointAt(b, hub), q = PointAt(b + s, hub);
        layer.FillPolygon({{tip.x, tip.y}, {p.x, p.y}, {q.x, q.y}}, colour);
    }
}

}  // namespace zelm::controls
