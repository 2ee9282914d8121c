// Register-level models of the small digital boards, written from their
// register tables. KP104: relay ports 0-2 at 0-2, read back at the same
// offsets; opto input ports 3-5 at 4-6. UXLN: one port at 0, read and written.
// ZUC: output ports 0 and 1 at 0 and 1.
#pragma once

#include <cstdint>

#include "sim/kit/register_file.h"
#include "sim/kit/relay_opto.h"

namespace vrx::sim {

class Kp104Model {
public:
    explicit Kp104Model(uint32_t base);

    RegisterFile &registers() { return regs_; }
    AccessTrace &trace() { return regs_.trace(); }
    // Relay port p (0-2) and opto port p (3-5).
    uint8_t relays(int port) const { return regs_.stored(static_cast<uint32_t>(port)); }
    void setRelays(int port, uint8_t value) { regs_.store(static_cast<uint32_t>(port), value); }
    void setOptos(int port, uint8_t lines);

private:
    RegisterFile regs_{"KP104", 8};
    RelayBank relayPorts_[3];
    OptoInputs optoPorts_[3];
};

// UXLN and ZUC: plain ports (UXLN's reads its input lines, ZUC's are outputs only).
class SimplePortModel {
public:
    SimplePortModel(const char *name, uint32_t base, int ports, bool readable);

    RegisterFile &registers() { return regs_; }
    AccessTrace &trace() { return regs_.trace(); }
    uint8_t output(int port) const { return regs_.stored(static_cast<uint32_t>(port)); }
    void setInput(uint8_t lines);

private:
    RegisterFile regs_;
    uint8_t lines_ = 0;
};

}  // namespace vrx::sim
