/*
 * Connects the calibration registers to the EEPROM, the trim DACs and the analog front end. Writes
 * to data and address are only stored; the command write picks them up and acts, so both must be
 * set before it. EEPROM bytes come back through a latch that the data register shows, apart from
 * the byte stored there by a write. The handlers capture this object, so it must outlive their use
 * by the register file.
 */
#include "sim/kit/calibration_interface.h"

namespace vrx::sim {

namespace {

constexpr uint8_t kAccessMask = 0xC0;
constexpr uint8_t kRead = 0xC0;
constexpr uint8_t kWrite = 0x80;
constexpr uint8_t kTrimLoad = 0x08;
constexpr uint8_t kEepromBusyBit = 5;
constexpr uint8_t kTrimBusyBit = 6;

}  // namespace

CalibrationInterface::CalibrationInterface(RegisterFile &regs, const Registers &at, Protocol protocol, Eeprom &eeprom,
                                           TrimDacs &trims, AnalogFrontEnd &analog, std::optional<uint8_t> revision)
    : regs_(regs), at_(at), protocol_(protocol), eeprom_(eeprom), trims_(trims), analog_(analog) {
    regs_.define(at_.data, "calibration data", at_.page).reads([this] { return data(); });
    regs_.define(at_.address, "calibration address", at_.page);
    regs_.define(at_.command, "calibration command", at_.page)
        .reads([this] {
            uint8_t v = analog_.calMux() ? kMux : 0;
            if (protocol_ == Protocol::Newer)
                v |= static_cast<uint8_t>(eeprom_.busyBit().at(kEepromBusyBit) | trims_.busyBit().at(kTrimBusyBit));
            return v;
        })
        .writes([this](uint8_t v) { command(v); });
    auto &key = regs_.define(at_.key, revision ? "access key / FPGA revision" : "EEPROM access key", at_.page)
                    .writes([this](uint8_t v) { eeprom_.presentKey(v); });
    // The value is copied into the handler because the parameter is gone by the time the register
    // is read.
    if (revision) key.reads([value = *revision] { return value; });
}

uint8_t CalibrationInterface::statusBits() const {
    if (protocol_ == Protocol::Newer) return 0;
    return static_cast<uint8_t>(eeprom_.busyBit().at(kEepromBusyBit) | trims_.busyBit().at(kTrimBusyBit));
}

uint8_t CalibrationInterface::data() {
    // The older protocol hands the byte over lazily: a data read while the EEPROM is busy still
    // returns the previous byte.
    if (readPending_ && !eeprom_.busy()) {
        latch_ = pending_;
        readPending_ = false;
    }
    return latch_;
}

void CalibrationInterface::command(uint8_t value) {
    // This comes first so that the multiplexer follows bit 4 even when the command is then
    // rejected.
    analog_.setCalMux(value & kMux);
    const uint8_t data = regs_.stored(at_.data, at_.page);
    const uint8_t address = regs_.stored(at_.address, at_.page);
    const bool older = protocol_ == Protocol::Older;
    if ((value & kAccessMask) == kRead) {
        ++commands_;
        uint8_t byte = 0;
        // A read that fails leaves the latch as it was but has already been counted.
        if (!eeprom_.read(address, byte)) return;
        if (older) {
            pending_ = byte;
            readPending_ = true;
        } else {
            latch_ = byte;
        }
    } else if ((value & kAccessMask) == kWrite) {
        // An older board writes only with bit 4 set as well.
        if (older && !(value & kMux)) {
            ++unknown_;
            return;
        }
        ++commands_;
        eeprom_.write(address, data);
    } else if (value & kTrimLoad) {
        ++commands_;
        // Reached only when bits 7-6 name no EEPROM access: 0xC8 is a read, while 0x08 loads a
        // trim.
        trims_.set(address, data);
    } else if (value & ~kMux) {
        // 0x00 and 0x10 do not get here: they only switch the multiplexer and count as neither
        // kind.
        ++unknown_;
    }
}

}  // namespace vrx::sim
