#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <mutex>

struct soap;

namespace zelm::controls {

// Results of every connection call, and the codes an error event carries.
enum ClientError : int32_t {
    CLIENT_OK = 0,
    CLIENT_ERR_UNKNOWN = 1,
    CLIENT_ERR_SERVER_FAULT = 2,
    CLIENT_ERR_CLIENT_FAULT = 3,
    CLIENT_ERR_BOARD_HANDLE = 4,
    CLIENT_ERR_CALL_FAILED = 5,
    CLIENT_ERR_SSL = 6,
    CLIENT_ERR_HTTP = 7,
    CLIENT_ERR_DESTROYING = 9,
};

constexpr int kFailureTextSize = 128;  // 127 characters and the terminator

// How long a connection waits for the server to answer or close an exchange
// whose answer timed out before it closes the socket itself and lets later
// calls go out. Far above the 10 s a call waits for its answer and above any
// stall an operator would sit through: a server that holds a request this
// long has hung, and waiting on would hold the output's later writes, and
// the thread that makes them, until the program ends.
constexpr std::chrono::minutes kUnansweredWait{5};

// The block every call goes through: endpoint, credentials, the text of the
// last failed exchange and the SOAP context, which the owner makes and frees.
struct SoapConnection {
    const char *endpoint = nullptr;
    const char *user = nullptr;
    const char *password = nullptr;
    char failure[kFailureTextSize] = {};
    int32_t use_lock = 0;
    struct soap *soap = nullptr;
    // Set by an owner whose calls run on a thread of their own: the socket
    // of an exchange whose request went out and whose answer did not come in
    // time is then kept in `unanswered` (else closed, as for any failure):
    // the server may still carry the request out, so the socket stays open
    // until the server answers or closes it, or `unanswered_wait` has
    // passed, and no later call goes out before that (-1: none).
    bool keep_unanswered = false;
    int unanswered = -1;
    std::chrono::milliseconds unanswered_wait = kUnansweredWait;

    SoapConnection() = default;
    ~SoapConnection();
    SoapConnection(const SoapConnection &) = delete;
    SoapConnection &operator=(const SoapConnection &) = delete;

    // With the use-lock flag set: takes the lock, made on first use (once,
    // whichever thread comes first); a nested hold by the same thread counts.
    // Non-zero when the lock could not be made or taken; callers go on anyway.
    int ConnectionLock();
    void ConnectionUnlock();
    void ConnectionSetCredentials();
    void ConnectionEndCall();
    // Waits until the server has answered or closed the unanswered
    // exchange, so that a later call does not overtake it, then closes its
    // socket; after `unanswered_wait` it closes the socket anyway.
    void AwaitUnanswered();

    // One exchange each; 0 or a client error code.
    int ConnectionCallDAConvert(int32_t channel, int32_t value);
    int ConnectionCallDIOOutputByte(int32_t channel, int32_t value);
    int ConnectionCallDIOOutputBit(int32_t channel, int32_t bit, int32_t value);
    int ConnectionCallUnregisterAlarm(const char *alarm_id);

private:
    template <class Call>
    int Exchange(const char *answer_element, Call call);

    std::once_flag lock_made_;
    std::unique_ptr<std::recursive_mutex> lock_;
};

// The SOAP runtime's error as a client error code.
int SoapErrorToClientError(int soap_error);

// What went wrong in the context's last call, in words: the fault's text
// (the server's, or the runtime's own), else what the runtime leaves
// unsaid: the wait for the answer timed out, the server closed the
// connection, the server's certificate is not trusted.
std::string CallFailureText(struct soap *soap);
// Makes the context note how each receive that got nothing ended, for
// CallFailureText.
void NoteReceives(struct soap *soap);

constexpr int kAlarmSlots = 100;
constexpr int kAlarmIdSize = 256;
constexpr int kMaxBoards = 16;
constexpr int kEndpointSize = 256;

struct AlarmSlot {
    int32_t owner_word = 0;  // the owner's; cleared when the alarm is unregistered
    int32_t registered = 0;
    char alarm_id[kAlarmIdSize] = {};  // empty when no server alarm stands behind the slot
};

// An output call as it ended.
struct OutputCall {
    uint32_t board;
    bool digital;
    int32_t channel;
    int32_t bit;  // -1: a whole port, or a D/A channel
    int32_t value;
    int result;  // 0 or a client error code
    std::string failure;  // the last-error text of a failed call
};

// The connection object: the connection owner makes, fills and destroys it;
// controls hold a borrowed pointer and call the operations below, each of
// which answers a client error code and leaves its failure text in
// last_error.
class CZelm {
public:
    SoapConnection connection;
    std::atomic<int32_t> alive{0};
    // Set by the window's thread and by the owner's writer threads alike;
    // read it when no call is running.
    char last_error[kFailureTextSize] = {};
    uint32_t board_count = 0;
    char endpoints[kMaxBoards][kEndpointSize] = {};
    AlarmSlot alarms[kAlarmSlots];
    // The owner's: told on the thread that made the exchange of the end of
    // every output call made while the object is alive.
    std::function<void(const OutputCall &)> output_done;
    // The owner's: when set, an output call that passes the object's and the
    // board's checks is handed to it and answers CLIENT_OK at once; the owner
    // makes the exchange with RunOutput on a thread of its own, so that the
    // window that asked never waits on the network, and learns its result
    // from output_done.
    std::function<void(const OutputCall &)> defer_output;

    int DAConvert(uint32_t board, int32_t channel, int32_t value);
    int DIOOutputByte(uint32_t board, int32_t channel, int32_t value);
    int DIOOutputBit(uint32_t board, int32_t channel, int32_t bit, int32_t value);
    int UnregisterAlarm(uint32_t alarm_handle);
    int SetError(int code, const char *text);

    // The exchange of an output call whose checks passed, counted as ending
    // a call to its output.
    int RunOutput(OutputCall call);

    // A count of the output calls to an output of a board (a digital port's
    // byte and its bits are one output): it changes whenever a call to it is
    // made, waits, takes the place of another or ends, and it tells whether
    // one waits or runs. The owner takes a reading of an output as current
    // only when none was busy before the reading and the count is the same
    // after it.
    uint64_t OutputCalls(uint32_t board, bool digital, int32_t channel) const;
    static bool OutputBusy(uint64_t calls) { return (calls & kWaitingMask) != 0; }
    // Counts a change to the calls of the call's output, with `waiting` more
    // (or fewer) calls waiting or running.
    void CountOutput(const OutputCall &call, int waiting);

private:
    int Output(OutputCall call);
    // Sets the last error; answers the text as kept, which another thread may
    // replace in last_error at any moment.
    std::string KeepError(const char *text);
    static size_t OutputIndex(uint32_t board, bool digital, int32_t channel);

    // Per board, analog and digital, 32 channels; a channel beyond shares a
    // count, which at worst makes the owner read once more.
    static constexpr int kCountedChannels = 32;
    // The low half counts the calls that wait or run, the high half changes.
    static constexpr uint64_t kWaitingMask = 0xFFFFFFFFu;
    static constexpr uint64_t kChange = uint64_t{1} << 32;
    std::atomic<uint64_t> output_calls_[kMaxBoards * 2 * kCountedChannels] = {};
    std::mutex error_mutex_;  // over last_error
};

}  // namespace zelm::controls
