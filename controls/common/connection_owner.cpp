#include "connection_owner.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "output_queue.h"
#include "soapH.h"

namespace zelm::controls {

namespace {

constexpr int kCallTimeoutSeconds = 10;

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
        failure = CallFailureText(soap);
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
    NoteReceives(soap);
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

struct ConnectionOwner::Worker {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    bool ended = false;
    OutputQueue queue;  // a writer's

    bool Stopping() {
        std::lock_guard lock(mutex);
        return stopping;
    }
    void Stop() {
        std::lock_guard lock(mutex);
        stopping = true;
        changed.notify_all();
    }
    void End() {
        std::lock_guard lock(mutex);
        ended = true;
        changed.notify_all();
    }
    bool WaitEnded(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex);
        return changed.wait_until(lock, deadline, [this] { return ended; });
    }
};

struct ConnectionOwner::Turns {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t issued = 0;
    uint64_t serving = 0;  // the ticket whose turn it is
    std::set<uint64_t> finished;
    // The writers that hold writes and wait for their turn, by ticket.
    struct Waiting {
        std::shared_ptr<Worker> writer;
        std::shared_ptr<OwnedConnection> connection;
    };
    std::map<uint64_t, Waiting> waiting;

    uint64_t Take() {
        std::lock_guard lock(mutex);
        return issued++;
    }
    // Without a time limit of its own: the writer before may wait on a
    // server that stalls (at most kUnansweredWait for each unanswered call),
    // and this one must not overtake it. Ends early when a newer writer took
    // this one's writes over.
    bool Await(uint64_t ticket, const std::shared_ptr<Worker> &writer,
               const std::shared_ptr<OwnedConnection> &connection) {
        std::unique_lock lock(mutex);
        waiting[ticket] = {writer, connection};
        changed.wait(lock, [&] { return serving == ticket || !waiting.contains(ticket); });
        waiting.erase(ticket);
        return serving == ticket;
    }
    // A newer writer takes over the writes of those that wait for their turn
    // (each the newest value of its output), so that however often a stalled
    // server is disconnected and connected, one writer waits behind the one
    // whose call is on the wire.
    void HandOver(Worker &to, OwnedConnection &connection) {
        std::lock_guard lock(mutex);
        for (auto &[ticket, from] : waiting) {
            std::lock_guard from_lock(from.writer->mutex);
            while (auto call = from.writer->queue.Take()) {
                const auto board = connection.BoardHandle(from.connection->zelm().endpoints[call->board]);
                if (!board) continue;
                call->board = *board;
                connection.zelm().CountOutput(*call, to.queue.Put(*call));
            }
        }
        waiting.clear();
        changed.notify_all();
    }
    // A writer that ends before its turn gives it up; the turn passes on
    // over every writer that has ended.
    void Finish(uint64_t ticket) {
        std::lock_guard lock(mutex);
        finished.insert(ticket);
        while (finished.erase(serving)) ++serving;
        changed.notify_all();
    }
};

struct ConnectionOwner::Gate {
    std::mutex mutex;
    Post post;
    bool open = true;

    void Send(std::function<void()> task) {
        std::lock_guard lock(mutex);
        if (open) post(std::move(task));
    }
    void Close() {
        std::lock_guard lock(mutex);
        open = false;
    }
};

ConnectionOwner::ConnectionOwner(Post post, std::chrono::milliseconds poll_period, Report report)
    : post_(std::move(post)), poll_period_(poll_period), report_(std::move(report)) {}

ConnectionOwner::~ConnectionOwner() { Disconnect(); }

void ConnectionOwner::Connect(const std::vector<std::pair<ChannelBinding, Target>> &controls,
                              const std::string &user, const std::string &password) {
    Disconnect();
    live_ = std::make_shared<bool>(true);
    gate_ = std::make_shared<Gate>();
    gate_->post = post_;
    for (size_t index = 0; index < controls.size(); ++index) {
        const auto &[binding, target] = controls[index];
        ChannelEvent event;
        std::string problem = CheckBinding(binding);
        const std::string server = ServerAddress(binding.server);
        auto &connection = connections_[server];
        if (!connection) {
            connection = std::make_shared<OwnedConnection>(user, password);
            // `this` is used only by a task that finds `live` true.
            connection->zelm().output_done = [this, gate = gate_, live = live_,
                                              to = connection.get()](const OutputCall &call) {
                gate->Send([this, live, to, call] {
                    if (*live) OutputDone(to, call);
                });
            };
            StartWriter(server, connection);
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
    std::vector<std::shared_ptr<OwnedConnection>> connections;
    for (const auto &[server, connection] : connections_) connections.push_back(connection);
    auto poller = std::make_shared<Worker>();
    workers_.emplace_back(poller, std::thread(&ConnectionOwner::Poll, bound_, std::move(connections), user, password,
                                              poll_period_, poller, gate_, report_, live_));
}

void ConnectionOwner::StartWriter(const std::string &server, const std::shared_ptr<OwnedConnection> &connection) {
    auto writer = std::make_shared<Worker>();
    auto &turns = turns_[server];
    if (!turns) turns = std::make_shared<Turns>();
    turns->HandOver(*writer, *connection);
    CZelm &zelm = connection->zelm();
    zelm.connection.keep_unanswered = true;
    zelm.defer_output = [&zelm, writer](const OutputCall &call) {
        std::lock_guard lock(writer->mutex);
        // The call counted itself as one more waiting; the queue knows better.
        zelm.CountOutput(call, writer->stopping ? -1 : writer->queue.Put(call) - 1);
        writer->changed.notify_all();
    };
    // The thread keeps the connection: a call on the wire ends by itself,
    // after the owner has let it go. It makes every write that waits, also
    // after it was told to stop: each is the newest value of its output.
    ++*writers_running_;
    workers_.emplace_back(writer, std::thread([connection, writer, turns, ticket = turns->Take(),
                                               running = writers_running_] {
                              bool my_turn = false;
                              std::unique_lock lock(writer->mutex);
                              for (;;) {
                                  writer->changed.wait(lock, [&] { return writer->stopping || writer->queue.size() > 0; });
                                  if (writer->queue.size() == 0) break;
                                  if (!my_turn) {
                                      lock.unlock();
                                      my_turn = turns->Await(ticket, writer, connection);
                                      lock.lock();
                                      continue;
                                  }
                                  const OutputCall call = *writer->queue.Take();
                                  lock.unlock();
                                  connection->zelm().RunOutput(call);
                                  lock.lock();
                              }
                              // Stopping: nothing is put any more.
                              lock.unlock();
                              turns->Finish(ticket);
                              --*running;
                              writer->End();
                          }));
}

void ConnectionOwner::Disconnect() {
    // First, while the connections take writes: a control may owe one (a
    // held momentary output its Off).
    for (auto &bound : bound_) {
        ChannelEvent event;
        bound.target(CHANNEL_EVENT_DISCONNECT, event);
    }
    if (live_) *live_ = false;
    if (gate_) gate_->Close();
    for (auto &[server, connection] : connections_) connection->zelm().alive = 0;
    for (auto &[worker, thread] : workers_) worker->Stop();
    // A call that the server does not answer would hold the window up to its
    // time-out: such a thread is left to end by itself.
    const auto deadline = std::chrono::steady_clock::now() + kStopWait;
    for (auto &[worker, thread] : workers_) {
        if (worker->WaitEnded(deadline))
            thread.join();
        else
            thread.detach();
    }
    workers_.clear();
    bound_.clear();
    connections_.clear();
}

bool ConnectionOwner::Bound::Writes(const OwnedConnection *to, const OutputCall &call) const {
    return connection == to && output && output->board == call.board && output->digital == call.digital &&
           binding.channel == call.channel && binding.bit == call.bit;
}

void ConnectionOwner::OutputDone(const OwnedConnection *connection, const OutputCall &call) {
    for (Bound &b : bound_) {
        if (!b.Writes(connection, call)) continue;
        if (call.result != CLIENT_OK) {
            // The control that wrote learns it as it would from its own call;
            // the reading after it enables it again.
            ChannelEvent event;
            event.error = call.result;
            b.target(CHANNEL_EVENT_ERROR, event);
            b.write_failed = true;
            b.reconnect->store(true);
            b.resend->store(true);
            if (report_) report_(b.control, call.failure + " (writing " + std::to_string(call.value) + ")");
        } else if (b.write_failed) {
            // The output takes writes again: its controls take input again
            // now, as the report says, not at the next reading.
            b.write_failed = false;
            b.target(CHANNEL_EVENT_CONNECT, b.connect);
            if (report_) report_(b.control, "");
        }
    }
}

void ConnectionOwner::Poll(std::vector<Bound> bound, std::vector<std::shared_ptr<OwnedConnection>>,
                           std::string user, std::string password, std::chrono::milliseconds period,
                           std::shared_ptr<Worker> worker, std::shared_ptr<Gate> gate, Report report,
                           std::shared_ptr<bool> live) {
    struct soap *soap = NewClientContext();
    std::vector<std::optional<int>> last(bound.size());
    std::vector<int> last_error(bound.size(), CLIENT_OK);
    while (soap && !worker->Stopping()) {
        for (size_t i = 0; i < bound.size() && !worker->Stopping(); ++i) {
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
            const bool after_write_error = error == CLIENT_OK && bound[i].reconnect->exchange(false);
            const bool report_error = error != CLIENT_OK && error != last_error[i];
            const bool report_value =
                error == CLIENT_OK && (!last[i] || *last[i] != value || recovered || after_write_error);
            last_error[i] = error;
            if (error == CLIENT_OK) last[i] = value;
            if (report_error || report_value)
                Deliver(*gate, report, live, bound[i], error, failure, value, recovered, after_write_error,
                        calls_before);
        }
        std::unique_lock lock(worker->mutex);
        worker->changed.wait_for(lock, period, [&] { return worker->stopping; });
    }
    FreeClientContext(soap);
    worker->End();
}

void ConnectionOwner::Deliver(Gate &gate, const Report &report, const std::shared_ptr<bool> &live, const Bound &b,
                              int error, const std::string &failure, int value, bool recovered,
                              bool after_write_error, std::optional<uint64_t> calls_before) {
    gate.Send([target = b.target, report, control = b.control, connect = b.connect, output = b.output,
               resend = b.resend, reconnect = b.reconnect, live, error, failure, value, recovered, after_write_error,
               calls_before]() mutable {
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
        if (output && (CZelm::OutputBusy(*calls_before) || output->Calls() != *calls_before)) {
            resend->store(true);
            if (after_write_error) reconnect->store(true);
            return;
        }
        event.values[0] = value;
        target(CHANNEL_EVENT_VALUE, event);
        // After a failed write the reading comes first: a control that wrote
        // ends its error on it without writing it back; the connect event
        // then enables the others on the output. The failed write stays
        // reported until a write goes through.
        if (after_write_error) target(CHANNEL_EVENT_CONNECT, connect);
    });
}

}  // namespace zelm::controls
