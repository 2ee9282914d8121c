// The connection owner against the server in its own process: connect
// events, values polled in order, error events, disconnect.
#include "connection_owner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "client.h"
#include "fake_peer.h"
#include "relay.h"
#include "scratch_dir.h"
#include "server_process.h"
#include "soapH.h"

namespace {

using namespace zelm::controls;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The test's thread plays the GUI thread: it runs what the owner posts.
class GuiQueue {
public:
    void Post(std::function<void()> task) {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        ready_.notify_all();
    }
    // Waits, bounded, until a task is posted, and runs nothing.
    bool WaitForTask(std::chrono::seconds bound = 20s) {
        std::unique_lock lock(mutex_);
        return ready_.wait_for(lock, bound, [&] { return !tasks_.empty(); });
    }
    // Runs posted tasks until `done` holds; false after the bound.
    bool RunUntil(const std::function<bool()> &done, std::chrono::seconds bound = 20s) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (!done()) {
            std::unique_lock lock(mutex_);
            if (!ready_.wait_until(lock, end, [&] { return !tasks_.empty(); })) return false;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
};

struct Received {
    uint32_t code;
    ChannelEvent event;
};

TEST(ConnectionOwner, ConnectsPollsInOrderAndDisconnects) {
    zelm::controls::testing::ServerProcess server(zelm::controls::testing::ScratchDir("connection_owner_test"),
                                                  "GROUPS operators");
    ASSERT_TRUE(server.running());
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/zelm/soap/";

    GuiQueue gui;
    ConnectionOwner owner([&](std::function<void()> task) { gui.Post(std::move(task)); }, 20ms);
    std::vector<Received> button, led, bad;
    auto into = [](std::vector<Received> &events) {
        return [&events](uint32_t code, ChannelEvent &event) { events.push_back({code, event}); };
    };
    owner.Connect({{{base, "TEST", "DIOOUT", 0, 0}, into(button)},
                   // Written without its closing "/", the address names the same server.
                   {{base.substr(0, base.size() - 1), "TEST", "DIOIN", 0, 0}, into(led)},
                   {{base, "NOBOARD", "DIOIN", 0, 0}, into(bad)}},
                  "operator", "secret");
    ASSERT_EQ(button.size(), 1u);
    EXPECT_EQ(button[0].code, CHANNEL_EVENT_CONNECT);
    EXPECT_EQ(button[0].event.channel_type, CHTYPE_DIOOUT_BIT);
    EXPECT_EQ(button[0].event.board, 0);
    ASSERT_NE(button[0].event.zelm, nullptr);
    ASSERT_EQ(led.size(), 1u);
    EXPECT_EQ(led[0].event.channel_type & CHTYPE_OUTPUT, 0);
    EXPECT_EQ(led[0].event.zelm, button[0].event.zelm);
    EXPECT_NE(led[0].event.alarm_handle, button[0].event.alarm_handle);

    // The first poll reports the port as it is, 0; a write shows in the input.
    ASSERT_TRUE(gui.RunUntil([&] { return led.size() >= 2 && button.size() >= 2; }));
    EXPECT_EQ(led[1].code, CHANNEL_EVENT_VALUE);
    EXPECT_EQ(led[1].event.values[0], 0);
    CZelm &zelm = *button[0].event.zelm;
    ASSERT_EQ(zelm.DIOOutputBit(button[0].event.board, 0, 0, 1), CLIENT_OK);
    ASSERT_TRUE(gui.RunUntil([&] { return led.back().event.values[0] == 1 && button.back().event.values[0] == 1; }));
    ASSERT_TRUE(gui.RunUntil([&] { return !bad.empty() && bad.back().code == CHANNEL_EVENT_ERROR; }));
    EXPECT_NE(bad.back().event.error, CLIENT_OK);
    for (const Received &r : button) EXPECT_NE(r.code, CHANNEL_EVENT_ERROR) << "every poll of the output logs in";

    // The polled LED slot stands for no server alarm: unregistering it makes no call.
    EXPECT_EQ(zelm.UnregisterAlarm(led[0].event.alarm_handle), CLIENT_OK);
    owner.Disconnect();
    EXPECT_EQ(led.back().code, CHANNEL_EVENT_DISCONNECT);
    EXPECT_EQ(button.back().code, CHANNEL_EVENT_DISCONNECT);
    const size_t seen = led.size();
    gui.RunUntil([] { return false; }, 0s);
    EXPECT_EQ(led.size(), seen) << "a value arrived after the disconnect";
}

// A reading of an output that began before a control's write to it would put
// the older value back; it is dropped, and the next reading is sent even when
// it is the same value.
TEST(ConnectionOwner, AReadingOlderThanAWriteToItsOutputIsDropped) {
    zelm::controls::testing::ServerProcess server(zelm::controls::testing::ScratchDir("connection_owner_stale"));
    ASSERT_TRUE(server.running());
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/zelm/soap/";
    OwnedConnection elsewhere("", "");  // another client of the same output
    const uint32_t board = *elsewhere.BoardHandle(base + "TEST");
    ASSERT_EQ(elsewhere.zelm().DAConvert(board, 0, 100), CLIENT_OK);

    GuiQueue gui;
    std::vector<Received> slider;
    ConnectionOwner owner([&](std::function<void()> task) { gui.Post(std::move(task)); }, 20ms);
    owner.Connect({{{base, "TEST", "DA", 0, -1}, [&](uint32_t code, ChannelEvent &event) {
                        slider.push_back({code, event});
                    }}},
                  "", "");
    ASSERT_EQ(slider.size(), 1u);
    CZelm &zelm = *slider[0].event.zelm;
    ASSERT_TRUE(gui.RunUntil([&] { return slider.size() == 2; }));
    EXPECT_EQ(slider[1].event.values[0], 100);

    struct Step {
        int32_t elsewhere, control;
    };
    for (const Step step : {Step{200, 300}, Step{400, 400}}) {
        SCOPED_TRACE(std::to_string(step.elsewhere) + " then " + std::to_string(step.control));
        const size_t seen = slider.size();
        ASSERT_EQ(elsewhere.zelm().DAConvert(board, 0, step.elsewhere), CLIENT_OK);
        ASSERT_TRUE(gui.WaitForTask()) << "the poll's reading of " << step.elsewhere;
        ASSERT_EQ(zelm.DAConvert(slider[0].event.board, 0, step.control), CLIENT_OK);
        ASSERT_TRUE(gui.RunUntil([&] { return slider.size() > seen; }, 5s));
        EXPECT_EQ(slider[seen].code, CHANNEL_EVENT_VALUE);
        EXPECT_EQ(slider[seen].event.values[0], step.control);
    }
}

// A channel that fails gets the error event and its failure's text; when it
// answers again the connect event enables its control, and the value follows.
TEST(ConnectionOwner, AChannelThatAnswersAgainIsConnectedAgain) {
    using zelm::controls::testing::FakePeer, zelm::controls::testing::HttpAnswer, zelm::controls::testing::FaultBody;
    FakePeer peer(HttpAnswer(500, FaultBody("Server", "Board is being reconfigured")));
    GuiQueue gui;
    std::vector<std::pair<size_t, std::string>> reports;
    std::vector<Received> events;
    ConnectionOwner owner([&](std::function<void()> task) { gui.Post(std::move(task)); }, 20ms,
                          [&](size_t control, const std::string &failure) { reports.emplace_back(control, failure); });
    ChannelBinding binding{peer.url(""), "TEST", "DA", 3, -1};
    owner.Connect({{{"ftp://nowhere/", "TEST", "DA", 0, -1}, [](uint32_t, ChannelEvent &) {}},
                   {binding, [&](uint32_t code, ChannelEvent &event) { events.push_back({code, event}); }}},
                  "", "");
    ASSERT_EQ(reports.size(), 1u) << "a binding that cannot be served";
    EXPECT_EQ(reports[0], (std::pair<size_t, std::string>{0, CheckBinding({"ftp://nowhere/", "TEST", "DA", 0, -1})}));

    ASSERT_TRUE(gui.RunUntil([&] { return reports.size() == 2; }));
    EXPECT_EQ(reports[1], (std::pair<size_t, std::string>{1, "Board is being reconfigured"}));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].code, CHANNEL_EVENT_ERROR);
    EXPECT_EQ(events[1].event.error, CLIENT_ERR_SERVER_FAULT);

    peer.SetResponse(HttpAnswer(200, "<ns1:DAReadbackResponse><value>7</value></ns1:DAReadbackResponse>"));
    ASSERT_TRUE(gui.RunUntil([&] { return events.size() == 4; }));
    EXPECT_EQ(reports.back(), (std::pair<size_t, std::string>{1, ""}));
    EXPECT_EQ(events[2].code, CHANNEL_EVENT_CONNECT);
    EXPECT_EQ(events[2].event.zelm, events[0].event.zelm);
    EXPECT_EQ(events[2].event.channel_type, CHTYPE_DA);
    EXPECT_EQ(events[2].event.channel, 3);
    EXPECT_EQ(events[2].event.alarm_handle, events[0].event.alarm_handle);
    EXPECT_EQ(events[3].code, CHANNEL_EVENT_VALUE);
    EXPECT_EQ(events[3].event.values[0], 7);
}

// A write runs off the caller's thread; one the server refuses gives the
// control on its output the error event, and is reported as a failing
// reading is, with the server's text; the reading after it is sent even
// though it is the same, so that the control that wrote takes input again,
// and the connect event after it enables every control on the output; the report stands until a write to that
// output goes through.
TEST(ConnectionOwner, ARefusedWriteIsReportedUntilAWriteGoesThrough) {
    zelm::controls::testing::ServerProcess server(zelm::controls::testing::ScratchDir("connection_owner_refused"));
    ASSERT_TRUE(server.running());
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/zelm/soap/";
    GuiQueue gui;
    std::vector<std::pair<size_t, std::string>> reports;
    std::vector<Received> events;
    ConnectionOwner owner([&](std::function<void()> task) { gui.Post(std::move(task)); }, 20ms,
                          [&](size_t control, const std::string &failure) { reports.emplace_back(control, failure); });
    owner.Connect({{{base, "TEST", "DA", 0, -1}, [&](uint32_t code, ChannelEvent &event) {
                        events.push_back({code, event});
                    }},
                   {{base, "TEST", "DA", 1, -1}, [](uint32_t, ChannelEvent &) {}},
                   {{base, "TEST", "DIOOUT", 0, 1}, [](uint32_t, ChannelEvent &) {}}},
                  "", "");
    ASSERT_TRUE(gui.RunUntil([&] { return events.size() == 2; })) << "the first reading";
    CZelm &zelm = *events[0].event.zelm;
    const auto board = static_cast<uint32_t>(events[0].event.board);

    EXPECT_EQ(zelm.DAConvert(board, 0, -155), CLIENT_OK);
    ASSERT_TRUE(gui.RunUntil([&] { return events.size() == 5; })) << "the refusal and the reading after it";
    EXPECT_EQ(events[2].code, CHANNEL_EVENT_ERROR);
    EXPECT_EQ(events[2].event.error, CLIENT_ERR_CALL_FAILED);
    EXPECT_EQ(events[3].code, CHANNEL_EVENT_VALUE);
    EXPECT_EQ(events[3].event.values[0], events[1].event.values[0]);
    EXPECT_EQ(events[4].code, CHANNEL_EVENT_CONNECT);
    using Reports = std::vector<std::pair<size_t, std::string>>;
    EXPECT_EQ(reports, (Reports{{0, "Invalid parameter: VALUE out of range (writing -155)"}}));

    ASSERT_EQ(zelm.DAConvert(board, 1, 5), CLIENT_OK);  // another output, never refused
    ASSERT_EQ(zelm.DAConvert(board, 0, 7), CLIENT_OK);
    ASSERT_TRUE(gui.RunUntil([&] { return reports.size() == 2; }));
    EXPECT_EQ(reports[1], (std::pair<size_t, std::string>{0, ""}));

    // A bit's refusal is its own button's, not another bit's of the port.
    EXPECT_EQ(zelm.DIOOutputBit(board, 0, 2, 5), CLIENT_OK);
    EXPECT_EQ(zelm.DIOOutputBit(board, 0, 1, 7), CLIENT_OK);
    ASSERT_TRUE(gui.RunUntil([&] { return reports.size() == 3; }));
    EXPECT_EQ(reports[2], (std::pair<size_t, std::string>{2, "Invalid parameter: VALUE out of range (writing 7)"}));
}

// A write that goes through after a refused one enables the output's
// controls at once, with its report, not at the next reading (an hour away).
TEST(ConnectionOwner, AWriteThatGoesThroughEnablesItsControlsAtOnce) {
    zelm::controls::testing::ServerProcess server(zelm::controls::testing::ScratchDir("connection_owner_through"));
    ASSERT_TRUE(server.running());
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/zelm/soap/";
    GuiQueue gui;
    std::vector<std::string> reports;
    std::vector<uint32_t> codes;
    CZelm *zelm = nullptr;
    uint32_t board = 0;
    ConnectionOwner owner([&](std::function<void()> task) { gui.Post(std::move(task)); }, std::chrono::hours(1),
                          [&](size_t, const std::string &failure) { reports.push_back(failure); });
    owner.Connect({{{base, "TEST", "DA", 0, -1}, [&](uint32_t code, ChannelEvent &event) {
                        codes.push_back(code);
                        if (code == CHANNEL_EVENT_CONNECT) zelm = event.zelm, board = static_cast<uint32_t>(event.board);
                    }}},
                  "", "");
    ASSERT_TRUE(gui.RunUntil([&] { return codes.size() == 2; })) << "the first reading";
    ASSERT_EQ(zelm->DAConvert(board, 0, -155), CLIENT_OK);
    ASSERT_TRUE(gui.RunUntil([&] { return reports.size() == 1; })) << "the refusal";
    ASSERT_EQ(codes.back(), CHANNEL_EVENT_ERROR);
    ASSERT_EQ(zelm->DAConvert(board, 0, 7), CLIENT_OK);
    ASSERT_TRUE(gui.RunUntil([&] { return reports.size() == 2; })) << "the write that goes through";
    EXPECT_EQ(reports.back(), "");
    EXPECT_EQ(codes.back(), CHANNEL_EVENT_CONNECT) << "the control enabled again with the report";
}

// The value of the last DAConvert of D/A channel 0 among the requests, and
// how many there were.
std::pair<int, int> DAConvertsOfChannel0(const std::vector<std::string> &requests) {
    int count = 0, last = -1;
    for (const std::string &r : requests) {
        const size_t at = r.find("<ns1:DAConvert><channel>0</channel><value>");
        if (at == std::string::npos) continue;
        ++count;
        last = std::atoi(r.c_str() + at + std::strlen("<ns1:DAConvert><channel>0</channel><value>"));
    }
    return {count, last};
}

// With a server that takes requests and does not answer, a control's writes
// return at once, and while one is on the wire only the newest of those that
// follow waits: 200 steps of a drag reach the server as two writes at most,
// the last value last. Disconnect does not wait for the calls on the wire (each
// could take its 10 s receive time-out; the bound here is 2 s), and nothing
// of them reaches the controls after it.
TEST(ConnectionOwner, AStalledServerHoldsUpNeitherWritesNorDisconnect) {
    zelm::controls::testing::ServerProcess server(zelm::controls::testing::ScratchDir("connection_owner_stall"));
    ASSERT_TRUE(server.running());
    zelm::controls::testing::Relay relay(server.port());
    GuiQueue gui;
    std::vector<Received> slider;
    int others = 0;
    ConnectionOwner owner([&](std::function<void()> task) { gui.Post(std::move(task)); }, 20ms);
    owner.Connect({{{relay.url(), "TEST", "DA", 0, -1}, [&](uint32_t code, ChannelEvent &event) {
                        slider.push_back({code, event});
                    }},
                   {{relay.url(), "TEST", "DIOIN", 0, 0}, [&](uint32_t, ChannelEvent &) { ++others; }},
                   {{relay.url(), "TEST", "AD", 4, -1}, [&](uint32_t, ChannelEvent &) { ++others; }}},
                  "", "");
    ASSERT_TRUE(gui.RunUntil([&] { return slider.size() == 2; })) << "the first reading";
    CZelm &zelm = *slider[0].event.zelm;
    const auto board = static_cast<uint32_t>(slider[0].event.board);

    relay.Stall(true);
    ASSERT_TRUE(relay.WaitUntilHeld(1)) << "a reading held";
    const auto begin = std::chrono::steady_clock::now();
    for (int32_t value = 1; value <= 200; ++value) ASSERT_EQ(zelm.DAConvert(board, 0, value), CLIENT_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s) << "200 writes to a stalled server";
    relay.Stall(false);
    ASSERT_TRUE(gui.RunUntil([&] { return slider.back().code == CHANNEL_EVENT_VALUE && slider.back().event.values[0] == 200; }))
        << "the last value read back";
    const auto [writes, last] = DAConvertsOfChannel0(relay.requests());
    EXPECT_LE(writes, 2);
    EXPECT_EQ(last, 200);

    relay.Stall(true);
    ASSERT_TRUE(relay.WaitUntilHeld(1)) << "a reading held";
    ASSERT_EQ(zelm.DAConvert(board, 0, 300), CLIENT_OK);
    ASSERT_TRUE(relay.WaitUntilHeld(2)) << "the write held";
    const auto disconnecting = std::chrono::steady_clock::now();
    owner.Disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - disconnecting, 2s) << "Disconnect from a stalled server";
    EXPECT_EQ(slider.back().code, CHANNEL_EVENT_DISCONNECT);
    const size_t seen = slider.size();
    const int others_seen = others;
    relay.Stall(false);
    gui.RunUntil([] { return false; }, 1s);
    EXPECT_EQ(slider.size(), seen) << "an event after the disconnect";
    EXPECT_EQ(others, others_seen) << "an event after the disconnect";
}

int DAReadback(const std::string &url) {
    struct soap *soap = NewClientContext();
    int value = -1;
    EXPECT_EQ(soap_call_ns1__DAReadback(soap, url.c_str(), nullptr, 0, &value), SOAP_OK);
    FreeClientContext(soap);
    return value;
}

// A slider's control on D/A channel 0 of a server behind a relay, its
// events run by the test's thread as the GUI thread.
struct RelayedSlider {
    explicit RelayedSlider(const std::string &url)
        : controls{{{url, "TEST", "DA", 0, -1},
                    [this](uint32_t code, ChannelEvent &event) { events.push_back({code, event}); }}} {}
    // Connects: true once the connect event and the first reading came.
    bool Connect() {
        owner.Connect(controls, "", "");
        return gui.RunUntil([&] { return events.size() == 2; });
    }
    // Disconnects and connects again: the connection the control got then.
    CZelm *Reconnect() {
        owner.Disconnect();
        owner.Connect(controls, "", "");
        return events.back().code == CHANNEL_EVENT_CONNECT ? events.back().event.zelm : nullptr;
    }

    GuiQueue gui;
    std::vector<Received> events;
    ConnectionOwner owner{[this](std::function<void()> task) { gui.Post(std::move(task)); }, 20ms};
    std::vector<std::pair<ChannelBinding, ConnectionOwner::Target>> controls;
};

// A write whose outcome is unknown (its answer timed out, or Disconnect left
// it on the wire) may still be carried out when the stalled server goes on.
// The next write to that server goes out only after it has ended, so the
// server, taking what it holds newest first, still ends on the value written
// last.
TEST(ConnectionOwner, AWriteLeftOnTheWireIsNeverOvertaken) {
    zelm::controls::testing::ServerProcess server(zelm::controls::testing::ScratchDir("connection_owner_order"));
    ASSERT_TRUE(server.running());
    struct Case {
        const char *what;
        bool reconnect;
        int32_t older, newer;
    };
    for (const Case c : {Case{"the answer timed out", false, 747, 3182}, Case{"Disconnect and Connect between", true, 1200, 2800}}) {
        SCOPED_TRACE(c.what);
        zelm::controls::testing::Relay relay(server.port());
        RelayedSlider s(relay.url());
        ASSERT_TRUE(s.Connect()) << "the first reading";
        CZelm *zelm = s.events[0].event.zelm;
        const auto board = static_cast<uint32_t>(s.events[0].event.board);
        zelm->connection.soap->recv_timeout = 1;

        relay.Stall(true);
        ASSERT_TRUE(relay.WaitUntilHeld(1)) << "a reading held";
        ASSERT_EQ(zelm->DAConvert(board, 0, c.older), CLIENT_OK);
        ASSERT_TRUE(relay.WaitUntilHeld(2)) << "the older write held";
        if (c.reconnect) {
            zelm = s.Reconnect();
            ASSERT_TRUE(zelm) << "connected again";
        } else {
            ASSERT_TRUE(s.gui.RunUntil([&] { return s.events.back().code == CHANNEL_EVENT_ERROR; }))
                << "the older write's time-out";
        }
        ASSERT_EQ(zelm->DAConvert(board, 0, c.newer), CLIENT_OK);
        EXPECT_FALSE(relay.WaitUntilTaken("<value>" + std::to_string(c.newer) + "</value>", 1s))
            << "the newer write went out beside the older one";
        relay.ReleaseNewestFirst();
        ASSERT_TRUE(relay.WaitUntilPassed("<ns1:DAConvert>", 2)) << "both writes carried out";
        EXPECT_EQ(DAReadback(server.url()), c.newer);
    }
}

// A server that never answers a write, nor closes its connection, holds the
// next write to it only as long as the connection's bound on that wait: the
// unanswered connection is then closed and the next write goes out, and the
// output takes readings again. Across Disconnect and Connect the bound ends
// the earlier writer's turn as well.
TEST(ConnectionOwner, AWriteNeverAnsweredHoldsTheNextOnlyUntilTheBound) {
    zelm::controls::testing::ServerProcess server(zelm::controls::testing::ScratchDir("connection_owner_bound"));
    ASSERT_TRUE(server.running());
    constexpr auto kAnswerWait = 1s;  // the writer's receive time-out
    constexpr auto kBound = 2s;
    struct Case {
        const char *what;
        bool reconnect;
        int32_t ignored, next;
    };
    for (const Case c : {Case{"the answer timed out", false, 511, 1022}, Case{"Disconnect and Connect between", true, 1300, 2600}}) {
        SCOPED_TRACE(c.what);
        const std::string ignored = "<value>" + std::to_string(c.ignored) + "</value>";
        const std::string next = "<value>" + std::to_string(c.next) + "</value>";
        zelm::controls::testing::Relay relay(server.port());
        relay.Ignore(ignored);
        RelayedSlider s(relay.url());
        ASSERT_TRUE(s.Connect()) << "the first reading";
        CZelm *zelm = s.events[0].event.zelm;
        const auto board = static_cast<uint32_t>(s.events[0].event.board);
        zelm->connection.soap->recv_timeout = static_cast<int>(kAnswerWait.count());
        zelm->connection.unanswered_wait = kBound;

        const auto before = zelm::controls::testing::Relay::Clock::now();
        ASSERT_EQ(zelm->DAConvert(board, 0, c.ignored), CLIENT_OK);
        ASSERT_TRUE(relay.WaitUntilTaken(ignored, 20s)) << "the ignored write";
        if (c.reconnect) {
            zelm = s.Reconnect();
            ASSERT_TRUE(zelm) << "connected again";
        }
        ASSERT_EQ(zelm->DAConvert(board, 0, c.next), CLIENT_OK);
        const auto closed = relay.WaitUntilClosed(ignored);
        ASSERT_TRUE(closed) << "the ignored write's connection closed";
        ASSERT_TRUE(relay.WaitUntilTaken(next, 20s)) << "the next write";
        EXPECT_GE(*closed - before, kAnswerWait + kBound) << "closed before the bound";
        EXPECT_GE(*relay.TakenAt(next) - before, kAnswerWait + kBound) << "the next write went out before the bound";
        const auto [writes, last] = DAConvertsOfChannel0(relay.requests());
        EXPECT_EQ(writes, 2);
        EXPECT_EQ(last, c.next);
        // A reading is taken as current only when no write to its output
        // waits or runs.
        ASSERT_TRUE(s.gui.RunUntil([&] {
            return std::any_of(s.events.begin(), s.events.end(), [&](const Received &r) {
                return r.code == CHANNEL_EVENT_VALUE && r.event.values[0] == c.next;
            });
        })) << "the next write read back";
    }
}

// A control may owe a write when the connection goes (a momentary output
// held down owes its Off): it writes on the disconnect event, and the write
// goes out before Disconnect lets the connection go.
TEST(ConnectionOwner, AWriteMadeOnTheDisconnectEventGoesOut) {
    zelm::controls::testing::ServerProcess server(zelm::controls::testing::ScratchDir("connection_owner_owed"));
    ASSERT_TRUE(server.running());
    GuiQueue gui;
    ChannelEvent connect;
    int disconnect_write = -1;
    ConnectionOwner owner([&](std::function<void()> task) { gui.Post(std::move(task)); }, 20ms);
    owner.Connect({{{"http://127.0.0.1:" + std::to_string(server.port()) + "/zelm/soap/", "TEST", "DA", 0, -1},
                    [&](uint32_t code, ChannelEvent &event) {
                        if (code == CHANNEL_EVENT_CONNECT) connect = event;
                        if (code == CHANNEL_EVENT_DISCONNECT)
                            disconnect_write = connect.zelm->DAConvert(static_cast<uint32_t>(connect.board), 0, 0);
                    }}},
                  "", "");
    ASSERT_EQ(connect.zelm->DAConvert(static_cast<uint32_t>(connect.board), 0, 4000), CLIENT_OK);
    owner.Disconnect();
    EXPECT_EQ(disconnect_write, CLIENT_OK);
    // Disconnect waits for it only a moment; a slow machine may take longer.
    const auto bound = std::chrono::steady_clock::now() + 20s;
    while (DAReadback(server.url()) != 0 && std::chrono::steady_clock::now() < bound) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(DAReadback(server.url()), 0);
}

// Disconnect and Connect again and again while a server stalls, each time
// with a write: one writer holds its call on the wire and one more waits
// with the newest value; the others end at once, their writes taken over.
// When the server goes on, its output ends on the last value.
TEST(ConnectionOwner, WritersLeftBehindByAStallAreBounded) {
    zelm::controls::testing::ServerProcess server(zelm::controls::testing::ScratchDir("connection_owner_left"));
    ASSERT_TRUE(server.running());
    zelm::controls::testing::Relay relay(server.port());
    GuiQueue gui;
    std::vector<Received> slider;
    ConnectionOwner owner([&](std::function<void()> task) { gui.Post(std::move(task)); }, 20ms);
    const std::vector<std::pair<ChannelBinding, ConnectionOwner::Target>> controls = {
        {{relay.url(), "TEST", "DA", 0, -1}, [&](uint32_t code, ChannelEvent &event) { slider.push_back({code, event}); }}};
    relay.Stall(true);
    constexpr int kCycles = 20;
    for (int32_t cycle = 1; cycle <= kCycles; ++cycle) {
        owner.Connect(controls, "", "");
        ASSERT_EQ(slider.back().code, CHANNEL_EVENT_CONNECT);
        ASSERT_EQ(slider.back().event.zelm->DAConvert(static_cast<uint32_t>(slider.back().event.board), 0, 100 * cycle),
                  CLIENT_OK);
        if (cycle == 1) {
            ASSERT_TRUE(relay.WaitUntilHeld(2)) << "the first write held";
        }
        owner.Disconnect();
        // A writer that gave its writes over ends by itself, soon.
        const auto bound = std::chrono::steady_clock::now() + 20s;
        while (owner.writers_running() > 2 && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(5ms);
        ASSERT_LE(owner.writers_running(), 2u) << "after cycle " << cycle;
    }
    relay.Stall(false);
    ASSERT_TRUE(relay.WaitUntilPassed("<value>" + std::to_string(100 * kCycles) + "</value>", 1));
    EXPECT_EQ(DAReadback(server.url()), 100 * kCycles);
    EXPECT_EQ(DAConvertsOfChannel0(relay.requests()).first, 2) << "the first write and the last";
}

// A reading that fails without a fault is reported in words, as a write is.
TEST(ConnectionOwner, AReadingsFailureWithoutAFaultSaysWhatHappened) {
    zelm::controls::testing::ServerProcess server(zelm::controls::testing::ScratchDir("connection_owner_texts"),
                                                  "PUBLIC", true);
    ASSERT_TRUE(server.running());
    zelm::controls::testing::FakePeer closing("");
    GuiQueue gui;
    std::vector<std::pair<size_t, std::string>> reports;
    ConnectionOwner owner([&](std::function<void()> task) { gui.Post(std::move(task)); }, 20ms,
                          [&](size_t control, const std::string &failure) { reports.emplace_back(control, failure); });
    owner.Connect({{{closing.url(""), "TEST", "DA", 0, -1}, [](uint32_t, ChannelEvent &) {}},
                   {{server.https_url(), "TEST", "AD", 4, -1}, [](uint32_t, ChannelEvent &) {}}},
                  "", "");
    ASSERT_TRUE(gui.RunUntil([&] { return reports.size() == 2; }));
    std::sort(reports.begin(), reports.end());
    using Reports = std::vector<std::pair<size_t, std::string>>;
    EXPECT_EQ(reports, (Reports{{0, "the server closed the connection without an answer"},
                                {1, "the server's certificate is not trusted (self-signed certificate)"}}));
}

TEST(ConnectionOwner, BindingsAreChecked) {
    const std::vector<std::pair<ChannelBinding, bool>> table = {
        {{"http://h:1/zelm/soap/", "TEST", "DIOIN", 0, 0}, true},
        {{"https://h:1/zelm/soap/", "TEST", "DA", 3, -1}, true},
        {{"ftp://h/", "TEST", "DIOIN", 0, 0}, false},
        {{"http://h:1/", "", "DIOIN", 0, 0}, false},
        {{"http://h:1/", "A/B", "DIOIN", 0, 0}, false},
        {{"http://h:1/", "TEST", "DIO", 0, 0}, false},
        {{"http://h:1/", "TEST", "DIOIN", 32, 0}, false},
        {{"http://h:1/", "TEST", "DA", 0, 1}, false},
        {{"http://h:1/", "TEST", "DIOOUT", 0, 8}, false},
        // What a panel file cannot hold: its words are kept apart by spaces.
        {{"http://h:1/zelm soap/", "TEST", "DIOIN", 0, 0}, false},
        {{"http://h:1/zelm/soap/\n", "TEST", "DIOIN", 0, 0}, false},
        {{"http://h:1/\tx/", "TEST", "DIOIN", 0, 0}, false},
        {{"http://h:1/", "TE ST", "DIOIN", 0, 0}, false},
        {{"http://h:1/", "TEST\r", "DIOIN", 0, 0}, false},
        {{"http://h:1/zelm/soap", "TEST", "DIOIN", 0, 0}, true},
    };
    for (const auto &[binding, good] : table)
        EXPECT_EQ(CheckBinding(binding).empty(), good) << binding.server << " " << binding.board << " " << binding.kind;
}

}  // namespace
