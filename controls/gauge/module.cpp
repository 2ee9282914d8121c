// The gauge's control file: its one control class.
#include "gauge_ctrl.h"

extern "C" __attribute__((visibility("default"))) const zelm::controls::ControlModule *zelm_control_module() {
    static const zelm::controls::ControlModule module{{&zelm::controls::CZELMAnalogGaugeCtrl::Descriptor()}};
    return &module;
}
