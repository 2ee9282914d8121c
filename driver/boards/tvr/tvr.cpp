// The TVR counter/timer board: two AM9513A system timing controllers (counters
// 1-5 on the first, 6-10 on the second), one digital port and an interrupt
// enable. Frequency and period measurements and PWM outputs are built from
// the chips' counters.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "boards/ktb/ktb_family.h"
#include "boards/module_support.h"
#include "boards/modules.h"
#include "boards/wft/wft_family.h"
#include "core/blocks.h"
#include "core/errors.h"
#include "core/handlers.h"
#include "core/hardware.h"

namespace {

// --- Registers (offsets from the base address) ---------------------------------
constexpr uint8_t kChip1Data = 0;
constexpr uint8_t kChip1Command = 1;  // status on read
constexpr uint8_t kDigitalPort = 3;   // behind chip 1's Status pointer
constexpr uint8_t kChip2Data = 4;
constexpr uint8_t kChip2Command = 5;  // status on read
constexpr uint8_t kInterruptEnable = 6;  // behind chip 2's Status pointer
constexpr uint8_t kInterruptOn = 1;
constexpr uint8_t kInterruptOff = 0;

// --- AM9513A commands ----------------------------------------------------------------
// Load Data Pointer: register group * 8 + counter element.
constexpr uint8_t kModeRegister = 0x00;
// Adding a counter element selects that counter's register: Load of element 3 is 0x08 + 3 = 0x0B.
constexpr uint8_t kLoadRegister = 0x08;
constexpr uint8_t kHoldRegister = 0x10;
// Element 7 belongs to no counter. It reaches the chip-wide registers, in groups 0 to 3: the two
// alarms, Master Mode and Status.
constexpr uint8_t kAlarm1Register = 0x07;
constexpr uint8_t kAlarm2Register = 0x0F;
constexpr uint8_t kMasterModeRegister = 0x17;
constexpr uint8_t kStatusRegister = 0x1F;
constexpr uint8_t kActionShift = 5;  // counter actions: action * 32 + counter mask
// Load and arm counter 2 of a chip: 3 * 32 + 0x02 = 0x62.
constexpr uint8_t kActionLoadArm = 3;
constexpr uint8_t kActionDisarm = 6;
constexpr uint8_t kMaxAction = 6;
// One bit for each of the chip's five counters. A larger mask would spill into the action bits.
constexpr uint8_t kMaxMask = 31;
constexpr uint8_t kClearToggle = 0xE0;  // + counter element
constexpr uint8_t kToggleCommandStep = 8;  // clear, set, step: 0xE0, 0xE8, 0xF0
constexpr uint8_t kMasterReset = 0xFF;
// Action 2 (load) with all five mask bits: 0x40 + 0x1F.
constexpr uint8_t kLoadCounters1To5 = 0x5F;

// Master Mode: bits 14 and 15 always set (no data-pointer sequencing, BCD scaling).
constexpr uint16_t kMasterModeFixed = 0xC000;
constexpr uint8_t kComparator1 = 0x04;
constexpr uint8_t kComparator2 = 0x08;
constexpr int kFoutSourceShift = 4;
constexpr int kFoutDividerShift = 8;
constexpr uint8_t kFoutDividerBits = 0x0F;  // a divider of 16 is written as 0

// Counter Mode bits.
constexpr int kCountUpShift = 3;
constexpr int kBcdShift = 4;
constexpr int kRepetitiveShift = 5;
constexpr int kReloadShift = 6;
constexpr int kSpecialGateShift = 7;
constexpr int kSourceShift = 8;
constexpr int kFallingEdgeShift = 12;
constexpr int kGatingShift = 13;
// The field has three bits and cannot hold 8, so TVR_SetCMR turns this code into 0 before
// shifting.
constexpr uint8_t kNoGatingCode = 8;  // leaves the gating bits 0

constexpr uint8_t kOutputLow = 0;
constexpr uint8_t kOutputToggled = 2;
constexpr uint8_t kOutputHigh = 4;

// --- Counters and time bases -------------------------------------------------------
constexpr uint8_t kCountersPerChip = 5;
constexpr uint8_t kCounters = 10;
constexpr uint8_t kFirstTimeBase = 11;  // count source of F1
constexpr uint8_t kTimeBases = 5;
// Indexed by a code from 0 to 4. The matching count source is kFirstTimeBase + code, so code 2 is
// source 13 at 40 kHz.
constexpr double kTimeBaseHz[kTimeBases] = {4'000'000, 400'000, 40'000, 4'000, 400};

// Frequency measurement on chip 1: counter 4 opens the gate, counter 5 counts.
constexpr uint8_t kGateCounter = 4;
constexpr uint8_t kCountingCounter = 5;
constexpr uint8_t kGateMode = 0x02;         // toggled output, count down, once
constexpr uint8_t kCountingMode = 0x0A;     // toggled output, count up
// Added to the source before the shift by 8, so it becomes 0x8000, which is 4 in the gating field
// at bits 13 to 15.
constexpr uint8_t kGatedByLevel = 0x80;     // gating: its gate input high
// 4000 ticks of 4 MHz last 1 ms and 4000 ticks of 400 Hz last 10 s. The times in kGateSeconds
// follow from this count, so the two must change together.
constexpr uint16_t kGateCount = 4000;
constexpr uint8_t kSetGateOutput = 0xEC;    // set the toggle output of counter 4
// Action 3 with mask 0x18: bit n - 1 stands for counter n, so 0x18 is counters 4 and 5.
constexpr uint8_t kLoadArmGateAndCount = 0x78;
// Action 4, disarm and save, with the same mask: 0x80 + 0x18. The save puts the counts into Hold,
// where readHold can fetch them.
constexpr uint8_t kDisarmSaveGateAndCount = 0x98;
// In the status byte, bit n shows the output of the chip's counter n.
constexpr uint8_t kGateOutputBit = 4;
constexpr uint8_t kCountOutputBit = 5;
constexpr double kGateSeconds[kTimeBases] = {0.001, 0.01, 0.1, 1, 10};
constexpr uint8_t kMaxInterval = 4;
constexpr uint8_t kMaxSource = 9;
constexpr uint16_t kSaturatedCount = 0xFFFF;

// Period measurement on chip 1, counter 5: a count saved in Hold at each gate edge.
constexpr uint8_t kPeriodMode = 0x8A;       // special gate, count up, toggled output
// Shifted like kGatedByLevel: 0xC000, which is 6 in the gating field.
constexpr uint8_t kGatedByEdge = 0xC0;      // gating: the active-high edge of its gate
// Action 1 (arm) with mask 0x10 for counter 5.
constexpr uint8_t kArmCountingCounter = 0x30;

// For code 4, where the frequency gate alone lasts 10 s. The other gates last at most 1 s and fit
// within kLimitMs.
constexpr uint32_t kLongestLimitMs = 13'000;
constexpr uint32_t kLimitMs = 3'000;
constexpr uint32_t kPollMs = 1;  // a measurement may hold the board for seconds; poll, do not spin

// PWM: s = frequency * 65535 picks the fastest time base whose count still fits.
constexpr double kPwmSpan = 65535;
constexpr float kMinPwmHz = 0.01f;  // compared as the caller's float: 0.01 itself is taken
constexpr float kMaxPwmHz = 4'000'000;
constexpr double kFullDuty = 100;

constexpr uint16_t kMinBase = 576;
constexpr uint16_t kMaxBase = 960;
constexpr const char *kMsgInvalidLevel = "INVALID INTERRUPT LEVEL SPECIFIED";
constexpr const char *kMsgInvalidCounter = "INVALID COUNTER, MUST BE 1-10";

// --- Blocks of the TVR ops (packed, laid out by the caller) --------------------------
#pragma pack(push, 1)
struct TVRMMRBLOCK {
    uint8_t group;
    uint8_t divider;
    uint8_t source;
    uint8_t comparator1;
    uint8_t comparator2;
    uint8_t timeOfDay;
};
// One field for each part of the Counter Mode word. The one-bit options count as set for any
// non-zero byte; gating, source and output are codes that TVR_SetCMR checks against their ranges.
struct TVRCMRBLOCK {
    uint8_t counter;
    uint8_t gating;
    uint8_t fallingEdge;
    uint8_t source;
    uint8_t specialGate;
    uint8_t reload;
    uint8_t repetitive;
    uint8_t bcd;
    uint8_t countUp;
    uint8_t output;
};
struct TVRSPECIALBLOCK {
    uint8_t counter;
    uint8_t action;
    // Read just for action 3; the toggle actions ignore it.
    uint16_t alarm;
};
// Both input and output: TVR_PulseWidthModulation returns the counts and time base here and keeps
// its state in reconfigure and restart. To update a running output, the caller passes the same
// block again with those two bytes unchanged.
struct TVRPWMBLOCK {
    uint8_t reconfigure;
    uint8_t counter;
    float frequency;
    float duty;
    uint32_t timeBase;
    uint16_t onCount;
    uint16_t offCount;
    // Set by the driver when the output was left at a fixed level with its counter disarmed, so
    // that the next call programs the counter in full.
    uint8_t restart;
};
#pragma pack(pop)
// The caller lays these bytes out itself, so padding or a moved field would make the driver read
// the wrong ones.
static_assert(sizeof(TVRMMRBLOCK) == 6 && sizeof(TVRCMRBLOCK) == 10 && sizeof(TVRSPECIALBLOCK) == 4);
static_assert(sizeof(TVRPWMBLOCK) == 19 && offsetof(TVRPWMBLOCK, timeBase) == 10 && offsetof(TVRPWMBLOCK, restart) == 18);

// --- Chip access -------------------------------------------------------------------
constexpr int kByteBits = 8;

// Assumes a counter from 1 to 10. It does not check, so operations that take a counter from the
// caller must validate it first.
bool firstChip(uint8_t counter) { return counter <= kCountersPerChip; }
uint8_t commandPort(uint8_t counter) { return firstChip(counter) ? kChip1Command : kChip2Command; }
uint8_t dataPort(uint8_t counter) { return firstChip(counter) ? kChip1Data : kChip2Data; }
// Counters are numbered 1 to 5 within each chip: counter 7 is element 2 of the second chip.
uint8_t element(uint8_t counter) { return firstChip(counter) ? counter : static_cast<uint8_t>(counter - kCountersPerChip); }
bool validCounter(uint8_t counter) { return counter >= 1 && counter <= kCounters; }

void writeWord(VRXBOARD *board, uint8_t data, uint16_t value) {
    KTB_Out(board, data, static_cast<uint8_t>(value));  // low byte first
    KTB_Out(board, data, static_cast<uint8_t>(value >> kByteBits));
}

uint16_t readWord(VRXBOARD *board, uint8_t data) {
    // The low byte is read in its own statement because C++ does not fix the order in which the
    // operands of | are evaluated. Both reads in one expression could swap the bytes.
    const uint8_t low = KTB_In(board, data);
    return static_cast<uint16_t>(low | KTB_In(board, data) << kByteBits);
}

// Points the counter's chip at one of the counter's registers and writes it.
void writeCounterRegister(VRXBOARD *board, uint8_t counter, uint8_t group, uint16_t value) {
    // For counter 7's Load register, 0x08 + 2 = 0x0A goes to the second chip's command port and
    // the word to its data port. The pointer must be set for each access, as Master Mode keeps it
    // from moving on by itself.
    KTB_Out(board, commandPort(counter), static_cast<uint8_t>(group + element(counter)));
    writeWord(board, dataPort(counter), value);
}

uint16_t readHold(VRXBOARD *board, uint8_t counter) {
    // This just points at Hold and reads it. The value is whatever was last written or saved
    // there, not the live count.
    KTB_Out(board, commandPort(counter), static_cast<uint8_t>(kHoldRegister + element(counter)));
    return readWord(board, dataPort(counter));
}

// Each counter register access moves the chip's pointer away from Status, so digital I/O and the
// interrupt enable call this before every access.
void selectStatus(VRXBOARD *board, uint8_t command) { KTB_Out(board, command, kStatusRegister); }

// --- Reset and digital I/O ------------------------------------------------------------
uint8_t TVR_Reset(VRXBOARD *board) {
    // Counters 1 and 6 stand for the two chips; commandPort and dataPort turn them into the right
    // ports.
    for (uint8_t firstCounter : {uint8_t{1}, uint8_t{kCountersPerChip + 1}}) {
        const uint8_t command = commandPort(firstCounter);
        KTB_Out(board, command, kMasterReset);
        // A master reset leaves binary scaling, under which F2 to F5 are not
        // the time bases that measurements and PWM compute with.
        KTB_Out(board, command, kMasterModeRegister);
        writeWord(board, dataPort(firstCounter), kMasterModeFixed);
        KTB_Out(board, command, kLoadCounters1To5);
        // Sends 0x15, which moves the pointer to counter 5's Hold and so off the Master Mode
        // register just written.
        KTB_Out(board, command, static_cast<uint8_t>(kHoldRegister + kCountersPerChip));
    }
    return VRX_ERR_NONE;
}

uint8_t TVR_DIOOutputByte(VRXBOARD *board, uint8_t value) {
    selectStatus(board, kChip1Command);
    KTB_Out(board, kDigitalPort, value);
    // TVR_DIOOutputBit builds its byte from this copy, so each write to the port must update it.
    board->dioShadow[0] = value;
    return VRX_ERR_NONE;
}

uint8_t TVR_DIOInputByte(VRXBOARD *board, VRXPORTBLOCK *block) {
    selectStatus(board, kChip1Command);
    block->value = KTB_In(board, kDigitalPort);
    return VRX_ERR_NONE;
}

uint8_t TVR_DIOOutputBit(VRXBOARD *board, const VRXPORTBLOCK *block) {
    // Changes one bit of the last byte written, taken from the shadow and not from the port. With
    // 0x0F in the shadow, setting bit 7 writes 0x8F.
    return TVR_DIOOutputByte(board, vrxWithPortBit(board->dioShadow[0], block->bit, block->value));
}

uint8_t TVR_DIOInputBit(VRXBOARD *board, VRXPORTBLOCK *block) {
    // Leaves the whole port byte in block->value, from which the next line takes the requested
    // bit.
    TVR_DIOInputByte(board, block);
    block->value = vrxPortBit(block->value, block->bit);
    return VRX_ERR_NONE;
}

// --- Chip registers ----------------------------------------------------------------------
uint8_t TVR_SetMMR(VRXBOARD *board, const TVRMMRBLOCK *block) {
    // All ranges are checked before the first write, so a refused block leaves Master Mode as it
    // was.
    if (block->group != 1 && block->group != 2) return vrxParamError("GROUP MUST BE EITHER 1 OR 2");
    if (block->divider == 0 || block->divider > 16) return vrxParamError("FOUT DIVIDER MUST BE 1-16");
    if (block->source > 15) return vrxParamError("FOUT SOURCE MUST BE 0-15");
    if (block->timeOfDay > 3) return vrxParamError("TOD MODE MUST BE 0-3");
    // Divider 4 and source 11, with the other fields 0, give 0xC000 + 0x0400 + 0x00B0 = 0xC4B0. A
    // divider of 16 is masked to 0.
    const auto value = static_cast<uint16_t>(
        kMasterModeFixed | (block->divider & kFoutDividerBits) << kFoutDividerShift |
        block->source << kFoutSourceShift | (block->comparator2 ? kComparator2 : 0) |
        (block->comparator1 ? kComparator1 : 0) | block->timeOfDay);
    const uint8_t counter = block->group == 1 ? 1 : kCountersPerChip + 1;
    KTB_Out(board, commandPort(counter), kMasterModeRegister);
    writeWord(board, dataPort(counter), value);
    return VRX_ERR_NONE;
}

// Builds the whole 16-bit Counter Mode word from the block, so no earlier setting of that counter
// survives the call. PWM programs its counter through here too.
uint8_t TVR_SetCMR(VRXBOARD *board, const TVRCMRBLOCK *block) {
    if (!validCounter(block->counter)) return vrxParamError(kMsgInvalidCounter);
    if (block->gating > kNoGatingCode) return vrxParamError("INVALID GATING OPTION, MUST BE 0-8");
    if (block->source > 15) return vrxParamError("INVALID SOURCE, MUST BE 0-15");
    if (block->output > 5) return vrxParamError("INVALID OUTPUT, MUST BE 0-5");
    const uint8_t gating = block->gating == kNoGatingCode ? 0 : block->gating;
    // Any non-zero byte gives exactly one bit. Shifting the caller's byte itself could spill into
    // neighbouring fields.
    const auto flag = [](uint8_t set, int shift) { return set ? 1u << shift : 0u; };
    const auto value = static_cast<uint16_t>(
        block->output | flag(block->countUp, kCountUpShift) | flag(block->bcd, kBcdShift) |
        flag(block->repetitive, kRepetitiveShift) | flag(block->reload, kReloadShift) |
        flag(block->specialGate, kSpecialGateShift) | block->source << kSourceShift |
        flag(block->fallingEdge, kFallingEdgeShift) | gating << kGatingShift);
    writeCounterRegister(board, block->counter, kModeRegister, value);
    return VRX_ERR_NONE;
}

// Sends up to one action to each chip and returns both status bytes. groups holds action and mask
// for the first chip, then the same pair for the second.
uint8_t TVR_CounterControl(VRXBOARD *board, const VRXTVRCOUNTERCONTROLBLOCK *block) {
    const uint8_t *groups = block->groups;
    const uint8_t action1 = groups[0], mask1 = groups[1], action2 = groups[2], mask2 = groups[3];
    // With nothing to do, the results are left untouched.
    if (action1 == 0 && action2 == 0) return VRX_ERR_NONE;
    if (action1 > kMaxAction || action2 > kMaxAction) return vrxParamError("INVALID COUNTER ACTION");
    // A mask is checked just when its action is non-zero. Both groups are checked before either
    // command goes out, so a bad second group does not leave the first one carried out.
    if (action1 && mask1 > kMaxMask) return vrxParamError("INVALID COUNTER SELECTION FOR GROUP 1");
    if (action2 && mask2 > kMaxMask) return vrxParamError("INVALID COUNTER SELECTION FOR GROUP 2");
    if (action1) KTB_Out(board, kChip1Command, static_cast<uint8_t>(action1 << kActionShift | mask1));
    if (action2) KTB_Out(board, kChip2Command, static_cast<uint8_t>(action2 << kActionShift | mask2));
    // Both chips are read even if one of them got no command.
    block->results[0] = KTB_In(board, kChip1Command);
    block->results[1] = KTB_In(board, kChip2Command);
    return VRX_ERR_NONE;
}

// One action on one counter, through the counter control of its group.
uint8_t controlCounter(VRXBOARD *board, uint8_t counter, uint8_t action) {
    // A zero action means no command, so the other chip's pair stays 0. For counter 7 the array
    // becomes {0, 0, action, 0x02}.
    uint8_t groups[4] = {};
    uint8_t results[2] = {};
    const size_t group = firstChip(counter) ? 0 : 2;
    groups[group] = action;
    groups[group + 1] = static_cast<uint8_t>(1u << (element(counter) - 1));
    const VRXTVRCOUNTERCONTROLBLOCK block{groups, results};
    return TVR_CounterControl(board, &block);
}

// Serves both Load and Hold; the dispatcher passes the register group.
uint8_t TVR_SetRegister(VRXBOARD *board, const VRXTVRREGISTERBLOCK *block, uint8_t group) {
    if (!validCounter(block->counter)) return vrxParamError(kMsgInvalidCounter);
    writeCounterRegister(board, block->counter, group, block->value);
    return VRX_ERR_NONE;
}

uint8_t TVR_ReadHoldRegister(VRXBOARD *board, VRXTVRREGISTERBLOCK *block) {
    if (!validCounter(block->counter)) return vrxParamError(kMsgInvalidCounter);
    block->value = readHold(board, block->counter);
    return VRX_ERR_NONE;
}

uint8_t TVR_SetAlarm(VRXBOARD *board, uint8_t counter, uint16_t value) {
    // A chip's alarms belong to its first two counters: 1 and 2 on the first chip, 6 and 7 on the
    // second. Counter 7 therefore writes Alarm 2 through the second chip's ports.
    const uint8_t first = firstChip(counter) ? 1 : kCountersPerChip + 1;
    if (counter != first && counter != first + 1)
        return vrxParamError("INVALID COUNTER.  CAN ONLY SET ALARM ON 1,2,6 OR 7");
    KTB_Out(board, commandPort(counter), counter == first ? kAlarm1Register : kAlarm2Register);
    writeWord(board, dataPort(counter), value);
    return VRX_ERR_NONE;
}

uint8_t TVR_SpecialCounterFunction(VRXBOARD *board, const TVRSPECIALBLOCK *block) {
    constexpr uint8_t kSetAlarm = 3;
    if (!validCounter(block->counter)) return vrxParamError(kMsgInvalidCounter);
    if (block->action > kSetAlarm) return vrxParamError("INVALID ACTION");
    if (block->action == kSetAlarm) return TVR_SetAlarm(board, block->counter, block->alarm);
    // Actions 0 to 2 clear, set and step the toggle output. Setting counter 7 sends 0xE0 + 8 + 2 =
    // 0xEA to the second chip.
    KTB_Out(board, commandPort(block->counter),
            static_cast<uint8_t>(kClearToggle + block->action * kToggleCommandStep + element(block->counter)));
    return VRX_ERR_NONE;
}

// --- Measurements --------------------------------------------------------------------------
uint32_t limitMs(uint8_t code) { return code == kMaxInterval ? kLongestLimitMs : kLimitMs; }

// Waits until a bit of chip 1's status byte reads `value`, no longer than `limit` ms.
uint8_t waitForStatus(VRXBOARD *board, uint8_t bit, uint8_t value, uint32_t limit) {
    const uint32_t start = vrxClockMs();
    // The status is read before the time is checked, so a bit that already has the wanted value
    // succeeds whatever the limit.
    while (((KTB_In(board, kChip1Command) >> bit) & 1) != value) {
        if (vrxClockMs() - start > limit) return vrxSetLastError(VRX_ERR_TIMEOUT, kMsgTimedOut);
        vrxDelay(kPollMs);
    }
    return VRX_ERR_NONE;
}

// The result field is a 32-bit integer that carries the bits of a float, not a rounded number:
// 1000.0 is stored as 0x447A0000. The value goes through float first, so a double's extra
// precision is lost.
void storeFloat(VRXTVRMEASUREBLOCK *block, double value) {
    const auto f = static_cast<float>(value);
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    block->result = bits;
}

// Counter 4's output stays high for 4000 ticks of the chosen time base, and counter 5 counts the
// source while its gate is high. Count divided by gate time is the frequency. This takes over
// counters 4 and 5 and replaces their modes and Load registers.
uint8_t TVR_MeasureFrequency(VRXBOARD *board, VRXTVRMEASUREBLOCK *block) {
    const uint8_t interval = block->option1;
    const uint8_t source = block->option2;
    if (interval > kMaxInterval) return vrxParamError("INVALID INTERVAL, MUST BE 0-4");
    if (source == 0 || source > kMaxSource) return vrxParamError("INVALID SOURCE, MUST BE 1-9");
    // Interval 2 selects source 13, 40 kHz, and gives mode 0x0D02, a gate of 0.1 s.
    writeCounterRegister(board, kGateCounter, kModeRegister,
                         static_cast<uint16_t>(kGateMode | (interval + kFirstTimeBase) << kSourceShift));
    writeCounterRegister(board, kCountingCounter, kModeRegister,
                         static_cast<uint16_t>(kCountingMode | (source + kGatedByLevel) << kSourceShift));
    writeCounterRegister(board, kGateCounter, kLoadRegister, kGateCount);
    writeCounterRegister(board, kCountingCounter, kLoadRegister, 0);
    // The output starts high, so the terminal count after 4000 ticks toggles it low and ends the
    // gate.
    KTB_Out(board, kChip1Command, kSetGateOutput);
    // Starts counter 5's output low, so finding it high afterwards proves that a terminal count
    // came.
    KTB_Out(board, kChip1Command, static_cast<uint8_t>(kClearToggle + kCountingCounter));
    // One command starts both counters. Two commands would add the time between them to the error.
    KTB_Out(board, kChip1Command, kLoadArmGateAndCount);
    // First see the gate output high, then wait for it to fall. Each wait has its own limit.
    if (uint8_t error = waitForStatus(board, kGateOutputBit, 1, limitMs(interval))) return error;
    if (uint8_t error = waitForStatus(board, kGateOutputBit, 0, limitMs(interval))) return error;
    KTB_Out(board, kChip1Command, kDisarmSaveGateAndCount);
    const uint16_t count = readHold(board, kCountingCounter);
    // Counting past 0xFFFF ends in a terminal count, which reloads 0 and
    // toggles the counter's output: the count left is no measure of anything.
    const bool wrapped = (KTB_In(board, kChip1Command) >> kCountOutputBit) & 1;
    // A count of exactly 0xFFFF is refused along with a wrapped one, so the largest count reported
    // is 65534.
    if (wrapped || count == kSaturatedCount)
        return vrxSetLastError(VRX_ERR_OVERFLOW, "MEASURE FREQUENCY RESULTED IN COUNTER OVERFLOW");
    // 1234 counts at interval 2 give 1234 / 0.1 = 12340 Hz.
    storeFloat(block, count / kGateSeconds[interval]);
    return VRX_ERR_NONE;
}

// Counter 5 counts a time base and its gate edges save the count in Hold. The method polls Hold
// until it is non-zero and divides that count by the time base to get seconds. option1 is not
// used.
uint8_t TVR_MeasurePeriod(VRXBOARD *board, VRXTVRMEASUREBLOCK *block) {
    const uint8_t code = block->option2;
    if (code >= kTimeBases) return vrxParamError("INVALID FREQUENCY, MUST BE 0-4");
    // Code 0 gives (0 + 11 + 0xC0) << 8 with 0x8A, which is 0xCB8A.
    writeCounterRegister(board, kCountingCounter, kModeRegister,
                         static_cast<uint16_t>(kPeriodMode | (code + kFirstTimeBase + kGatedByEdge) << kSourceShift));
    writeCounterRegister(board, kCountingCounter, kLoadRegister, 1);
    // Zero marks that no count has been saved yet. Without this, a value left from earlier would
    // end the loop at once.
    writeCounterRegister(board, kCountingCounter, kHoldRegister, 0);
    // Must come before arming: the loop takes a high output as overflow.
    KTB_Out(board, kChip1Command, static_cast<uint8_t>(kClearToggle + kCountingCounter));
    KTB_Out(board, kChip1Command, kArmCountingCounter);
    const uint32_t start = vrxClockMs();
    for (;;) {
        if ((KTB_In(board, kChip1Command) >> kCountOutputBit) & 1)
            return vrxSetLastError(VRX_ERR_OVERFLOW, vrxStandardText(VRX_ERR_OVERFLOW));
        if (readHold(board, kCountingCounter) != 0) break;
        // The limit depends on the code: 13 s for the 400 Hz time base and 3 s for the others.
        if (vrxClockMs() - start > limitMs(code)) return vrxSetLastError(VRX_ERR_TIMEOUT, kMsgTimedOut);
        vrxDelay(kPollMs);
    }
    // 2000 counts at code 1, 400 kHz, give 0.005 s.
    storeFloat(block, readHold(board, kCountingCounter) / kTimeBaseHz[code]);
    return VRX_ERR_NONE;
}

// --- PWM output ----------------------------------------------------------------------------
uint8_t TVR_PulseWidthModulation(VRXBOARD *board, TVRPWMBLOCK *block) {
    const uint8_t counter = block->counter;
    // Kept as a float for the range check, while the arithmetic below uses the double.
    const float requested = block->frequency;
    const double frequency = requested;
    const double duty = block->duty;
    if (!validCounter(counter)) return vrxParamError(kMsgInvalidCounter);
    // Written as a negated range because a NaN fails both comparisons and is refused as well.
    if (!(requested >= kMinPwmHz && requested <= kMaxPwmHz))
        return vrxParamError("INVALID OUTPUT FREQUENCY, MUST BE 0.01Hz - 4MHz");
    // A time base above frequency * 65535 would need more than 65535 counts for one period. At 50
    // Hz the span is 3,276,750: 4 MHz is too fast, so the loop moves on to 400 kHz, where a period
    // takes 8000 counts.
    const double span = std::trunc(frequency * kPwmSpan);
    uint8_t base = 0;
    while (base < kTimeBases && !(span > kTimeBaseHz[base])) ++base;
    if (base == kTimeBases) return vrxParamError("DESIRED OUTPUT FREQUENCY IS TOO LOW");
    const double timeBase = kTimeBaseHz[base];
    // At 100 percent or more the output is held high and at 0 or less it is held low; in between,
    // the counter toggles it.
    const uint8_t output = duty >= kFullDuty ? kOutputHigh : duty <= 0 ? kOutputLow : kOutputToggled;
    // A duty outside 0-100 keeps its output level; its counts are those of the bound.
    const double onShare = std::clamp(duty, 0.0, kFullDuty);
    // Each part is cut to whole counts. At 50 Hz and 25 percent, 400,000 / 50 = 8000 splits into
    // 2000 on and 6000 off.
    const auto on = static_cast<uint16_t>(std::trunc(timeBase / frequency * onShare / kFullDuty));
    const auto off = static_cast<uint16_t>(std::trunc(timeBase / frequency * (kFullDuty - onShare) / kFullDuty));
    block->onCount = on;
    block->offCount = off;

    // Mode, Hold and Load are all programmed when the caller asks, when the level is fixed, or
    // when the last call left the counter stopped. Otherwise just the two counts change and the
    // output keeps running.
    if (block->reconfigure || output != kOutputToggled || block->restart) {
        // Stops the counter before its mode and registers change under it.
        controlCounter(board, counter, kActionDisarm);
        // Reload and repetitive are set, which makes the counter alternate between Load and Hold.
        // On 400 kHz with a toggled output the mode word is 0x0C62.
        const TVRCMRBLOCK mode{counter, 0, 0, static_cast<uint8_t>(kFirstTimeBase + base), 0, 1, 1, 0, 0, output};
        TVR_SetCMR(board, &mode);
        writeCounterRegister(board, counter, kHoldRegister, off);
        writeCounterRegister(board, counter, kLoadRegister, on);
        // A fixed level needs no counting, so that counter stays disarmed.
        if (output == kOutputToggled) controlCounter(board, counter, kActionLoadArm);
        block->restart = 0;
    } else {
        // The running counter alternates between Load and Hold; each keeps
        // the phase it was configured with, or the duty would turn over.
        writeCounterRegister(board, counter, kLoadRegister, on);
        writeCounterRegister(board, counter, kHoldRegister, off);
    }
    // Reported in Hz, so the caller can turn onCount and offCount into times.
    block->timeBase = static_cast<uint32_t>(timeBase);
    // The next call with this block can take the short path.
    block->reconfigure = 0;
    // The counter is now stopped, so writing new counts alone would not bring the output back.
    if (output != kOutputToggled) block->restart = 1;
    return VRX_ERR_NONE;
}

// --- Interrupts and initialisation ------------------------------------------------------------
uint8_t setInterruptEnable(VRXBOARD *board, uint8_t on) {
    // The enable register at offset 6 is reached through the second chip's Status pointer, which
    // counter or Master Mode access may have moved.
    selectStatus(board, kChip2Command);
    KTB_Out(board, kInterruptEnable, on);
    return VRX_ERR_NONE;
}

uint8_t TVR_IntStart(VRXBOARD *board) { return setInterruptEnable(board, kInterruptOn); }
uint8_t TVR_IntStop(VRXBOARD *board) { return setInterruptEnable(board, kInterruptOff); }

uint8_t TVR_InitBoard(VRXBOARDCONFIG *config) {
    // Address and level are checked before a board is reserved, so a refused configuration takes
    // no board.
    if (config->base_address < kMinBase || config->base_address > kMaxBase) return vrxParamError(kMsgInvalidBase);
    if (!KTB_AcceptsIrq(config->irq)) return vrxParamError(kMsgInvalidLevel);
    VRXBOARD *board;
    if (uint8_t error = vrxReserveBoardFor(config, &board)) return error;
    if (uint8_t error = vrxSetUpBoardRecord(board, config)) return error;
    // The start and stop hooks turn the board's interrupt on and off, and are stored in the record
    // before the board is marked initialised.
    board->start = TVR_IntStart;
    board->stop = TVR_IntStop;
    board->ackRegister = kInterruptEnable;
    // Sets the chips' decimal scaling before any operation can use the time bases.
    TVR_Reset(board);
    board->initialised = 1;
    return VRX_ERR_NONE;
}

}  // namespace

// Single entry point for the board's operations. block is untyped, and op alone decides which
// structure it must point to.
uint8_t TVR_Dispatch(uint16_t handle, uint16_t op, void *block) {
    // Init comes before the handle lookup because no board exists yet; free is passed the handle
    // itself.
    if (op == VRX_OP_INIT_BOARD) return TVR_InitBoard(static_cast<VRXBOARDCONFIG *>(block));
    if (op == VRX_OP_FREE_BOARD) return KTB48_FreeBoard(handle);
    VRXBOARD *board = vrxModuleBoard(handle);
    if (!board) return VRX_ERR_BOARD_TYPE;
    // These casts only name the same pointer in three ways. Each is used just in the cases whose
    // op carries that block, so a new case must pick the matching one.
    auto *port = static_cast<VRXPORTBLOCK *>(block);
    auto *reg = static_cast<VRXTVRREGISTERBLOCK *>(block);
    auto *measure = static_cast<VRXTVRMEASUREBLOCK *>(block);
    switch (op) {
    case VRX_OP_DIO_INPUT_BYTE: return TVR_DIOInputByte(board, port);
    case VRX_OP_DIO_OUTPUT_BYTE: return TVR_DIOOutputByte(board, port->value);
    case VRX_OP_DIO_INPUT_BIT: return TVR_DIOInputBit(board, port);
    case VRX_OP_DIO_OUTPUT_BIT: return TVR_DIOOutputBit(board, port);
    case VRX_OP_TVR_SET_MMR: return TVR_SetMMR(board, static_cast<const TVRMMRBLOCK *>(block));
    case VRX_OP_TVR_SET_CMR: return TVR_SetCMR(board, static_cast<const TVRCMRBLOCK *>(block));
    case VRX_OP_TVR_COUNTER_CONTROL:
        return TVR_CounterControl(board, static_cast<const VRXTVRCOUNTERCONTROLBLOCK *>(block));
    case VRX_OP_TVR_SET_LOAD_REGISTER: return TVR_SetRegister(board, reg, kLoadRegister);
    case VRX_OP_TVR_SET_HOLD_REGISTER: return TVR_SetRegister(board, reg, kHoldRegister);
    case VRX_OP_TVR_READ_HOLD_REGISTER: return TVR_ReadHoldRegister(board, reg);
    case VRX_OP_TVR_SPECIAL_COUNTER_FUNCTION:
        return TVR_SpecialCounterFunction(board, static_cast<const TVRSPECIALBLOCK *>(block));
    case VRX_OP_TVR_MEASURE_FREQUENCY: return TVR_MeasureFrequency(board, measure);
    case VRX_OP_TVR_MEASURE_PERIOD: return TVR_MeasurePeriod(board, measure);
    case VRX_OP_TVR_RESET: return TVR_Reset(board);
    case VRX_OP_TVR_PULSE_WIDTH_MODULATION: return TVR_PulseWidthModulation(board, static_cast<TVRPWMBLOCK *>(block));
    // The dedicated user interrupt programs no counter; a second start finds
    // the first one running and is refused.
    case VRX_OP_USER_INT: return YHS_UserInt(board);
    case VRX_OP_GET_STATUS: return vrxOpGetStatus(board, static_cast<VRXOPSTATUS *>(block));
    default: break;
    }
    uint8_t result = VRX_ERR_NONE;
    // A true return means the operation was recognised, and its own error code is in result.
    // Anything else ends as unsupported.
    if (YHS_InterruptOp(board, op, block, &result)) return result;
    return vrxUnsupportedOp();
}
