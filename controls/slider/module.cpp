// The slider's control file: its one control class.
#include "slider_ctrl.h"

extern "C" __attribute__((visibility("default"))) const zelm::controls::ControlModule *zelm_control_module() {
    static const zelm::controls::ControlModule module{{&zelm::controls::CZELMSliderCtrl::Descriptor()}};
    return &module;
}
