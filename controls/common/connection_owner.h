#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "channel_event.h"
#include "zelm_connection.h"

namespace zelm::controls {

// Where a control's channel is: the server's SOAP address without the board
// ("http://host:8444/zelm/soap/"), the board, the kind ("AD", "DA", "DIOIN"
// or "DIOOUT"), the channel (a D/A channel or a digital port) and a bit (-1:
// the whole port).
struct ChannelBinding {
    std::string server;
    std::string board;
    std::string kind;
    int32_t channel = 0;
    int32_t bit = -1;
    bool operator==(const ChannelBinding &) const = default;
};

// "" when the binding can be served, else what is wrong with it.
std::string CheckBinding(const ChannelBinding &binding);
// The server's address as the board's name is appended to it: users write it
// with or without its closing "/".
std::string ServerAddress(const std::string &server);
// The channel type a control receives: an output type for DA and DIOOUT.
int32_t ChannelTypeOf(const ChannelBinding &binding);

// A connection object with its SOAP context, as the owner makes it: one per
// server, an endpoint per board, every call bounded by time-outs.
class OwnedConnection {
public:
    OwnedConnection(const std::string &user, const std::string &password);
    ~OwnedConnection();
    OwnedConnection(const OwnedConnection &) = delete;
    OwnedConnection &operator=(const OwnedConnection &) = delete;

    CZelm &zelm() { return zelm_; }
    // The board handle of an endpoint URL, added when it is new; nothing when
    // the table is full or the URL too long.
    std::optional<uint32_t> BoardHandle(const std::string &endpoint);
    // A slot that stands for a channel fed by polling: registered, without a
    // server alarm behind it.
    std::optional<int32_t> TakeAlarmSlot();

private:
    std::string user_, password_;
    CZelm zelm_;
};

// Makes a SOAP context for client calls, with time-outs, or nullptr.
struct soap *NewClientContext();
void FreeClientContext(struct soap *soap);

// The connection owner of a panel: connects each bound control to its
// server, sends it the connect event, then polls its channel (an output's
// readback) and sends every changed value. A channel that fails gets the
// error event, and the connect event again once it answers. The controls'
// writes run on a thread per server, so that the window never waits on the
// network; one that fails gives the controls of its output the error event
// and is reported as a failing reading is, until a write to that output goes
// through; the reading after it is sent even when unchanged, so that the
// control that wrote takes input again. Events reach the controls through
// `post`, which runs a task on the GUI thread in the order posted; Connect,
// Disconnect and the controls' writes happen on the GUI thread.
class ConnectionOwner {
public:
    using Post = std::function<void(std::function<void()>)>;
    using Target = std::function<void(uint32_t code, ChannelEvent &event)>;
    // On the GUI thread, with the control's position in Connect's list: why
    // its channel failed, or "" when it answers again (or takes writes
    // again).
    using Report = std::function<void(size_t control, const std::string &failure)>;

    ConnectionOwner(Post post, std::chrono::milliseconds poll_period, Report report = {});
    ~ConnectionOwner();

    // Sends each control its connect event and starts polling.
    void Connect(const std::vector<std::pair<ChannelBinding, Target>> &controls, const std::string &user,
                 const std::string &password);
    // Sends every bound control its disconnect event (a control may write
    // what it owes on it), stops polling, lets the writes that wait go out
    // and lets the connections go. It waits for the calls only a moment: a
    // writer that has not ended by then is left to end by itself, and nothing
    // of it reaches the controls.
    void Disconnect();
    bool connected() const { return !bound_.empty(); }

    // How long Disconnect waits for the writes and readings to end.
    static constexpr std::chrono::milliseconds kStopWait{250};
    // How many writer threads of this owner have not ended yet, those left
    // to end by themselves included.
    size_t writers_running() const { return writers_running_->load(); }

    struct Worker;
    struct Gate;
    struct Turns;

private:
    // The output a channel reads back, when it is one.
    struct OutputWatch {
        const CZelm *zelm;
        uint32_t board;
        bool digital;
        int32_t channel;
        uint64_t Calls() const { return zelm->OutputCalls(board, digital, channel); }
    };
    struct Bound {
        size_t control;
        ChannelBinding binding;
        Target target;
        std::string endpoint;
        OwnedConnection *connection;
        ChannelEvent connect;
        std::optional<OutputWatch> output;
        // Set on the GUI thread when a reading was dropped as older than a
        // write to its output, or a write failed: the poll then sends the
        // next reading even when it is the same.
        std::shared_ptr<std::atomic<bool>> resend = std::make_shared<std::atomic<bool>>(false);
        // Set on the GUI thread when a write failed: the error event it gave
        // ends with the connect event after the next reading.
        std::shared_ptr<std::atomic<bool>> reconnect = std::make_shared<std::atomic<bool>>(false);
        // The last write to its output failed (the GUI thread's).
        bool write_failed = false;
        bool Writes(const OwnedConnection *to, const OutputCall &call) const;
    };
    static void Poll(std::vector<Bound> bound, std::vector<std::shared_ptr<OwnedConnection>> connections,
                     std::string user, std::string password, std::chrono::milliseconds period,
                     std::shared_ptr<Worker> worker, std::shared_ptr<Gate> gate, Report report,
                     std::shared_ptr<bool> live);
    // Posts one poll's outcome for a control.
    static void Deliver(Gate &gate, const Report &report, const std::shared_ptr<bool> &live, const Bound &bound,
                        int error, const std::string &failure, int value, bool recovered,
                        bool after_write_error, std::optional<uint64_t> calls_before);
    // On the GUI thread: the outcome of a control's write, for the controls
    // on its output.
    void OutputDone(const OwnedConnection *connection, const OutputCall &call);
    // Starts the thread that makes a connection's writes to `server`.
    void StartWriter(const std::string &server, const std::shared_ptr<OwnedConnection> &connection);

    Post post_;
    std::chrono::milliseconds poll_period_;
    Report report_;
    std::map<std::string, std::shared_ptr<OwnedConnection>> connections_;
    std::vector<Bound> bound_;
    // Tasks posted before a disconnect find this false and do nothing.
    std::shared_ptr<bool> live_;
    // Closed by Disconnect: the threads post nothing after it.
    std::shared_ptr<Gate> gate_;
    // The poller and the writers, each with the thread that runs it.
    std::vector<std::pair<std::shared_ptr<Worker>, std::thread>> workers_;
    // Per server, across disconnects: its writers take turns, one after the
    // other in the order they were made, so that a write left on the wire by
    // an earlier writer is never overtaken by a later one.
    std::map<std::string, std::shared_ptr<Turns>> turns_;
    std::shared_ptr<std::atomic<size_t>> writers_running_ = std::make_shared<std::atomic<size_t>>(0);
};

}  // namespace zelm::controls
