/*
 * Four bus registers drive the EEPROM, the trim DACs and the calibration multiplexer. Data and
 * address bytes are merely stored when written; a write to the command register then picks them up
 * and starts the access, so both have to be in place first. Reading the data register gives the
 * byte the EEPROM last delivered, not the byte last written there.
 */
#include "calibration_registers.h"

namespace vrx::sim {

namespace {

constexpr uint8_t kMux = 0x10;
constexpr uint8_t kCommandMask = 0xC8;
constexpr uint8_t kEepromRead = 0xC0;
constexpr uint8_t kEepromWrite = 0x80;
constexpr uint8_t kTrimWrite = 0x08;
constexpr uint8_t kEepromBusyBit = 5;
constexpr uint8_t kTrimBusyBit = 6;

}  // namespace

CalibrationRegisters::CalibrationRegisters(RegisterFile &regs, const Layout &layout, Eeprom &eeprom, TrimDacs &trims,
                                           AnalogFrontEnd &analog)
    : regs_(regs), layout_(layout), eeprom_(eeprom), trims_(trims), analog_(analog) {
    regs.define(layout.data, "calibration data", layout.page).reads([this] { return eepromData_; });
    regs.define(layout.address, "calibration address", layout.page);
    regs.define(layout.command, "calibration command", layout.page)
        .reads([this] {
            return static_cast<uint8_t>((analog_.calMux() ? kMux : 0) | eeprom_.busyBit().at(kEepromBusyBit) |
                                        trims_.busyBit().at(kTrimBusyBit));
        })
        .writes([this](uint8_t v) { command(v); });
    regs.define(layout.key, "EEPROM access key", layout.page).writes([this](uint8_t v) { eeprom_.presentKey(v); });
}

void CalibrationRegisters::command(uint8_t value) {
    analog_.setCalMux(value & kMux);
    const uint8_t data = regs_.stored(layout_.data, layout_.page);
    const uint8_t address = regs_.stored(layout_.address, layout_.page);
    // Bit 4 lies outside the mask, so 0xD0 is still a read (0xC0) with the multiplexer on. A mix
    // such as 0x88 matches no case and only sets the multiplexer.
    switch (value & kCommandMask) {
    case kEepromRead:
        eeprom_.read(address, eepromData_);
        break;
    case kEepromWrite:
        eeprom_.write(address, data);
        break;
    case kTrimWrite:
        trims_.set(address, data);
        break;
    default:
        break;
    }
}

}  // namespace vrx::sim
