#pragma once

#include <memory>

#include "control.h"

namespace zelm::controls {

// A control painted in two layers of its own size: a background kept until
// a property changes (the modified flag) or the window is enabled or
// disabled, and a foreground drawn over a copy of it on every paint. The
// target gets the result in one copy, without being erased first.
class LayeredControl : public Control {
public:
    using Control::Control;
    void OnDraw(Canvas &target, const Rect &bounds) final;

protected:
    virtual void DrawBackground(Canvas &layer) = 0;
    virtual void DrawForeground(Canvas &layer) const = 0;
    int layer_width() const { return layer_width_; }
    int layer_height() const { return layer_height_; }

private:
    int layer_width_ = -1, layer_height_ = -1;
    std::unique_ptr<Canvas> background_;
    bool drawn_enabled_ = true;
};

}  // namespace zelm::controls
