#include "indicator_link.h"

#include "zelm_connection.h"

namespace zelm::controls {

IndicatorLink::~IndicatorLink() {
    if (zelm_) zelm_->UnregisterAlarm(static_cast<uint32_t>(alarm_handle_));
}

bool IndicatorLink::OnStateEvent(Control &control, uint32_t code, const ChannelEvent &event) {
    switch (code) {
    case CHANNEL_EVENT_ERROR:
        error_ = event.error;
        control.SetErrorDisabled(true);
        control.InvalidateControl();
        return true;
    case CHANNEL_EVENT_CONNECT:
        zelm_ = event.zelm;
        error_ = 0;
        alarm_handle_ = event.alarm_handle;
        control.SetErrorDisabled(false);
        control.InvalidateControl();
        return true;
    case CHANNEL_EVENT_DISCONNECT:
        zelm_ = nullptr;
        error_ = 0;
        control.SetErrorDisabled(false);
        return true;
    default: return false;
    }
}

}  // namespace zelm::controls
