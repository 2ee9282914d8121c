// The calibration registers of the KTB family's calibrating boards, on one
// register page: data (read: the EEPROM byte last read; write: the byte for
// the EEPROM or a trim DAC), address (EEPROM address or trim-DAC number),
// command and key (write: the EEPROM's access key; read: the FPGA revision
// on boards that show it there).
// Every command write sets the calibration multiplexer from its bit 4.
//
// Two protocols, as boards of older and newer FPGA revisions speak them:
// - Newer: bits 7-6 = 10 write the EEPROM, 11 read it; bit 3 loads the trim
//   DAC named by the address. The command register reads bit 4 (multiplexer),
//   bit 5 (EEPROM busy) and bit 6 (trim DAC busy).
// - Older: an EEPROM write takes 0x90 (0x80 without bit 4 writes nothing);
//   bits 7-6 = 11 read; bit 3 loads a trim DAC. The command register reads
//   the multiplexer bit alone: the busy bits show in a status register of the
//   board (statusBits(): bit 5 EEPROM, bit 6 trim DAC), and a byte read
//   reaches the data register only once the read has finished.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "sim/kit/analog.h"
#include "sim/kit/eeprom.h"
#include "sim/kit/register_file.h"

namespace vrx::sim {

class CalibrationInterface {
public:
    enum class Protocol { Newer, Older };
    struct Registers {
        uint32_t data;
        uint32_t address;
        uint32_t command;
        uint32_t key;
        int page;
    };

    static constexpr uint8_t kMux = 0x10;

    CalibrationInterface(RegisterFile &regs, const Registers &at, Protocol protocol, Eeprom &eeprom, TrimDacs &trims,
                         AnalogFrontEnd &analog, std::optional<uint8_t> revision = std::nullopt);
    CalibrationInterface(const CalibrationInterface &) = delete;
    CalibrationInterface &operator=(const CalibrationInterface &) = delete;

    Protocol protocol() const { return protocol_; }
    // Older protocol: EEPROM busy in bit 5, trim DAC busy in bit 6, for the
    // board's status register. Newer: 0.
    uint8_t statusBits() const;
    // Commands that started an EEPROM access or a trim load, and those that
    // named none the protocol knows (multiplexer bits aside).
    size_t commands() const { return commands_; }
    size_t unknownCommands() const { return unknown_; }

private:
    void command(uint8_t value);
    uint8_t data();

    RegisterFile &regs_;
    Registers at_;
    Protocol protocol_;
    Eeprom &eeprom_;
    TrimDacs &trims_;
    AnalogFrontEnd &analog_;
    uint8_t latch_ = 0;
    uint8_t pending_ = 0;
    bool readPending_ = false;
    size_t commands_ = 0;
    size_t unknown_ = 0;
};

}  // namespace vrx::sim
