// Register-level models of the analog-output boards, written from their
// register tables.
//
// GDL: eight 12-bit D/A channels: channel n's high part at n, the shared low
// byte at 8 (reading 8 updates every output, 9 channels 0-3, 10 channels 4-7);
// writing 9 acknowledges interrupts, 10 controls them; digital ports 0-2 at
// 12-14, their configuration at 15.
// GDLR: sixteen 12-bit channels: low byte at 0 (reading 0 updates the outputs),
// high part at 1, channel number at 2; option register at 3; digital ports 0-2
// at 4-6, configuration at 7.
// GDLQ: four 16-bit channels, one word each at 0, 2, 4 and 6 holding code -
// 32768 (reading 0 updates the outputs); option register at 9; digital ports
// 0-2 at 12-14, configuration at 15.
#pragma once

#include <cstdint>

#include "sim/kit/da_latches.h"
#include "sim/kit/digital_ports.h"
#include "sim/kit/interrupt_line.h"
#include "sim/kit/register_file.h"

namespace vrx::sim {

class GdlFamilyModel {
public:
    virtual ~GdlFamilyModel() = default;

    RegisterFile &registers() { return regs_; }
    AccessTrace &trace() { return regs_.trace(); }
    DaLatches &da() { return da_; }
    DigitalPorts &ports() { return ports_; }

protected:
    GdlFamilyModel(const char *name, uint32_t span, size_t channels, uint32_t firstPort);

    RegisterFile regs_;
    DaLatches da_;
    DigitalPorts ports_;
};

class GdlModel : public GdlFamilyModel {
public:
    GdlModel(uint32_t base, uint8_t irq);

    InterruptLine &line() { return line_; }
    uint8_t interruptControl() const;

private:
    InterruptLine line_;
};

class GdlrModel : public GdlFamilyModel {
public:
    explicit GdlrModel(uint32_t base);
};

class GdlqModel : public GdlFamilyModel {
public:
    explicit GdlqModel(uint32_t base);
};

}  // namespace vrx::sim
