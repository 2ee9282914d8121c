#pragma once

#include <cstdint>
#include <optional>

#include "channel_event.h"
#include "layered_control.h"

namespace zelm::controls {

// A linear scale with a groove, ticks and a knob the operator drags; bound to
// an output, every press, drag step and value set writes that output.
class CZELMSliderCtrl : public LayeredControl {
public:
    static const ClassDescriptor &Descriptor();
    CZELMSliderCtrl();
    ~CZELMSliderCtrl() override;

    void OnChannelEvent(uint32_t code, ChannelEvent &event) override;
    void OnMouseMove(bool left_down, bool over) override;
    void OnLButtonDown() override;
    void OnLButtonUp(bool over) override;

    double GetDispValue() const { return display_value_; }
    void SetDispValue(double value);
    int32_t error() const { return error_; }
    int32_t knob_position() const { return knob_; }

    double Convert(double value, bool incoming) const;
    double PixelToValue(int64_t position) const;
    int32_t ValueToPixel(double value) const;

    void OnSliderSizeChanged();
    void OnNumMajorTicksChanged();
    // A change of the mapping or of the display range.
    void OnScaleChanged();

    int32_t custom_bkgd_color_ = 0;
    int32_t use_custom_bkgd_color_ = 0;
    int32_t use_ticks_ = 1;
    int32_t orientation_ = 0;
    int32_t tick_orientation_ = 0;
    int32_t face_color_ = 0;
    int32_t slider_size_ = 20;
    int32_t num_major_ticks_ = 5;
    int32_t num_minor_ticks_ = 3;
    int32_t tick_length_ = 20;
    int32_t tick_color_ = 0;
    int32_t slider_color_ = 0;
    int32_t mapping_enabled_ = 1;
    double mapping_input_max_ = 0, mapping_input_min_ = 0, mapping_output_max_ = 0, mapping_output_min_ = 0;
    double display_value_max_ = 0, display_value_min_ = 0;

protected:
    void DoPropExchange(PropExchange &px) override;
    void DrawBackground(Canvas &layer) override;
    void DrawForeground(Canvas &layer) const override;

private:
    bool vertical() const { return orientation_ == 2 || orientation_ == 3; }
    bool min_at_start() const { return orientation_ % 2 != 0; }
    int64_t MouseTrackPosition() const;
    int64_t ClampToTrack(int64_t position) const;
    void ComputeTrack(int length);
    // The knob goes where the pointer puts it, and the value follows the knob.
    void MoveKnobAndWrite(int64_t knob);
    // Where the knob goes for the pointer: held where it was grabbed, and
    // stopped at the track's ends.
    int64_t KnobUnderPointer() const;
    // One drag step: the knob follows the pointer.
    void DragToPointer();
    void Show(double display);
    // Shows a display value, and writes `written` (already a server value).
    void ShowAndWrite(double display, double written);
    // The server value of what the slider shows.
    double ShownOutput() const;
    void WriteOutput(double value);
    void EndError();
    void DrawTicks(Canvas &layer, const Rect &frame);

    int32_t error_ = 0;
    CZelm *zelm_ = nullptr;
    int32_t alarm_handle_ = 0;
    Rect groove_;
    double display_value_ = 0;
    int32_t knob_ = 0;
    int64_t track_start_ = 0, track_end_ = 0, track_span_ = 0;
    double value_span_ = 0;
    // How far from the knob's centre the pointer grabbed it, along the track.
    int64_t grab_offset_ = 0;
    // The server value that what the slider shows stands for: the last
    // reading shown or value written, until the slider shows another value.
    std::optional<int32_t> output_;
    // The channel failed: the next reading ends that, and is shown, not
    // written back, whether or not a connect came first.
    bool reading_ends_error_ = false;
    // The operator holds the knob: values received do not move it.
    bool held_ = false;
    // The last value written, while it is known to stand on the output.
    std::optional<int32_t> written_;
    int32_t channel_type_ = 0, channel_ = 0, bit_ = 0, board_ = -1;
};

}  // namespace zelm::controls
