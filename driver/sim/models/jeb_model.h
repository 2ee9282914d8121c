// Register-level model of the JEB board, written from its register table.
//
// 0: R the A/D result, W the D/A code; 2: W starts a conversion; 4: control and
// status (bits 0-2 channel, bit 3 external clock, bit 4 external trigger, read
// back; on read bit 5 interrupt request, bit 7 conversion done; a write clears
// the request); 8-10 digital ports, 11 their configuration; 12-14 the 8254's
// counters, 15 its control. The 4 MHz clock drives counter 2, whose output
// clocks counter 1; each period of counter 1 (or, with bit 3, each external
// clock pulse) converts the selected channel and raises the request. With bit 4
// the pacer waits for an edge on the external trigger input first.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/kit/byte_adc.h"
#include "sim/kit/counter8254.h"
#include "sim/kit/digital_ports.h"
#include "sim/kit/interrupt_line.h"
#include "sim/kit/register_file.h"
#include "sim/kit/status_bit.h"

namespace vrx::sim {

class JebModel {
public:
    static constexpr size_t kInputs = 8;

    JebModel(uint32_t base, uint8_t irq);

    RegisterFile &registers() { return regs_; }
    AccessTrace &trace() { return regs_.trace(); }
    Counter8254 &counters() { return counters_; }
    DigitalPorts &ports() { return ports_; }
    TimedBit &conversionBit() { return converting_; }

    void setCode(size_t channel, uint8_t code);
    std::vector<size_t> converted() const;
    // The D/A codes written, in order.
    std::vector<uint8_t> daCodes() const;

    // Lets `microseconds` pass on the library's clock; every period of the
    // pacer is one tick of the interrupt line, handled before the next.
    bool runFor(uint64_t microseconds);
    bool externalClock(unsigned pulses);
    bool externalTrigger();
    uint64_t interrupts() const { return line_.raised(); }
    // The line itself, for an interrupt the board did not request (a shared line).
    InterruptLine &line() { return line_; }

private:
    enum class Origin { Pacer, ExternalClock };
    bool tick();

    RegisterFile regs_;
    Counter8254 counters_;
    ByteAdc adc_{kInputs};
    DigitalPorts ports_;
    InterruptLine line_;
    TimedBit converting_{false, 4};
    std::vector<uint8_t> daCodes_;
    Origin origin_ = Origin::Pacer;
    bool requested_ = false;
    bool triggered_ = false;
};

}  // namespace vrx::sim
