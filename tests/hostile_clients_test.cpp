// Clients that misbehave on purpose, against the server on 127.0.0.1 with
// short deadlines: each is dropped or refused in bounded time and the server
// goes on serving everyone else.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "connection_limits.h"
#include "lock_holder.h"

namespace {

using namespace std::chrono_literals;
using zelm::testing::answer_of;
using zelm::testing::BoardServer;
using zelm::testing::operation_request;
using zelm::testing::settings;

constexpr auto kBound = 30s;

// A bare TCP client, to do what a well-behaved one never does.
class RawClient {
public:
    // From `source` (another loopback address), when given, as another client.
    explicit RawClient(int port, int receive_buffer = 0, const char *source = nullptr)
        : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        // Set before connecting, so that the window the server sees stays small.
        if (receive_buffer) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        if (source) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, source, &local.sin_addr);
            bind(fd_, reinterpret_cast<sockaddr *>(&local), sizeof local);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~RawClient() { close(fd_); }
    bool connected() const { return connected_; }
    bool send_all(const std::string &bytes) {
        for (size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    // Tells the server that nothing more comes, and goes on reading.
    void half_close() { shutdown(fd_, SHUT_WR); }
    // Sends `bytes` one at a time, every 100 ms, until the server closes the
    // connection (true) or the bytes run out (false).
    bool drip_until_dropped(const std::string &bytes) {
        for (char byte : bytes) {
            if (send(fd_, &byte, 1, MSG_NOSIGNAL) != 1 || closed_within(100)) return true;
        }
        return false;
    }
    // Everything the server sends until it closes the connection.
    std::string read_to_end() {
        std::string text;
        char buffer[4096];
        while (wait_readable(static_cast<int>(std::chrono::milliseconds(kBound).count()))) {
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return text;
            text.append(buffer, static_cast<size_t>(n));
        }
        return text + "[no end]";
    }

    // One answer with a Content-Length, whole; empty when the server closed
    // before it was.
    std::string read_answer() {
        std::string text;
        char buffer[4096];
        for (;;) {
            const size_t end = text.find("\r\n\r\n");
            const size_t length = text.find("Content-Length: ");
            if (end != std::string::npos && length != std::string::npos &&
                text.size() >= end + 4 + std::stoul(text.substr(length + 16)))
                return text;
            if (!wait_readable(static_cast<int>(std::chrono::milliseconds(kBound).count()))) return {};
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return {};
            text.append(buffer, static_cast<size_t>(n));
        }
    }

    // The server closed its end: reading gives end of stream or an error.
    bool closed_within(int milliseconds) {
        if (!wait_readable(milliseconds)) return false;
        char buffer[4096];
        return recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) <= 0;
    }

private:
    bool wait_readable(int milliseconds) {
        pollfd ready{fd_, POLLIN, 0};
        return poll(&ready, 1, milliseconds) == 1;
    }
    int fd_;
    bool connected_ = false;
};

std::string all_channels(const std::string &rule) {
    std::string text;
    for (const char *kind : {"AD", "DA"})
        for (int c = 0; c < 32; ++c) text += std::string(kind) + std::to_string(c) + "=" + rule + "\n";
    return text;
}

const std::string kEncoding = "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
                              "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"";

// Clients at other loopback addresses, each its own client to the server.
constexpr const char *kOtherClient = "127.0.0.2";

constexpr const char *kPingAnswer = "200 <ns1:PingResponse><result>0</result></ns1:PingResponse>";

// A request that never ends: its header promises a body that comes one byte
// at a time.
std::string endless_request() {
    return "POST /zelm/soap/test HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nContent-Length: 100000\r\n\r\n" +
           std::string(1000, ' ');
}

class HostileClients : public BoardServer {
protected:
    void SetUp() override {
        ListenerLimits limits;
        limits.deadlines = {1s, 1s};
        // Refusals that are to be seen closed are closed soon.
        limits.refusals.hold = 100ms;
        set_listener_limits(limits);
        start({{"test", "name=test\ntype=VRX_TEST\nbaseaddress=300\n" + all_channels("PUBLIC")}});
        // Answered, so served: its connection is over once no thread serves
        // it and the loop has seen it closed (a case that counts what is
        // held would count it too). Servers of earlier cases still run in
        // this process; their connections are over, or about to be.
        ASSERT_EQ(ping(), "200 <ns1:PingResponse><result>0</result></ns1:PingResponse>");
        ASSERT_TRUE(eventually([] { return live_request_threads() == 0 && waiting_connections() == 0; }, kBound));
    }
    void TearDown() override { set_listener_limits({}); }

    std::string request(const std::string &operation, const std::string &members) {
        return operation_request(operation, members, "zelm/soap/test");
    }
    std::string ping() { return answer_of(connect()->exchange(request("Ping", ""))); }
};

// 16,000 values over 32 channels in half a second, an answer of about
// 300 KB: far more than the server's socket and a client window of 4 KB
// take together.
std::string large_answer_request(const std::string &path = "zelm/soap/test") {
    return operation_request("ADScanMulti",
                             "<low-channel>0</low-channel><high-channel>31</high-channel><count>16000</count>"
                             "<hz>1000</hz>" + settings(10, 1, "BIPOLAR"),
                             path);
}

// A connection the server has closed before its answer was whole: what the
// client then reads ends without the envelope's end.
void expect_cut_off(RawClient &client) {
    const std::string answer = client.read_to_end();
    EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(answer.find("</SOAP-ENV:Envelope>"), std::string::npos);
    EXPECT_EQ(answer.find("[no end]"), std::string::npos);
}

TEST_F(HostileClients, AnAnswerThatItsClientDoesNotTakeIsClosedAtItsBounds) {
    const struct {
        const char *name;
        int stall_seconds;
        std::chrono::milliseconds send;
        size_t budget;
    } cases[] = {
        {"the socket takes nothing for the stall time", 1, 600s, kMaxBufferedBytes},
        {"the answer misses its deadline", 600, 1s, kMaxBufferedBytes},
        {"the answer alone is over the byte budget", 600, 600s, 64 * 1024},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ListenerLimits limits = listener_limits();
        limits.stall_seconds = c.stall_seconds;
        limits.deadlines.send = c.send;
        limits.max_buffered = c.budget;
        set_listener_limits(limits);
        RawClient reader(port, 4096);
        ASSERT_TRUE(reader.connected());
        ASSERT_TRUE(reader.send_all(large_answer_request()));
        ASSERT_TRUE(eventually([] { return waiting_connections() == 1; }, kBound));
        EXPECT_TRUE(eventually([] { return live_request_threads() == 0 && waiting_connections() == 0; }, kBound));
        expect_cut_off(reader);
    }
}

// More clients than threads ask large answers and never read them: each
// thread makes its answer and goes on to the next request, and another
// client is served while the answers wait for their readers.
TEST_F(HostileClients, AnswersThatTheirClientsDoNotTakeHoldNoThread) {
    ListenerLimits limits = listener_limits();
    limits.max_connections = 1;  // whose one long place the readings take in turn
    limits.stall_seconds = 600;
    limits.deadlines.send = 600s;
    set_listener_limits(limits);
    std::vector<std::unique_ptr<RawClient>> readers;
    for (int i = 0; i < 3; ++i) {
        readers.push_back(std::make_unique<RawClient>(port, 4096));
        ASSERT_TRUE(readers.back()->send_all(large_answer_request()));
    }
    ASSERT_TRUE(eventually([] { return live_request_threads() == 0 && waiting_connections() == 3; }, kBound));
    Connection other(port, "", 20s, kOtherClient);
    EXPECT_EQ(answer_of(other.exchange(request("Ping", ""))), kPingAnswer);
    // The answers are still whole, waiting for their readers.
    for (auto &reader : readers) {
        const std::string answer = reader->read_answer();
        EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK");
        EXPECT_NE(answer.find("</ns1:ADScanMultiResponse>"), std::string::npos) << answer.substr(0, 400);
    }
}

TEST_F(HostileClients, DrippingClientIsDroppedAtTheReceiveDeadline) {
    for (const std::string &start : {std::string(), endless_request()}) {
        SCOPED_TRACE(start.empty() ? "in the header" : "in the body");
        RawClient dripper(port);
        ASSERT_TRUE(dripper.connected());
        // Each byte comes well within the 60-second wait for a single read.
        EXPECT_TRUE(dripper.drip_until_dropped(start.empty() ? endless_request() + std::string(1000, ' ') : start));
        EXPECT_TRUE(eventually([] { return live_request_threads() == 0; }, kBound));
    }
}

TEST_F(HostileClients, RepeatedReadingWhoseClientHungUpEndsAtItsNextPause) {
    // About 28 hours of samples at 1 Hz, were the hang-up not seen.
    const struct {
        const char *operation;
        std::string members;
    } cases[] = {
        {"ADSampleMulti", "<channel>0</channel>"},
        {"ADScanMulti", "<low-channel>0</low-channel><high-channel>0</high-channel>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.operation);
        {
            RawClient client(port);
            ASSERT_TRUE(client.connected());
            ASSERT_TRUE(client.send_all(request(
                c.operation, c.members + "<count>100000</count><hz>1</hz>" + settings(10, 1, "BIPOLAR"))));
            ASSERT_TRUE(eventually([] { return live_request_threads() == 1; }, kBound));
        }
        EXPECT_TRUE(eventually([] { return live_request_threads() == 0; }, kBound));
    }
}


// A request that waits for the board while another process holds its lock:
// it holds its thread until the lock is released.
class BusyBoard {
public:
    explicit BusyBoard(const std::filesystem::path &dir) : holder_((dir / "locks" / "ZELM_IPC_MUTEX_TEST").string()) {}
    bool holding() const { return holder_.holding(); }
    std::unique_ptr<Connection> sample(int port, const char *source = nullptr) {
        auto client = std::make_unique<Connection>(port, "", 20s, source);
        client->send(operation_request("ADSample", "<channel>0</channel>" + settings(10, 1, "BIPOLAR"), "zelm/soap/test"));
        return client;
    }
    void release() { holder_.release(); }

private:
    zelm::testing::LockHolder holder_;
};


TEST_F(HostileClients, AtTheThreadCapAWholeRequestWaitsForAThreadToFree) {
    ListenerLimits limits = listener_limits();
    limits.max_connections = 2;
    set_listener_limits(limits);
    BusyBoard board(dir);
    ASSERT_TRUE(board.holding());
    auto first = board.sample(port), second = board.sample(port, "127.0.0.3");
    ASSERT_TRUE(eventually([] { return live_request_threads() == 2; }, kBound));
    Connection waiting(port, "", 20s, kOtherClient);
    ASSERT_TRUE(waiting.send(request("Ping", "")));
    ASSERT_TRUE(eventually([] { return waiting_connections() == 1; }, kBound));
    EXPECT_EQ(live_request_threads(), 2);

    board.release();
    EXPECT_EQ(first->read_response().status, 200);
    EXPECT_EQ(second->read_response().status, 200);
    EXPECT_EQ(answer_of(waiting.read_response()), kPingAnswer);
}

TEST_F(HostileClients, OneClientGetsItsShareOfTheThreadsAndTheRestOfItsRequestsWaitTheirTurn) {
    ListenerLimits limits = listener_limits();
    limits.max_connections = 3;
    limits.max_per_address = 2;
    set_listener_limits(limits);
    BusyBoard board(dir);
    ASSERT_TRUE(board.holding());
    std::vector<std::unique_ptr<Connection>> samples;
    for (int i = 0; i < 3; ++i) samples.push_back(board.sample(port));
    ASSERT_TRUE(eventually([] { return live_request_threads() == 2 && waiting_connections() == 1; }, kBound));

    Connection other(port, "", 20s, kOtherClient);
    EXPECT_EQ(answer_of(other.exchange(request("Ping", ""))), kPingAnswer);
    board.release();
    for (auto &sample : samples) EXPECT_EQ(sample->read_response().status, 200);
}

TEST_F(HostileClients, SilentAndDrippingConnectionsOfManyAddressesHoldNoThread) {
    ListenerLimits limits = listener_limits();
    limits.max_connections = 4;
    limits.max_per_address = 2;
    limits.idle_seconds = 30;
    set_listener_limits(limits);
    const std::string partial = endless_request().substr(0, 40);
    std::vector<std::unique_ptr<RawClient>> attackers;
    for (const char *address : {"127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"})
        for (int i = 0; i < 6; ++i) {
            attackers.push_back(std::make_unique<RawClient>(port, 0, address));
            ASSERT_TRUE(attackers.back()->connected());
            if (i % 2) {
                ASSERT_TRUE(attackers.back()->send_all(partial));
            }
        }
    ASSERT_TRUE(eventually(
        [&] { return live_request_threads() + waiting_connections() == static_cast<int>(attackers.size()); }, kBound));
    EXPECT_EQ(live_request_threads(), 0);
    // Well within the attackers' 30 s of idling, and their 1 s deadlines.
    Connection victim(port, "", 1s, "127.0.0.9");
    EXPECT_EQ(answer_of(victim.exchange(request("Ping", ""))), kPingAnswer);
}

TEST_F(HostileClients, WaitingConnectionsBeyondTheirBoundsAreClosedFromTheClientWithTheMost) {
    ListenerLimits limits = listener_limits();
    limits.max_waiting_per_address = 2;
    limits.max_waiting = 3;
    set_listener_limits(limits);
    // Accepted one after the other: accepting threads may take two
    // connections that come together in either order.
    RawClient oldest(port);
    ASSERT_TRUE(eventually([] { return waiting_connections() == 1; }, kBound));
    Connection waiting(port);
    ASSERT_TRUE(eventually([] { return waiting_connections() == 2; }, kBound));
    // One too many of the first client's own: closed unanswered.
    RawClient over_its_bound(port);
    EXPECT_EQ(over_its_bound.read_to_end(), "");

    RawClient other(port, 0, kOtherClient);
    ASSERT_TRUE(eventually([] { return waiting_connections() == 3; }, kBound));
    // One more in all: the oldest of the client that has the most gives way.
    RawClient third(port, 0, "127.0.0.3");
    EXPECT_EQ(oldest.read_to_end(), "");
    EXPECT_EQ(waiting_connections(), 3);
    EXPECT_EQ(answer_of(waiting.exchange(request("Ping", ""))), kPingAnswer);
}

// A client that reconnects as soon as its refused connection is closed must
// not cycle through the listener's queue at will: its refusals are kept open
// a while, up to a bound of its own, and only beyond that closed at once.
TEST_F(HostileClients, RefusedConnectionsAreHeldUpToTheirAddressBoundAndThenClosedAtOnce) {
    ListenerLimits limits = listener_limits();
    limits.max_waiting_per_address = 1;
    limits.refusals = {2, 64, 1h};  // none of these falls due within the test
    set_listener_limits(limits);
    RawClient held(port, 0, "127.0.0.4");
    ASSERT_TRUE(eventually([] { return waiting_connections() == 1; }, kBound));
    std::vector<std::unique_ptr<RawClient>> refused;
    for (int i = 0; i < 3; ++i) refused.push_back(std::make_unique<RawClient>(port, 0, "127.0.0.4"));
    // One of the three is over the address's bound of two held: which one is
    // up to the listener's threads, which take connections side by side.
    const auto closed = [&] {
        return std::count_if(refused.begin(), refused.end(), [](auto &client) { return client->closed_within(0); });
    };
    EXPECT_TRUE(eventually([&] { return closed() > 0; }, kBound));
    // Once one is closed, the other two were held before it.
    EXPECT_EQ(closed(), 1);
    EXPECT_EQ(waiting_connections(), 1);
}

TEST_F(HostileClients, AtTheFullCapAClientWithAboutTheMostIsRefusedAtAcceptAndKeepsWhatItHolds) {
    ListenerLimits limits = listener_limits();
    limits.max_waiting = 4;
    set_listener_limits(limits);
    // Three kept-alive connections of one client, one of another: all held.
    std::vector<std::unique_ptr<Connection>> most;
    for (int i = 0; i < 3; ++i) {
        most.push_back(std::make_unique<Connection>(port, "", 20s, kOtherClient));
        ASSERT_EQ(answer_of(most.back()->exchange(request("Ping", ""))), kPingAnswer);
    }
    Connection fewer(port, "", 20s, "127.0.0.3");
    ASSERT_EQ(answer_of(fewer.exchange(request("Ping", ""))), kPingAnswer);
    ASSERT_TRUE(eventually([] { return live_request_threads() == 0 && waiting_connections() == 4; }, kBound));

    // The client with the most reconnecting: each new one is closed
    // unanswered, not given the place of its own oldest.
    for (int i = 0; i < 3; ++i) {
        RawClient again(port, 0, kOtherClient);
        ASSERT_TRUE(again.send_all(request("Ping", "")));
        EXPECT_EQ(again.read_to_end(), "") << i;
    }
    EXPECT_EQ(waiting_connections(), 4);
    for (auto &connection : most) EXPECT_EQ(answer_of(connection->exchange(request("Ping", ""))), kPingAnswer);
    // A client that holds fewer takes the place of the oldest of the one
    // with the most, until it holds as many.
    Connection second(port, "", 20s, "127.0.0.3");
    EXPECT_EQ(answer_of(second.exchange(request("Ping", ""))), kPingAnswer);
    ASSERT_TRUE(eventually([] { return live_request_threads() == 0 && waiting_connections() == 4; }, kBound));
    EXPECT_EQ(most.front()->exchange(request("Ping", "")).status, 0);
    RawClient third(port, 0, "127.0.0.3");
    EXPECT_EQ(third.read_to_end(), "");
    EXPECT_EQ(answer_of(fewer.exchange(request("Ping", ""))), kPingAnswer);
    EXPECT_EQ(waiting_connections() + live_request_threads(), 4);
}

TEST_F(HostileClients, WholeRequestsThatComeWithTheirConnectionsWaitWithinTheBounds) {
    struct Client {
        const char *source;
        bool pings;  // sends a whole request at once, else nothing
        bool answered;
    };
    const struct {
        const char *name;
        int max_waiting_per_address, max_waiting;
        Client clients[3];
    } cases[] = {
        {"one too many of a client's own is closed", 2, 10,
         {{kOtherClient, true, true}, {kOtherClient, true, true}, {kOtherClient, true, false}}},
        {"one more in all closes an idle one of the client with the most", 10, 2,
         {{kOtherClient, false, false}, {kOtherClient, true, true}, {"127.0.0.3", true, true}}},
        {"one more in all closes a waiting one of the client with the most", 10, 2,
         {{kOtherClient, true, false}, {kOtherClient, true, true}, {"127.0.0.3", true, true}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ListenerLimits limits = listener_limits();
        limits.max_connections = 1;
        limits.max_waiting_per_address = c.max_waiting_per_address;
        limits.max_waiting = c.max_waiting;
        set_listener_limits(limits);
        // Holds the only thread (for hours) until it hangs up.
        auto reader = std::make_unique<RawClient>(port);
        ASSERT_TRUE(reader->send_all(request("ADScanMulti", "<low-channel>0</low-channel><high-channel>31</high-channel>"
                                                            "<count>64000</count><hz>1</hz>" +
                                                                settings(10, 1, "BIPOLAR"))));
        ASSERT_TRUE(eventually([] { return live_request_threads() == 1; }, kBound));
        // Each request is sent as soon as its connection is made, so that it
        // is mostly whole by the time the server takes the connection.
        std::vector<std::unique_ptr<RawClient>> clients;
        for (const Client &client : c.clients) {
            clients.push_back(std::make_unique<RawClient>(port, 0, client.source));
            if (client.pings) {
                ASSERT_TRUE(clients.back()->send_all(request("Ping", "")));
            }
            const int held = std::min(static_cast<int>(clients.size()), 2);
            ASSERT_TRUE(eventually([&] { return waiting_connections() == held; }, kBound));
        }
        // While the thread is held, the one refused is closed unanswered and
        // the others wait.
        for (int i = 0; i < 3; ++i) {
            if (!c.clients[i].answered) {
                EXPECT_EQ(clients[i]->read_to_end(), "") << i;
            }
        }
        EXPECT_EQ(waiting_connections(), 2);
        reader.reset();
        for (int i = 0; i < 3; ++i) {
            if (c.clients[i].answered) {
                EXPECT_EQ(clients[i]->read_answer().substr(0, 15), "HTTP/1.1 200 OK") << i;
            }
        }
        // The next case starts with nothing of this one held.
        clients.clear();
        ASSERT_TRUE(eventually([] { return live_request_threads() == 0 && waiting_connections() == 0; }, kBound));
    }
}

// 100,000 samples at 1 Hz, about 28 hours; its element behind `before` in
// the body, and the envelope's header `header`.
std::string repeated_reading(const std::string &operation, const std::string &header, const std::string &before) {
    const std::string members = operation == "ADSampleMulti"
                                    ? "<channel>0</channel>"
                                    : "<low-channel>0</low-channel><high-channel>0</high-channel>";
    std::string envelope = soap_request(operation);
    const std::string empty = "<ns1:" + operation + "/>";
    envelope.replace(envelope.find(empty), empty.size(),
                     before + "<ns1:" + operation + ">" + members + "<count>100000</count><hz>1</hz>" +
                         settings(10, 1, "BIPOLAR") + "</ns1:" + operation + ">");
    envelope.insert(envelope.find("<SOAP-ENV:Body>"), header);
    return http_post(envelope, "zelm/soap/test");
}

// Whole requests that wait for a thread hold what they measure: the bytes
// of all held count against the budget, and a request waits its time at most.
TEST_F(HostileClients, WaitingRequestsCountAgainstTheByteBudgetAndWaitTheirTimeAtMost) {
    ListenerLimits limits = listener_limits();
    limits.max_connections = 1;
    limits.max_buffered = 50 * 1024;
    limits.wait_seconds = 2;
    set_listener_limits(limits);
    // A Ping padded with white space to about `kib` KiB.
    const auto padded_ping = [](int kib) {
        std::string envelope = soap_request("Ping");
        envelope.insert(envelope.find("<ns1:Ping/>"), std::string(kib * 1024, ' '));
        return http_post(envelope, "zelm/soap/test");
    };
    auto reader = std::make_unique<RawClient>(port);
    ASSERT_TRUE(reader->send_all(repeated_reading("ADSampleMulti", "", "")));
    ASSERT_TRUE(eventually([] { return live_request_threads() == 1; }, kBound));
    const struct {
        const char *source;
        int kib;
    } sent[] = {{kOtherClient, 20}, {kOtherClient, 24}, {"127.0.0.3", 10}};
    std::vector<std::unique_ptr<RawClient>> clients;
    for (const auto &request : sent) {
        clients.push_back(std::make_unique<RawClient>(port, 0, request.source));
        ASSERT_TRUE(clients.back()->send_all(padded_ping(request.kib)));
        const int held = static_cast<int>(std::min<size_t>(clients.size(), 2));
        ASSERT_TRUE(eventually([&] { return waiting_connections() == held; }, kBound));
    }
    // 54 KiB in all: the largest of the client holding the most gives way.
    EXPECT_EQ(clients[1]->read_to_end(), "");
    // The others wait for the only thread until their time is up.
    const auto waiting_since = std::chrono::steady_clock::now();
    for (size_t i : {size_t{0}, size_t{2}}) {
        EXPECT_EQ(clients[i]->read_to_end(), "") << i;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - waiting_since, 3s);
    EXPECT_EQ(waiting_connections(), 0);
    EXPECT_EQ(live_request_threads(), 1);
    // The next case starts with no reading of this one left.
    reader.reset();
    EXPECT_TRUE(eventually([] { return live_request_threads() == 0; }, kBound));
}

TEST_F(HostileClients, AKeepAliveConnectionIdleBetweenRequestsHoldsNoThreadAndStaysOpen) {
    ListenerLimits limits = listener_limits();
    limits.max_connections = 1;
    set_listener_limits(limits);
    Connection idle(port);
    ASSERT_EQ(answer_of(idle.exchange(request("Ping", ""))), kPingAnswer);
    ASSERT_TRUE(eventually([] { return live_request_threads() == 0 && waiting_connections() == 1; }, kBound));

    Connection other(port, "", 20s, kOtherClient);
    EXPECT_EQ(answer_of(other.exchange(request("Ping", ""))), kPingAnswer);
    const HttpResponse again = idle.exchange(request("Ping", ""));
    EXPECT_EQ(answer_of(again), kPingAnswer);
    EXPECT_FALSE(again.closes());
}

TEST_F(HostileClients, AConnectionThatTheServerEndsIsClosedAndNoLongerHeld) {
    // Longer than the wait below: nothing but the end itself lets go of it.
    ListenerLimits limits = listener_limits();
    limits.deadlines.receive = 60s;
    set_listener_limits(limits);
    const struct {
        const char *name;
        int pings;
        std::string last;
    } cases[] = {
        {"its hundredth request", 99, request("Ping", "")},
        {"a fault after a kept-alive request", 1, request("Bogus", "")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(port);
        for (int i = 0; i < c.pings; ++i) {
            ASSERT_TRUE(client.send_all(request("Ping", "")));
            ASSERT_EQ(client.read_answer().substr(0, 15), "HTTP/1.1 200 OK");
        }
        ASSERT_TRUE(client.send_all(c.last));
        // The client keeps its end open: the server closes its own.
        const std::string last = client.read_to_end();
        EXPECT_NE(last.find("Connection: close"), std::string::npos) << last;
        EXPECT_EQ(last.find("[no end]"), std::string::npos);
        EXPECT_TRUE(eventually([] { return live_request_threads() == 0 && waiting_connections() == 0; }, kBound));
    }
}

// Whether a request is a repeated reading is what the parser dispatched,
// however the request is dressed.
TEST_F(HostileClients, RepeatedReadingsHoldAtMostHalfTheThreadsHoweverTheyAreDressed) {
    ListenerLimits limits = listener_limits();
    limits.max_connections = 4;
    set_listener_limits(limits);
    const struct {
        const char *name;
        std::string header, before;
    } cases[] = {
        {"as they are", "", ""},
        {"behind a comment", "", "<!-- <Body><Ping/> -->"},
        {"behind a header holding Body and Ping",
         "<SOAP-ENV:Header><x:Body xmlns:x=\"urn:x\"><x:Ping/></x:Body></SOAP-ENV:Header>", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::vector<std::unique_ptr<RawClient>> readers;
            for (const char *operation : {"ADSampleMulti", "ADScanMulti"}) {
                readers.push_back(std::make_unique<RawClient>(port));
                ASSERT_TRUE(readers.back()->send_all(repeated_reading(operation, c.header, c.before)));
            }
            ASSERT_TRUE(eventually([] { return long_request_threads() == 2; }, kBound));
            // Half of the four threads: the next is told at once, and holds none.
            Connection third(port, "", 5s);
            EXPECT_EQ(answer_of(third.exchange(repeated_reading("ADSampleMulti", c.header, c.before))),
                      "500 SOAP-ENV:Server Server busy: every place for a repeated reading is taken, try again "
                      "later");
            EXPECT_EQ(long_request_threads(), 2);
            Connection other(port, "", 5s, kOtherClient);
            EXPECT_EQ(answer_of(other.exchange(request("Ping", ""))), kPingAnswer);
        }
        // Abandoned: each ends at its next pause.
        EXPECT_TRUE(eventually([] { return live_request_threads() == 0 && waiting_connections() == 0; }, kBound));
    }
}

// `depth` elements, each inside the one before.
std::string nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<a>";
    for (int i = 0; i < depth; ++i) text += "</a>";
    return text;
}

TEST_F(HostileClients, MarkupThatCostsMoreThanItsSizeIsRefused) {
    // Within the size limit: a larger request is refused before it is read.
    std::string flood = "<ns1:Ping";
    for (int i = 0; i < 5000; ++i) flood += " a" + std::to_string(i) + "=\"\"";
    flood += "/>";
    std::string declarations;
    for (int i = 0; i < 100; ++i) declarations += "<x xmlns:p" + std::to_string(i) + "=\"urn:p\"/>";
    const struct {
        const char *name;
        std::string body;
        std::string answer;
    } cases[] = {
        {"attribute flood", flood,
         "500 SOAP-ENV:Client Invalid parameter: more than 32 attributes in one element"},
        {"namespace declarations", "<ns1:Ping/>" + declarations,
         "500 SOAP-ENV:Client Invalid parameter: more than 64 namespace declarations in one request"},
        {"two elements with one id", "<ns1:Ping/><a id=\"_1\">1</a><b id=\"_1\">2</b>",
         "500 SOAP-ENV:Client Non-unique id attribute"},
        {"9,000 nested elements that the operation passes over", "<ns1:Ping>" + nested(9000) + "</ns1:Ping>",
         "500 SOAP-ENV:Client Invalid parameter: elements nested more than 64 deep"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string envelope = soap_request("Ping");
        envelope.replace(envelope.find("<ns1:Ping/>"), 11, c.body);
        RawClient client(port);
        ASSERT_TRUE(client.connected());
        client.send_all(http_post(envelope, "zelm/soap/test"));
        const std::string answer = client.read_to_end();
        EXPECT_NE(answer.find("HTTP/1.1 500"), std::string::npos) << answer;
        HttpResponse response;
        response.status = 500;
        response.body = answer.substr(answer.find("\r\n\r\n") + 4);
        EXPECT_EQ(answer_of(response), c.answer);
    }
}

TEST_F(HostileClients, ElementsNestAtMost64DeepTheEnvelopeIncluded) {
    const struct {
        int depth;  // Envelope, Body and Ping, then the elements inside Ping
        std::string answer;
    } cases[] = {
        {64, kPingAnswer},
        {65, "500 SOAP-ENV:Client Invalid parameter: elements nested more than 64 deep"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.depth);
        std::string envelope = soap_request("Ping");
        envelope.replace(envelope.find("<ns1:Ping/>"), 11, "<ns1:Ping>" + nested(c.depth - 3) + "</ns1:Ping>");
        EXPECT_EQ(answer_of(connect()->exchange(http_post(envelope, "zelm/soap/test"))), c.answer);
    }
}

// A POST without a length, its header and its envelope up to `element`, which
// stands in the body instead of the operation.
std::string unframed_post(const std::string &element) {
    std::string envelope = soap_request("Ping");
    envelope.replace(envelope.find("<ns1:Ping/>"), 11, element);
    return "POST /zelm/soap/test HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n\r\n" + envelope;
}

std::string chunked_post(const std::string &chunks) {
    return "POST /zelm/soap/test HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
           "Transfer-Encoding: chunked\r\n\r\n" + chunks;
}

// The requests of these cases stop where they stop, and their clients wait:
// each is answered at once, long before its deadline, from the bytes framed.
TEST_F(HostileClients, ARequestEndsWhereItsFramingEndsAndIsAnsweredAtOnce) {
    ListenerLimits limits = listener_limits();
    limits.deadlines.receive = 60s;
    set_listener_limits(limits);
    const std::string envelope = soap_request("Ping");
    const struct {
        const char *name;
        std::string request;
        std::string status;
        std::string fault;
    } cases[] = {
        {"chunk size -1", chunked_post("-1\r\n" + envelope + "\r\n0\r\n\r\n"), "HTTP/1.1 400 ", "chunk size"},
        {"chunk data longer than its size", chunked_post("10\r\n" + envelope + "\r\n0\r\n\r\n"),
         "HTTP/1.1 400 ", "chunk size"},
        {"no length, an end tag of another element",
         unframed_post("<ns1:Ping></ns1:Pong>"), "HTTP/1.1 500 ", "end tag does not match the element it closes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(port);
        ASSERT_TRUE(client.send_all(c.request));
        const auto sent = std::chrono::steady_clock::now();
        const std::string answer = client.read_to_end();
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 1s);
        EXPECT_EQ(answer.substr(0, c.status.size()), c.status) << answer;
        EXPECT_NE(answer.find(c.fault), std::string::npos) << answer;
        EXPECT_TRUE(eventually([] { return live_request_threads() == 0 && waiting_connections() == 0; }, kBound));
    }
}

// A client may tell that its request is all it sends (it half-closes its
// end) and still read the answer: a fault comes to it as a success does.
TEST_F(HostileClients, AClientThatHalfClosesAfterItsRequestGetsItsAnswer) {
    const struct {
        const char *name;
        std::string request;
        std::string status;
        std::string text;
    } cases[] = {
        {"a Ping", request("Ping", ""), "HTTP/1.1 200 ", "<result>0</result>"},
        {"a channel out of range", request("ADSample", "<channel>99</channel>" + settings(10, 1, "BIPOLAR")),
         "HTTP/1.1 500 ", "Invalid parameter: CHANNEL out of range"},
        {"an unknown method", request("Bogus", ""), "HTTP/1.1 500 ", "Method 'ns1:Bogus' not implemented"},
        {"elements nested 70 deep", request("Ping", nested(70)), "HTTP/1.1 500 ",
         "Invalid parameter: elements nested more than 64 deep"},
        {"a GET", "GET /zelm/soap/test HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 405 ",
         "<faultcode>SOAP-ENV:Client</faultcode>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(port);
        ASSERT_TRUE(client.send_all(c.request));
        client.half_close();
        const std::string answer = client.read_to_end();
        EXPECT_EQ(answer.substr(0, c.status.size()), c.status) << answer;
        EXPECT_NE(answer.find(c.text), std::string::npos) << answer;
    }
}

// A body cut anywhere, its Content-Length telling where, is answered with a
// client fault: in the XML declaration and the envelope's start tag as well
// as further in.
TEST_F(HostileClients, ABodyCutAtAnyByteGetsAClientFault) {
    const std::string whole = request("ADSample", "<channel>0</channel>" + settings(10, 1, "BIPOLAR"));
    const std::string envelope = whole.substr(whole.find("\r\n\r\n") + 4);
    for (size_t cut = 1; cut < envelope.size(); ++cut) {
        SCOPED_TRACE(envelope.substr(0, cut));
        RawClient client(port);
        ASSERT_TRUE(client.send_all(http_post(envelope.substr(0, cut), "zelm/soap/test")));
        const std::string answer = client.read_to_end();
        EXPECT_EQ(answer.substr(0, 13), "HTTP/1.1 500 ") << answer;
        EXPECT_NE(answer.find("<faultcode>SOAP-ENV:Client</faultcode>"), std::string::npos) << answer;
    }
}

// The text of the envelope's end tag ends nothing inside a comment, CDATA or
// an element of another namespace: until the envelope really ends, the
// request is read without a thread, and the only thread serves another.
TEST_F(HostileClients, AnEnvelopeEndTagThatEndsNoEnvelopeHoldsNoThread) {
    ListenerLimits limits = listener_limits();
    limits.max_connections = 1;
    limits.deadlines.receive = 60s;
    set_listener_limits(limits);
    const std::string rest = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    const struct {
        const char *name;
        std::string disguise;
    } cases[] = {
        {"inside a comment", "<ns1:Ping/><!-- </SOAP-ENV:Envelope> -->"},
        {"inside CDATA", "<ns1:Ping><note><![CDATA[</SOAP-ENV:Envelope>]]></note></ns1:Ping>"},
        {"an element of another namespace", "<ns1:Ping><x:Envelope xmlns:x=\"urn:x\"></x:Envelope></ns1:Ping>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string unframed = unframed_post(c.disguise);
        RawClient client(port);
        ASSERT_TRUE(client.send_all(unframed.substr(0, unframed.size() - rest.size())));
        Connection other(port, "", 1s, kOtherClient);
        EXPECT_EQ(answer_of(other.exchange(request("Ping", ""))), kPingAnswer);
        ASSERT_TRUE(client.send_all(rest));
        EXPECT_EQ(client.read_answer().substr(0, 15), "HTTP/1.1 200 OK");
    }
}

TEST_F(HostileClients, AnHttp10ClientIsNotToldToContinue) {
    std::string request = this->request("Ping", "");
    request.replace(request.find(" HTTP/1.1\r\n"), 11, " HTTP/1.0\r\nExpect: 100-continue\r\n");
    RawClient client(port);
    ASSERT_TRUE(client.send_all(request));
    const std::string answer = client.read_to_end();
    EXPECT_EQ(answer.find("100 Continue"), std::string::npos) << answer;
    EXPECT_NE(answer.find("<result>0</result>"), std::string::npos) << answer;
}

TEST_F(HostileClients, ARequestOverTheSizeLimitIsRefusedSayingSoAndClosed) {
    // A Ping padded with white space to `size` bytes in all, header included.
    const auto ping_of_size = [](size_t size) {
        std::string envelope = soap_request("Ping");
        const size_t bare = http_post(envelope, "zelm/soap/test").size();
        // The padding lengthens the Content-Length's digits too.
        const size_t digits = std::to_string(size).size() - std::to_string(envelope.size()).size();
        envelope.insert(envelope.find("<ns1:Ping/>"), std::string(size - bare - digits, ' '));
        return http_post(envelope, "zelm/soap/test");
    };
    std::string header_lines = request("Ping", "");
    std::string lines;
    for (int i = 0; i < 10000; ++i) lines += "X-Line: " + std::to_string(i) + "\r\n";
    header_lines.insert(header_lines.find("\r\n") + 2, lines);
    const struct {
        const char *name;
        std::string request;
        bool refused;
    } cases[] = {
        {"65,536 bytes", ping_of_size(65536), false},
        {"65,537 bytes", ping_of_size(65537), true},
        {"70,000 bytes", ping_of_size(70000), true},
        {"10,000 header lines", header_lines, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.name != std::string("10,000 header lines")) {
            ASSERT_EQ(c.request.size(), std::stoul(std::string(c.name).erase(2, 1)));
        }
        RawClient client(port);
        ASSERT_TRUE(client.send_all(c.request));
        if (!c.refused) {
            EXPECT_NE(client.read_answer().find("<result>0</result>"), std::string::npos);
            continue;
        }
        const std::string answer = client.read_to_end();
        EXPECT_EQ(answer.substr(0, 13), "HTTP/1.1 413 ") << answer;
        EXPECT_NE(answer.find("<faultstring>Request too large: a request may measure at most 64 KiB"),
                  std::string::npos)
            << answer;
        EXPECT_EQ(answer.find("[no end]"), std::string::npos);
    }
}

std::string hex(size_t size) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%zx", size);
    return digits;
}

// A Ping of `size` bytes in all, its body padded with white space before
// its element and sent in chunks of `chunk` bytes (with a Content-Length
// when `chunk` is 0).
std::string padded_ping(size_t size, size_t chunk) {
    const std::string envelope = soap_request("Ping");
    const size_t at = envelope.find("<ns1:Ping/>");
    const auto framed = [&](size_t padding) {
        const std::string body = envelope.substr(0, at) + std::string(padding, ' ') + envelope.substr(at);
        if (chunk == 0) return http_post(body, "zelm/soap/test");
        std::string chunks;
        for (size_t from = 0; from < body.size(); from += chunk) {
            const size_t length = std::min(chunk, body.size() - from);
            chunks += hex(length) + "\r\n" + body.substr(from, length) + "\r\n";
        }
        return chunked_post(chunks + "0\r\n\r\n");
    };
    // The chunks' lines grow with the padding: the most that fits.
    size_t fits = 0, too_much = size;
    while (too_much - fits > 1) {
        const size_t padding = (fits + too_much) / 2;
        (framed(padding).size() <= size ? fits : too_much) = padding;
    }
    return framed(fits);
}

// However its body is framed, a request within the size limit is served;
// the runtime's own buffer (32 KiB) is no bound on it.
TEST_F(HostileClients, ARequestWithinTheLimitIsServedHoweverItsBodyIsFramed) {
    const struct {
        size_t size, chunk;
    } cases[] = {
        {33199, 0},     {33199, 33199}, {33199, 1000},  {33199, 8192},  {32715, 32715}, {32768, 32768},
        {32769, 32769}, {40000, 16384}, {65536, 0},     {65536, 65536}, {65536, 8192},  {65536, 1000},
        {65536, 32767}, {65536, 32768}, {65536, 32769}, {65536, 1},
    };
    for (const auto &c : cases) {
        const std::string request = padded_ping(c.size, c.chunk);
        SCOPED_TRACE(std::to_string(request.size()) + " bytes in chunks of " + std::to_string(c.chunk));
        RawClient client(port);
        ASSERT_TRUE(client.send_all(request));
        const std::string answer = client.read_answer();
        EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK") << answer;
        EXPECT_NE(answer.find("<result>0</result>"), std::string::npos) << answer;
    }
}

// Framing two readers could read two ways, and fields the runtime would
// take one of, are refused by the loop with a client fault, and the
// connection closes.
TEST_F(HostileClients, AmbiguousFramingAndFieldsAreRefusedAndTheConnectionCloses) {
    const std::string ping = request("Ping", "");
    const auto with_fields = [&](const std::string &fields) {
        std::string bytes = ping;
        return bytes.insert(bytes.find("\r\n") + 2, fields);
    };
    const std::string envelope = soap_request("Ping");
    const auto chunked_with = [&](const std::string &coding) {
        return "POST /zelm/soap/test HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: " + coding + "\r\n\r\n" +
               hex(envelope.size()) + "\r\n" + envelope + "\r\n0\r\n\r\n";
    };
    const struct {
        const char *name;
        std::string request;
        std::string status;
        std::string fault;
    } cases[] = {
        {"two Content-Length fields that differ", with_fields("Content-Length: 5\r\n"), "400 ",
         "Content-Length fields that differ"},
        {"gzip, chunked", chunked_with("gzip, chunked"), "501 ", "a transfer coding other than chunked"},
        {"chunked, gzip", chunked_with("chunked, gzip"), "400 ", "no list of codings ending in chunked"},
        {"two Authorization fields", with_fields("Authorization: Basic YTpi\r\nAuthorization: Basic YTpj\r\n"),
         "400 ", "more than one Authorization field"},
        {"a 50 KB Authorization field", with_fields("Authorization: Basic " + std::string(50000, 'Y') + "\r\n"),
         "431 ", "a header line may measure at most 4096 bytes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(port);
        ASSERT_TRUE(client.send_all(c.request));
        const std::string answer = client.read_to_end();
        EXPECT_EQ(answer.substr(0, 9 + c.status.size()), "HTTP/1.1 " + c.status) << answer;
        EXPECT_NE(answer.find("<faultcode>SOAP-ENV:Client</faultcode><faultstring>"), std::string::npos) << answer;
        EXPECT_NE(answer.find(c.fault), std::string::npos) << answer;
        EXPECT_EQ(answer.find("[no end]"), std::string::npos) << answer;
    }
    // The same Content-Length twice is no ambiguity.
    RawClient client(port);
    const size_t body = ping.size() - ping.find("\r\n\r\n") - 4;
    ASSERT_TRUE(client.send_all(with_fields("Content-Length: " + std::to_string(body) + "\r\n")));
    EXPECT_NE(client.read_answer().find("<result>0</result>"), std::string::npos);
}

TEST_F(HostileClients, PipelinedPingsGetTheFirstAnswerAndTheConnectionCloses) {
    RawClient client(port);
    ASSERT_TRUE(client.connected());
    const std::string one = request("Ping", "");
    client.send_all(one + one + one);
    const std::string answers = client.read_to_end();
    EXPECT_EQ(answers.find("[no end]"), std::string::npos);
    EXPECT_NE(answers.find("Connection: close"), std::string::npos) << answers;
    size_t count = 0;
    for (size_t at = 0; (at = answers.find("</ns1:PingResponse>", at)) != std::string::npos; ++at) ++count;
    EXPECT_EQ(count, 1u);
}

TEST_F(HostileClients, ArrayItemsGoToTheirPositions) {
    const std::string positioned =
        "<values " + kEncoding + " SOAP-ENC:arrayType=\"xsd:int[3]\"><item SOAP-ENC:position=\"[2]\">11</item>"
        "<item SOAP-ENC:position=\"[0]\">22</item><item SOAP-ENC:position=\"[1]\">33</item></values>";
    const std::string channels = "<low-channel>0</low-channel><high-channel>2</high-channel>";
    EXPECT_EQ(answer_of(connect()->exchange(request("DAConvertScan", channels + positioned))),
              "200 <ns1:DAConvertScanResponse><status>0</status></ns1:DAConvertScanResponse>");
    EXPECT_EQ(answer_of(connect()->exchange(request("DAReadbackScan", channels))),
              "200 <ns1:DAReadbackScanResponse><values SOAP-ENC:arrayType=\"xsd:int[3]\"><item>22</item><item>33</item>"
              "<item>11</item></values></ns1:DAReadbackScanResponse>");
}

TEST_F(HostileClients, ArrayByReferenceIsReadInAnyOrder) {
    // The TEST board has four D/A channels.
    std::string items, expected;
    for (int channel = 0; channel < 4; ++channel) {
        const int at = 3 - channel;
        items += "<item xsi:type=\"xsd:int\" SOAP-ENC:position=\"[" + std::to_string(at) + "]\">" +
                 std::to_string(4064 + at) + "</item>";
        expected += "<item>" + std::to_string(4064 + channel) + "</item>";
    }
    const std::string channels = "<low-channel>0</low-channel><high-channel>3</high-channel>";
    const std::string scan = "<ns1:DAConvertScan>" + channels + "<values href=\"#_1\"/></ns1:DAConvertScan><id id=\"_1\" " +
                             kEncoding + " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                         "SOAP-ENC:arrayType=\"xsd:int[4]\">" + items + "</id>";
    std::string envelope = soap_request("Ping");
    envelope.replace(envelope.find("<ns1:Ping/>"), 11, scan);
    EXPECT_EQ(answer_of(connect()->exchange(http_post(envelope, "zelm/soap/test"))),
              "200 <ns1:DAConvertScanResponse><status>0</status></ns1:DAConvertScanResponse>");
    EXPECT_EQ(answer_of(connect()->exchange(request("DAReadbackScan", channels))),
              "200 <ns1:DAReadbackScanResponse><values SOAP-ENC:arrayType=\"xsd:int[4]\">" + expected +
                  "</values></ns1:DAReadbackScanResponse>");
}

TEST_F(HostileClients, ArraysBeyondTheirDeclaredSizeAreRefused) {
    const std::string channels = "<low-channel>0</low-channel><high-channel>2</high-channel>";
    const struct {
        const char *name;
        std::string values;
        std::string answer;
    } cases[] = {
        {"more items than declared",
         "<values " + kEncoding + " SOAP-ENC:arrayType=\"xsd:int[3]\"><item>1</item><item>2</item><item>3</item><item>4</item></values>",
         "500 SOAP-ENV:Client Validation constraint violation: syntax error in element 'item'"},
        {"a declared size that does not fit",
         "<values " + kEncoding + " SOAP-ENC:arrayType=\"xsd:int[4294967299]\"><item>1</item><item>2</item><item>3</item></values>",
         "500 SOAP-ENV:Client Validation constraint violation: occurrence constraint violation in element 'values'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answer_of(connect()->exchange(request("DAConvertScan", channels + c.values))), c.answer);
    }
    EXPECT_EQ(answer_of(connect()->exchange(request("DAReadbackScan", channels))),
              "200 <ns1:DAReadbackScanResponse><values SOAP-ENC:arrayType=\"xsd:int[3]\"><item>0</item><item>0</item>"
              "<item>0</item></values></ns1:DAReadbackScanResponse>");
}

}  // namespace
