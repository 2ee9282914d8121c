// Routines that several boards of the KTB family share. Each keeps the name of
// the model that holds it; a model's differences (register offsets, limits,
// texts, the order of its checks) are passed in as data.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "core/blocks.h"
#include "core/board.h"
#include "vrx.h"

// ---------------------------------------------------------------------------
// 8254 counter/timer: control words the family writes to its control register.
inline constexpr uint8_t k8254Counter0Mode2 = 0x34;  // counter 0, low then high byte, rate generator
inline constexpr uint8_t k8254Counter1Mode2 = 0x74;
inline constexpr uint8_t k8254Counter2Mode2 = 0xB4;
inline constexpr uint8_t k8254ReadBackAll = 0xCE;  // latch count and status of counters 0 to 2
inline constexpr uint8_t k8254Counters = 3;
inline constexpr uint32_t kKTBBoardClockHz = 10'000'000;
// Counter 0 of the family's 8254 pacers runs from 100 kHz and holds 16 bits:
// below this rate its divisor would wrap.
inline constexpr double kKTBCounter0ClockHz = 100'000.0;
inline constexpr float kKTBCounter0MinRateHz = static_cast<float>(kKTBCounter0ClockHz / 0xFFFF) + 1e-6f;

// Loads one counter of the board's 8254 (the model's direct-set routine).
using KTBCOUNTERSET = uint8_t (*)(VRXBOARD *board, const VRXCOUNTERPARAMS *block);

// Where a model's 8254 sits and how long its bus needs between byte accesses.
struct KTBCOUNTERPORTS {
    uint8_t firstCounter;  // counter i at firstCounter + i
    uint8_t control;
    uint32_t settleMs;
};

// Loads counter 1 and counter 2, cascaded from the board clock, so that they
// divide it down to `rate`; `achievedHz` gets the rate the cascade really runs at.
uint8_t KTB16AT_LoadPacer(VRXBOARD *board, float rate, KTBCOUNTERSET set, double *achievedHz);

// Loads one counter of an unpaged 8254 (KTB and KTB16).
uint8_t KTB_CounterDirectSet(VRXBOARD *board, const VRXCOUNTERPARAMS *block);
// Reads back the three counters of an unpaged 8254 (KTB and KTB16).
uint8_t KTB_CounterRead(VRXBOARD *board, VRXCOUNTERPARAMS *block);

// Writes one counter byte by byte; the 8254 needs time between the two bytes.
void KTB_WriteCounter(const VRXBOARD *board, const KTBCOUNTERPORTS &ports, const VRXCOUNTERPARAMS *block);

// Latches and reads back count and status of the three counters into the block.
void KTB_CounterReadBack(const VRXBOARD *board, const KTBCOUNTERPORTS &ports, VRXCOUNTERPARAMS *block);

// ---------------------------------------------------------------------------
// The command-driven pacer pair: a 24-bit counter 0 (A/D pacing) and a 16-bit
// counter 1 (D/A and timer interrupts) behind one command register and three
// data registers, low byte first. Each counter runs from the 10 MHz board
// clock or from a slower clock that a status bit tells.
struct KTBPACERPAIR {
    uint8_t firstData;
    uint8_t command;
    void (*selectCounters)(const VRXBOARD *board);  // e.g. the register page that holds them
    uint8_t clockStatus;                             // the register with the clock bits
    uint8_t counter0SlowBit;
    double counter0SlowHz;
    uint8_t counter1SlowBit;
    double counter1SlowHz;
    // Boards whose counters need time after each data byte, and boards on which
    // a bare select command means something else, so that a read only latches.
    uint32_t byteSettleMs = 0;
    bool selectBeforeLatch = true;
};
// Loads one counter with the block's value and gives it the block's command.
uint8_t KTB48_CounterDirectSet(VRXBOARD *board, const VRXCOUNTERPARAMS *block, const KTBPACERPAIR &pacer);
// Latches and reads both counters: counter 0 into latched[0], counter 1 into latched[1].
uint8_t KTB48_CounterRead(VRXBOARD *board, VRXCOUNTERPARAMS *block, const KTBPACERPAIR &pacer);
// Sets both counters to `rate` as rate generators. The counter that paces the
// board's operation (counter 0 for A/D, else counter 1) must hold its divisor;
// the record's achieved rate is that counter's true rate.
uint8_t KTB48_CounterSetRate(VRXBOARD *board, float rate, const KTBPACERPAIR &pacer);

// ---------------------------------------------------------------------------
// The A/D of the boards whose converter delivers two's-complement words
// through a FIFO: a control register written before each conversion (with its
// scan bit for a scan), a start register and value, and a busy bit.
struct KTBWORDADC {
    uint8_t data;
    uint8_t control;
    uint8_t scanEnable;
    uint8_t start;
    uint8_t startValue;
    uint8_t status;
    uint8_t busyBit;
};
// Converts the current channel once.
uint8_t KTB16AT_SampleWord(const VRXBOARD *board, const KTBWORDADC &adc, int16_t *sample);
// Scans low to high, wrapping after channel 15; the board's set-channel
// routine runs when the range differs from the cached one.
uint8_t KTB16AT_ScanWords(VRXBOARD *board, const KTBWORDADC &adc, const VRXADSCANPARAMS *scan);

// Takes `count` samples with a model's sample routine and adds them up
// exactly; the first failing sample ends it. Each model makes its own mean of
// the sum, as its averaging routine always has.
using KTBSAMPLE = uint8_t (*)(VRXBOARD *board, int16_t *sample);
uint8_t KTB_SumSamples(VRXBOARD *board, KTBSAMPLE sample, int count, int64_t *sum);

// ---------------------------------------------------------------------------
// Digital I/O of the boards with one input and one output port at base + 3.
uint8_t KTB16AT_DIOInputByte(VRXBOARD *board, VRXPORTBLOCK *block);
uint8_t NRV8_DIOOutputByte(VRXBOARD *board, uint8_t port, uint8_t value);
uint8_t KTBAT_DIOInputBit(VRXBOARD *board, VRXPORTBLOCK *block);
uint8_t KTB_DIOOutputBit(VRXBOARD *board, const VRXPORTBLOCK *block);

// The ops that every family board serves alike: channel changes through its
// set-channel routine, the port-3 digital I/O, the shared interrupt handlers
// and the shared user-function routine. False when `op` is not one of them.
bool KTB_SharedOp(VRXBOARD *board, uint16_t op, void *block, uint8_t *result);

// Frees a board: detaches its interrupt, releases it, clears its flags.
uint8_t KTB48_FreeBoard(uint16_t handle);

// An initialisation that fails after the board was set up: frees the board and
// reports `code` with `message`.
uint8_t KTB_FreeWithError(VRXBOARD *board, uint8_t code, const char *message);

inline constexpr const char *kMsgInvalidBase = "INVALID BASE ADDRESS SPECIFIED";
inline constexpr const char *kMsgInvalidIrq = "INVALID IRQ LEVEL SPECIFIED";

// What an initialisation needs to know of the model whose board it found,
// whichever of a pair of siblings was configured: the addresses and levels
// that model takes, and how its record is set up (an error there frees the
// board).
struct KTBSIBLING {
    uint16_t minBase;
    uint16_t maxBase;
    bool (*acceptsIrq)(uint8_t irq);
    uint8_t (*adopt)(VRXBOARD *board);
};

// Hands the board to the model it turned out to be: its address and level
// tests, then its record. A refusal frees the board.
uint8_t KTB_HandOver(VRXBOARD *board, const KTBSIBLING &model);

// Levels 2 to 7, those of the older boards' interrupt-level field.
bool KTB_AcceptsIrq(uint8_t irq);

// Byte access to the register at `offset` from the board's base address.
uint32_t KTB_Port(const VRXBOARD *board, uint8_t offset);
uint8_t KTB_In(const VRXBOARD *board, uint8_t offset);
void KTB_Out(const VRXBOARD *board, uint8_t offset, uint8_t value);

uint8_t KTB16AT_SetUserInterruptFunction(VRXBOARD *board, const VRXUSERINTFUNC *block);

// ---------------------------------------------------------------------------
// Calibration reference voltages: three EEPROM bytes each, most significant first.
inline constexpr uint8_t kKTBReferenceAddress = 32;
inline constexpr uint8_t kKTBReferenceBytes = 3;

double KTBAT_EEPROMToVolts(uint32_t value);
// 0, or VRX_ERR_PARAM for a voltage the 24-bit format cannot hold. The one
// encoder of the KTB48, the KTB16AT, the KTB32 and the BRIX.
uint8_t KTB48_VoltsToEEPROM(double volts, uint32_t *value);

using KTBEEPROMREAD = uint8_t (*)(VRXBOARD *board, uint8_t address, uint8_t *data);
using KTBEEPROMWRITE = uint8_t (*)(VRXBOARD *board, uint8_t address, uint8_t data);

// Reads or writes a model's `count` reference voltages; the first failing
// EEPROM access ends it. Writing checks every voltage before it writes any.
// `volts` is an array of doubles that may sit unaligned in a packed block.
uint8_t KTB_ReadReferenceVoltages(VRXBOARD *board, KTBEEPROMREAD read, int count, void *volts);
uint8_t KTB_WriteReferenceVoltages(VRXBOARD *board, KTBEEPROMWRITE write, int count, const void *volts);

// ---------------------------------------------------------------------------
// EEPROM and trim DACs behind the calibration registers: a data, an address, a
// command/status register and the access-key register.
inline constexpr uint8_t kKTBEEPROMAccessKey = 0x5A;  // our boards' EEPROM unlock byte

inline constexpr uint8_t kKTBCalMuxOn = 0x10;  // command-register bit that every command keeps
inline constexpr uint8_t kKTBEEPROMBusyBit = 5;
inline constexpr uint8_t kKTBTrimDacBusyBit = 6;
inline constexpr uint8_t kKTBCommandEEPROMWrite = 0x80;
inline constexpr uint8_t kKTBCommandEEPROMRead = 0xC0;
inline constexpr uint8_t kKTBCommandTrimDacWrite = 0x08;

struct KTBCALPORTS {
    uint8_t data;
    uint8_t address;
    uint8_t command;
    uint8_t key;
    uint32_t eepromWriteSettleMs;  // before polling busy after a write command
    uint32_t trimSettleMs;         // before polling busy after a trim-DAC write
    // Boards whose interface checks the access key before it takes a command:
    // before each EEPROM command the busy bit of this status register, and then
    // the EEPROM's own busy bit, must clear.
    bool waitBeforeCommand = false;
    uint8_t interfaceStatus = 0;
    uint8_t interfaceBusyBit = 0;
};

// The EEPROM and trim-DAC registers take one byte of address.
uint8_t KTB16AT_CheckCalAddress(uint32_t address);
uint8_t KTB16AT_WriteEEPROMByte(const VRXBOARD *board, const KTBCALPORTS &ports, uint8_t address, uint8_t data);
uint8_t KTB16AT_ReadEEPROMByte(const VRXBOARD *board, const KTBCALPORTS &ports, uint8_t address, uint8_t *data);
uint8_t KTB16AT_WriteTrimDac(const VRXBOARD *board, const KTBCALPORTS &ports, uint8_t number, uint8_t value);
void KTB16AT_WriteCalMux(const VRXBOARD *board, const KTBCALPORTS &ports, bool on);

// Switches a calibration multiplexer on, and off again whichever way a
// calibration ends, so that no input is left connected to a reference.
class KTBCalMuxOn {
public:
    using SETMUX = uint8_t (*)(VRXBOARD *board, uint8_t on);
    KTBCalMuxOn(VRXBOARD *board, SETMUX setMux, uint32_t offSettleMs);
    ~KTBCalMuxOn();
    KTBCalMuxOn(const KTBCalMuxOn &) = delete;
    KTBCalMuxOn &operator=(const KTBCalMuxOn &) = delete;

private:
    VRXBOARD *board_;
    SETMUX setMux_;
    uint32_t offSettleMs_;
};

// A calibrating model's routines behind the calibration, EEPROM and trim-DAC ops.
struct KTBCALIBRATION {
    uint8_t (*adAutoCal)(VRXBOARD *board, VRXADCALPARAMS *block);
    uint8_t (*adCalVerify)(VRXBOARD *board, VRXADCALPARAMS *block);
    uint8_t (*daAutoCal)(VRXBOARD *board, VRXDACALPARAMS *block);
    uint8_t (*daCalVerify)(VRXBOARD *board, VRXDACALPARAMS *block);
    uint8_t (*setCalMux)(VRXBOARD *board, uint8_t on);
    KTBEEPROMREAD getEEPROM;
    KTBEEPROMWRITE setEEPROM;
    KTBEEPROMWRITE setTrimDac;  // trim-DAC number for the address
    int references;
};

// Serves the calibration, EEPROM and trim-DAC ops with a model's routines.
// False when `op` is not one of them.
bool KTB16AT_CalibrationOp(VRXBOARD *board, uint16_t op, void *block, const KTBCALIBRATION &model, uint8_t *result);

// ---------------------------------------------------------------------------
// Successive approximation of an 8-bit trim DAC: eight tries from 128, the step
// halving from 64. `tryValue` sets the value, measures, and says how far off the
// result is and whether the next value should be higher.
struct KTBTRIAL {
    double distance = 0;
    bool up = false;
};
using KTBTRIMTRY = std::function<uint8_t(uint8_t value, KTBTRIAL &trial)>;

// The first tried value with the smallest distance; the first failing try ends the search.
uint8_t KTB16AT_SuccessiveApproximation(const KTBTRIMTRY &tryValue, uint8_t *best);

// ---------------------------------------------------------------------------
// The checks of an interrupt operation's parameters, run before anything is
// attached or started. Each model lists the rules it applies, in its order,
// with its own texts.
enum class KTBIntRule : uint8_t {
    Buffer,                        // a null buffer
    NotRunning,                    // another operation runs (VRX_ERR_ALT_INT_OP)
    Conversions,                   // no conversions at all
    Rate,                          // NaN, below the pacer's minimum or above the board's maximum
    ChannelOrder,                  // high channel below the low one
    ChannelLimit,                  // a channel at or above the model's channel count
    FifoDepth,                     // a FIFO depth the board's FIFO cannot take
    FifoDepthOdd,                  // FIFO on, an odd caller-set depth
    ThresholdAboveConversions,     // dump threshold above the conversions
    ConversionsFifoMultiple,       // FIFO on, conversions not a multiple of the FIFO depth
    ConversionsScanMultiple,       // scanning, conversions not a multiple of the channel count
    ThresholdFifoMultiple,         // FIFO on, threshold not a multiple of the FIFO depth
    ConversionsThresholdMultiple,  // conversions not a multiple of the threshold
    ThresholdChannelMultiple,      // FIFO off, threshold not a multiple of the channel count
    FifoOff,                       // the FIFO off, or a FIFO depth of 0 (boards that must use it)
    FifoDepthLimit,                // FIFO on, a caller-set depth above the largest the board takes
    ConversionsDepthMultiple,      // conversions not a multiple of the block's FIFO depth
    ThresholdDepthMultiple,        // threshold not a multiple of the block's FIFO depth
};

struct KTBINTCHECK {
    KTBIntRule rule;
    const char *message;
};

// The checks of the KTB's interrupt starts, which the KTB16 shares: no FIFO.
inline constexpr KTBINTCHECK kKTBADIntChecks[] = {
    {KTBIntRule::Buffer, "INVALID SAMPLE BUFFER POINTER"},
    {KTBIntRule::NotRunning, "ALTERNATE INTERRUPT OPERATION IN PROGRESS"},
    {KTBIntRule::Conversions, "INVALID NUMBER OF CONVERSIONS SPECIFIED"},
    {KTBIntRule::Rate, "INVALID CONVERSION RATE SPECIFIED"},
    {KTBIntRule::ChannelOrder, "INVALID CHANNEL SPECIFIED"},
    {KTBIntRule::ThresholdAboveConversions, "INVALID DUMP THRESHOLD SPECIFIED"},
    {KTBIntRule::ConversionsScanMultiple, "NUM CONVERSIONS NOT A MULTIPLE OF NUMBER OF CHANNELS IN SCAN RANGE"},
    {KTBIntRule::ThresholdChannelMultiple, "DUMP THRESHOLD MUST BE A MULTIPLE OF THE NUMBER OF CHANNELS"},
    {KTBIntRule::ConversionsThresholdMultiple, "NUM CONVERSIONS NOT A MULTIPLE OF DUMP THRESHOLD"},
};

// The checks of every family board's D/A interrupt start (the channel limit
// is the model's).
inline constexpr KTBINTCHECK kKTBDAIntChecks[] = {
    {KTBIntRule::Buffer, "INVALID SAMPLE BUFFER POINTER SPECIFIED"},
    {KTBIntRule::NotRunning, "ALTERNATE INTERRUPT OPERATION IN PROGRESS"},
    {KTBIntRule::Conversions, "INVALID NUMBER OF CONVERSIONS SPECIFIED"},
    {KTBIntRule::Rate, "INVALID CONVERSION RATE SPECIFIED"},
    {KTBIntRule::ChannelLimit, "INVALID CHANNELS SPECIFIED"},
    {KTBIntRule::ChannelOrder, "INVALID CHANNELS SPECIFIED"},
    {KTBIntRule::ConversionsScanMultiple, "NUM CONVERSIONS NOT A MULTIPLE OF NUMBER OF CHANNELS IN SCAN RANGE"},
};

struct KTBINTLIMITS {
    float minRateHz;
    float maxRateHz;
    uint8_t channelLimit;  // ChannelLimit: channels must lie below it
    uint16_t fifoDepth;    // the board's fixed FIFO depth (0 or this value accepted), or its largest
};

uint8_t KTB16AT_CheckIntParams(const VRXBOARD *board, const VRXINTOPPARAMS *block, bool scan,
                               std::span<const KTBINTCHECK> rules, const KTBINTLIMITS &limits);

// ---------------------------------------------------------------------------
// One row of a calibrating model's A/D mode table; mode = range << 3 | polarity << 2 | gain code.
struct VRXMODEENTRY {
    uint32_t mode;
    uint32_t valid;     // the mode can be calibrated and verified
    uint32_t polarity;  // 1 unipolar
    uint32_t range;     // 1 = 10 V
    uint32_t gain;
    float lowVolts;
    float highVolts;
    uint32_t offsetReference;
    uint32_t gainReference;
    uint32_t offsetDirection;  // 1: a higher trim raises the reading
    uint32_t gainDirection;
};

// ---------------------------------------------------------------------------
// Starting and guarding interrupt operations.
inline constexpr const char *kMsgAltIntOp = "ALTERNATE INTERRUPT OPERATION IN PROGRESS";

using KTBSETRATE = uint8_t (*)(VRXBOARD *board, float rate);

// Copies an interrupt block's operation fields into the record (counters cleared).
void KTB16AT_RecordOperation(VRXBOARD *board, const VRXINTOPPARAMS *block, uint8_t kind, bool scan);

// Marks the operation running, attaches the interrupt, sets the rate and starts
// the board. A failure after the attach stops the board and detaches again, so
// the next start finds the board idle. A null `setRate` leaves the counters
// as they are. `achievedHz`, when given, receives the rate the model's rate
// routine achieved as a float.
uint8_t KTB16AT_StartOperation(VRXBOARD *board, float rate, KTBSETRATE setRate, void *achievedHz);

// The open board that an op of a family module works on, or null with `error`
// set: no such board, or an op that would break the running interrupt
// operation (calibration beside any; synchronous A/D, channel changes and the
// multiplexer beside an A/D operation).
VRXBOARD *KTB16AT_BoardForOp(uint16_t handle, uint16_t op, uint8_t *error);

