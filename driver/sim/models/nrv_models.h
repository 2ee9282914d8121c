// Register-level models of the NRV boards, written from their register tables.
//
// NRV8: placement index at 0 and data at 1 (the data register echoes, which is
// the presence probe), digital configuration at 2, the digital port at 3
// (input lines read, output latched), EEPROM control at 4 (bits 0-6 address,
// bit 7 write / busy) and data at 5, FPGA revision at 6.
//
// NRVDIO: ports 0-5 at 0-5, a state byte at 6, control at 7 (bits 0-5 port
// configuration, bits 6-7 the bank at 8-10: 1, 2 or 3), banks 1 and 2 plain
// registers, bank 3 the latched edge flags (writing 0xFF to one clears it).
#pragma once

#include <array>
#include <cstdint>

#include "sim/kit/channel_placement.h"
#include "sim/kit/digital_ports.h"
#include "sim/kit/interrupt_line.h"
#include "sim/kit/register_file.h"

namespace vrx::sim {

class Nrv8Model {
public:
    Nrv8Model(uint32_t base, uint8_t fpgaRevision);

    RegisterFile &registers() { return regs_; }
    AccessTrace &trace() { return regs_.trace(); }
    ChannelPlacement &placement() { return placement_; }
    KeylessEeprom &eeprom() { return eeprom_; }
    DigitalPorts &port() { return port_; }

private:
    RegisterFile regs_{"NRV8", 8};
    ChannelPlacement placement_;
    KeylessEeprom eeprom_;
    DigitalPorts port_;
};

class NrvdioModel {
public:
    static constexpr int kBanks = 3;
    static constexpr int kBankRegisters = 3;

    NrvdioModel(uint32_t base, uint8_t irq);

    RegisterFile &registers() { return regs_; }
    AccessTrace &trace() { return regs_.trace(); }
    DigitalPorts &ports() { return ports_; }
    InterruptLine &line() { return line_; }
    // Bank b (1-3), register r (0-2): what the board holds there.
    uint8_t bank(int b, int r) const;
    // Edge flags latching in bank 3.
    void latchFlags(int r, uint8_t flags);
    void setStateByte(uint8_t value);
    uint8_t configuration() const;
    int selectedBank() const;

private:
    RegisterFile regs_{"NRVDIO", 16};
    DigitalPorts ports_;
    InterruptLine line_;
    std::array<std::array<uint8_t, kBankRegisters>, kBanks> banks_{};
    uint8_t state_ = 0;
};

}  // namespace vrx::sim
