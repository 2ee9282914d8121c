// Register-level models of the six-port digital boards, written from their
// register table: ports 0-2 at 0-2 with their configuration at 3, ports 3-5 at
// 4-6 with theirs at 7 (YHS, WFT, WFTDIO). The WFT adds an 8254 on a 4 MHz
// clock (counters at 8-10, control at 11), the counter clocking configuration
// at 12 and the interrupt source enable at 14.
#pragma once

#include <cstdint>
#include <string>

#include "sim/kit/counter8254.h"
#include "sim/kit/digital_ports.h"
#include "sim/kit/interrupt_line.h"
#include "sim/kit/register_file.h"

namespace vrx::sim {

class SixPortModel {
public:
    static constexpr uint32_t kSpan = 8;

    SixPortModel(std::string name, uint32_t base, uint8_t irq, uint32_t span = kSpan);
    virtual ~SixPortModel() = default;

    RegisterFile &registers() { return regs_; }
    AccessTrace &trace() { return regs_.trace(); }
    DigitalPorts &ports() { return ports_; }
    InterruptLine &line() { return line_; }

protected:
    RegisterFile regs_;
    DigitalPorts ports_ = DigitalPorts::sixPortsTwoConfigs(regs_);
    InterruptLine line_;
};

class WftModel : public SixPortModel {
public:
    WftModel(uint32_t base, uint8_t irq);

    Counter8254 &counters() { return counters_; }
    uint8_t clocking() const { return regs_.stored(kClocking); }
    uint8_t interruptEnable() const { return regs_.stored(kInterruptEnable); }

private:
    static constexpr uint32_t kClocking = 12;
    static constexpr uint32_t kInterruptEnable = 14;
    Counter8254 counters_;
};

}  // namespace vrx::sim
