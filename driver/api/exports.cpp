// The library's exports. Each packs its arguments into a block (or passes the
// caller's block through) and hands it to vrxDispatch; a few touch no board and
// work alone. Blocks that carry a result back are zeroed first, so a failing
// operation copies out zeros, never stack contents.
#include <cctype>
#include <cstring>
#include <iterator>

#include "api/dispatch.h"
#include "core/blocks.h"
#include "core/board.h"
#include "core/errors.h"
#include "core/hardware.h"
#include "vrx.h"

namespace {

uint8_t dispatch(uint16_t h, uint16_t op, void *block = nullptr) { return vrxDispatch(h, op, block); }

struct BoardMacro {
    const char *name;
    uint8_t type;
};

constexpr BoardMacro kBoardMacros[] = {
    {"VRX_KTB16", VRX_KTB16},   {"VRX_GDL", VRX_GDL},         {"VRX_BEW", VRX_BEW},       {"VRX_UXLN", VRX_UXLN},
    {"VRX_KTB", VRX_KTB},       {"VRX_FOQ", VRX_FOQ},         {"VRX_YHS", VRX_YHS},       {"VRX_TVR", VRX_TVR},
    {"VRX_JEB", VRX_JEB},       {"VRX_ZUC", VRX_ZUC},         {"VRX_WFT", VRX_WFT},       {"VRX_GDLQ", VRX_GDLQ},
    {"VRX_KTB32", VRX_KTB32},   {"VRX_KTB32AT", VRX_KTB32AT}, {"VRX_NRVDIO", VRX_NRVDIO}, {"VRX_GDLR", VRX_GDLR},
    {"VRX_KTBAT", VRX_KTBAT},   {"VRX_KTB16AT", VRX_KTB16AT}, {"VRX_KP104", VRX_KP104},   {"VRX_NRV8", VRX_NRV8},
    {"VRX_VANT", VRX_VANT},     {"VRX_BRIX", VRX_BRIX},       {"VRX_LQT", VRX_LQT},       {"VRX_KTB48", VRX_KTB48},
    {"VRX_KTB48AT", VRX_KTB48AT}, {"VRX_WFTDIO", VRX_WFTDIO}, {"VRX_TEST", VRX_TEST},
};

// Whole-string comparison without regard to case.
bool vrxMatchBoardMacro(const char *a, const char *b) {
    if (std::strlen(a) != std::strlen(b)) return false;
    for (; *a; ++a, ++b)
        if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b))) return false;
    return true;
}

// Types whose record keeps a revision read from the board.
bool hasFpgaRevision(uint8_t type) {
    return type == VRX_KTB32 || type == VRX_KTBAT || type == VRX_KTB16AT || type == VRX_NRV8 || type == VRX_KTB48;
}

uint8_t portIn(uint16_t h, uint16_t op, uint8_t port, uint8_t bit, uint8_t *value) {
    VRXPORTBLOCK block{port, 0, bit};
    const uint8_t result = dispatch(h, op, &block);
    *value = block.value;
    return result;
}

uint8_t portOut(uint16_t h, uint16_t op, uint8_t port, uint8_t bit, uint8_t value) {
    VRXPORTBLOCK block{port, value, bit};
    return dispatch(h, op, &block);
}

// KP104 relays 1..10 are wired in reverse order.
constexpr uint8_t kKP104Points = 20;
constexpr uint8_t kKP104MirroredRelays = 10;
constexpr uint8_t kKP104OptoFirstPort = 3;

bool kp104RelayPoint(uint8_t relay, uint8_t &port, uint8_t &bit) {
    if (relay < 1 || relay > kKP104Points) return false;
    if (relay <= kKP104MirroredRelays) relay = static_cast<uint8_t>(kKP104MirroredRelays + 1 - relay);
    port = static_cast<uint8_t>((relay - 1) / 8);
    bit = static_cast<uint8_t>((relay - 1) % 8);
    return true;
}

// TVR counters 1-5 are the first chip's, 6-10 the second's.
constexpr uint8_t kTVRFirstCounter = 1;
constexpr uint8_t kTVRFirstCounterOfChip2 = 6;
constexpr uint8_t kTVRLastCounter = 10;

}  // namespace

extern "C" {

// Library, errors, time

uint8_t vrxInit(uint16_t header_version) {
    uint32_t version = header_version;
    return dispatch(0, VRX_OP_INIT, &version);
}

uint8_t vrxFree(void) { return dispatch(0, VRX_OP_FREE); }

uint8_t vrxGetLastError(VRXERRORINFO *info) {
    vrxReadLastError(info);
    return VRX_ERR_NONE;
}

const char *vrxGetErrorString(uint8_t code) { return vrxStandardText(code); }

uint8_t vrxGetBoardMacro(const char *macro, uint8_t *type) {
    *type = VRX_BOARD_MACRO_INVALID;
    for (const BoardMacro &m : kBoardMacros) {
        if (vrxMatchBoardMacro(macro, m.name)) {
            *type = m.type;
            return VRX_ERR_NONE;
        }
    }
    return vrxSetLastError(VRX_ERR_PARAM, "INVALID BOARD MACRO");
}

uint8_t vrxSleep(uint32_t milliseconds) {
    vrxDelay(milliseconds);
    return VRX_ERR_NONE;
}

uint8_t vrxGetTime(uint32_t *milliseconds) {
    vrxClockMs(milliseconds);
    return VRX_ERR_NONE;
}

// Boards

uint8_t vrxInitBoard(uint8_t type, VRXBOARDCONFIG *config, uint16_t *handle) {
    config->type = type;
    const uint8_t result = dispatch(0, VRX_OP_INIT_BOARD, config);
    *handle = config->handle;
    return result;
}

uint8_t vrxFreeBoard(uint16_t handle) { return dispatch(handle, VRX_OP_FREE_BOARD); }

uint8_t vrxGetFPGARev(uint16_t handle, uint16_t *revision) {
    *revision = 0xFFFF;
    const VRXBOARD *board = vrxGetOpenBoard(static_cast<int16_t>(handle));
    if (!board) return vrxSetLastError(VRX_ERR_BOARD_TYPE, kMsgInvalidBoardType);
    if (!hasFpgaRevision(board->config.type))
        return vrxSetLastError(VRX_ERR_SW_UNSUPPORTED, kMsgNotSupportedBySoftware);
    *revision = board->config.fpga_revision;
    return VRX_ERR_NONE;
}

// A/D

uint8_t vrxADSetSettings(uint16_t h, VRXADSETTINGS *settings) { return dispatch(h, VRX_OP_AD_SET_SETTINGS, settings); }

uint8_t vrxADSetChannel(uint16_t h, uint8_t low, uint8_t high) {
    VRXCHANNELRANGE block{low, high};
    return dispatch(h, VRX_OP_AD_SET_CHANNEL, &block);
}

uint8_t vrxADSetScan(uint16_t h, VRXADSCANPARAMS *scan) { return dispatch(h, VRX_OP_AD_SET_SCAN, scan); }

uint8_t vrxADSample(uint16_t h, int16_t *sample) { return dispatch(h, VRX_OP_AD_SAMPLE, sample); }

uint8_t vrxADScan(uint16_t h, VRXADSCANPARAMS *scan, int16_t *samples) {
    scan->samples = samples;
    return dispatch(h, VRX_OP_AD_SCAN, scan);
}

uint8_t vrxADSampleInt(uint16_t h, VRXINTOPPARAMS *params) { return dispatch(h, VRX_OP_AD_SAMPLE_INT, params); }

uint8_t vrxADScanInt(uint16_t h, VRXINTOPPARAMS *params) { return dispatch(h, VRX_OP_AD_SCAN_INT, params); }

// D/A

uint8_t vrxDASetPolarity(uint16_t h, uint8_t polarity) { return dispatch(h, VRX_OP_DA_SET_POLARITY, &polarity); }

uint8_t vrxDASetSettings(uint16_t h, void *block) { return dispatch(h, VRX_OP_DA_SET_SETTINGS, block); }

uint8_t vrxDAConvert(uint16_t h, uint8_t channel, uint32_t code) {
    VRXDACONVERTBLOCK block{channel, code};
    return dispatch(h, VRX_OP_DA_CONVERT, &block);
}

uint8_t vrxDAConvertScan(uint16_t h, VRXDASCAN *scan) { return dispatch(h, VRX_OP_DA_CONVERT_SCAN, scan); }

uint8_t vrxDAConvertScanInt(uint16_t h, VRXINTOPPARAMS *params) {
    return dispatch(h, VRX_OP_DA_CONVERT_SCAN_INT, params);
}

// Digital I/O

uint8_t vrxDIOSetConfig(uint16_t h, uint8_t *config) { return dispatch(h, VRX_OP_DIO_SET_CONFIG, config); }

uint8_t vrxDIOInputByte(uint16_t h, uint8_t port, uint8_t *value) {
    return portIn(h, VRX_OP_DIO_INPUT_BYTE, port, 0, value);
}

uint8_t vrxDIOOutputByte(uint16_t h, uint8_t port, uint8_t value) {
    return portOut(h, VRX_OP_DIO_OUTPUT_BYTE, port, 0, value);
}

uint8_t vrxDIOInputBit(uint16_t h, uint8_t port, uint8_t bit, uint8_t *value) {
    return portIn(h, VRX_OP_DIO_INPUT_BIT, port, bit, value);
}

uint8_t vrxDIOOutputBit(uint16_t h, uint8_t port, uint8_t bit, uint8_t value) {
    return portOut(h, VRX_OP_DIO_OUTPUT_BIT, port, bit, value);
}

uint8_t vrxDIOSetBit(uint16_t h, uint8_t port, uint8_t bit) { return vrxDIOOutputBit(h, port, bit, 1); }

uint8_t vrxDIOClearBit(uint16_t h, uint8_t port, uint8_t bit) { return vrxDIOOutputBit(h, port, bit, 0); }

uint8_t vrxKTB32DIOInputByte(uint16_t h, uint8_t port, uint8_t *value) {
    return portIn(h, VRX_OP_KTB32_DIO_INPUT_BYTE, port, 0, value);
}

uint8_t vrxKTB32DIOOutputByte(uint16_t h, uint8_t port, uint8_t value) {
    return portOut(h, VRX_OP_KTB32_DIO_OUTPUT_BYTE, port, 0, value);
}

uint8_t vrxDIOInputInt(uint16_t h, void *block) { return dispatch(h, VRX_OP_DIO_INPUT_INT, block); }

uint8_t vrxDIOOutputInt(uint16_t h, void *block) { return dispatch(h, VRX_OP_DIO_OUTPUT_INT, block); }

// Relays and opto inputs

uint8_t vrxKP104SetRelay(uint16_t h, uint8_t relay) {
    uint8_t port, bit;
    if (!kp104RelayPoint(relay, port, bit)) return vrxSetLastError(VRX_ERR_BOARD_TYPE, "INVALID RELAY PORT");
    return vrxDIOOutputBit(h, port, bit, 1);
}

uint8_t vrxKP104ClearRelay(uint16_t h, uint8_t relay) {
    uint8_t port, bit;
    if (!kp104RelayPoint(relay, port, bit)) return vrxSetLastError(VRX_ERR_BOARD_TYPE, "INVALID RELAY PORT");
    return vrxDIOOutputBit(h, port, bit, 0);
}

uint8_t vrxKP104RelayInput(uint16_t h, uint8_t relay, uint8_t *value) {
    uint8_t port, bit;
    if (!kp104RelayPoint(relay, port, bit)) return vrxSetLastError(VRX_ERR_BOARD_TYPE, "INVALID RELAY PORT");
    return vrxDIOInputBit(h, port, bit, value);
}

uint8_t vrxKP104OptoInput(uint16_t h, uint8_t input, uint8_t *value) {
    if (input < 1 || input > kKP104Points) return vrxSetLastError(VRX_ERR_BOARD_TYPE, "INVALID OPTO PORT");
    const auto port = static_cast<uint8_t>((input - 1) / 8 + kKP104OptoFirstPort);
    return vrxDIOInputBit(h, port, static_cast<uint8_t>((input - 1) % 8), value);
}

uint8_t vrxSetRelay(uint16_t h, uint8_t relay, uint8_t value) {
    const VRXBOARD *board = vrxGetOpenBoard(static_cast<int16_t>(h));
    if (!board) return vrxSetLastError(VRX_ERR_BOARD_TYPE, kMsgInvalidBoardType);
    switch (board->config.type) {
    case VRX_KP104:
        return value ? vrxKP104SetRelay(h, static_cast<uint8_t>(relay + 1))
                     : vrxKP104ClearRelay(h, static_cast<uint8_t>(relay + 1));
    case VRX_UXLN: case VRX_ZUC: case VRX_LQT:
        return vrxDIOOutputBit(h, relay / 8, relay % 8, value);
    default: {
        VRXRELAYBLOCK block{relay, value};
        return dispatch(h, VRX_OP_SET_RELAY, &block);
    }
    }
}

uint8_t vrxGetRelay(uint16_t h, uint8_t relay, uint8_t *value) {
    const VRXBOARD *board = vrxGetOpenBoard(static_cast<int16_t>(h));
    if (!board) return vrxSetLastError(VRX_ERR_BOARD_TYPE, kMsgInvalidBoardType);
    switch (board->config.type) {
    case VRX_KP104:
        return vrxKP104RelayInput(h, static_cast<uint8_t>(relay + 1), value);
    case VRX_UXLN: case VRX_ZUC: case VRX_LQT:
        return vrxDIOInputBit(h, relay / 8, relay % 8, value);
    default: {
        VRXRELAYBLOCK block{relay, 0};
        const uint8_t result = dispatch(h, VRX_OP_GET_RELAY, &block);
        *value = block.value;
        return result;
    }
    }
}

uint8_t vrxOptoInputByte(uint16_t h, uint8_t port, uint8_t *value) {
    return portIn(h, VRX_OP_OPTO_INPUT_BYTE, port, 0, value);
}

uint8_t vrxOptoInputBit(uint16_t h, uint8_t port, uint8_t bit, uint8_t *value) {
    return portIn(h, VRX_OP_OPTO_INPUT_BIT, port, bit, value);
}

uint8_t vrxGetOptoPolarity(uint16_t h, void *block) { return dispatch(h, VRX_OP_GET_OPTO_POLARITY, block); }

uint8_t vrxOptoGetState(uint16_t h, void *block) { return dispatch(h, VRX_OP_OPTO_GET_STATE, block); }

uint8_t vrxOptoSetState(uint16_t h, void *block) { return dispatch(h, VRX_OP_OPTO_SET_STATE, block); }

// Counters

uint8_t vrxCounterSetRate(uint16_t h, float rate_hz) { return dispatch(h, VRX_OP_COUNTER_SET_RATE, &rate_hz); }

uint8_t vrxCounterDirectSet(uint16_t h, uint8_t control, uint32_t value, uint8_t counter) {
    VRXCOUNTERPARAMS params{};
    params.control = control;
    params.counter = counter;
    params.value = value;
    return dispatch(h, VRX_OP_COUNTER_DIRECT_SET, &params);
}

uint8_t vrxCounterRead(uint16_t h, VRXCOUNTERPARAMS *params) { return dispatch(h, VRX_OP_COUNTER_READ, params); }

// Interrupt operations and user interrupts

uint8_t vrxGetStatus(uint16_t h, VRXOPSTATUS *status) { return dispatch(h, VRX_OP_GET_STATUS, status); }

uint8_t vrxCancelOp(uint16_t h) { return dispatch(h, VRX_OP_CANCEL_OP); }

uint8_t vrxPauseOp(uint16_t h) { return dispatch(h, VRX_OP_PAUSE_OP); }

uint8_t vrxResumeOp(uint16_t h) { return dispatch(h, VRX_OP_RESUME_OP); }

uint8_t vrxSetUserInterruptFunction(uint16_t h, VRXUSERINTFUNC *function) {
    return dispatch(h, VRX_OP_SET_USER_INTERRUPT_FUNCTION, function);
}

uint8_t vrxClearUserInterruptFunction(uint16_t h) {
    VRXUSERINTFUNC none{nullptr, VRX_USER_MODE_NONE};
    return dispatch(h, VRX_OP_SET_USER_INTERRUPT_FUNCTION, &none);
}

uint8_t vrxUserInt(uint16_t h, VRXUSERINTPARAMS *params, VRXUSERFUNCTION function) {
    return vrxDispatchUserInt(h, params, function);
}

// Calibration, EEPROM, trim DACs

uint8_t vrxSetCalMux(uint16_t h, uint8_t on) { return dispatch(h, VRX_OP_SET_CAL_MUX, &on); }

uint8_t vrxADAutoCal(uint16_t h, VRXADCALPARAMS *params) { return dispatch(h, VRX_OP_AD_AUTO_CAL, params); }

uint8_t vrxADCalVerify(uint16_t h, VRXADCALPARAMS *params) { return dispatch(h, VRX_OP_AD_CAL_VERIFY, params); }

uint8_t vrxDAAutoCal(uint16_t h, VRXDACALPARAMS *params) { return dispatch(h, VRX_OP_DA_AUTO_CAL, params); }

uint8_t vrxDACalVerify(uint16_t h, VRXDACALPARAMS *params) { return dispatch(h, VRX_OP_DA_CAL_VERIFY, params); }

uint8_t vrxGetReferenceVoltages(uint16_t h, double *volts) {
    return dispatch(h, VRX_OP_GET_REFERENCE_VOLTAGES, volts);
}

uint8_t vrxSetReferenceVoltages(uint16_t h, double *volts) {
    return dispatch(h, VRX_OP_SET_REFERENCE_VOLTAGES, volts);
}

uint8_t vrxGetEEPROM(uint16_t h, uint32_t address, uint8_t *data) {
    VRXADDRESSBLOCK block{address, 0};
    const uint8_t result = dispatch(h, VRX_OP_GET_EEPROM, &block);
    *data = block.data;
    return result;
}

uint8_t vrxSetEEPROM(uint16_t h, uint32_t address, uint8_t data) {
    VRXADDRESSBLOCK block{address, data};
    return dispatch(h, VRX_OP_SET_EEPROM, &block);
}

uint8_t vrxSetTrimDac(uint16_t h, uint32_t trim_dac, uint8_t value) {
    VRXADDRESSBLOCK block{trim_dac, value};
    return dispatch(h, VRX_OP_SET_TRIM_DAC, &block);
}

// Watchdog and pulse-width modulation

uint8_t vrxWatchdogEnable(uint16_t h, uint16_t value, uint8_t option1, uint8_t option2) {
    VRXWATCHDOGBLOCK block{value, option1, option2};
    return dispatch(h, VRX_OP_WATCHDOG_ENABLE, &block);
}

uint8_t vrxWatchdogDisable(uint16_t h) { return dispatch(h, VRX_OP_WATCHDOG_DISABLE); }

uint8_t vrxWatchdogTrigger(uint16_t h) { return dispatch(h, VRX_OP_WATCHDOG_TRIGGER); }

uint8_t vrxPWMLoad(uint16_t h, uint8_t circuit, uint8_t counter, uint32_t value) {
    VRXPWMLOADBLOCK block{circuit, counter, value};
    return dispatch(h, VRX_OP_PWM_LOAD, &block);
}

uint8_t vrxPWMConfig(uint16_t h, void *block) { return dispatch(h, VRX_OP_PWM_CONFIG, block); }

uint8_t vrxPWMClear(uint16_t h, void *block) { return dispatch(h, VRX_OP_PWM_CLEAR, block); }

uint8_t vrxPulseWidthModulation(uint16_t h, void *block) { return dispatch(h, VRX_OP_PULSE_WIDTH_MODULATION, block); }

// Edge-detect digital I/O

uint8_t vrxNRVDIOGetState(uint16_t h, void *block) { return dispatch(h, VRX_OP_NRVDIO_GET_STATE, block); }

uint8_t vrxNRVDIOSetState(uint16_t h, void *block) { return dispatch(h, VRX_OP_NRVDIO_SET_STATE, block); }

uint8_t vrxNRVDIOResetInt(uint16_t h, void *block) { return dispatch(h, VRX_OP_NRVDIO_RESET_INT, block); }

// Counter/timer board

uint8_t vrxTVRReset(uint16_t h) { return dispatch(h, VRX_OP_TVR_RESET); }

uint8_t vrxTVRSetMMR(uint16_t h, void *block) { return dispatch(h, VRX_OP_TVR_SET_MMR, block); }

uint8_t vrxTVRSetCMR(uint16_t h, void *block) { return dispatch(h, VRX_OP_TVR_SET_CMR, block); }

uint8_t vrxTVRSpecialCounterFunction(uint16_t h, void *block) {
    return dispatch(h, VRX_OP_TVR_SPECIAL_COUNTER_FUNCTION, block);
}

uint8_t vrxTVRPulseWidthModulation(uint16_t h, void *block) {
    return dispatch(h, VRX_OP_TVR_PULSE_WIDTH_MODULATION, block);
}

uint8_t vrxTVRCounterControl(uint16_t h, uint8_t *groups, uint8_t *results) {
    VRXTVRCOUNTERCONTROLBLOCK block{groups, results};
    return dispatch(h, VRX_OP_TVR_COUNTER_CONTROL, &block);
}

uint8_t vrxTVRSingleCounterControl(uint16_t h, uint8_t counter, uint8_t action) {
    // A mask bit shifted from a counter outside 1-10 would name another counter.
    if (counter < kTVRFirstCounter || counter > kTVRLastCounter)
        return vrxSetLastError(VRX_ERR_PARAM, "INVALID COUNTER, MUST BE 1-10");
    // Action and mask of counters 1-5, then of counters 6-10.
    uint8_t groups[4] = {};
    uint8_t results[4] = {};
    if (counter < kTVRFirstCounterOfChip2) {
        groups[0] = action;
        groups[1] = static_cast<uint8_t>(1u << (counter - kTVRFirstCounter));
    } else {
        groups[2] = action;
        groups[3] = static_cast<uint8_t>(1u << (counter - kTVRFirstCounterOfChip2));
    }
    return vrxTVRCounterControl(h, groups, results);
}

uint8_t vrxTVRSetLoadRegister(uint16_t h, uint8_t counter, uint16_t value) {
    VRXTVRREGISTERBLOCK block{counter, value};
    return dispatch(h, VRX_OP_TVR_SET_LOAD_REGISTER, &block);
}

uint8_t vrxTVRSetHoldRegister(uint16_t h, uint8_t counter, uint16_t value) {
    VRXTVRREGISTERBLOCK block{counter, value};
    return dispatch(h, VRX_OP_TVR_SET_HOLD_REGISTER, &block);
}

uint8_t vrxTVRReadHoldRegister(uint16_t h, uint8_t counter, uint16_t *value) {
    VRXTVRREGISTERBLOCK block{counter, 0};
    const uint8_t result = dispatch(h, VRX_OP_TVR_READ_HOLD_REGISTER, &block);
    *value = block.value;
    return result;
}

uint8_t vrxTVRMeasureFrequency(uint16_t h, uint8_t option1, uint8_t option2, uint32_t *result) {
    VRXTVRMEASUREBLOCK block{option1, option2, 0};
    const uint8_t error = dispatch(h, VRX_OP_TVR_MEASURE_FREQUENCY, &block);
    *result = block.result;
    return error;
}

uint8_t vrxTVRMeasurePeriod(uint16_t h, uint8_t option, uint32_t *result) {
    VRXTVRMEASUREBLOCK block{0, option, 0};
    const uint8_t error = dispatch(h, VRX_OP_TVR_MEASURE_PERIOD, &block);
    *result = block.result;
    return error;
}

// Direct register and port access: no dispatcher, no board lock.

}  // extern "C"

namespace {

constexpr uint16_t kFirstAbsolutePort = 32;

// Below 32 an address is a register of the board; from 32 up an absolute port.
bool registerPort(uint16_t h, uint16_t address, uint32_t &port) {
    if (address >= kFirstAbsolutePort) {
        port = address;
        return true;
    }
    const VRXBOARD *board = vrxGetOpenBoard(static_cast<int16_t>(h));
    if (!board) return false;
    port = board->config.base_address + address;
    return true;
}

}  // namespace

extern "C" {

uint8_t vrxRegisterRead(uint16_t h, uint16_t address, uint8_t *value) {
    uint32_t port;
    if (!registerPort(h, address, port)) return vrxSetLastError(VRX_ERR_BOARD_TYPE, kMsgInvalidBoardType);
    *value = vrxPortReadByte(port);
    return VRX_ERR_NONE;
}

uint8_t vrxRegisterWrite(uint16_t h, uint16_t address, uint8_t value) {
    uint32_t port;
    if (!registerPort(h, address, port)) return vrxSetLastError(VRX_ERR_BOARD_TYPE, kMsgInvalidBoardType);
    vrxPortWriteByte(port, value);
    return VRX_ERR_NONE;
}

uint8_t vrxInp(uint32_t port, uint8_t *value) {
    *value = vrxPortReadByte(port);
    return VRX_ERR_NONE;
}

uint8_t vrxInpw(uint32_t port, uint16_t *value) {
    *value = vrxPortReadWord(port);
    return VRX_ERR_NONE;
}

uint8_t vrxInpws(uint32_t port, uint16_t *buffer, uint16_t count) {
    vrxPortReadWords(port, buffer, count);
    return VRX_ERR_NONE;
}

uint8_t vrxOutp(uint32_t port, uint8_t value) {
    vrxPortWriteByte(port, value);
    return VRX_ERR_NONE;
}

uint8_t vrxOutpw(uint32_t port, uint16_t value) {
    vrxPortWriteWord(port, value);
    return VRX_ERR_NONE;
}

uint8_t vrxOutpws(uint32_t port, const uint16_t *buffer, uint16_t count) {
    vrxPortWriteWords(port, buffer, count);
    return VRX_ERR_NONE;
}

}  // extern "C"
