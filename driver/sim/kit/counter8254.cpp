/*
 * Models the three counters of an 8254 as independent state records that change only through port
 * writes, port reads and clock(). A control word resets a counter's byte order, latches and loaded
 * flag, and the count bytes that follow load it. Until that load is complete clock() does nothing.
 * Reads return a latched status first, then a latched count, then the live count. Time advances by
 * arithmetic on the whole tick number, not tick by tick.
 */
#include "sim/kit/counter8254.h"

namespace vrx::sim {

namespace {

constexpr uint8_t kReadBack = 3;             // select bits 7-6 of a read-back command
constexpr uint8_t kReadBackNoCount = 0x20;   // bit 5 clear latches counts
constexpr uint8_t kReadBackNoStatus = 0x10;  // bit 4 clear latches status
constexpr uint32_t kFullCount = 0x10000;

bool periodic(uint8_t mode) { return mode == 2 || mode == 3; }

}  // namespace

uint8_t Counter8254::status(int counter) const {
    const Counter &k = c(counter);
    // A counter with output high, count loaded, two-byte access and mode 2 gives 0x80 | 0x30 |
    // 0x04 = 0xB4.
    return static_cast<uint8_t>((k.output ? 0x80 : 0) | (k.nullCount ? 0x40 : 0) | k.access << 4 | k.mode << 1 |
                                (k.bcd ? 1 : 0));
}

uint32_t Counter8254::divisor(int counter) const {
    const uint16_t value = c(counter).countRegister;
    return value == 0 ? kFullCount : value;
}

void Counter8254::latchCount(Counter &counter) {
    // A second latch before the first was read changes nothing.
    if (counter.countLatched) return;
    counter.countLatched = true;
    counter.latchedCount = counter.element;
}

void Counter8254::writeControl(uint8_t word) {
    const uint8_t select = word >> 6;
    if (select == kReadBack) {
        for (int i = 0; i < kCounters; ++i) {
            // Bits 1 to 3 pick counters 0 to 2, so 0xCE latches both status and count of all
            // three, while 0xE2 latches only the status of counter 0.
            if (!(word & (2 << i))) continue;
            Counter &k = c(i);
            if (!(word & kReadBackNoStatus) && !k.statusLatched) {
                k.statusLatched = true;
                k.latchedStatus = status(i);
            }
            if (!(word & kReadBackNoCount)) latchCount(k);
        }
        return;
    }
    Counter &k = c(select);
    const uint8_t access = (word >> 4) & 3;
    // A latch command returns here, before the mode, byte order and loaded state are touched, so
    // the counter keeps running. It also means access never holds 0.
    if (access == kLatch) {
        latchCount(k);
        return;
    }
    uint8_t mode = (word >> 1) & 7;
    if (mode >= 6) mode -= 4;  // modes 6 and 7 are 2 and 3
    k.mode = mode;
    k.access = access;
    k.bcd = word & 1;
    k.writeHighNext = false;
    k.readHighNext = false;
    k.countLatched = false;
    k.statusLatched = false;
    k.nullCount = true;
    // Stops clock() until a new count arrives, even though countRegister keeps its old value.
    k.loaded = false;
    k.terminated = false;
    k.output = mode != 0;
}

void Counter8254::load(Counter &k, uint16_t value) {
    k.countRegister = value;
    k.element = value;
    k.loaded = true;
    k.nullCount = false;
    k.terminated = false;
    if (k.mode == 0) k.output = false;
}

void Counter8254::writeCounter(int counter, uint8_t value) {
    Counter &k = c(counter);
    switch (k.access) {
    case kLowByte:
        load(k, value);
        break;
    case kHighByte:
        load(k, static_cast<uint16_t>(value << 8));
        break;
    default:
        // The low byte is only held. The running count stays as it is until the high byte
        // completes the pair: 0x78 then 0x56 loads 0x5678.
        if (!k.writeHighNext) {
            k.lowWritten = value;
            k.writeHighNext = true;
        } else {
            k.writeHighNext = false;
            load(k, static_cast<uint16_t>(k.lowWritten | value << 8));
        }
        break;
    }
}

uint8_t Counter8254::readCounter(int counter) {
    Counter &k = c(counter);
    // A status read leaves the byte toggle alone, so the count bytes that follow still start with
    // the low one.
    if (k.statusLatched) {
        k.statusLatched = false;
        return k.latchedStatus;
    }
    const uint16_t value = k.countLatched ? k.latchedCount : k.element;
    uint8_t byte = 0;
    bool done = true;
    switch (k.access) {
    case kLowByte:
        byte = static_cast<uint8_t>(value);
        break;
    case kHighByte:
        byte = static_cast<uint8_t>(value >> 8);
        break;
    default:
        byte = k.readHighNext ? static_cast<uint8_t>(value >> 8) : static_cast<uint8_t>(value);
        done = k.readHighNext;
        k.readHighNext = !k.readHighNext;
        break;
    }
    // In two-byte access the latch lasts until the high byte is read, so both halves come from the
    // same count.
    if (done) k.countLatched = false;
    return byte;
}

uint64_t Counter8254::clock(int counter, uint64_t ticks) {
    Counter &k = c(counter);
    if (!k.loaded || ticks == 0) return 0;
    const uint32_t n = divisor(counter);
    if (periodic(k.mode)) {
        const uint32_t current = k.element == 0 ? kFullCount : k.element;
        // Adds the clocks already spent in this period. With n = 100 and a fresh count, 250 ticks
        // give 2 periods and leave 100 - 50 = 50; another 50 ticks make 100, one period, and the
        // count is back at 100.
        const uint64_t elapsed = (n - current) + ticks;
        k.element = static_cast<uint16_t>(n - elapsed % n);
        // Mode 3 is high in the upper half of the count: for n = 100, from 100 down to 51. An
        // element of 0 stands for 65536, the start of a full period.
        k.output = k.mode == 3 ? k.element > n / 2 || k.element == 0 : true;
        return elapsed / n;
    }
    const uint32_t current = k.element == 0 ? kFullCount : k.element;
    uint64_t pulses = 0;
    // terminated allows one pulse per load, however often the count wraps later.
    if (!k.terminated && ticks >= current) {
        k.terminated = true;
        k.output = true;
        pulses = 1;
    }
    // Counting goes on past zero modulo 65536: a count of 1 after 5 ticks becomes 65532.
    k.element = static_cast<uint16_t>((current - ticks % kFullCount) % kFullCount);
    return pulses;
}

}  // namespace vrx::sim
