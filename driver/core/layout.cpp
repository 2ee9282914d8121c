// The packed layout of every public parameter block, pinned. Pointer fields are
// native 64-bit pointers; everything after one moves by four bytes against the
// 32-bit layout.
#include <cstddef>

#include "vrx.h"

// The offsets below count eight bytes for each pointer, so a 32-bit build fails on this line,
// which names the cause, as well as on the offsets behind pointers.
static_assert(sizeof(void *) == 8);

// With natural alignment handle would sit at 2 and base_address at 4. The last field checked
// starts at 71 and takes four bytes, so a size of 76 also accounts for the single spare byte at
// 75.
static_assert(sizeof(VRXBOARDCONFIG) == 76);
static_assert(offsetof(VRXBOARDCONFIG, type) == 0);
static_assert(offsetof(VRXBOARDCONFIG, handle) == 1);
static_assert(offsetof(VRXBOARDCONFIG, base_address) == 3);
static_assert(offsetof(VRXBOARDCONFIG, irq) == 5);
static_assert(offsetof(VRXBOARDCONFIG, more_irqs) == 6);
static_assert(offsetof(VRXBOARDCONFIG, fpga_revision) == 9);
// The 58 option bytes fill 11 to 68. Their meaning may differ by model, but their number must
// stay, or the two fields below move.
static_assert(offsetof(VRXBOARDCONFIG, options) == 11);
static_assert(offsetof(VRXBOARDCONFIG, io_range_length) == 69);
static_assert(offsetof(VRXBOARDCONFIG, base_clock_hz) == 71);

// Seven one-byte fields have no padding with or without packing, so these lines guard the order:
// two swapped fields would still compile and keep the size.
static_assert(sizeof(VRXADSETTINGS) == 7);
static_assert(offsetof(VRXADSETTINGS, gain) == 1);
static_assert(offsetof(VRXADSETTINGS, range) == 2);
static_assert(offsetof(VRXADSETTINGS, polarity) == 3);
static_assert(offsetof(VRXADSETTINGS, load_calibration) == 4);
static_assert(offsetof(VRXADSETTINGS, scan_interval) == 5);
static_assert(offsetof(VRXADSETTINGS, model_byte) == 6);

static_assert(sizeof(VRXADSCANPARAMS) == 10);
static_assert(offsetof(VRXADSCANPARAMS, high_channel) == 1);
static_assert(offsetof(VRXADSCANPARAMS, samples) == 2);

static_assert(offsetof(VRXINTOPPARAMS, conversions) == 0);
static_assert(offsetof(VRXINTOPPARAMS, rate_hz) == 4);
static_assert(offsetof(VRXINTOPPARAMS, achieved_rate_hz) == 8);
static_assert(offsetof(VRXINTOPPARAMS, cycle) == 12);
static_assert(offsetof(VRXINTOPPARAMS, clock_source) == 16);
static_assert(offsetof(VRXINTOPPARAMS, low_channel) == 20);
static_assert(offsetof(VRXINTOPPARAMS, high_channel) == 21);
static_assert(offsetof(VRXINTOPPARAMS, external_trigger) == 22);
static_assert(offsetof(VRXINTOPPARAMS, trigger_option) == 26);
// The pointer fills 30 to 37. It is not aligned to eight bytes, so reach it through the struct,
// where the compiler knows of the packing.
static_assert(offsetof(VRXINTOPPARAMS, buffer) == 30);
static_assert(offsetof(VRXINTOPPARAMS, fifo) == 38);
static_assert(offsetof(VRXINTOPPARAMS, fifo_depth) == 42);
static_assert(offsetof(VRXINTOPPARAMS, dump_threshold) == 44);
static_assert(offsetof(VRXINTOPPARAMS, further_option) == 48);
static_assert(offsetof(VRXINTOPPARAMS, timer_source) == 52);
static_assert(sizeof(VRXINTOPPARAMS) == 53);

static_assert(sizeof(VRXUSERINTPARAMS) == 11);
static_assert(offsetof(VRXUSERINTPARAMS, clock_source) == 2);
static_assert(offsetof(VRXUSERINTPARAMS, rate_hz) == 3);
static_assert(offsetof(VRXUSERINTPARAMS, achieved_rate_hz) == 7);

static_assert(sizeof(VRXUSERINTFUNC) == 9);
static_assert(offsetof(VRXUSERINTFUNC, mode) == 8);

static_assert(sizeof(VRXDASCAN) == 72);
// Sixteen 32-bit enables take 64 bytes, and the pointer after them brings the size to 72.
static_assert(offsetof(VRXDASCAN, codes) == 64);

static_assert(sizeof(VRXOPSTATUS) == 16);
static_assert(offsetof(VRXOPSTATUS, transfers) == 1);
static_assert(offsetof(VRXOPSTATUS, total) == 5);
static_assert(offsetof(VRXOPSTATUS, overflows) == 9);
static_assert(offsetof(VRXOPSTATUS, paused) == 13);
static_assert(offsetof(VRXOPSTATUS, status_word) == 14);

static_assert(sizeof(VRXERRORINFO) == 9);
static_assert(offsetof(VRXERRORINFO, message) == 1);

static_assert(sizeof(VRXCOUNTERPARAMS) == 21);
static_assert(offsetof(VRXCOUNTERPARAMS, counter) == 1);
static_assert(offsetof(VRXCOUNTERPARAMS, value) == 2);
// Three packed readings of five bytes start here: 6 + 3 * 5 = 21, the size checked above. A padded
// reading of eight bytes would give 30.
static_assert(offsetof(VRXCOUNTERPARAMS, latched) == 6);
static_assert(sizeof(VRXCOUNTERREADING) == 5);
static_assert(offsetof(VRXCOUNTERREADING, status) == 4);

static_assert(offsetof(VRXADCALPARAMS, load_mode) == 1);
static_assert(offsetof(VRXADCALPARAMS, offset_error) == 2);
static_assert(offsetof(VRXADCALPARAMS, gain_error) == 6);
static_assert(offsetof(VRXADCALPARAMS, references) == 10);

static_assert(offsetof(VRXDACALPARAMS, unipolar) == 4);
static_assert(offsetof(VRXDACALPARAMS, full_scale) == 8);
static_assert(offsetof(VRXDACALPARAMS, offset_error) == 16);
static_assert(offsetof(VRXDACALPARAMS, gain_error) == 20);
// Six 32-bit values follow from here, so the block ends at 24 + 24 = 48.
static_assert(offsetof(VRXDACALPARAMS, channel) == 24);
