// Service functions of the operations that read and write channels. Each runs
// its checks in a fixed order (the first failing one answers), then the access
// rule, and only then touches the board.
#include <poll.h>

#include <chrono>
#include <initializer_list>

#include "access.h"
#include "boards.h"
#include "driver_glue.h"
#include "operation_faults.h"
#include "serve.h"
#include "soapH.h"

namespace {

// At the lowest rate of 1 Hz, 100000 samples take 100000 seconds, more than 27 hours. The limit
// also bounds the memory of one answer: 400000 bytes with 4-byte ints.
constexpr int kMaxCount = 100000;
// Highest D/A code accepted, itself included: 0 and 4095 pass, -1 and 4096 answer FAULT_VALUE.
constexpr int kMaxCode = 4095;

// Like the checks below, this returns null for a good value and the fault text for a bad one, so
// an operation can list its checks in order and hand them to check_request.
const char *board_fault(const BoardRecord *board) { return board ? nullptr : FAULT_UNKNOWN_BOARD; }
const char *channel_fault(int channel) { return channel >= 0 && channel < MAX_CHANNELS ? nullptr : FAULT_CHANNEL; }
const char *bit_fault(int bit) { return bit >= 0 && bit <= 7 ? nullptr : FAULT_BIT; }
const char *count_fault(int count) { return count >= 1 && count <= kMaxCount ? nullptr : FAULT_COUNT; }
// Written so that NaN, which fails every comparison, is refused too.
const char *rate_fault(float hz) { return hz >= 1.0f && hz <= 1000.0f ? nullptr : FAULT_HZ; }

// With 0 <= low <= high settled first, high needs only its upper limit. A reversed pair such as
// 5..3 is blamed on the low channel. After a null result, high - low + 1 is at least 1, which the
// scans use as a buffer size and a divisor.
const char *range_fault(int low, int high, int channels = MAX_CHANNELS) {
    if (low < 0 || low >= MAX_CHANNELS || low > high) return FAULT_LOWCHANNEL;
    if (high >= channels) return FAULT_HIGHCHANNEL;
    return nullptr;
}

// Tests only that the settings and their polarity are present. Whether the values suit the board
// shows in the driver call, and ad_fault reports a refusal.
const char *settings_fault(const ns1__ADSettings *settings) {
    if (!settings) return FAULT_SETTINGS;
    if (!settings->polarity) return FAULT_POLARITY;
    return nullptr;
}

// The parameter checks in the operation's order, then the access rule over
// channels low..high of `kind`. 0 when the request may go on.
int check_request(struct soap *soap, std::initializer_list<const char *> faults, const BoardRecord *board,
                  const char *kind, int low, int high) {
    // The list was computed in full before the call, and the loop only picks its first non-null
    // entry. An expression in the list therefore runs even when an earlier check has failed, and
    // must itself cope with an unknown board or a bad range.
    for (const char *fault : faults)
        if (fault) return client_fault(soap, fault);
    // The board is non-null here because each caller puts board_fault in its list. A
    // single-channel operation passes the same number as low and high.
    if (check_channel_access(soap, board, kind, low, high) != 0) return client_fault(soap, FAULT_DENIED);
    return SOAP_OK;
}

// Reads through the pointer unchecked, so settings_fault must have passed first.
AdSettings ad_settings(const ns1__ADSettings *settings) {
    return {settings->range, settings->gain, settings->polarity};
}

// The memory belongs to the context and is released by soap_end, so the early returns on a fault
// free nothing and an answer may point into it. Its contents start out uninitialised.
template <typename T>
T *allocate(struct soap *soap, int count) {
    return static_cast<T *>(soap_malloc(soap, sizeof(T) * static_cast<size_t>(count)));
}

// The pause after each sample or scan of the repeated operations: the whole
// microseconds of one period, cut to whole milliseconds. A request may run for
// hours, so the pause watches its connection: false as soon as the client has
// hung up (its end closed, or the connection broken), which ends the request
// and frees its thread instead of sampling for no one. Bytes the client sends
// meanwhile are left for the serve loop.
bool pause_one_period(struct soap *soap, float hz) {
    // Both divisions cut: 3 Hz gives 333333 microseconds and a pause of 333 ms, 600 Hz gives 1666
    // and a pause of 1 ms. The limits in rate_fault keep the pause between 1 and 1000 ms.
    const long microseconds = static_cast<long>(1000000.0 / hz);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(microseconds / 1000);
    for (;;) {
        // Rounded up, so that a remaining 0.4 ms waits 1 ms in poll; rounded down it would be 0,
        // and the loop would spin until the deadline.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        pollfd hang_up{soap->socket, POLLRDHUP, 0};
        // poll reports errors and a full hang-up even though only POLLRDHUP is asked for. Once the
        // time is up the timeout is 0, which still looks at the connection once. A negative
        // result, such as an interruption by a signal, goes round again with the time that is
        // left.
        const int ready = poll(&hang_up, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready > 0) return false;
        if (ready == 0 && left <= 0) return true;
    }
}

// The client left part-way: nothing to answer, the connection just ends.
int client_gone(struct soap *soap) { return soap->error = SOAP_EOF; }

// A write's answer: status 0, or the driver's fault.
int answer_write(struct soap *soap, int result, int *status) {
    if (result) return driver_fault(soap, result);
    *status = 0;
    return SOAP_OK;
}

// A read's answer: the value read, or the driver's fault.
int answer_read(struct soap *soap, int result, int read, int *value) {
    if (result) return driver_fault(soap, result);
    *value = read;
    return SOAP_OK;
}

// The array is pointed at, not copied, and is sent after the service function has returned, so
// items must come from allocate and never from the stack.
int answer_ints(ArrayOfint *values, int count, int *items) {
    values->__ptr = items;
    values->__size = count;
    return SOAP_OK;
}

}  // namespace

int ns1__ADSample(struct soap *soap, int channel, ns1__ADSettings *settings, int *value) {
    log_request("ADSample");
    BoardRecord *board = board_from_request(soap);
    if (int fault = check_request(soap, {board_fault(board), settings_fault(settings), channel_fault(channel)}, board,
                                  "AD", channel, channel))
        return fault;
    const AdSettings ad = ad_settings(settings);
    int16_t sample = 0;
    // The driver's refusal of a setting surfaces here, so the settings go along to ad_fault, which
    // can name the refused one.
    if (int result = board_ad_sample(board, channel, &ad, &sample)) return ad_fault(soap, result, ad);
    *value = sample;
    return SOAP_OK;
}

int ns1__ADScan(struct soap *soap, int low, int high, ns1__ADSettings *settings, ArrayOfint *values) {
    log_request("ADScan");
    BoardRecord *board = board_from_request(soap);
    if (int fault = check_request(soap, {board_fault(board), settings_fault(settings), range_fault(low, high)}, board,
                                  "AD", low, high))
        return fault;
    const int size = high - low + 1;
    // The board call fills 16-bit samples while the answer carries ints, hence two buffers and the
    // widening copy below, which keeps the sign of a negative sample.
    int *items = allocate<int>(soap, size);
    int16_t *samples = allocate<int16_t>(soap, size);
    if (!items || !samples) return memory_fault(soap);
    const AdSettings ad = ad_settings(settings);
    if (int result = board_ad_scan(board, low, high, &ad, samples)) return ad_fault(soap, result, ad);
    for (int i = 0; i < size; ++i) items[i] = samples[i];
    return answer_ints(values, size, items);
}

// The answer goes out only when all samples are in; a driver fault or a hang-up part-way drops
// those already taken. The pause follows the last sample too, so 10 samples at 2 Hz spend 10 times
// 500 ms pausing.
int ns1__ADSampleMulti(struct soap *soap, int channel, int count, float hz, ns1__ADSettings *settings,
                       ArrayOfint *values) {
    log_request("ADSampleMulti");
    BoardRecord *board = board_from_request(soap);
    if (int fault = check_request(soap,
                                  {board_fault(board), settings_fault(settings), channel_fault(channel),
                                   count_fault(count), rate_fault(hz)},
                                  board, "AD", channel, channel))
        return fault;
    // Asked for after all the checks, so that a refused request does not take a place, and before
    // the buffer is allocated.
    if (!zelm_take_long_place(soap)) return server_fault(soap, FAULT_BUSY);
    int *items = allocate<int>(soap, count);
    if (!items) return memory_fault(soap);
    const AdSettings ad = ad_settings(settings);
    for (int i = 0; i < count; ++i) {
        int16_t sample = 0;
        if (int result = board_ad_sample(board, channel, &ad, &sample)) return ad_fault(soap, result, ad);
        items[i] = sample;
        if (!pause_one_period(soap, hz)) return client_gone(soap);
    }
    return answer_ints(values, count, items);
}

// Here count is the total number of samples, not of scans. Channels 0..3 with count 12 give a size
// of 4 and 3 scans; count 10 leaves a remainder of 2 and answers FAULT_SCAN_SIZE.
int ns1__ADScanMulti(struct soap *soap, int low, int high, int count, float hz, ns1__ADSettings *settings,
                     ArrayOfint *values) {
    log_request("ADScanMulti");
    BoardRecord *board = board_from_request(soap);
    const char *range = range_fault(low, high);
    const int size = high - low + 1;
    // The remainder is taken only for a good range, where size is at least 1; otherwise it could
    // divide by zero. A count of 0 has no remainder and is left to count_fault.
    const char *scan_size = !range && count % size != 0 ? FAULT_SCAN_SIZE : nullptr;
    if (int fault = check_request(soap,
                                  {board_fault(board), settings_fault(settings), range, count_fault(count),
                                   rate_fault(hz), scan_size},
                                  board, "AD", low, high))
        return fault;
    if (!zelm_take_long_place(soap)) return server_fault(soap, FAULT_BUSY);
    int *items = allocate<int>(soap, count);
    int16_t *samples = allocate<int16_t>(soap, size);
    if (!items || !samples) return memory_fault(soap);
    const AdSettings ad = ad_settings(settings);
    for (int scan = 0; scan < count / size; ++scan) {
        if (int result = board_ad_scan(board, low, high, &ad, samples)) return ad_fault(soap, result, ad);
        // Scans lie one after the other, channels in rising order: with a size of 4, scan 2 fills
        // items 8 to 11.
        for (int i = 0; i < size; ++i) items[scan * size + i] = samples[i];
        if (!pause_one_period(soap, hz)) return client_gone(soap);
    }
    return answer_ints(values, count, items);
}

int ns1__DAConvert(struct soap *soap, int channel, int value, int *status) {
    log_request("DAConvert");
    BoardRecord *board = board_from_request(soap);
    const char *value_fault = value >= 0 && value <= kMaxCode ? nullptr : FAULT_VALUE;
    if (int fault = check_request(soap, {board_fault(board), channel_fault(channel), value_fault}, board, "DA",
                                  channel, channel))
        return fault;
    // The driver call may stand inside the argument list because only its result is passed on;
    // compare the reads in DIOInputByte.
    return answer_write(soap, board_da_convert(board, channel, value), status);
}

int ns1__DAConvertScan(struct soap *soap, int low, int high, ArrayOfint *values, int *status) {
    log_request("DAConvertScan");
    BoardRecord *board = board_from_request(soap);
    // The driver's scan block reaches channels 0 to 15 only: a higher channel
    // would be cached as written without ever reaching the board.
    if (int fault = check_request(soap, {board_fault(board), range_fault(low, high, DA_SCAN_CHANNELS)}, board, "DA",
                                  low, high))
        return fault;
    const int size = high - low + 1;
    // Comes after the access rule, so a client without access hears FAULT_DENIED even when its
    // list is wrong too. Channels 2..5 need exactly 4 values; the driver call gets no length and
    // relies on this.
    if (!values || !values->__ptr || values->__size != size) return client_fault(soap, FAULT_VALUES);
    // The whole list is checked before the driver call, so one bad value means that none of the
    // outputs is written.
    for (int i = 0; i < size; ++i)
        if (values->__ptr[i] < 0 || values->__ptr[i] > kMaxCode) return client_fault(soap, FAULT_VALUE);
    return answer_write(soap, board_da_convert_scan(board, low, high, values->__ptr), status);
}

// Answers from the value kept in the board record, without a driver call. The channel check also
// guards the array index.
int ns1__DAReadback(struct soap *soap, int channel, int *value) {
    log_request("DAReadback");
    BoardRecord *board = board_from_request(soap);
    if (int fault = check_request(soap, {board_fault(board), channel_fault(channel)}, board, "DA", channel, channel))
        return fault;
    *value = board->da_readback[channel];
    return SOAP_OK;
}

int ns1__DAReadbackScan(struct soap *soap, int low, int high, ArrayOfint *values) {
    log_request("DAReadbackScan");
    BoardRecord *board = board_from_request(soap);
    if (int fault = check_request(soap, {board_fault(board), range_fault(low, high)}, board, "DA", low, high))
        return fault;
    const int size = high - low + 1;
    int *items = allocate<int>(soap, size);
    if (!items) return memory_fault(soap);
    // The answer starts at index 0 whatever the low channel: for 4..6, items[0] holds channel 4.
    for (int i = 0; i < size; ++i) items[i] = board->da_readback[low + i];
    return answer_ints(values, size, items);
}

int ns1__DIOInputByte(struct soap *soap, int channel, int *value) {
    log_request("DIOInputByte");
    BoardRecord *board = board_from_request(soap);
    if (int fault =
            check_request(soap, {board_fault(board), channel_fault(channel)}, board, "DIOIN", channel, channel))
        return fault;
    uint8_t byte = 0;
    // A statement of its own, because the order in which arguments are evaluated is not fixed:
    // nested in the call below, byte could be passed before the driver had filled it.
    const int result = board_dio_input_byte(board, channel, &byte);
    return answer_read(soap, result, byte, value);
}

int ns1__DIOInputBit(struct soap *soap, int channel, int bit, int *value) {
    log_request("DIOInputBit");
    BoardRecord *board = board_from_request(soap);
    if (int fault = check_request(soap, {board_fault(board), channel_fault(channel), bit_fault(bit)}, board, "DIOIN",
                                  channel, channel))
        return fault;
    uint8_t state = 0;
    // Kept apart from the answer for the same reason as in DIOInputByte: state must be filled
    // before it is passed.
    const int result = board_dio_input_bit(board, channel, bit, &state);
    return answer_read(soap, result, state, value);
}

int ns1__DIOOutputByte(struct soap *soap, int channel, int value, int *status) {
    log_request("DIOOutputByte");
    BoardRecord *board = board_from_request(soap);
    // The port is written as one byte, so 255 is the last value accepted and 256 is refused rather
    // than cut to 0.
    const char *value_fault = value >= 0 && value <= 255 ? nullptr : FAULT_VALUE;
    if (int fault = check_request(soap, {board_fault(board), channel_fault(channel), value_fault}, board, "DIOOUT",
                                  channel, channel))
        return fault;
    return answer_write(soap, board_dio_output_byte(board, channel, value), status);
}

int ns1__DIOOutputBit(struct soap *soap, int channel, int bit, int value, int *status) {
    log_request("DIOOutputBit");
    BoardRecord *board = board_from_request(soap);
    const char *value_fault = value == 0 || value == 1 ? nullptr : FAULT_VALUE;
    // The value is checked before the bit: bit 9 with value 2 answers FAULT_VALUE, not FAULT_BIT.
    if (int fault = check_request(soap, {board_fault(board), channel_fault(channel), value_fault, bit_fault(bit)},
                                  board, "DIOOUT", channel, channel))
        return fault;
    return answer_write(soap, board_dio_output_bit(board, channel, bit, value), status);
}

// The readbacks tell what was written to an output, so they answer to the
// port's output rule, as DAReadback answers to the D/A rule.
int ns1__DIOReadbackByte(struct soap *soap, int channel, int *value) {
    log_request("DIOReadbackByte");
    BoardRecord *board = board_from_request(soap);
    if (int fault =
            check_request(soap, {board_fault(board), channel_fault(channel)}, board, "DIOOUT", channel, channel))
        return fault;
    *value = board->dio_out_readback[channel];
    return SOAP_OK;
}

int ns1__DIOReadbackBit(struct soap *soap, int channel, int bit, int *value) {
    log_request("DIOReadbackBit");
    BoardRecord *board = board_from_request(soap);
    // The bit check also keeps the shift below within the port's eight bits.
    if (int fault = check_request(soap, {board_fault(board), channel_fault(channel), bit_fault(bit)}, board, "DIOOUT",
                                  channel, channel))
        return fault;
    // Masked in place, not shifted down: bit 3 set answers 8.
    *value = board->dio_out_readback[channel] & (1 << bit);
    return SOAP_OK;
}
