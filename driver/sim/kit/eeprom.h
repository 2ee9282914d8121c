// The calibration store of the calibrating boards: an EEPROM that answers only
// after its access key was written, and stays busy for a while after each
// access; and the 8-bit trim DACs that calibration sets, also with a busy bit.
// On some boards the controller checks the key for a while before it takes a
// command: the wait before each EEPROM command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/kit/status_bit.h"

namespace vrx::sim {

class Eeprom {
public:
    Eeprom(size_t size, uint8_t key, uint64_t busyMicroseconds)
        : bytes_(size, 0xFF), key_(key), busy_(false, busyMicroseconds) {}

    // The key register: the board checks the key written before each access and
    // wants it again for the next one.
    void presentKey(uint8_t key) {
        presented_ = key;
        keyPresent_ = true;
        if (keyCheckMicroseconds_) keyCheck_.trigger(keyCheckMicroseconds_);
    }

    // From now on each key keeps the controller busy for `microseconds`, and a
    // request in that time is refused (the key is used up all the same).
    void checkKeyFor(uint64_t microseconds) { keyCheckMicroseconds_ = microseconds; }
    // Set while the controller checks a key.
    TimedBit &keyCheckBit() { return keyCheck_; }

    // A write or read request as the board's control logic receives it. False,
    // and nothing happens, when the key was missing or wrong, the EEPROM was
    // still busy or the address is outside it. Each accepted access makes it busy.
    bool write(uint32_t address, uint8_t data);
    bool read(uint32_t address, uint8_t &data);

    bool busy() const { return busy_.value(); }
    TimedBit &busyBit() { return busy_; }

    // Direct access for tests: contents, counts of what happened.
    uint8_t at(uint32_t address) const { return bytes_.at(address); }
    void set(uint32_t address, uint8_t value) { bytes_.at(address) = value; }
    size_t size() const { return bytes_.size(); }
    size_t writes() const { return writes_; }
    size_t reads() const { return reads_; }
    size_t refused() const { return refused_; }

private:
    bool accept(uint32_t address);

    std::vector<uint8_t> bytes_;
    uint8_t key_;
    uint8_t presented_ = 0;
    bool keyPresent_ = false;
    TimedBit busy_;
    uint64_t keyCheckMicroseconds_ = 0;
    TimedBit keyCheck_{false, 0};
    size_t writes_ = 0;
    size_t reads_ = 0;
    size_t refused_ = 0;
};

class TrimDacs {
public:
    static constexpr uint8_t kMidScale = 128;

    TrimDacs(size_t count, uint64_t busyMicroseconds)
        : values_(count, kMidScale), writes_(count, 0), busy_(false, busyMicroseconds) {}

    // False, and nothing changes, for a DAC number outside the set or while busy.
    bool set(uint32_t number, uint8_t value);
    uint8_t value(size_t number) const { return values_.at(number); }
    size_t writes(size_t number) const { return writes_.at(number); }
    size_t count() const { return values_.size(); }
    bool busy() const { return busy_.value(); }
    TimedBit &busyBit() { return busy_; }

private:
    std::vector<uint8_t> values_;
    std::vector<size_t> writes_;
    TimedBit busy_;
};

}  // namespace vrx::sim
