#include "slider_ctrl.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "scale.h"
#include "zelm_connection.h"

namespace zelm::controls {

namespace {

constexpr Colour kGrey = Rgb(128, 128, 128), kWhite = Rgb(255, 255, 255), kBlack = 0;

// Fills from `a` up to `b` as a borderless rectangle does: right and bottom
// edge pixels left out.
void FillWithoutOutline(Canvas &c, int left, int top, int right, int bottom, Colour colour) {
    c.FillRect({left, top, right - 1, bottom - 1}, colour);
}

// A coordinate for the canvas: anything far outside is as good as the edge.
int OnCanvas(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, -2, 1 << 16)); }

}  // namespace

const ClassDescriptor &CZELMSliderCtrl::Descriptor() {
    using C = CZELMSliderCtrl;
    static const ClassDescriptor descriptor{
        "{6FE7B51D-ED97-47B9-BE5D-6F074813652D}",
        "ZELMSLIDER.ZELMSliderCtrl.1",
        "ZELMSlider Control",
        {
            {"{7D75895A-0047-4D44-93A5-32A6FCBAB708}", "ZELMSlider.CZELMSliderPropPage2", "PPG2", "Settings"},
            {"{307554D5-D181-40CC-A91F-A8BD01B9FA6B}", "ZELMSLIDER.ZELMSliderPropPage.1", "ZELMSlider Property Page",
             "Colors"},
            {"{7C245ED6-7B8B-4BE0-A016-45D3922822E8}", "ZELMSlider.CZELMSliderPropPage3", "IDS_ZELMSLIDER_PPG2",
             "Data Mapping"},
        },
        {
            LongProperty<C>("CustomBkgdColor", &C::custom_bkgd_color_),
            BoolProperty<C>("UseCustomBkgdColor", &C::use_custom_bkgd_color_),
            BoolProperty<C>("UseTicks", &C::use_ticks_),
            LongProperty<C>("Orientation", &C::orientation_),
            LongProperty<C>("TickOrientation", &C::tick_orientation_),
            LongProperty<C>("FaceColor", &C::face_color_),
            LongProperty<C>("SliderSize", &C::slider_size_, &C::OnSliderSizeChanged),
            LongProperty<C>("NumMajorTicks", &C::num_major_ticks_, &C::OnNumMajorTicksChanged),
            LongProperty<C>("NumMinorTicks", &C::num_minor_ticks_),
            LongProperty<C>("TickLength", &C::tick_length_),
            LongProperty<C>("TickColor", &C::tick_color_),
            LongProperty<C>("SliderColor", &C::slider_color_),
            BoolProperty<C>("MappingEnabled", &C::mapping_enabled_, &C::OnScaleChanged),
            DoubleProperty<C>("MappingInputMax", &C::mapping_input_max_, &C::OnScaleChanged),
            DoubleProperty<C>("MappingInputMin", &C::mapping_input_min_, &C::OnScaleChanged),
            DoubleProperty<C>("MappingOutputMax", &C::mapping_output_max_, &C::OnScaleChanged),
            DoubleProperty<C>("MappingOutputMin", &C::mapping_output_min_, &C::OnScaleChanged),
            DoubleProperty<C>("DisplayValueMax", &C::display_value_max_, &C::OnScaleChanged),
            DoubleProperty<C>("DisplayValueMin", &C::display_value_min_, &C::OnScaleChanged),
            DoubleGetter<C>("GetDispValue", &C::GetDispValue),
            DoubleSetter<C>("SetDispValue", &C::SetDispValue),
        },
        true,
        [] { return std::make_unique<CZELMSliderCtrl>(); },
    };
    return descriptor;
}

CZELMSliderCtrl::CZELMSliderCtrl() : LayeredControl(Descriptor()) {
    ResetState();
    // A value may be set before the first drawing: the track then has the
    // geometry of an empty image rather than none.
    ComputeTrack(0);
}

CZELMSliderCtrl::~CZELMSliderCtrl() {
    if (zelm_) zelm_->UnregisterAlarm(static_cast<uint32_t>(alarm_handle_));
}

void CZELMSliderCtrl::DoPropExchange(PropExchange &px) {
    const int32_t face = static_cast<int32_t>(SysColour(SystemColour::ButtonFace));
    px.Version(0x00010000);
    ExchangeStockProps(px);
    px.Long("CustomBkgdColor", custom_bkgd_color_, face);
    px.Bool("UseCustomBkgdColor", use_custom_bkgd_color_, false);
    px.Bool("UseTicks", use_ticks_, true);
    px.Long("Orientation", orientation_, 0);
    px.Long("TickOrientation", tick_orientation_, 0);
    px.Long("SliderSize", slider_size_, 20);
    px.Long("SliderColor", slider_color_, face);
    px.Long("FaceColor", face_color_, 0xFFFFFF);
    px.Long("NumMajorTicks", num_major_ticks_, 5);
    px.Long("NumMinorTicks", num_minor_ticks_, 3);
    px.Long("TickLength", tick_length_, 20);
    px.Long("TickColor", tick_color_, 0);
    px.Bool("MappingEnabled", mapping_enabled_, true);
    px.Double("MappingInputMax", mapping_input_max_, 32767.0);
    px.Double("MappingInputMin", mapping_input_min_, -32768.0);
    px.Double("MappingOutputMax", mapping_output_max_, 10.0);
    px.Double("MappingOutputMin", mapping_output_min_, -10.0);
    px.Double("DisplayValueMax", display_value_max_, 10.0);
    px.Double("DisplayValueMin", display_value_min_, -10.0);
    // A save leaves the knob on the value: a panel saves every control, and
    // a knob moved away from its value would write another one at the next
    // press. After a load the value is not known yet.
    if (px.IsLoading()) knob_ = slider_size_ / 2 + 10;
}

void CZELMSliderCtrl::OnSliderSizeChanged() {
    if (slider_size_ % 2 == 0 && slider_size_ < std::numeric_limits<int32_t>::max()) ++slider_size_;
    OnPropertyChanged();
}

void CZELMSliderCtrl::OnNumMajorTicksChanged() {
    num_major_ticks_ = std::min(num_major_ticks_, 1000);
    OnPropertyChanged();
}

void CZELMSliderCtrl::OnScaleChanged() {
    // The output holds what it held: the slider shows it through the new
    // mapping on the new scale at once, and a press on the knob writes it.
    if (output_) display_value_ = Convert(*output_, true);
    value_span_ = display_value_max_ - display_value_min_;
    knob_ = ValueToPixel(display_value_);
    OnPropertyChanged();
}

double CZELMSliderCtrl::Convert(double value, bool incoming) const {
    if (!mapping_enabled_) return value;
    return MapValue(value, incoming, mapping_input_min_, mapping_input_max_, mapping_output_min_, mapping_output_max_);
}

void CZELMSliderCtrl::ComputeTrack(int length) {
    const int64_t half = slider_size_ / 2;
    track_start_ = half + 4;
    track_end_ = length - 5 - half;
    track_span_ = std::abs(track_start_ - track_end_);
    value_span_ = display_value_max_ - display_value_min_;
}

double CZELMSliderCtrl::PixelToValue(int64_t p) const {
    if (p <= track_start_) return min_at_start() ? display_value_min_ : display_value_max_;
    if (p >= track_end_) return min_at_start() ? display_value_max_ : display_value_min_;
    const double d = ScaleFraction(static_cast<double>(p - track_start_), static_cast<double>(track_span_)) * value_span_;
    return min_at_start() ? display_value_min_ + d : display_value_max_ - d;
}

int32_t CZELMSliderCtrl::ValueToPixel(double v) const {
    int64_t pixel;
    if (v <= display_value_min_ || std::isnan(v))
        pixel = min_at_start() ? track_start_ : track_end_;
    else if (v >= display_value_max_)
        pixel = min_at_start() ? track_end_ : track_start_;
    else {
        const auto k = static_cast<int64_t>(static_cast<double>(track_span_) * ScaleFraction(v - display_value_min_, value_span_));
        pixel = min_at_start() ? track_start_ + k : track_end_ - k;
    }
    return static_cast<int32_t>(std::clamp<int64_t>(pixel, INT32_MIN, INT32_MAX));
}

void CZELMSliderCtrl::SetDispValue(double value) { ShowAndWrite(value, Convert(value, false)); }

void CZELMSliderCtrl::Show(double display) {
    display_value_ = display;
    output_.reset();
    knob_ = ValueToPixel(display);
    InvalidateControl();
}

void CZELMSliderCtrl::ShowAndWrite(double display, double written) {
    Show(display);
    WriteOutput(written);
}

double CZELMSliderCtrl::ShownOutput() const {
    // Mapped there and back, a value received could come out one lower.
    if (output_) return *output_;
    return Convert(display_value_, false);
}

void CZELMSliderCtrl::WriteOutput(double value) {
    // An error does not stop a script's value: a write that goes through
    // ends the error.
    if (!zelm_ || channel_type_ == 0 || !enabled_property()) return;
    // A value without an integer form would reach the output undefined.
    if (!std::isfinite(value)) return;
    const auto output = static_cast<int32_t>(std::clamp<double>(value, INT32_MIN, INT32_MAX));
    const auto board = static_cast<uint32_t>(board_);
    int result = 0;
    switch (channel_type_) {
    case CHTYPE_DA: result = zelm_->DAConvert(board, channel_, output); break;
    case CHTYPE_DIOOUT_BYTE: result = zelm_->DIOOutputByte(board, channel_, output); break;
    case CHTYPE_DIOOUT_BIT: result = zelm_->DIOOutputBit(board, channel_, bit_, output); break;
    default: return;
    }
    if (result != 0) {
        error_ = result;
        SetErrorDisabled(true);
        // The release goes to a disabled window, which takes no mouse input.
        held_ = false;
        written_.reset();
        SetModifiedFlag();
    } else {
        written_ = output;
        output_ = output;
        if (error_ != 0) EndError();
    }
}

void CZELMSliderCtrl::EndError() {
    error_ = 0;
    SetErrorDisabled(false);
    SetModifiedFlag();
    InvalidateControl();
}

int64_t CZELMSliderCtrl::MouseTrackPosition() const { return vertical() ? mouse_y() : mouse_x(); }

int64_t CZELMSliderCtrl::ClampToTrack(int64_t p) const { return std::min(std::max(p, track_start_), track_end_); }

void CZELMSliderCtrl::MoveKnobAndWrite(int64_t knob) {
    // Setting the knob again from its value would truncate away the pointer's
    // steps: one-pixel moves would leave it where it was.
    knob_ = static_cast<int32_t>(std::clamp<int64_t>(knob, INT32_MIN, INT32_MAX));
    display_value_ = PixelToValue(knob_);
    output_.reset();
    WriteOutput(Convert(display_value_, false));
    InvalidateControl();
}

void CZELMSliderCtrl::OnLButtonDown() {
    const int64_t p = ClampToTrack(MouseTrackPosition());
    held_ = true;
    if (std::abs(p - knob_) > slider_size_ / 2 + 1) {
        grab_offset_ = 0;
        MoveKnobAndWrite(p);
        return;
    }
    // A press on the knob leaves it, and the value it shows, as they are:
    // the value of the knob's pixel lies up to a pixel's worth off.
    grab_offset_ = MouseTrackPosition() - knob_;
    WriteOutput(ShownOutput());
    InvalidateControl();
}

void CZELMSliderCtrl::OnLButtonUp(bool) {
    // The toolkit may hand over the release without the last moves before
    // it: the knob still goes where the pointer let it go.
    if (held_ && KnobUnderPointer() != knob_) DragToPointer();
    held_ = false;
}

void CZELMSliderCtrl::OnMouseMove(bool left_down, bool) {
    // A release that went elsewhere (the window was disabled meanwhile).
    if (!left_down) held_ = false;
    if (left_down) DragToPointer();
}

int64_t CZELMSliderCtrl::KnobUnderPointer() const {
    // Clamped after the grab's offset: a knob held off its centre still
    // reaches the ends.
    return ClampToTrack(MouseTrackPosition() - grab_offset_);
}

void CZELMSliderCtrl::DragToPointer() { MoveKnobAndWrite(KnobUnderPointer()); }

void CZELMSliderCtrl::OnChannelEvent(uint32_t code, ChannelEvent &event) {
    if (code == CHANNEL_EVENT_ERROR || code == CHANNEL_EVENT_CONNECT || code == CHANNEL_EVENT_DISCONNECT) {
        held_ = false;
        written_.reset();
    }
    switch (code) {
    case CHANNEL_EVENT_ERROR:
        error_ = event.error;
        // The owner ends a failed reading with a connect; the reading after
        // it still ends the error.
        reading_ends_error_ = true;
        SetErrorDisabled(true);
        InvalidateControl();
        SetModifiedFlag();
        return;
    case CHANNEL_EVENT_CONNECT:
        zelm_ = event.zelm;
        error_ = 0;
        alarm_handle_ = event.alarm_handle;
        if (event.channel_type & CHTYPE_OUTPUT) {
            channel_type_ = event.channel_type;
            board_ = event.board;
            channel_ = event.channel;
            bit_ = event.bit;
        }
        SetErrorDisabled(false);
        InvalidateControl();
        SetModifiedFlag();
        return;
    case CHANNEL_EVENT_DISCONNECT:
        zelm_ = nullptr;
        error_ = 0;
        reading_ends_error_ = false;
        SetErrorDisabled(false);
        return;
    default:
        // A good reading ends an error. It is shown, not written back: the
        // output holds it already, and a write refused once would be refused
        // again at every reading.
        if (error_ != 0 || reading_ends_error_) {
            if (error_ != 0) EndError();
            reading_ends_error_ = false;
            Show(Convert(event.values[0], true));
            output_ = event.values[0];
            return;
        }
        // A reading taken before the knob's last move would pull the knob
        // back under the pointer, and the next move would start from there.
        if (held_) return;
        // Its own last write coming back: the knob already stands for it, and
        // the value's pixel, truncated, may lie one short of the knob.
        if (written_ == event.values[0]) return;
        // The value received goes back as it came: through the inverse
        // mapping and a truncation it would come back lower now and then,
        // and an output fed by its own change alarm would walk down.
        ShowAndWrite(Convert(event.values[0], true), event.values[0]);
        output_ = event.values[0];
    }
}

void CZELMSliderCtrl::DrawBackground(Canvas &layer) {
    const Colour face = SysColour(SystemColour::ButtonFace);
    const Colour background = use_custom_bkgd_color_ ? static_cast<Colour>(custom_bkgd_color_) : face;
    const Colour groove_fill = window_enabled() ? static_cast<Colour>(face_color_) : face;
    const int w = layer_width(), h = layer_height();
    FillWithoutOutline(layer, -1, -1, w + 1, h + 1, background);

    const int band = OnCanvas(static_cast<int64_t>(tick_length_) + 2);
    Rect frame{0, 0, w, h};
    if (use_ticks_ && !vertical()) {
        if (tick_orientation_ != 0)
            frame.top = band;
        else
            frame.bottom = h - band;
    } else if (use_ticks_) {
        if (tick_orientation_ != 0)
            frame.left = band;
        else
            frame.right = w - band;
    }
    groove_ = frame.Deflated(3, 3);
    layer.Draw3dRect(frame, kGrey, kWhite);
    frame = frame.Deflated(1, 1);
    layer.Draw3dRect(frame, kBlack, face);
    frame = frame.Deflated(1, 1);
    FillWithoutOutline(layer, frame.left, frame.top, frame.right + 1, frame.bottom + 1, groove_fill);

    ComputeTrack(vertical() ? h : w);
    if (use_ticks_) DrawTicks(layer, frame);
    knob_ = ValueToPixel(display_value_);
}

void CZELMSliderCtrl::DrawTicks(Canvas &layer, const Rect &frame) {
    const TickPlan plan = PlanTicks(num_major_ticks_, num_minor_ticks_);
    if (plan.minor_dropped) num_minor_ticks_ = 0;
    const int64_t intervals = plan.intervals, per_major = plan.per_major;

    const Colour pen = window_enabled() ? static_cast<Colour>(tick_color_) : kGrey;
    const int half = tick_length_ / 2;
    const int w = layer_width(), h = layer_height();
    for (int64_t t = 0; t <= intervals; ++t) {
        const int q = OnCanvas(static_cast<int64_t>(static_cast<double>(track_start_) +
                                                    static_cast<double>(t) / static_cast<double>(intervals) *
                                                        static_cast<double>(track_span_)));
        const bool major = t % per_major == 0;
        if (!vertical()) {
            if (tick_orientation_ == 0)
                layer.Line(q, frame.bottom + 5, q, major ? h - 1 : h - half - 1, pen);
            else
                layer.Line(q, major ? 1 : half + 1, q, frame.top - 4, pen);
        } else if (tick_orientation_ == 0) {
            layer.Line(frame.right + 5, q, major ? w - 1 : w - half - 1, q, pen);
        } else {
            layer.Line(major ? 1 : half + 1, q, frame.left - 4, q, pen);
        }
    }
}

void CZELMSliderCtrl::DrawForeground(Canvas &layer) const {
    const int64_t half = slider_size_ / 2, k = knob_;
    Rect knob = vertical() ? Rect{groove_.left, OnCanvas(k - half), groove_.right, OnCanvas(k + half + 1)}
                           : Rect{OnCanvas(k - half), groove_.top, OnCanvas(k + half + 1), groove_.bottom};
    FillWithoutOutline(layer, knob.left, knob.top, knob.right, knob.bottom, static_cast<Colour>(slider_color_));
    const Colour pen = window_enabled() ? static_cast<Colour>(tick_color_) : kGrey;
    layer.Line(knob.left + 1, knob.bottom - 1, knob.right, knob.bottom - 1, pen);
    layer.Line(knob.right - 1, knob.top + 1, knob.right - 1, knob.bottom, pen);
    const int centre = OnCanvas(k);
    if (vertical())
        layer.Line(knob.left + 3, centre, knob.right - 3, centre, pen);
    else
        layer.Line(centre, knob.top + 3, centre, knob.bottom - 3, pen);
}

}  // namespace zelm::controls
