#pragma once

#include <cstdint>

#include "channel_event.h"
#include "control.h"

namespace zelm::controls {

// A display control's side of its connection owner: the borrowed connection,
// the alarm handle and the last error, as the error, connect and disconnect
// events leave them. Still bound when it goes, it unregisters the alarm.
class IndicatorLink {
public:
    IndicatorLink() = default;
    ~IndicatorLink();
    IndicatorLink(const IndicatorLink &) = delete;
    IndicatorLink &operator=(const IndicatorLink &) = delete;

    // An error disables the control's window, a connect or a disconnect
    // clears the error and enables it; the error and the connect ask for a
    // repaint. False for a value event: that one is the control's own.
    bool OnStateEvent(Control &control, uint32_t code, const ChannelEvent &event);
    int32_t error() const { return error_; }

private:
    CZelm *zelm_ = nullptr;
    int32_t alarm_handle_ = -1;
    int32_t error_ = 0;
};

}  // namespace zelm::controls
