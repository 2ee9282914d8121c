// The LED indicator's control file: its one control class (with its page).
#include "led_ctrl.h"

extern "C" __attribute__((visibility("default"))) const zelm::controls::ControlModule *zelm_control_module() {
    static const zelm::controls::ControlModule module{{&zelm::controls::CZELMDigitalLEDCtrl::Descriptor()}};
    return &module;
}
