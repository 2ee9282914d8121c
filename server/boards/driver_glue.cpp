/*
 * Carries out board input and output through the vrx driver. Each operation holds the board's IPC
 * lock across its driver call, and the A/D ones take board_lock inside it. They return 0 for
 * success or an error code, and an output reaches the readback tables only after the driver has
 * accepted it. refused_ad_setting tells a caller which A/D setting is wrong, and the sampling
 * functions apply the same check themselves.
 */
#include "driver_glue.h"

#include <strings.h>

#include "vrx.h"

namespace {

// Unlocks on every way out of a scope, including the early return in board_ad_scan. It cannot be
// copied, since a copy would unlock a second time. The board's ipc_mutex must have been opened
// before.
class IpcLock {
public:
    explicit IpcLock(BoardRecord *board) : board_(board) { board_ipc_lock(board_); }
    ~IpcLock() { board_ipc_unlock(board_); }
    IpcLock(const IpcLock &) = delete;
    IpcLock &operator=(const IpcLock &) = delete;

private:
    BoardRecord *board_;
};

// The code is the power of two that gives the gain: 8 gives 3. The -1 for any other gain has to be
// caught before the cast to uint8_t, which would turn it into 255.
int gain_code(int gain) {
    switch (gain) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    default: return -1;
    }
}

// The server has no scan interval of its own to send. A BRIX refuses code 0
// and takes only its two codes: it gets the one that its own calibration
// applies with every setting it makes.
constexpr uint8_t kBrixScanInterval = 4;

uint8_t scan_interval_for(const BoardRecord *board) { return board->type == VRX_BRIX ? kBrixScanInterval : 0; }

// Called with both locks held: the sample that follows must see exactly these.
bool is_polarity(const char *polarity, const char *name) { return polarity && strcasecmp(polarity, name) == 0; }

// Null or refused settings return VRX_ERR_PARAM before the driver is called, so gain_code cannot
// give -1 further down.
int board_apply_ad_settings(BoardRecord *board, int channel, const AdSettings *settings) {
    if (!settings || refused_ad_setting(*settings).field) return VRX_ERR_PARAM;
    VRXADSETTINGS block{};
    block.channel = static_cast<uint8_t>(channel);
    block.gain = static_cast<uint8_t>(gain_code(settings->gain));
    // After the check above, a range other than 10 can only be 5, and a polarity other than
    // UNIPOLAR can only be BIPOLAR.
    block.range = settings->range == 10 ? 1 : 0;
    block.polarity = is_polarity(settings->polarity, "UNIPOLAR") ? 1 : 0;
    block.load_calibration = board->load_calibration != 0 ? 1 : 0;
    block.scan_interval = scan_interval_for(board);
    return vrxADSetSettings(board->handle, &block);
}

}  // namespace

// Returns the first setting found wrong, with its accepted values as text; a null field means that
// all three are accepted. A null polarity is refused like an unknown word.
RefusedSetting refused_ad_setting(const AdSettings &settings) {
    if (settings.range != 5 && settings.range != 10) return {"range", "5 or 10"};
    if (!is_polarity(settings.polarity, "BIPOLAR") && !is_polarity(settings.polarity, "UNIPOLAR"))
        return {"polarity", "BIPOLAR or UNIPOLAR"};
    if (gain_code(settings.gain) < 0) return {"gain", "1, 2, 4 or 8"};
    return {nullptr, nullptr};
}

void board_ipc_lock(BoardRecord *board) { board->ipc_mutex->lock(); }
void board_ipc_unlock(BoardRecord *board) { board->ipc_mutex->unlock(); }

int board_ad_sample(BoardRecord *board, int channel, const AdSettings *settings, int16_t *sample) {
    int16_t value = 0;
    int result;
    {
        IpcLock ipc(board);
        // Both A/D functions take the IPC lock first and this one second. Code that took them the
        // other way round could deadlock with these.
        std::lock_guard<std::mutex> lock(*board->board_lock);
        result = board_apply_ad_settings(board, channel, settings);
        if (result == 0) result = vrxADSample(board->handle, &value);
    }
    // The caller's sample is written only on success, so after an error it keeps its old value.
    if (result == 0) *sample = value;
    return result;
}

int board_ad_scan(BoardRecord *board, int low, int high, const AdSettings *settings, int16_t *samples) {
    IpcLock ipc(board);
    std::lock_guard<std::mutex> lock(*board->board_lock);
    // The settings are applied once, with channel low, for the whole scan.
    int result = board_apply_ad_settings(board, low, settings);
    if (result != 0) return result;
    VRXADSCANPARAMS scan{static_cast<uint8_t>(low), static_cast<uint8_t>(high), samples};
    return vrxADScan(board->handle, &scan, samples);
}

int board_da_convert(BoardRecord *board, int channel, int code) {
    IpcLock ipc(board);
    const int result = vrxDAConvert(board->handle, static_cast<uint8_t>(channel), static_cast<uint32_t>(code));
    // Stored while the IPC lock is still held, so the readback changes in the same order as the
    // board's output.
    if (result == 0) board->da_readback[channel] = code;
    return result;
}

// codes starts at channel low, not at channel 0: with low 2 and high 4, codes[2] belongs to
// channel 4. The channels must lie below DA_SCAN_CHANNELS, because the local array is indexed by
// channel number.
int board_da_convert_scan(BoardRecord *board, int low, int high, const int *codes) {
    uint32_t by_channel[DA_SCAN_CHANNELS] = {};
    VRXDASCAN scan{};
    for (int channel = low; channel <= high; ++channel) {
        scan.enable[channel] = 1;
        by_channel[channel] = static_cast<uint32_t>(codes[channel - low]);
    }
    scan.codes = by_channel;
    IpcLock ipc(board);
    const int result = vrxDAConvertScan(board->handle, &scan);
    if (result == 0) {
        for (int channel = low; channel <= high; ++channel) board->da_readback[channel] = codes[channel - low];
    }
    return result;
}

int board_dio_input_byte(BoardRecord *board, int port, uint8_t *value) {
    IpcLock ipc(board);
    return vrxDIOInputByte(board->handle, static_cast<uint8_t>(port), value);
}

int board_dio_input_bit(BoardRecord *board, int port, int bit, uint8_t *value) {
    IpcLock ipc(board);
    return vrxDIOInputBit(board->handle, static_cast<uint8_t>(port), static_cast<uint8_t>(bit), value);
}

int board_dio_output_byte(BoardRecord *board, int port, int value) {
    // Cut to eight bits once, so the driver and the readback get the same value: 0x1FF becomes
    // 0xFF for both.
    const uint8_t byte = static_cast<uint8_t>(value);
    IpcLock ipc(board);
    const int result = vrxDIOOutputByte(board->handle, static_cast<uint8_t>(port), byte);
    if (result == 0) board->dio_out_readback[port] = byte;
    return result;
}

int board_dio_output_bit(BoardRecord *board, int port, int bit, int value) {
    const uint8_t byte = static_cast<uint8_t>(value);
    IpcLock ipc(board);
    const int result = vrxDIOOutputBit(board->handle, static_cast<uint8_t>(port), static_cast<uint8_t>(bit), byte);
    if (result == 0) {
        const int32_t mask = 1 << bit;
        const int32_t old = board->dio_out_readback[port];
        // Changes one bit only: with 0x05 stored, setting bit 1 gives 0x07 and clearing bit 0
        // gives 0x04. The load and the store are separate atomic steps, so it is the IPC lock that
        // keeps another output from coming between them.
        board->dio_out_readback[port] = byte != 0 ? (old | mask) : (old & ~mask);
    }
    return result;
}
