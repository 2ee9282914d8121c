// The button-LED control file: its one control class (with its pages).
#include "buttonled_ctrl.h"

extern "C" __attribute__((visibility("default"))) const zelm::controls::ControlModule *zelm_control_module() {
    static const zelm::controls::ControlModule module{{&zelm::controls::CZELMButtonLEDCtrl::Descriptor()}};
    return &module;
}
