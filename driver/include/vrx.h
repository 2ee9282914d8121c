/*
 * vrx.h: the board driver library's public interface.
 *
 * Every function returns the library's one-byte error code (0 = success),
 * except vrxGetErrorString, which returns a text. Parameter blocks are packed
 * with one-byte alignment; pointer fields are native pointers.
 */
#ifndef VRX_H
#define VRX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Keeps a function exported even when the library is built with hidden visibility as the default.
   A declaration without it would then not be linkable from a program. */
#define VRX_API __attribute__((visibility("default")))

/* A macro is compiled into the calling program, so passing it to vrxInit tells which header the
   program was built with, not which library it runs on. */
#define VRX_HEADER_VERSION 0x570
#define VRX_MAX_BOARDS 16

/* Error codes */
#define VRX_ERR_NONE 0
#define VRX_ERR_HARDWARE 1
#define VRX_ERR_SOFTWARE 2
#define VRX_ERR_HW_UNSUPPORTED 3
#define VRX_ERR_SW_UNSUPPORTED 4
#define VRX_ERR_PARAM 5
#define VRX_ERR_ALT_INT_OP 6
#define VRX_ERR_NO_INT_OP 7
#define VRX_ERR_BUFFER_OVERRUN 8
/* The numbering skips 9. Programs compile these values in, so a renumbered code would be misread
   by callers that were not rebuilt. */
#define VRX_ERR_ALREADY_PAUSED 10
#define VRX_ERR_OVERFLOW 11
#define VRX_ERR_INVALID_FUNCTION 12
#define VRX_ERR_VERSION 13
/* Registration returns this for a type it has no item list for, which includes 2 and 5 although
   both have macros below. */
#define VRX_ERR_BOARD_TYPE 14
#define VRX_ERR_MAX_BOARDS 15
#define VRX_ERR_ACQUIRE_TIMEOUT 16
#define VRX_ERR_DRIVER_HANDLE 17
#define VRX_ERR_DRIVER_VERSION 18
/* Returned for instance when a board asks for an interrupt level that another registered card
   holds. The board is then left without a kernel block. */
#define VRX_ERR_DRIVER_BOARD_INIT 19
#define VRX_ERR_TIMEOUT 20
#define VRX_ERR_KERNEL_PLUGIN 21
#define VRX_ERR_THREAD 22

/* Board type codes; the macro names are also the strings vrxGetBoardMacro knows */
#define VRX_KTB16 0
#define VRX_GDL 1
#define VRX_BEW 2
#define VRX_UXLN 3
#define VRX_KTB 4
#define VRX_FOQ 5
#define VRX_YHS 6
#define VRX_TVR 7
#define VRX_JEB 8
#define VRX_ZUC 9
#define VRX_WFT 10
#define VRX_GDLQ 11
#define VRX_KTB32 12
/* Same code as the line above, so the two models cannot be told apart by type, and a switch that
   lists both names does not compile. The same holds for the pair with code 22. */
#define VRX_KTB32AT 12
#define VRX_NRVDIO 13
#define VRX_GDLR 14
#define VRX_KTBAT 15
#define VRX_KTB16AT 16
#define VRX_KP104 17
#define VRX_NRV8 18
#define VRX_VANT 19
#define VRX_BRIX 20
#define VRX_LQT 21
#define VRX_KTB48 22
#define VRX_KTB48AT 22
#define VRX_WFTDIO 23
/* Registers no card, and so neither ports nor an interrupt, but still gets a kernel block. */
#define VRX_TEST 126
/* Its port range has no fixed length: registration takes it from io_range_length, and also claims
   the interrupt. */
#define VRX_GENERIC 127
/* Fits the one-byte type but matches no board code; registration answers it with
   VRX_ERR_BOARD_TYPE. */
#define VRX_BOARD_MACRO_INVALID 254

/* Operation codes */
#define VRX_OP_INIT 0x0000
/* The top hex digit groups the codes: 0 library and boards, 1 A/D, 2 D/A, 3 digital I/O and
   relays, 4 the TVR functions, 5 counters, 6 calibration, 7 interrupt operations and other
   functions, 8 opto inputs. */
#define VRX_OP_FREE 0x0001
#define VRX_OP_INIT_BOARD 0x0002
#define VRX_OP_FREE_BOARD 0x0003
#define VRX_OP_AD_SET_SETTINGS 0x1000
#define VRX_OP_AD_SAMPLE 0x1001
#define VRX_OP_AD_SCAN 0x1002
#define VRX_OP_AD_SAMPLE_INT 0x1003
#define VRX_OP_AD_SCAN_INT 0x1004
/* The codes have gaps, here at 0x1005, so they cannot serve as a dense table index. */
#define VRX_OP_AD_SET_CHANNEL 0x1006
#define VRX_OP_AD_SET_SCAN 0x1007
#define VRX_OP_DA_SET_POLARITY 0x2000
#define VRX_OP_DA_CONVERT 0x2001
#define VRX_OP_DA_CONVERT_SCAN 0x2002
#define VRX_OP_DA_CONVERT_SCAN_INT 0x2003
#define VRX_OP_DA_SET_SETTINGS 0x2004
#define VRX_OP_DIO_SET_CONFIG 0x3000
#define VRX_OP_DIO_INPUT_BYTE 0x3001
#define VRX_OP_DIO_OUTPUT_BYTE 0x3002
#define VRX_OP_DIO_INPUT_BIT 0x3005
#define VRX_OP_DIO_INPUT_INT 0x3008
#define VRX_OP_DIO_OUTPUT_INT 0x3009
#define VRX_OP_DIO_OUTPUT_BIT 0x300A
/* Output comes before input here, the reverse of the general byte operations at 0x3001 and 0x3002. */
#define VRX_OP_KTB32_DIO_OUTPUT_BYTE 0x300B
#define VRX_OP_KTB32_DIO_INPUT_BYTE 0x300C
#define VRX_OP_SET_RELAY 0x3064
#define VRX_OP_GET_RELAY 0x3065
#define VRX_OP_TVR_SET_MMR 0x4000
#define VRX_OP_TVR_SET_CMR 0x4001
#define VRX_OP_TVR_COUNTER_CONTROL 0x4002
#define VRX_OP_TVR_SET_LOAD_REGISTER 0x4004
#define VRX_OP_TVR_SET_HOLD_REGISTER 0x4005
#define VRX_OP_TVR_READ_HOLD_REGISTER 0x4006
#define VRX_OP_TVR_SPECIAL_COUNTER_FUNCTION 0x4007
#define VRX_OP_TVR_MEASURE_FREQUENCY 0x400A
#define VRX_OP_TVR_MEASURE_PERIOD 0x400B
#define VRX_OP_TVR_RESET 0x400C
#define VRX_OP_TVR_PULSE_WIDTH_MODULATION 0x400D
#define VRX_OP_COUNTER_SET_RATE 0x5000
#define VRX_OP_COUNTER_DIRECT_SET 0x5001
#define VRX_OP_COUNTER_READ 0x5002
#define VRX_OP_AD_AUTO_CAL 0x6000
#define VRX_OP_AD_CAL_VERIFY 0x6001
#define VRX_OP_DA_AUTO_CAL 0x6004
#define VRX_OP_DA_CAL_VERIFY 0x6005
#define VRX_OP_SET_CAL_MUX 0x600E
#define VRX_OP_GET_REFERENCE_VOLTAGES 0x600F
#define VRX_OP_SET_REFERENCE_VOLTAGES 0x6010
#define VRX_OP_USER_INT 0x7000
#define VRX_OP_GET_STATUS 0x7001
#define VRX_OP_CANCEL_OP 0x7002
#define VRX_OP_PAUSE_OP 0x7003
#define VRX_OP_RESUME_OP 0x7004
#define VRX_OP_GET_EEPROM 0x700C
#define VRX_OP_SET_EEPROM 0x700D
#define VRX_OP_NRVDIO_SET_STATE 0x700E
#define VRX_OP_NRVDIO_GET_STATE 0x700F
#define VRX_OP_SET_USER_INTERRUPT_FUNCTION 0x7010
#define VRX_OP_WATCHDOG_ENABLE 0x7013
#define VRX_OP_WATCHDOG_DISABLE 0x7014
#define VRX_OP_WATCHDOG_TRIGGER 0x7015
#define VRX_OP_NRVDIO_RESET_INT 0x7016
#define VRX_OP_PWM_LOAD 0x7017
#define VRX_OP_PWM_CONFIG 0x7018
#define VRX_OP_PWM_CLEAR 0x7019
#define VRX_OP_PULSE_WIDTH_MODULATION 0x701A
#define VRX_OP_SET_TRIM_DAC 0x701B
#define VRX_OP_OPTO_INPUT_BYTE 0x8000
#define VRX_OP_OPTO_INPUT_BIT 0x8001
#define VRX_OP_GET_OPTO_POLARITY 0x8002
#define VRX_OP_OPTO_GET_STATE 0x800A
#define VRX_OP_OPTO_SET_STATE 0x800B

/* User interrupt modes */
#define VRX_USER_MODE_NONE 0
#define VRX_USER_MODE_AFTER_OPERATION 1
#define VRX_USER_MODE_DEDICATED 2

/* Neither VRXUSERINTFUNC nor vrxUserInt has room for a context pointer, so a function that needs
   state has to reach it through static or global data. */
typedef void (*VRXUSERFUNCTION)(void *always_null);

#pragma pack(push, 1)

/* Board configuration block of vrxInitBoard. */
typedef struct VRXBOARDCONFIG {
    uint8_t type;             /* written by vrxInitBoard */
    uint16_t handle;          /* out */
    /* First port of the board's range. At 0x2A0 a type with 16 ports covers 0x2A0 to 0x2AF. */
    uint16_t base_address;
    /* Claimed only for types that register an interrupt; types such as 3 or 9 leave it unused at
       registration. Two registered cards cannot share a level. */
    uint8_t irq;
    uint8_t more_irqs[3];
    uint16_t fpga_revision;   /* out, models that read one */
    uint8_t options[58];      /* model-specific */
    /* Other types that register a card have fixed lengths of 8, 16 or 32 ports, whatever this
       field holds. */
    uint16_t io_range_length; /* type 127 only */
    /* Sits at offset 71, as packing leaves it. Read it through the struct: a plain uint32_t
       pointer to it would be misaligned. This goes for the other wide fields of the packed blocks
       too. */
    uint32_t base_clock_hz;   /* out, models that pace from a clock */
    uint8_t spare;
} VRXBOARDCONFIG;

typedef struct VRXADSETTINGS {
    uint8_t channel;
    /* The code is the power of two: code 3 means 1 << 3 = 8. With the 10 V range a gain of 8
       brings full scale down to 1.25 V at the input. */
    uint8_t gain;     /* 0..3: gain 1, 2, 4, 8 */
    uint8_t range;    /* 0: 5 V full scale, 1: 10 V */
    uint8_t polarity; /* 0 bipolar, 1 unipolar */
    uint8_t load_calibration;
    uint8_t scan_interval;
    uint8_t model_byte;
} VRXADSETTINGS;

typedef struct VRXADSCANPARAMS {
    uint8_t low_channel;
    uint8_t high_channel;
    int16_t *samples;
} VRXADSCANPARAMS;

/* Shared by the A/D sample, A/D scan and D/A scan interrupt operations, so a change to a field
   reaches all three. The block must be writable, as the achieved rate comes back in it. */
typedef struct VRXINTOPPARAMS {
    /* Counts items, not interrupts: one interrupt may move several, and a service routine may move
       at most what is left of this count. */
    uint32_t conversions;
    float rate_hz;
    float achieved_rate_hz; /* out */
    /* The wrap of a cycling operation is done by the plug-in and not by the model's service
       routine, which sees only the current buffer position. */
    uint32_t cycle;
    uint32_t clock_source;
    uint8_t low_channel;
    uint8_t high_channel;
    uint32_t external_trigger;
    uint32_t trigger_option;
    /* Data moves interrupt by interrupt while the operation runs, so keep the buffer allocated
       until it has ended. Items are unsigned here but signed in vrxADSample: a bipolar -1 reads as
       65535 until converted to int16_t. */
    uint16_t *buffer;
    uint32_t fifo;
    uint16_t fifo_depth;
    uint32_t dump_threshold;
    uint32_t further_option;
    uint8_t timer_source;
} VRXINTOPPARAMS;

typedef struct VRXUSERINTPARAMS {
    uint8_t source;
    uint8_t option;
    uint8_t clock_source;
    float rate_hz;
    float achieved_rate_hz; /* out */
} VRXUSERINTPARAMS;

typedef struct VRXUSERINTFUNC {
    VRXUSERFUNCTION function;
    uint8_t mode; /* VRX_USER_MODE_* */
} VRXUSERINTFUNC;

typedef struct VRXDASCAN {
    /* One 32-bit flag for each channel, not a bit mask. */
    uint32_t enable[16];
    /* Skipped channels still need their place: with only channels 2 and 5 enabled, the array must
       reach index 5, and the scan takes codes[2] and codes[5]. */
    uint32_t *codes; /* one per channel, indexed by channel number */
} VRXDASCAN;

typedef struct VRXOPSTATUS {
    uint8_t in_progress;
    uint32_t transfers;
    uint32_t total;
    uint32_t overflows;
    uint8_t paused;
    uint16_t status_word;
} VRXOPSTATUS;

typedef struct VRXERRORINFO {
    uint8_t code;
    /* The block carries an address, not the text, so copying the block does not copy the message. */
    const char *message;
} VRXERRORINFO;

typedef struct VRXCOUNTERREADING {
    uint32_t value;
    uint8_t status;
} VRXCOUNTERREADING;

typedef struct VRXCOUNTERPARAMS {
    uint8_t control;
    uint8_t counter;
    uint32_t value;
    /* Packed readings are five bytes apart, at offsets 6, 11 and 16 of the block. */
    VRXCOUNTERREADING latched[3]; /* out, after a read */
} VRXCOUNTERPARAMS;

/* Calibration blocks: models with fewer reference voltages use the first ones. */
typedef struct VRXADCALPARAMS {
    uint8_t mode;        /* 0xFF: every valid mode (auto-calibration) */
    uint8_t load_mode;   /* mode whose trims are loaded afterwards */
    float offset_error;  /* out */
    float gain_error;    /* out */
    /* All seven places exist whatever the model, so the block has one size: 10 + 7 * 8 = 66 bytes. */
    double references[7];
} VRXADCALPARAMS;

typedef struct VRXDACALPARAMS {
    uint32_t fixed_range;   /* out (or the model's first flag) */
    uint32_t unipolar;      /* out (or the model's second flag) */
    double full_scale;
    float offset_error;     /* out */
    float gain_error;       /* out */
    /* The rows lie one after the other, so channel[1][0] is 12 bytes behind channel[0][0], at
       offset 36. */
    uint32_t channel[2][3]; /* further fields of some models */
} VRXDACALPARAMS;

#pragma pack(pop)

/* Library, errors, time */
VRX_API uint8_t vrxInit(uint16_t header_version);
VRX_API uint8_t vrxFree(void);
VRX_API uint8_t vrxGetLastError(VRXERRORINFO *info);
VRX_API const char *vrxGetErrorString(uint8_t code);
/* The code comes back through type because the return value is the error code. By the list above,
   "VRX_KTB32AT" stands for 12. */
VRX_API uint8_t vrxGetBoardMacro(const char *macro, uint8_t *type);
VRX_API uint8_t vrxSleep(uint32_t milliseconds);
/* A 32-bit millisecond count wraps after about 49.7 days. Subtract two times as uint32_t and the
   difference stays right across the wrap: 0x10 - 0xFFFFFFF0 = 0x20, or 32 ms. */
VRX_API uint8_t vrxGetTime(uint32_t *milliseconds);

/* Boards */
VRX_API uint8_t vrxInitBoard(uint8_t type, VRXBOARDCONFIG *config, uint16_t *handle);
VRX_API uint8_t vrxFreeBoard(uint16_t handle);
VRX_API uint8_t vrxGetFPGARev(uint16_t handle, uint16_t *revision);

/* A/D */
VRX_API uint8_t vrxADSetSettings(uint16_t handle, VRXADSETTINGS *settings);
VRX_API uint8_t vrxADSetChannel(uint16_t handle, uint8_t low, uint8_t high);
VRX_API uint8_t vrxADSetScan(uint16_t handle, VRXADSCANPARAMS *scan);
VRX_API uint8_t vrxADSample(uint16_t handle, int16_t *sample);
/* Takes a sample pointer of its own besides the one inside the block, whereas vrxADSetScan gets
   the block alone. */
VRX_API uint8_t vrxADScan(uint16_t handle, VRXADSCANPARAMS *scan, int16_t *samples);
VRX_API uint8_t vrxADSampleInt(uint16_t handle, VRXINTOPPARAMS *params);
VRX_API uint8_t vrxADScanInt(uint16_t handle, VRXINTOPPARAMS *params);

/* D/A */
VRX_API uint8_t vrxDASetPolarity(uint16_t handle, uint8_t polarity);
/* With a void pointer the compiler accepts any block, so a wrong struct goes unnoticed at build
   time. The same applies to the other functions here that take one. */
VRX_API uint8_t vrxDASetSettings(uint16_t handle, void *block);
/* The code is 32 bits wide here and in VRXDASCAN, but the buffer of an interrupt operation holds
   16-bit items. */
VRX_API uint8_t vrxDAConvert(uint16_t handle, uint8_t channel, uint32_t code);
VRX_API uint8_t vrxDAConvertScan(uint16_t handle, VRXDASCAN *scan);
VRX_API uint8_t vrxDAConvertScanInt(uint16_t handle, VRXINTOPPARAMS *params);

/* Digital I/O */
VRX_API uint8_t vrxDIOSetConfig(uint16_t handle, uint8_t *config);
VRX_API uint8_t vrxDIOInputByte(uint16_t handle, uint8_t port, uint8_t *value);
VRX_API uint8_t vrxDIOOutputByte(uint16_t handle, uint8_t port, uint8_t value);
VRX_API uint8_t vrxDIOInputBit(uint16_t handle, uint8_t port, uint8_t bit, uint8_t *value);
VRX_API uint8_t vrxDIOOutputBit(uint16_t handle, uint8_t port, uint8_t bit, uint8_t value);
VRX_API uint8_t vrxDIOSetBit(uint16_t handle, uint8_t port, uint8_t bit);
VRX_API uint8_t vrxDIOClearBit(uint16_t handle, uint8_t port, uint8_t bit);
VRX_API uint8_t vrxKTB32DIOInputByte(uint16_t handle, uint8_t port, uint8_t *value);
VRX_API uint8_t vrxKTB32DIOOutputByte(uint16_t handle, uint8_t port, uint8_t value);
VRX_API uint8_t vrxDIOInputInt(uint16_t handle, void *block);
VRX_API uint8_t vrxDIOOutputInt(uint16_t handle, void *block);

/* Relays and opto inputs */
VRX_API uint8_t vrxSetRelay(uint16_t handle, uint8_t relay, uint8_t value);
VRX_API uint8_t vrxGetRelay(uint16_t handle, uint8_t relay, uint8_t *value);
VRX_API uint8_t vrxKP104SetRelay(uint16_t handle, uint8_t relay);
VRX_API uint8_t vrxKP104ClearRelay(uint16_t handle, uint8_t relay);
VRX_API uint8_t vrxKP104RelayInput(uint16_t handle, uint8_t relay, uint8_t *value);
VRX_API uint8_t vrxKP104OptoInput(uint16_t handle, uint8_t input, uint8_t *value);
VRX_API uint8_t vrxOptoInputByte(uint16_t handle, uint8_t port, uint8_t *value);
VRX_API uint8_t vrxOptoInputBit(uint16_t handle, uint8_t port, uint8_t bit, uint8_t *value);
VRX_API uint8_t vrxGetOptoPolarity(uint16_t handle, void *block);
VRX_API uint8_t vrxOptoGetState(uint16_t handle, void *block);
VRX_API uint8_t vrxOptoSetState(uint16_t handle, void *block);

/* Counters */
VRX_API uint8_t vrxCounterSetRate(uint16_t handle, float rate_hz);
/* The counter comes last, while VRXCOUNTERPARAMS has it before the value. Swapped arguments still
   compile: a value of 1000 passed as the counter is cut to 232. */
VRX_API uint8_t vrxCounterDirectSet(uint16_t handle, uint8_t control, uint32_t value, uint8_t counter);
VRX_API uint8_t vrxCounterRead(uint16_t handle, VRXCOUNTERPARAMS *params);

/* Interrupt operations and user interrupts */
VRX_API uint8_t vrxGetStatus(uint16_t handle, VRXOPSTATUS *status);
VRX_API uint8_t vrxCancelOp(uint16_t handle);
VRX_API uint8_t vrxPauseOp(uint16_t handle);
VRX_API uint8_t vrxResumeOp(uint16_t handle);
VRX_API uint8_t vrxSetUserInterruptFunction(uint16_t handle, VRXUSERINTFUNC *function);
VRX_API uint8_t vrxClearUserInterruptFunction(uint16_t handle);
VRX_API uint8_t vrxUserInt(uint16_t handle, VRXUSERINTPARAMS *params, VRXUSERFUNCTION function);

/* Calibration, EEPROM, trim DACs */
VRX_API uint8_t vrxSetCalMux(uint16_t handle, uint8_t on);
VRX_API uint8_t vrxADAutoCal(uint16_t handle, VRXADCALPARAMS *params);
VRX_API uint8_t vrxADCalVerify(uint16_t handle, VRXADCALPARAMS *params);
VRX_API uint8_t vrxDAAutoCal(uint16_t handle, VRXDACALPARAMS *params);
VRX_API uint8_t vrxDACalVerify(uint16_t handle, VRXDACALPARAMS *params);
/* No length goes with the array, so the caller must provide room for as many voltages as the model
   has. VRXADCALPARAMS has places for seven. */
VRX_API uint8_t vrxGetReferenceVoltages(uint16_t handle, double *volts);
VRX_API uint8_t vrxSetReferenceVoltages(uint16_t handle, double *volts);
VRX_API uint8_t vrxGetEEPROM(uint16_t handle, uint32_t address, uint8_t *data);
VRX_API uint8_t vrxSetEEPROM(uint16_t handle, uint32_t address, uint8_t data);
VRX_API uint8_t vrxSetTrimDac(uint16_t handle, uint32_t trim_dac, uint8_t value);

/* Watchdog and pulse-width modulation */
VRX_API uint8_t vrxWatchdogEnable(uint16_t handle, uint16_t value, uint8_t option1, uint8_t option2);
VRX_API uint8_t vrxWatchdogDisable(uint16_t handle);
VRX_API uint8_t vrxWatchdogTrigger(uint16_t handle);
VRX_API uint8_t vrxPWMLoad(uint16_t handle, uint8_t circuit, uint8_t counter, uint32_t value);
VRX_API uint8_t vrxPWMConfig(uint16_t handle, void *block);
VRX_API uint8_t vrxPWMClear(uint16_t handle, void *block);
VRX_API uint8_t vrxPulseWidthModulation(uint16_t handle, void *block);

/* Edge-detect digital I/O */
VRX_API uint8_t vrxNRVDIOGetState(uint16_t handle, void *block);
VRX_API uint8_t vrxNRVDIOSetState(uint16_t handle, void *block);
VRX_API uint8_t vrxNRVDIOResetInt(uint16_t handle, void *block);

/* Counter/timer board */
VRX_API uint8_t vrxTVRReset(uint16_t handle);
VRX_API uint8_t vrxTVRSetMMR(uint16_t handle, void *block);
VRX_API uint8_t vrxTVRSetCMR(uint16_t handle, void *block);
VRX_API uint8_t vrxTVRSpecialCounterFunction(uint16_t handle, void *block);
VRX_API uint8_t vrxTVRPulseWidthModulation(uint16_t handle, void *block);
VRX_API uint8_t vrxTVRCounterControl(uint16_t handle, uint8_t *groups, uint8_t *results);
VRX_API uint8_t vrxTVRSingleCounterControl(uint16_t handle, uint8_t counter, uint8_t action);
VRX_API uint8_t vrxTVRSetLoadRegister(uint16_t handle, uint8_t counter, uint16_t value);
VRX_API uint8_t vrxTVRSetHoldRegister(uint16_t handle, uint8_t counter, uint16_t value);
VRX_API uint8_t vrxTVRReadHoldRegister(uint16_t handle, uint8_t counter, uint16_t *value);
VRX_API uint8_t vrxTVRMeasureFrequency(uint16_t handle, uint8_t option1, uint8_t option2, uint32_t *result);
VRX_API uint8_t vrxTVRMeasurePeriod(uint16_t handle, uint8_t option, uint32_t *result);

/* Direct register and port access */
VRX_API uint8_t vrxRegisterRead(uint16_t handle, uint16_t address, uint8_t *value);
VRX_API uint8_t vrxRegisterWrite(uint16_t handle, uint16_t address, uint8_t value);
/* Without a handle there is no base address to add, so port is the absolute number: offset 4 of a
   board at 0x2A0 is port 0x2A4. The vrxRegister functions take a handle instead. */
VRX_API uint8_t vrxInp(uint32_t port, uint8_t *value);
VRX_API uint8_t vrxInpw(uint32_t port, uint16_t *value);
/* The 16-bit count limits one call to 65535 words; a larger integer is cut on conversion, so 65536
   arrives as 0. */
VRX_API uint8_t vrxInpws(uint32_t port, uint16_t *buffer, uint16_t count);
VRX_API uint8_t vrxOutp(uint32_t port, uint8_t value);
/* On the simulated bus a word goes out by default as two bytes, low byte first: 0x1234 puts 0x34
   at the port and 0x12 at the next one. A device may override this. */
VRX_API uint8_t vrxOutpw(uint32_t port, uint16_t value);
VRX_API uint8_t vrxOutpws(uint32_t port, const uint16_t *buffer, uint16_t count);

#ifdef __cplusplus
}
#endif

#endif /* VRX_H */
