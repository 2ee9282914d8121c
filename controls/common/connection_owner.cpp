#include "connection_owner.h"

#include <algorithm>
#include <cstdio>

#include "soapH.h"

namespace zelm::controls {

namespace {

constexpr int kCallTimeoutSeconds = 10;

// What the runtime says of the call that failed: the fault string (the
// server's, or the runtime's own) and its detail.
std::string FailureText(struct soap *soap) {
    const char *const *text = soap_faultstring(soap);
    const char *const *detail = soap_faultdetail(soap);
    std::string failure = text && *text ? *text : "";
    if (detail && *detail && **detail) failure += (failure.empty() ? "" : ": ") + std::string(*detail);
    return failure.empty() ? "SOAP error " + std::to_string(soap->error) : failure;
}

// One read of a bound channel: its value, or the client error code and the
// failure's text.
int ReadChannel(struct soap *soap, const std::string &endpoint, const ChannelBinding &b, int &value,
                std::string &failure) {
    int error = SOAP_OK;
    // A/D inputs are read at the widest range, +/-10 V, gain 1.
    char bipolar[] = "BIPOLAR";
    ns1__ADSettings settings;
    settings.range = 10;
    settings.gain = 1;
    settings.polarity = bipolar;
    if (b.kind == "AD")
        error = soap_call_ns1__ADSample(soap, endpoint.c_str(), nullptr, b.channel, &settings, &value);
    else if (b.kind == "DA")
        error = soap_call_ns1__DAReadback(soap, endpoint.c_str(), nullptr, b.channel, &value);
    else if (b.kind == "DIOIN" && b.bit >= 0)
        error = soap_call_ns1__DIOInputBit(soap, endpoint.c_str(), nullptr, b.channel, b.bit, &value);
    else if (b.kind == "DIOIN")
        error = soap_call_ns1__DIOInputByte(soap, endpoint.c_str(), nullptr, b.channel, &value);
    else if (b.bit >= 0)
        error = soap_call_ns1__DIOReadbackBit(soap, endpoint.c_str(), nullptr, b.channel, b.bit, &value);
    else
        error = soap_call_ns1__DIOReadbackByte(soap, endpoint.c_str(), nullptr, b.channel, &value);
    if (error != SOAP_OK) {
        failure = FailureText(soap);
        soap->fclose(soap);
    }
    soap_destroy(soap);
    soap_end(soap);
    return SoapErrorToClientError(error);
}

}  // namespace

namespace {

// A panel file keeps a binding's words apart by spaces and its lines by line
// feeds, so neither these nor any other control character may stand in one.
bool HoldsSpaceOrControl(const std::string &text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) == 0x7F;
    });
}

}  // namespace

std::string CheckBinding(const ChannelBinding &b) {
    if (b.server.rfind("http://", 0) != 0 && b.server.rfind("https://", 0) != 0)
        return "the server address must begin with http:// or https://";
    if (HoldsSpaceOrControl(b.server)) return "the server address must not hold a space or a control character";
    if (b.board.empty() || b.board.find_first_of("/?#") != std::string::npos || HoldsSpaceOrControl(b.board))
        return "no valid board name";
    if (b.kind != "AD" && b.kind != "DA" && b.kind != "DIOIN" && b.kind != "DIOOUT")
        return "the channel type must be AD, DA, DIOIN or DIOOUT";
    if (b.channel < 0 || b.channel > 31) return "the channel must be 0 to 31";
    if (b.bit < -1 || b.bit > 7 || (b.bit >= 0 && b.kind != "DIOIN" && b.kind != "DIOOUT"))
        return "a bit (0 to 7) belongs to a digital channel only";
    return "";
}

std::string ServerAddress(const std::string &server) {
    return server.empty() || server.back() == '/' ? server : server + '/';
}

int32_t ChannelTypeOf(const ChannelBinding &b) {
    if (b.kind == "DA") return CHTYPE_DA;
    if (b.kind == "DIOOUT") return b.bit >= 0 ? CHTYPE_DIOOUT_BIT : CHTYPE_DIOOUT_BYTE;
    if (b.kind == "DIOIN") return b.bit >= 0 ? CHTYPE_DIOIN_BIT : CHTYPE_DIOIN_BYTE;
    return CHTYPE_AD;
}

struct soap *NewClientContext() {
    struct soap *soap = soap_new1(SOAP_C_UTFSTRING);
    if (!soap) return nullptr;
    soap->connect_timeout = kCallTimeoutSeconds;
    soap->send_timeout = kCallTimeoutSeconds;
    soap->recv_timeout = kCallTimeoutSeconds;
    return soap;
}

void FreeClientContext(struct soap *soap) {
    if (!soap) return;
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
}

OwnedConnection::OwnedConnection(const std::string &user, const std::string &password)
    : user_(user), password_(password) {
    zelm_.connection.soap = NewClientContext();
    zelm_.connection.user = user_.empty() ? nullptr : user_.c_str();
    zelm_.connection.password = password_.empty() ? nullptr : password_.c_str();
    zelm_.alive = zelm_.connection.soap ? 1 : 0;
}

OwnedConnection::~OwnedConnection() {
    zelm_.alive = 0;
    FreeClientContext(zelm_.connection.soap);
    zelm_.connection.soap = nullptr;
}

std::optional<uint32_t> OwnedConnection::BoardHandle(const std::string &endpoint) {
    for (uint32_t b = 0; b < zelm_.board_count; ++b)
        if (endpoint == zelm_.endpoints[b]) return b;
    if (zelm_.board_count >= kMaxBoards || endpoint.size() >= kEndpointSize) return std::nullopt;
    std::snprintf(zelm_.endpoints[zelm_.board_count], kEndpointSize, "%s", endpoint.c_str());
    if (!zelm_.connection.endpoint) zelm_.connection.endpoint = zelm_.endpoints[zelm_.board_count];
    return zelm_.board_count++;
}

std::optional<int32_t> OwnedConnection::TakeAlarmSlot() {
    for (int32_t h = 0; h < kAlarmSlots; ++h)
        if (!zelm_.alarms[h].registered && zelm_.alarms[h].owner_word == 0) {
            zelm_.alarms[h].owner_word = 1;
            zelm_.alarms[h].registered = 1;
            zelm_.alarms[h].alarm_id[0] = '\0';
            return h;
        }
    return std::nullopt;
}

ConnectionOwner::ConnectionOwner(Post post, std::chrono::milliseconds poll_period, Report report)
    : post_(std::move(post)), poll_period_(poll_period), report_(std::move(report)) {}

ConnectionOwner::~ConnectionOwner() { Disconnect(); }

void ConnectionOwner::Connect(const std::vector<std::pair<ChannelBinding, Target>> &controls,
                              const std::string &user, const std::string &password) {
    Disconnect();
    for (size_t index = 0; index < controls.size(); ++index) {
        const auto &[binding, target] = controls[index];
        ChannelEvent event;
        std::string problem = CheckBinding(binding);
        const std::string server = ServerAddress(binding.server);
        auto &connection = connections_[server];
        if (!connection) {
            connection = std::make_unique<OwnedConnection>(user, password);
            connection->zelm().output_done = [this, to = connection.get()](const OutputCall &call) {
                OutputDone(to, call);
            };
        }
        const std::string endpoint = server + binding.board;
        auto board = connection->BoardHandle(endpoint);
        auto slot = connection->TakeAlarmSlot();
        if (problem.empty() && !board) problem = "too many boards on one server, or too long an address";
        if (problem.empty() && !slot) problem = "too many channels on one server";
        if (problem.empty() && !connection->zelm().alive) problem = "no SOAP context";
        if (!problem.empty()) {
            event.error = CLIENT_ERR_CALL_FAILED;
            target(CHANNEL_EVENT_ERROR, event);
            if (report_) report_(index, problem);
            continue;
        }
        event.zelm = &connection->zelm();
        event.alarm_handle = *slot;
        event.channel_type = ChannelTypeOf(binding);
        event.board = static_cast<int32_t>(*board);
        event.channel = binding.channel;
        event.bit = binding.bit < 0 ? 0 : binding.bit;
        target(CHANNEL_EVENT_CONNECT, event);
        std::optional<OutputWatch> output;
        if (binding.kind == "DA" || binding.kind == "DIOOUT")
            output = OutputWatch{&connection->zelm(), *board, binding.kind == "DIOOUT", binding.channel};
        bound_.push_back({index, binding, target, endpoint, connection.get(), event, output});
    }
    if (bound_.empty()) return;
    live_ = std::make_shared<bool>(true);
    stopping_ = false;
    poller_ = std::thread(&ConnectionOwner::Poll, this, bound_, user, password);
}

void ConnectionOwner::Disconnect() {
    {
        std::lock_guard lock(stop_mutex_);
        stopping_ = true;
    }
    stop_signal_.notify_all();
    if (poller_.joinable()) poller_.join();
    if (live_) *live_ = false;
    for (auto &bound : bound_) {
        ChannelEvent event;
        bound.target(CHANNEL_EVENT_DISCONNECT, event);
    }
    bound_.clear();
    connections_.clear();
}

bool ConnectionOwner::Bound::Writes(const OwnedConnection *to, const OutputCall &call) const {
    return connection == to && output && output->board == call.board && output->digital == call.digital &&
           binding.channel == call.channel && binding.bit == call.bit;
}

void ConnectionOwner::OutputDone(const OwnedConnection *connection, const OutputCall &call) {
    // `this` is gone only after `live` has turned false.
    post_([this, live = live_, connection, call] {
        if (!live || !*live) return;
        for (Bound &b : bound_) {
            if (!b.Writes(connection, call)) continue;
            if (call.result != CLIENT_OK) {
                b.write_failed = true;
                b.resend->store(true);
                if (report_) report_(b.control, call.failure + " (writing " + std::to_string(call.value) + ")");
            } else if (b.write_failed) {
                b.write_failed = false;
                if (report_) report_(b.control, "");
            }
        }
    });
}

void ConnectionOwner::Poll(std::vector<Bound> bound, std::string user, std::string password) {
    struct soap *soap = NewClientContext();
    if (!soap) return;
    std::vector<std::optional<int>> last(bound.size());
    std::vector<int> last_error(bound.size(), CLIENT_OK);
    std::unique_lock lock(stop_mutex_);
    while (!stopping_) {
        lock.unlock();
        for (size_t i = 0; i < bound.size(); ++i) {
            if (bound[i].resend->exchange(false)) last[i].reset();
            // The runtime forgets the credentials after every call.
            soap->userid = user.empty() ? nullptr : user.c_str();
            soap->passwd = password.empty() ? nullptr : password.c_str();
            std::optional<uint64_t> calls_before;
            if (bound[i].output) calls_before = bound[i].output->Calls();
            int value = 0;
            std::string failure;
            const int error = ReadChannel(soap, bound[i].endpoint, bound[i].binding, value, failure);
            const bool recovered = error == CLIENT_OK && last_error[i] != CLIENT_OK;
            const bool report_error = error != CLIENT_OK && error != last_error[i];
            const bool report_value = error == CLIENT_OK && (!last[i] || *last[i] != value || recovered);
            last_error[i] = error;
            if (error == CLIENT_OK) last[i] = value;
            if (report_error || report_value) Deliver(bound[i], error, failure, value, recovered, calls_before);
        }
        lock.lock();
        stop_signal_.wait_for(lock, poll_period_, [this] { return stopping_; });
    }
    lock.unlock();
    FreeClientContext(soap);
}

void ConnectionOwner::Deliver(const Bound &b, int error, const std::string &failure, int value, bool recovered,
                              std::optional<uint64_t> calls_before) {
    post_([target = b.target, report = report_, control = b.control, connect = b.connect, output = b.output,
           resend = b.resend, live = live_, error, failure, value, recovered, calls_before]() mutable {
        if (!*live) return;
        ChannelEvent event;
        if (error != CLIENT_OK) {
            event.error = error;
            target(CHANNEL_EVENT_ERROR, event);
            if (report) report(control, failure);
            return;
        }
        // The connect event is what enables a control again after an error.
        if (recovered) {
            target(CHANNEL_EVENT_CONNECT, connect);
            if (report) report(control, "");
        }
        // A control that wrote its output while this reading ran, or after it
        // began, would get its older value back: a slider would jump back,
        // and write it.
        if (output && (*calls_before % 2 != 0 || output->Calls() != *calls_before)) {
            resend->store(true);
            return;
        }
        event.values[0] = value;
        target(CHANNEL_EVENT_VALUE, event);
    });
}

}  // namespace zelm::controls
