#include "zelm_connection.h"

#include <poll.h>
#include <unistd.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <string>
#include <cstring>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "response_element.h"
#include "soapH.h"

namespace zelm::controls {

namespace {

// The locks this thread holds, so that an unlock after a lock that could not
// be taken releases nothing.
thread_local std::unordered_map<const SoapConnection *, int> held_locks;

void CopyText(char (&target)[kFailureTextSize], const char *text) {
    std::snprintf(target, sizeof target, "%s", text ? text : "");
}

}  // namespace

int SoapErrorToClientError(int soap_error) {
    switch (soap_error) {
    case SOAP_OK: return CLIENT_OK;
    case SOAP_CLI_FAULT: return CLIENT_ERR_CLIENT_FAULT;
    case SOAP_SVR_FAULT: return CLIENT_ERR_SERVER_FAULT;
    case SOAP_TCP_ERROR: return CLIENT_ERR_CALL_FAILED;
    case SOAP_HTTP_ERROR: return CLIENT_ERR_HTTP;
    case SOAP_SSL_ERROR: return CLIENT_ERR_SSL;
    }
    // The runtime reports an HTTP status answer (other than 200, 400 and 500
    // with a fault) as that status number.
    if (soap_error >= 100 && soap_error < 600) return CLIENT_ERR_HTTP;
    return CLIENT_ERR_UNKNOWN;
}

namespace {

// How the last receive that got nothing ended, on this thread.
thread_local bool receive_timed_out = false;
// Whether a receive of the current exchange timed out with nothing more
// to read, on this thread.
thread_local bool exchange_timed_out = false;
std::atomic<size_t (*)(struct soap *, char *, size_t)> runtime_receive{nullptr};

size_t ReceiveNoting(struct soap *soap, char *data, size_t size) {
    const size_t got = runtime_receive.load()(soap, data, size);
    if (got == 0) {
        // A closed connection stays readable (its end of file); one that
        // timed out has nothing to read.
        pollfd socket{soap->socket, POLLIN | POLLRDHUP, 0};
        receive_timed_out = poll(&socket, 1, 0) == 0;
        exchange_timed_out = exchange_timed_out || receive_timed_out;
    }
    return got;
}

// The text of a failed TLS handshake ends with OpenSSL's reason.
constexpr const char *kVerifyFailed = "certificate verify failed";

}  // namespace

void NoteReceives(struct soap *soap) {
    // Every context starts with the runtime's own receive.
    runtime_receive = soap->frecv;
    soap->frecv = ReceiveNoting;
}

std::string CallFailureText(struct soap *soap) {
    const char *const *fault = soap_faultstring(soap);
    const char *const *detail = soap_faultdetail(soap);
    const std::string text = fault && *fault ? *fault : "";
    if (soap->error == SOAP_SSL_ERROR && text.find(kVerifyFailed) != std::string::npos) {
        const std::string reason = text.substr(text.find_last_of('\n') + 1);
        return "the server's certificate is not trusted" +
               (reason.find(kVerifyFailed) == std::string::npos ? " (" + reason + ")" : std::string());
    }
    if (!text.empty()) return text + (detail && *detail && **detail ? ": " + std::string(*detail) : "");
    if (soap->error == SOAP_EOF && receive_timed_out) {
        const int timeout = soap->recv_timeout;
        return "no answer: timed out after " +
               (timeout > 0 ? std::to_string(timeout) + " s" : std::to_string(-timeout / 1000) + " ms");
    }
    if (soap->error == SOAP_EOF) return "the server closed the connection without an answer";
    return "SOAP error " + std::to_string(soap->error);
}

int SoapConnection::ConnectionLock() {
    if (!use_lock) return 0;
    try {
        std::call_once(lock_made_, [this] { lock_ = std::make_unique<std::recursive_mutex>(); });
        lock_->lock();
    } catch (const std::exception &) {
        return 1;
    }
    ++held_locks[this];
    return 0;
}

void SoapConnection::ConnectionUnlock() {
    if (!use_lock) return;
    auto held = held_locks.find(this);
    if (held == held_locks.end()) return;
    if (--held->second == 0) held_locks.erase(held);
    lock_->unlock();
}

void SoapConnection::ConnectionSetCredentials() {
    soap->userid = user;
    soap->passwd = password;
}

void SoapConnection::ConnectionEndCall() {
    soap_destroy(soap);
    soap_end(soap);
}

namespace {

// While an exchange runs on this thread: where the socket of a request that
// went out and got no answer in time is kept, and the runtime's own socket
// functions.
thread_local int *unanswered_socket = nullptr;
thread_local int (*runtime_close)(struct soap *, SOAP_SOCKET) = nullptr;
thread_local int (*runtime_shutdown)(struct soap *, SOAP_SOCKET, int) = nullptr;

int CloseUnlessUnanswered(struct soap *soap, SOAP_SOCKET socket) {
    if (!exchange_timed_out) return runtime_close(soap, socket);
    *unanswered_socket = socket;
    return SOAP_OK;
}

int ShutdownUnlessUnanswered(struct soap *soap, SOAP_SOCKET socket, int how) {
    return exchange_timed_out ? SOAP_OK : runtime_shutdown(soap, socket, how);
}

// The runtime closes the connection of a failed call itself; that of a call
// whose answer timed out is kept open instead, in `unanswered`.
class KeepingUnanswered {
public:
    KeepingUnanswered(struct soap *soap, int &unanswered) : soap_(soap) {
        exchange_timed_out = false;
        unanswered_socket = &unanswered;
        runtime_close = soap->fclosesocket;
        runtime_shutdown = soap->fshutdownsocket;
        soap->fclosesocket = CloseUnlessUnanswered;
        soap->fshutdownsocket = ShutdownUnlessUnanswered;
    }
    ~KeepingUnanswered() {
        soap_->fclosesocket = runtime_close;
        soap_->fshutdownsocket = runtime_shutdown;
        unanswered_socket = nullptr;
        exchange_timed_out = false;
    }
    KeepingUnanswered(const KeepingUnanswered &) = delete;
    KeepingUnanswered &operator=(const KeepingUnanswered &) = delete;

private:
    struct soap *soap_;
};

}  // namespace

SoapConnection::~SoapConnection() {
    if (unanswered >= 0) close(unanswered);
}

void SoapConnection::AwaitUnanswered() {
    if (unanswered < 0) return;
    // An answer, its beginning or the server's close all make the socket
    // readable: by then the server has carried the request out or dropped it.
    pollfd socket{unanswered, POLLIN | POLLRDHUP, 0};
    // A server that does neither within the wait is taken as hung: its
    // socket is closed all the same and later calls go out.
    const auto deadline = std::chrono::steady_clock::now() + unanswered_wait;
    int ready;
    do {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        ready = poll(&socket, 1, static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX)));
    } while (ready < 0 && errno == EINTR);
    close(unanswered);
    unanswered = -1;
}

namespace {

// What the context has received of the current answer, kept while a call
// runs: the runtime's generated calls take any element as the answer, so the
// exchange checks the element's name itself.
struct AnswerCapture {
    std::string text;
    int (*chained)(struct soap *, const char *, size_t);
};
constexpr size_t kCapturedBytes = 4096;

int CaptureAnswer(struct soap *soap, const char *data, size_t size) {
    auto *capture = static_cast<AnswerCapture *>(soap->user);
    if (capture->text.size() < kCapturedBytes)
        capture->text.append(data, std::min(size, kCapturedBytes - capture->text.size()));
    return capture->chained ? capture->chained(soap, data, size) : SOAP_OK;
}

}  // namespace

template <class Call>
int SoapConnection::Exchange(const char *answer_element, Call call) {
    ConnectionLock();
    AwaitUnanswered();
    ConnectionSetCredentials();
    int error = SOAP_OK;
    {
        std::optional<KeepingUnanswered> keeping;
        if (keep_unanswered) keeping.emplace(soap, unanswered);
        AnswerCapture capture{{}, soap->fpreparerecv};
        void *user = soap->user;
        soap->user = &capture;
        soap->fpreparerecv = CaptureAnswer;
        int status = 0;
        error = call(&status);
        soap->fpreparerecv = capture.chained;
        soap->user = user;
        if (error == SOAP_OK && strcasecmp(BodyElementOf(capture.text).c_str(), answer_element) != 0) {
            soap_set_receiver_error(soap, "Unexpected answer", BodyElementOf(capture.text).c_str(), SOAP_TAG_MISMATCH);
            error = SOAP_TAG_MISMATCH;
        }
        if (error != SOAP_OK) {
            // The runtime's own text of a failure it does not put in words.
            const char *const *fault = soap_faultstring(soap);
            const std::string text = fault && *fault && error != SOAP_SSL_ERROR ? *fault : CallFailureText(soap);
            soap->fclose(soap);
            std::snprintf(failure, sizeof failure, "%s", text.c_str());
        }
    }
    ConnectionEndCall();
    ConnectionUnlock();
    return SoapErrorToClientError(error);
}

int SoapConnection::ConnectionCallDAConvert(int32_t channel, int32_t value) {
    return Exchange("DAConvertResponse", [&](int *status) { return soap_call_ns1__DAConvert(soap, endpoint, nullptr, channel, value, status); });
}

int SoapConnection::ConnectionCallDIOOutputByte(int32_t channel, int32_t value) {
    return Exchange("DIOOutputByteResponse", [&](int *status) {
        return soap_call_ns1__DIOOutputByte(soap, endpoint, nullptr, channel, value, status); });
}

int SoapConnection::ConnectionCallDIOOutputBit(int32_t channel, int32_t bit, int32_t value) {
    return Exchange("DIOOutputBitResponse", [&](int *status) {
        return soap_call_ns1__DIOOutputBit(soap, endpoint, nullptr, channel, bit, value, status); });
}

int SoapConnection::ConnectionCallUnregisterAlarm(const char *alarm_id) {
    return Exchange("UnregisterAlarmResponse", [&](int *status) {
        return soap_call_ns1__UnregisterAlarm(soap, endpoint, nullptr, const_cast<char *>(alarm_id), status);
    });
}

std::string CZelm::KeepError(const char *text) {
    std::lock_guard lock(error_mutex_);
    CopyText(last_error, text);
    return last_error;
}

int CZelm::SetError(int code, const char *text) {
    KeepError(text);
    return code;
}

size_t CZelm::OutputIndex(uint32_t board, bool digital, int32_t channel) {
    return ((board % kMaxBoards) * 2 + (digital ? 1 : 0)) * kCountedChannels +
           static_cast<uint32_t>(channel) % kCountedChannels;
}

uint64_t CZelm::OutputCalls(uint32_t board, bool digital, int32_t channel) const {
    return output_calls_[OutputIndex(board, digital, channel)].load();
}

void CZelm::CountOutput(const OutputCall &call, int waiting) {
    // Unsigned arithmetic: a negative change wraps into the low half.
    output_calls_[OutputIndex(call.board, call.digital, call.channel)] += kChange + static_cast<uint64_t>(waiting);
}

int CZelm::Output(OutputCall call) {
    if (!alive) return SetError(CLIENT_ERR_DESTROYING, "The CZelm object is deconstructing");
    if (call.board >= board_count) {
        call.result = CLIENT_ERR_BOARD_HANDLE;
        call.failure = KeepError("Board handle out of range");
        if (output_done) output_done(call);
        return call.result;
    }
    CountOutput(call, 1);
    if (defer_output) {
        defer_output(call);
        return CLIENT_OK;
    }
    return RunOutput(call);
}

int CZelm::RunOutput(OutputCall call) {
    connection.ConnectionLock();
    connection.endpoint = endpoints[call.board];
    if (!call.digital)
        call.result = connection.ConnectionCallDAConvert(call.channel, call.value);
    else if (call.bit < 0)
        call.result = connection.ConnectionCallDIOOutputByte(call.channel, call.value);
    else
        call.result = connection.ConnectionCallDIOOutputBit(call.channel, call.bit, call.value);
    if (call.result != CLIENT_OK) {
        call.failure = KeepError(call.result == CLIENT_ERR_CALL_FAILED ? "Could not connect to server"
                                                                       : connection.failure);
        call.result = CLIENT_ERR_CALL_FAILED;
    }
    // The failure is told at once; the output stays busy until an
    // unanswered call has ended, so that no reading taken before counts.
    if (output_done) output_done(call);
    connection.AwaitUnanswered();
    CountOutput(call, -1);
    connection.ConnectionUnlock();
    return call.result;
}

int CZelm::DAConvert(uint32_t board, int32_t channel, int32_t value) {
    return Output({board, false, channel, -1, value, CLIENT_OK, {}});
}

int CZelm::DIOOutputByte(uint32_t board, int32_t channel, int32_t value) {
    return Output({board, true, channel, -1, value, CLIENT_OK, {}});
}

int CZelm::DIOOutputBit(uint32_t board, int32_t channel, int32_t bit, int32_t value) {
    return Output({board, true, channel, bit, value, CLIENT_OK, {}});
}

int CZelm::UnregisterAlarm(uint32_t alarm_handle) {
    // A connection being torn down takes no more calls: its context may
    // already be gone.
    if (!alive) return SetError(CLIENT_ERR_DESTROYING, "The CZelm object is deconstructing");
    if (alarm_handle >= kAlarmSlots) return SetError(CLIENT_ERR_SERVER_FAULT, "Board handle out of range");
    AlarmSlot &slot = alarms[alarm_handle];
    if (!slot.registered) return SetError(CLIENT_ERR_SERVER_FAULT, "Handle not registered");
    slot.owner_word = 0;
    slot.registered = 0;
    if (slot.alarm_id[0] != '\0' && connection.ConnectionCallUnregisterAlarm(slot.alarm_id) != CLIENT_OK)
        return SetError(CLIENT_ERR_CALL_FAILED, "Could not unregister alarm");
    return CLIENT_OK;
}

}  // namespace zelm::controls
