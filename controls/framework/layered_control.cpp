/*
 * Paints a control from a cached background and a foreground redrawn on every paint.
 */
#include "layered_control.h"

namespace zelm::controls {

void LayeredControl::OnDraw(Canvas &target, const Rect &bounds) {
    if (modified() || !background_ || drawn_enabled_ != window_enabled()) {
        layer_width_ = bounds.width();
        layer_height_ = bounds.height();
        drawn_enabled_ = window_enabled();
        background_ = std::make_unique<Canvas>(layer_width_, layer_height_);
        DrawBackground(*background_);
        SetModifiedFlag(false);
    }
    // The foreground goes onto a copy, so the cached background stays free of it for the next
    // paint.
    Canvas composition(layer_width_, layer_height_);
    composition.CopyFrom(*background_, 0, 0);
    DrawForeground(composition);
    target.CopyFrom(composition, 0, 0);
}

}  // namespace zelm::controls
