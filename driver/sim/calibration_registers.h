// The calibration registers of the calibrating boards: a data, an address, a
// command/status and a key register in front of the EEPROM, the trim DACs and
// the calibration multiplexer. Command byte: bit 4 switches the multiplexer
// (every command carries it), 0x80 writes the data byte to the EEPROM address,
// 0xC0 reads the address into the data register, 0x08 loads the trim DAC named
// by the address; status bit 5 EEPROM busy, bit 6 trim DAC busy. The key
// register takes the EEPROM's access key before each access.
#pragma once

#include <cstdint>

#include "analog.h"
#include "eeprom.h"
#include "register_file.h"

namespace vrx::sim {

class CalibrationRegisters {
public:
    struct Layout {
        uint32_t data;
        uint32_t address;
        uint32_t command;
        uint32_t key;
        int page;
    };

    CalibrationRegisters(RegisterFile &regs, const Layout &layout, Eeprom &eeprom, TrimDacs &trims,
                         AnalogFrontEnd &analog);
    CalibrationRegisters(const CalibrationRegisters &) = delete;
    CalibrationRegisters &operator=(const CalibrationRegisters &) = delete;

private:
    void command(uint8_t value);

    RegisterFile &regs_;
    Layout layout_;
    Eeprom &eeprom_;
    TrimDacs &trims_;
    AnalogFrontEnd &analog_;
    uint8_t eepromData_ = 0;
};

}  // namespace vrx::sim
