/*
 * Passes every EEPROM read and write through one acceptance check, which uses up the key and
 * starts the busy time; the trim DACs need no key, only a valid number and a clear busy bit.
 */
#include "sim/kit/eeprom.h"

namespace vrx::sim {

bool Eeprom::accept(uint32_t address) {
    const bool keyed = keyPresent_ && presented_ == key_;
    // Cleared before the checks, so that a refused request uses up the key too.
    keyPresent_ = false;
    if (!keyed || busy() || keyCheck_.value() || address >= bytes_.size()) {
        ++refused_;
        return false;
    }
    busy_.trigger();
    return true;
}

bool Eeprom::write(uint32_t address, uint8_t data) {
    if (!accept(address)) return false;
    bytes_[address] = data;
    ++writes_;
    return true;
}

bool Eeprom::read(uint32_t address, uint8_t &data) {
    if (!accept(address)) return false;
    data = bytes_[address];
    ++reads_;
    return true;
}

bool TrimDacs::set(uint32_t number, uint8_t value) {
    if (number >= values_.size() || busy()) return false;
    values_[number] = value;
    ++writes_[number];
    busy_.trigger();
    return true;
}

}  // namespace vrx::sim
