/*
 * Provides the port-level building blocks shared by a family of data acquisition boards, with
 * board differences passed in as port tables, limits and function pointers. KTB16AT_BoardForOp
 * turns a handle into a board or refuses the request, and two dispatchers map operation codes to
 * calls, returning false for codes they do not know. An interrupt operation is checked against a
 * rule list, recorded in the board and then started; recording comes first because the rate and
 * conflict checks read opKind. The inProgress mark and interruptAttached are tracked separately,
 * so starting and freeing both deal with an operation that has ended but is still attached. Errors
 * travel as return codes beside a last-error record, and clean-up paths take care to keep the
 * first failure.
 */
#include "ktb_family.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "core/errors.h"
#include "core/handlers.h"
#include "core/hardware.h"
#include "core/interrupts.h"

namespace {

// The digital ports of the family's simple boards: one input and one output
// port, both at base + 3; the caller's port number is not decoded.
constexpr uint8_t kDigitalPort = 3;
// Index into the board's dioShadow array, not a port offset. Byte writes and bit writes must use
// the same slot, or bit writes would merge into a stale value.
constexpr uint8_t kDigitalShadow = 0;
constexpr uint8_t kBitsPerPort = 8;
constexpr int kByteBits = 8;

// Offsets from the base address for boards whose 8254 is reached directly: counters at 12, 13 and
// 14, the control register at 15.
constexpr uint8_t kUnpagedCounter0 = 12;
constexpr uint8_t kUnpagedCounterControl = 15;
constexpr uint32_t kUnpagedCounterSettleMs = 10;
constexpr uint32_t kUnpagedReadSettleMs = 5;
constexpr uint8_t kOldMinIrq = 2;
constexpr uint8_t kOldMaxIrq = 7;

// Layout of a stored reference voltage: bit 23 is the sign, bits 17 to 22 hold whole volts (0 to
// 63), and bits 0 to 16 hold the fraction in units of 10 microvolts. The largest fraction, 99999,
// fits in 17 bits.
constexpr uint32_t kReferenceSign = 1u << 23;
constexpr int kReferenceWholeShift = 17;
constexpr uint32_t kReferenceWholeMask = 0x3F;
constexpr uint32_t kReferenceFractionMask = 0x1FFFF;
constexpr double kReferenceFractionUnits = 100'000.0;
// Exclusive upper bound of 64 V, the first magnitude that the six whole-volt bits cannot hold.
constexpr double kReferenceLimitVolts = kReferenceWholeMask + 1;

// The trim search starts in the middle of the byte range and halves its step from 64. Eight tries
// use up the steps 64 to 1, so start, step and tries have to be changed together.
constexpr uint8_t kTrimStart = 128;
constexpr uint8_t kTrimFirstStep = 64;
constexpr int kTrimTries = 8;

uint32_t base(const VRXBOARD *board) { return board->config.base_address; }

}  // namespace

// --- 8254 pacer --------------------------------------------------------------

uint8_t KTB16AT_LoadPacer(VRXBOARD *board, float rate, KTBCOUNTERSET set, double *achievedHz) {
    // The divisor is split over two cascaded 16-bit counters. Truncation and the split both move
    // the real rate, so the achieved rate comes from the factors actually loaded. With a 1 MHz
    // clock and 300 Hz requested, the divisor is 3333, and if the factors multiply to exactly
    // that, the result is about 300.03 Hz.
    const uint32_t clock = board->config.base_clock_hz;
    const auto divisor = static_cast<uint32_t>(static_cast<double>(clock) / rate);
    const uint16_t first = vrxSplitDivisor(divisor);
    const uint32_t second = divisor / first;
    *achievedHz = static_cast<double>(clock) / (static_cast<double>(first) * second);
    // Counter 2 feeds counter 1, so it is loaded first.
    const VRXCOUNTERPARAMS outer{k8254Counter2Mode2, 2, second, {}};
    if (uint8_t error = set(board, &outer)) return error;
    const VRXCOUNTERPARAMS inner{k8254Counter1Mode2, 1, first, {}};
    return set(board, &inner);
}

// Loads one 8254 counter: control word first, then the low byte, then the high byte, with a
// settling delay between accesses. The control word must select low-then-high loading to match.
// Only the low 16 bits of the value reach the chip, and the counter number is not checked here, so
// callers must pass a valid one.
void KTB_WriteCounter(const VRXBOARD *board, const KTBCOUNTERPORTS &ports, const VRXCOUNTERPARAMS *block) {
    const uint32_t counter = base(board) + ports.firstCounter + block->counter;
    vrxPortWriteByte(base(board) + ports.control, block->control);
    vrxDelay(ports.settleMs);
    vrxPortWriteByte(counter, static_cast<uint8_t>(block->value));
    vrxDelay(ports.settleMs);
    vrxPortWriteByte(counter, static_cast<uint8_t>(block->value >> kByteBits));
}

// One read-back command latches status and count of the counters together, so the values belong to
// the same moment although they are read one after another.
void KTB_CounterReadBack(const VRXBOARD *board, const KTBCOUNTERPORTS &ports, VRXCOUNTERPARAMS *block) {
    vrxPortWriteByte(base(board) + ports.control, k8254ReadBackAll);
    for (uint8_t i = 0; i < k8254Counters; ++i) {
        const uint32_t counter = base(board) + ports.firstCounter + i;
        // After a read-back that latches both, the 8254 returns the status on the first read and
        // the count bytes on the next two. Changing this order would mix up status and count.
        block->latched[i].status = vrxPortReadByte(counter);
        const uint8_t low = vrxPortReadByte(counter);
        vrxDelay(ports.settleMs);
        const uint8_t high = vrxPortReadByte(counter);
        vrxDelay(ports.settleMs);
        block->latched[i].value = static_cast<uint32_t>(high << kByteBits | low);
    }
}

uint8_t KTB_CounterRead(VRXBOARD *board, VRXCOUNTERPARAMS *block) {
    KTB_CounterReadBack(board, {kUnpagedCounter0, kUnpagedCounterControl, kUnpagedReadSettleMs}, block);
    return VRX_ERR_NONE;
}

// The counter number is checked before the write because it is added to the port address; a number
// past the last counter would land on the control register or beyond.
uint8_t KTB_CounterDirectSet(VRXBOARD *board, const VRXCOUNTERPARAMS *block) {
    if (block->counter >= k8254Counters) return vrxParamError("INVALID COUNTER NUMBER SPECIFIED");
    KTB_WriteCounter(board, {kUnpagedCounter0, kUnpagedCounterControl, kUnpagedCounterSettleMs}, block);
    return VRX_ERR_NONE;
}

// --- Digital I/O ---------------------------------------------------------------

uint8_t KTB16AT_DIOInputByte(VRXBOARD *board, VRXPORTBLOCK *block) {
    block->value = vrxPortReadByte(base(board) + kDigitalPort);
    return VRX_ERR_NONE;
}

// Writes the output port and remembers the value in the shadow. KTB_DIOOutputBit builds on that
// shadow, so output that bypasses this function would be undone by the next bit write.
uint8_t NRV8_DIOOutputByte(VRXBOARD *board, uint8_t, uint8_t value) {
    vrxPortWriteByte(base(board) + kDigitalPort, value);
    board->dioShadow[kDigitalShadow] = value;
    return VRX_ERR_NONE;
}

// Reads the whole port through a temporary block, so the caller's block changes only in its value
// field. An input of 0x24 with bit 5 gives 1, with bit 4 gives 0.
uint8_t KTBAT_DIOInputBit(VRXBOARD *board, VRXPORTBLOCK *block) {
    if (block->bit >= kBitsPerPort) return vrxParamError("INVALID BIT SPECIFIED");
    VRXPORTBLOCK input{block->port, 0, 0};
    KTB16AT_DIOInputByte(board, &input);
    block->value = (input.value >> block->bit) & 1;
    return VRX_ERR_NONE;
}

// Changes one output bit by merging it into the shadow, since reading the port returns the inputs
// rather than the last output. With a shadow of 0x05, setting bit 1 writes 0x07, and clearing bit
// 0 after that writes 0x06.
uint8_t KTB_DIOOutputBit(VRXBOARD *board, const VRXPORTBLOCK *block) {
    if (block->bit >= kBitsPerPort) return vrxParamError("INVALID BIT SPECIFIED");
    const auto mask = static_cast<uint8_t>(1u << block->bit);
    const uint8_t shadow = board->dioShadow[kDigitalShadow];
    return NRV8_DIOOutputByte(board, block->port, block->value ? shadow | mask : shadow & ~mask);
}

// Handles the operations that work alike across the family. It returns whether the code was
// recognised, while the outcome goes to result; for an unknown code result stays untouched, so the
// caller can go on to its own operations.
bool KTB_SharedOp(VRXBOARD *board, uint16_t op, void *block, uint8_t *result) {
    // The real type of block depends on op. This pointer is only a view for the digital cases and
    // must not be dereferenced in the others.
    const auto *port = static_cast<VRXPORTBLOCK *>(block);
    switch (op) {
    case VRX_OP_AD_SET_CHANNEL: {
        const auto *range = static_cast<const VRXCHANNELRANGE *>(block);
        *result = board->setChannel(board, range->low, range->high);
        return true;
    }
    // Sets only the channel range from the scan block; no conversion is started and the sample
    // buffer is not touched.
    case VRX_OP_AD_SET_SCAN: {
        const auto *scan = static_cast<const VRXADSCANPARAMS *>(block);
        *result = board->setChannel(board, scan->low_channel, scan->high_channel);
        return true;
    }
    case VRX_OP_DIO_INPUT_BYTE:
        *result = KTB16AT_DIOInputByte(board, static_cast<VRXPORTBLOCK *>(block));
        return true;
    case VRX_OP_DIO_OUTPUT_BYTE:
        *result = NRV8_DIOOutputByte(board, port->port, port->value);
        return true;
    case VRX_OP_DIO_INPUT_BIT:
        *result = KTBAT_DIOInputBit(board, static_cast<VRXPORTBLOCK *>(block));
        return true;
    case VRX_OP_DIO_OUTPUT_BIT:
        *result = KTB_DIOOutputBit(board, port);
        return true;
    case VRX_OP_GET_STATUS:
        *result = vrxOpGetStatus(board, static_cast<VRXOPSTATUS *>(block));
        return true;
    case VRX_OP_CANCEL_OP:
        *result = vrxOpCancel(board);
        return true;
    case VRX_OP_PAUSE_OP:
        *result = vrxOpPause(board);
        return true;
    case VRX_OP_RESUME_OP:
        *result = vrxOpResume(board);
        return true;
    case VRX_OP_SET_USER_INTERRUPT_FUNCTION:
        *result = KTB16AT_SetUserInterruptFunction(board, static_cast<const VRXUSERINTFUNC *>(block));
        return true;
    default:
        return false;
    }
}

// Same contract as KTB_SharedOp, but the work is done by the model's function table. Only the
// reference voltage transfers and the address check are common code here.
bool KTB16AT_CalibrationOp(VRXBOARD *board, uint16_t op, void *block, const KTBCALIBRATION &model, uint8_t *result) {
    auto *address = static_cast<VRXADDRESSBLOCK *>(block);
    switch (op) {
    case VRX_OP_AD_AUTO_CAL:
        *result = model.adAutoCal(board, static_cast<VRXADCALPARAMS *>(block));
        return true;
    case VRX_OP_AD_CAL_VERIFY:
        *result = model.adCalVerify(board, static_cast<VRXADCALPARAMS *>(block));
        return true;
    case VRX_OP_DA_AUTO_CAL:
        *result = model.daAutoCal(board, static_cast<VRXDACALPARAMS *>(block));
        return true;
    case VRX_OP_DA_CAL_VERIFY:
        *result = model.daCalVerify(board, static_cast<VRXDACALPARAMS *>(block));
        return true;
    case VRX_OP_SET_CAL_MUX:
        *result = model.setCalMux(board, *static_cast<const uint8_t *>(block));
        return true;
    case VRX_OP_GET_REFERENCE_VOLTAGES:
        *result = KTB_ReadReferenceVoltages(board, model.getEEPROM, model.references, block);
        return true;
    case VRX_OP_SET_REFERENCE_VOLTAGES:
        *result = KTB_WriteReferenceVoltages(board, model.setEEPROM, model.references, block);
        return true;
    // The address is checked while still 32 bits wide, before it is narrowed to a byte. Without
    // that, address 0x105 would silently access cell 0x05. The write and trim DAC cases below
    // depend on the same order.
    case VRX_OP_GET_EEPROM:
        *result = KTB16AT_CheckCalAddress(address->address);
        if (!*result) *result = model.getEEPROM(board, static_cast<uint8_t>(address->address), &address->data);
        return true;
    case VRX_OP_SET_EEPROM:
        *result = KTB16AT_CheckCalAddress(address->address);
        if (!*result) *result = model.setEEPROM(board, static_cast<uint8_t>(address->address), address->data);
        return true;
    case VRX_OP_SET_TRIM_DAC:
        *result = KTB16AT_CheckCalAddress(address->address);
        if (!*result) *result = model.setTrimDac(board, static_cast<uint8_t>(address->address), address->data);
        return true;
    default:
        return false;
    }
}

// --- User interrupt function ---------------------------------------------------

uint8_t KTB16AT_SetUserInterruptFunction(VRXBOARD *board, const VRXUSERINTFUNC *block) {
    if (block->mode > VRX_USER_MODE_DEDICATED) return vrxParamError("INVALID INTERRUPT MODE");
    if (!block->function && block->mode != VRX_USER_MODE_NONE)
        return vrxParamError("YOU CANNOT ENABLE A NULL POINTER FOR USER INTERRUPTS");
    // Clearing is refused only in dedicated mode while an operation is in progress, because there
    // the user function is the running operation.
    if (block->mode == VRX_USER_MODE_NONE && board->userMode.load() == VRX_USER_MODE_DEDICATED && board->inProgress.load())
        return vrxParamError("YOU CANNOT CLEAR USERINT WHILE ITS STILL RUNNING");
    // When a function is installed, the pointer is stored before the mode, so code on the
    // interrupt side that sees the new mode finds the function already in place.
    board->userFunction.store(block->mode == VRX_USER_MODE_NONE ? nullptr : block->function);
    board->userMode.store(block->mode);
    return VRX_ERR_NONE;
}

// --- Reference voltages ----------------------------------------------------------

double KTBAT_EEPROMToVolts(uint32_t value) {
    const double volts = ((value >> kReferenceWholeShift) & kReferenceWholeMask) +
                         (value & kReferenceFractionMask) / kReferenceFractionUnits;
    return value & kReferenceSign ? -volts : volts;
}

uint8_t KTB48_VoltsToEEPROM(double volts, uint32_t *value) {
    // Rounded to the nearest unit: a plain truncation turns 0.29 into 0.28999,
    // because 0.29 * 100000 is a hair below 29000 in binary.
    const double units = std::round(std::fabs(volts) * kReferenceFractionUnits);
    // Written as a negated comparison so that NaN is refused as well. The check runs on the
    // rounded units, so 63.999999 V, which rounds to 6400000 units, is refused instead of
    // overflowing the whole-volt field.
    if (!(units < kReferenceLimitVolts * kReferenceFractionUnits))
        return vrxParamError("INVALID REFERENCE VOLTAGE SPECIFIED");
    // 5.00123 V is 500123 units, which splits into 5 whole volts and a fraction of 123. The sign
    // is kept apart from the magnitude, not as two's complement.
    const auto whole = static_cast<uint32_t>(units / kReferenceFractionUnits);
    const auto fraction = static_cast<uint32_t>(units - whole * kReferenceFractionUnits);
    *value = whole << kReferenceWholeShift | fraction | (volts < 0 ? kReferenceSign : 0);
    return VRX_ERR_NONE;
}

// Decodes count references, stored one after another from kKTBReferenceAddress. When a read fails
// the loop stops at once, and the voltages decoded so far are already in the caller's array.
uint8_t KTB_ReadReferenceVoltages(VRXBOARD *board, KTBEEPROMREAD read, int count, void *volts) {
    for (int i = 0; i < count; ++i) {
        uint32_t value = 0;
        for (int b = 0; b < kKTBReferenceBytes; ++b) {
            uint8_t byte = 0;
            const auto address = static_cast<uint8_t>(kKTBReferenceAddress + kKTBReferenceBytes * i + b);
            if (uint8_t error = read(board, address, &byte)) return error;
            // Bytes are stored most significant first; KTB_WriteReferenceVoltages shifts them out
            // in the same order.
            value = value << kByteBits | byte;
        }
        // The caller's array may sit unaligned in a packed calibration block.
        const double decoded = KTBAT_EEPROMToVolts(value);
        std::memcpy(static_cast<char *>(volts) + i * sizeof decoded, &decoded, sizeof decoded);
    }
    return VRX_ERR_NONE;
}

// Works in two passes: every voltage is converted before the first byte is written, so an
// out-of-range value leaves the EEPROM as it was. A write that fails in the second pass leaves the
// earlier bytes changed.
uint8_t KTB_WriteReferenceVoltages(VRXBOARD *board, KTBEEPROMWRITE write, int count, const void *volts) {
    // Size of the conversion buffer, and so the largest count a model may pass in.
    constexpr int kMostReferences = 8;
    std::array<uint32_t, kMostReferences> values{};
    for (int i = 0; i < count; ++i) {
        double v = 0;
        std::memcpy(&v, static_cast<const char *>(volts) + i * sizeof v, sizeof v);
        if (uint8_t error = KTB48_VoltsToEEPROM(v, &values[i])) return error;
    }
    for (int i = 0; i < count; ++i) {
        for (int b = 0; b < kKTBReferenceBytes; ++b) {
            const auto address = static_cast<uint8_t>(kKTBReferenceAddress + kKTBReferenceBytes * i + b);
            const auto byte = static_cast<uint8_t>(values[i] >> (kByteBits * (kKTBReferenceBytes - 1 - b)));
            if (uint8_t error = write(board, address, byte)) return error;
        }
    }
    return VRX_ERR_NONE;
}

// --- EEPROM and trim DACs ------------------------------------------------------------

namespace {

// Every command keeps the multiplexer bit as it is, so an EEPROM access in the
// middle of a calibration does not switch the references off.
void issueCommand(const VRXBOARD *board, const KTBCALPORTS &ports, uint8_t command) {
    const uint32_t port = base(board) + ports.command;
    vrxPortWriteByte(port, static_cast<uint8_t>((vrxPortReadByte(port) & kKTBCalMuxOn) | command));
}

// Waits until the busy bit in the command register reads 0, for at most kHardwareWaitMs. EEPROM
// and trim DAC commands have separate busy bits, so the caller names the one to watch.
uint8_t waitNotBusy(const VRXBOARD *board, const KTBCALPORTS &ports, uint8_t busyBit) {
    return vrxWaitForBit(base(board) + ports.command, busyBit, 0, kHardwareWaitMs);
}

// The wait before an EEPROM command on the boards that need one.
uint8_t waitReadyForCommand(const VRXBOARD *board, const KTBCALPORTS &ports) {
    if (!ports.waitBeforeCommand) return VRX_ERR_NONE;
    // Two waits in order: first the interface that carries the command must be idle, then the
    // EEPROM must have finished its previous command.
    if (uint8_t error = vrxWaitForBit(base(board) + ports.interfaceStatus, ports.interfaceBusyBit, 0, kHardwareWaitMs))
        return error;
    return waitNotBusy(board, ports, kKTBEEPROMBusyBit);
}

}  // namespace

uint8_t KTB16AT_CheckCalAddress(uint32_t address) {
    constexpr uint32_t kCalAddressLimit = 0x100;
    return address < kCalAddressLimit ? VRX_ERR_NONE : vrxParamError("INVALID EEPROM ADDRESS SPECIFIED");
}

// The access key, data and address have to be in their registers before the command, because the
// command is what starts the write. The fixed delay lets the busy bit come up before it is polled.
uint8_t KTB16AT_WriteEEPROMByte(const VRXBOARD *board, const KTBCALPORTS &ports, uint8_t address, uint8_t data) {
    vrxPortWriteByte(base(board) + ports.key, kKTBEEPROMAccessKey);
    vrxPortWriteByte(base(board) + ports.data, data);
    vrxPortWriteByte(base(board) + ports.address, address);
    if (uint8_t error = waitReadyForCommand(board, ports)) return error;
    issueCommand(board, ports, kKTBCommandEEPROMWrite);
    vrxDelay(ports.eepromWriteSettleMs);
    return waitNotBusy(board, ports, kKTBEEPROMBusyBit);
}

uint8_t KTB16AT_ReadEEPROMByte(const VRXBOARD *board, const KTBCALPORTS &ports, uint8_t address, uint8_t *data) {
    vrxPortWriteByte(base(board) + ports.key, kKTBEEPROMAccessKey);
    vrxPortWriteByte(base(board) + ports.address, address);
    if (uint8_t error = waitReadyForCommand(board, ports)) return error;
    issueCommand(board, ports, kKTBCommandEEPROMRead);
    // The data register is read only after the busy bit clears. On a timeout the caller's byte is
    // left unchanged.
    if (uint8_t error = waitNotBusy(board, ports, kKTBEEPROMBusyBit)) return error;
    *data = vrxPortReadByte(base(board) + ports.data);
    return VRX_ERR_NONE;
}

// Trim DACs share the data, address and command registers with the EEPROM, the DAC number going to
// the address register. No access key is written for them, and they have their own busy bit.
uint8_t KTB16AT_WriteTrimDac(const VRXBOARD *board, const KTBCALPORTS &ports, uint8_t number, uint8_t value) {
    vrxPortWriteByte(base(board) + ports.data, value);
    vrxPortWriteByte(base(board) + ports.address, number);
    issueCommand(board, ports, kKTBCommandTrimDacWrite);
    vrxDelay(ports.trimSettleMs);
    return waitNotBusy(board, ports, kKTBTrimDacBusyBit);
}

// Writes the whole command register, so any other command bit goes to 0. The multiplexer bit set
// here is the one issueCommand carries through later commands.
void KTB16AT_WriteCalMux(const VRXBOARD *board, const KTBCALPORTS &ports, bool on) {
    vrxPortWriteByte(base(board) + ports.command, on ? kKTBCalMuxOn : 0);
}

// Scope guard that switches the calibration multiplexer on for its lifetime. The destructor
// switches it off on early error returns too, then waits so that the next measurement does not see
// the old input.
KTBCalMuxOn::KTBCalMuxOn(VRXBOARD *board, SETMUX setMux, uint32_t offSettleMs)
    : board_(board), setMux_(setMux), offSettleMs_(offSettleMs) {
    setMux_(board_, 1);
}

KTBCalMuxOn::~KTBCalMuxOn() {
    setMux_(board_, 0);
    vrxDelay(offSettleMs_);
}

// --- Trim search -------------------------------------------------------------------------

uint8_t KTB16AT_SuccessiveApproximation(const KTBTRIMTRY &tryValue, uint8_t *best) {
    int value = kTrimStart;
    int step = kTrimFirstStep;
    double bestDistance = 0;
    for (int i = 0; i < kTrimTries; ++i) {
        KTBTRIAL trial;
        if (uint8_t error = tryValue(static_cast<uint8_t>(value), trial)) return error;
        // The closest candidate wins, not the last one, since the final steps can move away from a
        // better earlier value. On a tie the earlier candidate stays. The first try is accepted
        // unconditionally because there is no distance to compare with yet.
        if (i == 0 || trial.distance < bestDistance) {
            bestDistance = trial.distance;
            *best = static_cast<uint8_t>(value);
        }
        // Up on the first try and down on the second gives 128, 192, 160. After the eighth try the
        // step is already 0, so this line changes nothing.
        value += trial.up ? step : -step;
        // 128 + 64 + ... + 1 reaches 255 at most and 128 - 64 - ... - 1 reaches 1 at
        // least, so the value always stays a byte.
        step /= 2;
    }
    return VRX_ERR_NONE;
}

// --- Interrupt-operation checks -------------------------------------------------------------

namespace {

// A zero divisor counts as "not a multiple", which avoids a division by zero and makes the rules
// refuse a zero channel count or FIFO depth.
bool multipleOf(uint32_t value, uint32_t divisor) { return divisor != 0 && value % divisor == 0; }

// True when the rule refuses the block.
bool violates(KTBIntRule rule, const VRXBOARD *board, const VRXINTOPPARAMS *p, bool scan, const KTBINTLIMITS &l) {
    const bool fifo = p->fifo != 0;
    const uint32_t threshold = p->dump_threshold;
    // Number of channels in the range, or 0 when the range is reversed. Channels 2 to 5 give 4, so
    // a scan of 12 conversions passes the scan rule and one of 10 is refused. A reversed range
    // fails the multiple rules even if the order rule is not listed.
    const uint32_t channels = p->high_channel >= p->low_channel ? p->high_channel - p->low_channel + 1u : 0u;
    switch (rule) {
    case KTBIntRule::Buffer:
        return p->buffer == nullptr;
    case KTBIntRule::NotRunning:
        return board->inProgress.load() != 0;
    case KTBIntRule::Conversions:
        return p->conversions == 0;
    case KTBIntRule::Rate:
        return !(p->rate_hz >= l.minRateHz && p->rate_hz <= l.maxRateHz);  // NaN fails both
    case KTBIntRule::ChannelOrder:
        return p->high_channel < p->low_channel;
    case KTBIntRule::ChannelLimit:
        return p->low_channel >= l.channelLimit || p->high_channel >= l.channelLimit;
    // A depth of 0 passes here as "not specified"; any other value has to match the board's FIFO
    // exactly.
    case KTBIntRule::FifoDepth:
        return fifo && p->fifo_depth != 0 && p->fifo_depth != l.fifoDepth;
    case KTBIntRule::FifoDepthOdd:
        return fifo && p->fifo_depth % 2 != 0;
    case KTBIntRule::ThresholdAboveConversions:
        return threshold > p->conversions;
    case KTBIntRule::ConversionsFifoMultiple:
        return fifo && !multipleOf(p->conversions, l.fifoDepth);
    case KTBIntRule::ConversionsScanMultiple:
        return scan && !multipleOf(p->conversions, channels);
    case KTBIntRule::ThresholdFifoMultiple:
        return fifo && threshold != 0 && !multipleOf(threshold, l.fifoDepth);
    // A threshold of 0 means that no dump threshold is set, so the threshold multiple rules let it
    // through.
    case KTBIntRule::ConversionsThresholdMultiple:
        return threshold != 0 && !multipleOf(p->conversions, threshold);
    case KTBIntRule::ThresholdChannelMultiple:
        return !fifo && threshold != 0 && !multipleOf(threshold, channels);
    case KTBIntRule::FifoOff:
        return !fifo || p->fifo_depth == 0;
    case KTBIntRule::FifoDepthLimit:
        return fifo && p->fifo_depth > l.fifoDepth;
    // Unlike the fixed-depth rules, this one and the next use the depth from the block and do not
    // look at the fifo flag. A depth of 0 is refused here through multipleOf.
    case KTBIntRule::ConversionsDepthMultiple:
        return !multipleOf(p->conversions, p->fifo_depth);
    case KTBIntRule::ThresholdDepthMultiple:
        return threshold != 0 && !multipleOf(threshold, p->fifo_depth);
    }
    return false;
}

}  // namespace

// Applies the model's rules in list order and reports the first one violated, so the order of the
// list decides which message the caller sees. A running operation gets its own error code; the
// other rules report a parameter error.
uint8_t KTB16AT_CheckIntParams(const VRXBOARD *board, const VRXINTOPPARAMS *block, bool scan,
                               std::span<const KTBINTCHECK> rules, const KTBINTLIMITS &limits) {
    for (const KTBINTCHECK &check : rules) {
        if (!violates(check.rule, board, block, scan, limits)) continue;
        const uint8_t code = check.rule == KTBIntRule::NotRunning ? VRX_ERR_ALT_INT_OP : VRX_ERR_PARAM;
        return vrxSetLastError(code, check.message);
    }
    return VRX_ERR_NONE;
}

// --- Interrupt operations ---------------------------------------------------------------------

void KTB16AT_RecordOperation(VRXBOARD *board, const VRXINTOPPARAMS *block, uint8_t kind, bool scan) {
    board->transfers.store(0);
    board->previousCount.store(0);
    board->total.store(0);
    board->opKind = kind;
    board->clockSource = block->clock_source;
    // The FIFO setting applies to A/D operations only; for other kinds it is forced to 0 whatever
    // the block says.
    board->fifo = kind == kOpKindAD ? block->fifo : 0;
    board->scan = scan;
    board->cycle = block->cycle;
    board->dumpThreshold = block->dump_threshold;
    board->furtherOption = block->further_option;
    board->conversions = block->conversions;
    board->buffer = block->buffer;
    board->lowChannel = block->low_channel;
    board->highChannel = block->high_channel;
    // The position within the channel range starts again at the low channel.
    board->currentLow = block->low_channel;
}

// Attaches the interrupt, sets the rate and starts the board, in that order. Each later step runs
// only if the earlier ones succeeded. setRate may be null when no pacer is needed, and achievedHz
// may be null when the caller does not want the rate.
uint8_t KTB16AT_StartOperation(VRXBOARD *board, float rate, KTBSETRATE setRate, void *achievedHz) {
    // An operation that ended by itself stays attached until its status is
    // read; a new start takes over its interrupt.
    if (board->interruptAttached) vrxDetachInterrupt(board);
    // The mark is set before the interrupt is attached, so there is no moment with a live
    // interrupt and an operation that still counts as idle.
    board->inProgress.store(1);
    if (uint8_t error = vrxAttachInterrupt(board)) {
        board->inProgress.store(0);
        return error;
    }
    uint8_t error = setRate ? setRate(board, rate) : VRX_ERR_NONE;
    // The caller's field sits unaligned in its packed block.
    if (!error && achievedHz) std::memcpy(achievedHz, &board->achievedRate, sizeof board->achievedRate);
    if (!error) error = board->start(board);
    if (!error) return VRX_ERR_NONE;
    // The caller reads the failing step's error, not what stopping reports.
    VRXERRORINFO failure{};
    // The last error is saved before stopping and detaching, as either could replace it, and is
    // put back afterwards.
    vrxReadLastError(&failure);
    board->inProgress.store(0);
    board->stop(board);
    vrxDetachInterrupt(board);
    vrxSetLastError(failure.code, failure.message);
    return error;
}

namespace {

// Operations that would break the running interrupt operation. Calibration
// takes over the converter, the multiplexer and the trims for seconds, so it
// never runs beside one; a synchronous conversion, a channel change or the
// multiplexer would take the converter from a running A/D operation only.
// Everything else (a sample beside a D/A or user interrupt, a user function
// sampling on every tick, EEPROM, trims, digital I/O) goes on beside it.
bool KTB16AT_RefusedWhileRunning(const VRXBOARD *board, uint16_t op) {
    if (!board->inProgress.load()) return false;
    switch (op) {
    case VRX_OP_AD_AUTO_CAL: case VRX_OP_AD_CAL_VERIFY: case VRX_OP_DA_AUTO_CAL: case VRX_OP_DA_CAL_VERIFY:
        return true;
    case VRX_OP_AD_SET_SETTINGS: case VRX_OP_AD_SAMPLE: case VRX_OP_AD_SCAN:
    case VRX_OP_AD_SET_CHANNEL: case VRX_OP_AD_SET_SCAN: case VRX_OP_SET_CAL_MUX:
        return board->opKind == kOpKindAD;
    default:
        return false;
    }
}

}  // namespace

// Entry check for an operation: returns the board, or null with error set. On success error is
// left alone, so the caller must test the returned pointer.
VRXBOARD *KTB16AT_BoardForOp(uint16_t handle, uint16_t op, uint8_t *error) {
    VRXBOARD *board = vrxGetOpenBoard(static_cast<int16_t>(handle));
    if (!board) {
        *error = vrxSetLastError(VRX_ERR_BOARD_TYPE, kMsgInvalidBoardType);
        return nullptr;
    }
    if (KTB16AT_RefusedWhileRunning(board, op)) {
        *error = vrxSetLastError(VRX_ERR_ALT_INT_OP, kMsgAltIntOp);
        return nullptr;
    }
    return board;
}

// --- Free ------------------------------------------------------------------------------------

uint8_t KTB48_FreeBoard(uint16_t handle) {
    VRXBOARD *board = vrxGetBoard(static_cast<int16_t>(handle));
    if (!board) return vrxSetLastError(VRX_ERR_BOARD_TYPE, kMsgInvalidBoardType);
    // An operation that ended by itself is still attached until its status is
    // read; its interrupt thread must not outlive the board.
    if (board->interruptAttached) {
        // The interrupt thread stops an operation that ends by itself; whichever
        // side clears the running mark is the one that stops the board.
        uint8_t running = 1;
        // Only the side that changes the mark from 1 to 0 calls stop, so the board is not stopped
        // twice when the operation ends just as it is being freed. An operation that has already
        // ended skips the stop and is only detached.
        if (board->inProgress.compareExchange(running, 0) && board->stop) board->stop(board);
        vrxDetachInterrupt(board);
    }
    vrxReleaseBoard(board);
    board->initialised = 0;
    board->reserved = 0;
    return VRX_ERR_NONE;
}

// Frees first and sets the error afterwards, so nothing that freeing reports can replace the
// reason given to the caller.
uint8_t KTB_FreeWithError(VRXBOARD *board, uint8_t code, const char *message) {
    KTB48_FreeBoard(vrxBoardHandle(board));
    return vrxSetLastError(code, message);
}

// Passes a board to a sibling model after checking its base address, with both ends of the range
// allowed, and its interrupt line. On each failure the board is freed, so the caller must not go
// on using it.
uint8_t KTB_HandOver(VRXBOARD *board, const KTBSIBLING &model) {
    const uint16_t base = board->config.base_address;
    if (base < model.minBase || base > model.maxBase) return KTB_FreeWithError(board, VRX_ERR_PARAM, kMsgInvalidBase);
    if (!model.acceptsIrq(board->config.irq)) return KTB_FreeWithError(board, VRX_ERR_PARAM, kMsgInvalidIrq);
    // Freeing leaves the last error as the refusal set it.
    const uint8_t error = model.adopt(board);
    if (error) KTB48_FreeBoard(vrxBoardHandle(board));
    return error;
}

bool KTB_AcceptsIrq(uint8_t irq) { return irq >= kOldMinIrq && irq <= kOldMaxIrq; }

// --- Register access ---------------------------------------------------------------------

uint32_t KTB_Port(const VRXBOARD *board, uint8_t offset) { return base(board) + offset; }

uint8_t KTB_In(const VRXBOARD *board, uint8_t offset) { return vrxPortReadByte(KTB_Port(board, offset)); }

void KTB_Out(const VRXBOARD *board, uint8_t offset, uint8_t value) { vrxPortWriteByte(KTB_Port(board, offset), value); }

// --- A/D words through a FIFO -----------------------------------------------------------

namespace {

constexpr uint8_t kScanChannels = 16;

// Starts a conversion and waits for the busy bit to clear. The data port must not be read before
// this succeeds.
uint8_t convertWords(const VRXBOARD *board, const KTBWORDADC &adc) {
    KTB_Out(board, adc.start, adc.startValue);
    return vrxWaitForBit(KTB_Port(board, adc.status), adc.busyBit, 0, kHardwareWaitMs);
}

int16_t readWord(const VRXBOARD *board, const KTBWORDADC &adc) {
    return static_cast<int16_t>(vrxPortReadWord(KTB_Port(board, adc.data)));
}

}  // namespace

// Writes 0 to the control register first, which turns off a scan mode left on by
// KTB16AT_ScanWords. The channel is whatever was selected last.
uint8_t KTB16AT_SampleWord(const VRXBOARD *board, const KTBWORDADC &adc, int16_t *sample) {
    KTB_Out(board, adc.control, 0);
    if (uint8_t error = convertWords(board, adc)) return error;
    *sample = readWord(board, adc);
    return VRX_ERR_NONE;
}

// One start converts the whole range, and the results are then read in channel order from the same
// data port. The caller's buffer must hold one word per channel: low 14 and high 2 need 2 + 16 -
// 14 + 1 = 5 words, for channels 14, 15, 0, 1 and 2.
uint8_t KTB16AT_ScanWords(VRXBOARD *board, const KTBWORDADC &adc, const VRXADSCANPARAMS *scan) {
    if (!scan->samples) return vrxParamError("INVALID SAMPLE BUFFER POINTER");
    const uint8_t low = scan->low_channel;
    const uint8_t high = scan->high_channel;
    // The hardware scan wraps from channel 15 to channel 0.
    const int count = high >= low ? high - low + 1 : high + kScanChannels - low + 1;
    KTB_Out(board, adc.control, adc.scanEnable);
    // The channel range is sent to the board only when it differs from the cached one, which saves
    // the set-up on repeated scans.
    if (low != board->cachedLow || high != board->cachedHigh)
        if (uint8_t error = board->setChannel(board, low, high)) return error;
    if (uint8_t error = convertWords(board, adc)) return error;
    for (int i = 0; i < count; ++i) scan->samples[i] = readWord(board, adc);
    return VRX_ERR_NONE;
}

// Adds up count samples for averaging. The 64-bit sum cannot overflow, since an int count of
// 16-bit samples stays below 2^47. If a sample fails, sum holds the part added so far.
uint8_t KTB_SumSamples(VRXBOARD *board, KTBSAMPLE sample, int count, int64_t *sum) {
    *sum = 0;
    for (int i = 0; i < count; ++i) {
        int16_t value = 0;
        if (uint8_t error = sample(board, &value)) return error;
        *sum += value;
    }
    return VRX_ERR_NONE;
}

// --- The command-driven pacer pair -----------------------------------------------------

namespace {

// Counter 0 of this pair is 24 bits wide and counter 1 is 16 bits wide. Both share the same
// command and data ports, and the top command bit tells them apart.
constexpr uint8_t kPacerCounter1 = 0x80;  // command bit selecting counter 1
constexpr uint8_t kPacerStop = 0x08;
constexpr uint8_t kPacerArmLoad = 0x20;
constexpr uint8_t kPacerClearMode = 0x01;
constexpr uint8_t kPacerSelect = 0x00;
constexpr uint8_t kPacerLatch = 0x40;
constexpr uint8_t kPacerRateGenerator = 2;
constexpr uint32_t kPacerSettleMs = 5;
constexpr uint32_t kPacerCounter0Limit = 0xFFFFFF;
constexpr uint32_t kPacerCounter1Limit = 0xFFFF;
constexpr uint8_t kPacerCounters = 2;

uint8_t pacerCommand(uint8_t counter, uint8_t command) {
    return static_cast<uint8_t>(counter ? command | kPacerCounter1 : command);
}

}  // namespace

// Loads one counter of the pair. It must be stopped, armed for loading and cleared before the data
// bytes go out, and the control byte comes last, after a settling delay, so that counting starts
// from the complete value.
uint8_t KTB48_CounterDirectSet(VRXBOARD *board, const VRXCOUNTERPARAMS *block, const KTBPACERPAIR &pacer) {
    pacer.selectCounters(board);
    if (block->counter >= kPacerCounters) return vrxParamError("INVALID COUNTER NUMBER SPECIFIED");
    const uint8_t counter = block->counter;
    for (uint8_t command : {kPacerStop, kPacerArmLoad, kPacerClearMode})
        KTB_Out(board, pacer.command, pacerCommand(counter, command));
    // Counter 1 holds 16 bits and takes two load bytes.
    const int bytes = counter ? 2 : 3;
    // The low byte goes first, to consecutive ports: 0x012345 on counter 0 is sent as 0x45, 0x23
    // and 0x01.
    for (int i = 0; i < bytes; ++i) {
        KTB_Out(board, static_cast<uint8_t>(pacer.firstData + i), static_cast<uint8_t>(block->value >> (kByteBits * i)));
        if (pacer.byteSettleMs) vrxDelay(pacer.byteSettleMs);
    }
    vrxDelay(kPacerSettleMs);
    KTB_Out(board, pacer.command, pacerCommand(counter, block->control));
    vrxDelay(kPacerSettleMs);
    return VRX_ERR_NONE;
}

// Latches each counter before reading it, so the bytes belong to one count even while it runs. The
// block's counter field serves as the loop index and is left at 2, overwriting what the caller had
// there.
uint8_t KTB48_CounterRead(VRXBOARD *board, VRXCOUNTERPARAMS *block, const KTBPACERPAIR &pacer) {
    pacer.selectCounters(board);
    for (block->counter = 0; block->counter < kPacerCounters; ++block->counter) {
        const uint8_t counter = block->counter;
        if (pacer.selectBeforeLatch) KTB_Out(board, pacer.command, pacerCommand(counter, kPacerSelect));
        KTB_Out(board, pacer.command, pacerCommand(counter, kPacerLatch));
        uint32_t value = 0;
        for (int i = 0; i < 3; ++i) {
            value |= static_cast<uint32_t>(KTB_In(board, static_cast<uint8_t>(pacer.firstData + i))) << (kByteBits * i);
            if (pacer.byteSettleMs) vrxDelay(pacer.byteSettleMs);
        }
        // Three bytes are read for both counters, but counter 1 has only 16 bits, so its third
        // byte is masked off.
        block->latched[counter].value = counter ? value & kPacerCounter1Limit : value;
    }
    return VRX_ERR_NONE;
}

uint8_t KTB48_CounterSetRate(VRXBOARD *board, float rate, const KTBPACERPAIR &pacer) {
    // The negated comparison also refuses NaN, and the lower limit of 1 Hz rules out a zero or
    // negative rate before the divisions below.
    if (!(rate >= 1.0f)) return vrxParamError("INVALID CLOCK RATE SPECIFIED");
    pacer.selectCounters(board);
    const uint8_t clocks = KTB_In(board, pacer.clockStatus);
    // A status bit per counter tells whether it runs from its slow clock or the board clock. The
    // divisors must be worked out from the clock actually selected, or the rate would be off by
    // the ratio of the two.
    const double f0 = clocks >> pacer.counter0SlowBit & 1 ? pacer.counter0SlowHz : kKTBBoardClockHz;
    const double f1 = clocks >> pacer.counter1SlowBit & 1 ? pacer.counter1SlowHz : kKTBBoardClockHz;
    const auto q0 = static_cast<uint32_t>(f0 / rate);
    const auto q1 = static_cast<uint32_t>(f1 / rate);
    // Counter 0 paces A/D operations and counter 1 paces the other kinds. Both are loaded either
    // way, but only the pacing one decides the achieved rate.
    const bool counter0Paces = board->opKind == kOpKindAD;
    // A divisor wider than its counter would wrap and pace at a rate nobody asked for.
    if (!counter0Paces && q1 > kPacerCounter1Limit) return vrxParamError("INVALID CLOCK RATE SPECIFIED");
    const VRXCOUNTERPARAMS counter0{kPacerRateGenerator, 0, std::min(q0, kPacerCounter0Limit), {}};
    if (uint8_t error = KTB48_CounterDirectSet(board, &counter0, pacer)) return error;
    // The counter that does not pace gets the nearest divisor it can hold.
    const VRXCOUNTERPARAMS counter1{kPacerRateGenerator, 1, std::min(q1, kPacerCounter1Limit), {}};
    const uint8_t result = KTB48_CounterDirectSet(board, &counter1, pacer);
    // The achieved rate uses the truncated divisor, so it can be above the request: a 1 MHz clock
    // and 300 kHz give a divisor of 3 and about 333 kHz. KTB16AT_StartOperation copies this field
    // back to the caller.
    board->achievedRate = static_cast<float>(counter0Paces ? f0 / q0 : f1 / q1);
    return result;
}
