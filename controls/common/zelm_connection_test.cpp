// The connection calls against the server in its own process, a canned peer
// and no server at all.
#include "zelm_connection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "client.h"
#include "connection_owner.h"
#include "fake_peer.h"
#include "relay.h"
#include "scratch_dir.h"
#include "server_process.h"
#include "soapH.h"

namespace {

using namespace zelm::controls;
using zelm::controls::testing::FakePeer;
using zelm::controls::testing::FaultBody;
using zelm::controls::testing::HttpAnswer;
using zelm::controls::testing::ServerProcess;
namespace fs = std::filesystem;


// A connection with one board at `url`.
struct Connection {
    // The credentials go in when the owner is built, before any board exists. The single
    // BoardHandle call then gives the connection its first board, which the tests address as board
    // 0, so board 1 is already out of range.
    explicit Connection(const std::string &url, const std::string &user = "", const std::string &password = "")
        : owned(user, password) {
        owned.BoardHandle(url);
    }
    CZelm &zelm() { return owned.zelm(); }
    OwnedConnection owned;
};

// Takes a port that is free at this moment, so a connection attempt is refused at once instead of
// waiting for a timeout.
std::string NoServer() { return "http://127.0.0.1:" + std::to_string(free_port()) + "/zelm/soap/TEST"; }

// The status is 7, not 0, on purpose: a call that answers CLIENT_OK to this body has shown that it
// takes the matching response element as success and ignores the status inside.
std::string Response(const std::string &element) {
    return HttpAnswer(200, "<ns1:" + element + "><status>7</status></ns1:" + element + ">");
}

TEST(ConnectionCalls, OutputCallsCheckTheObjectAndTheBoardBeforeCalling) {
    FakePeer peer(Response("DIOOutputBitResponse"));
    Connection c(peer.url());
    EXPECT_EQ(c.zelm().DIOOutputBit(1, 0, 0, 1), CLIENT_ERR_BOARD_HANDLE);
    EXPECT_STREQ(c.zelm().last_error, "Board handle out of range");
    // The largest unsigned value would be -1 if the board were compared as a signed number, and
    // would then slip under a plain "less than the count" check.
    EXPECT_EQ(c.zelm().DAConvert(0xFFFFFFFF, 0, 1), CLIENT_ERR_BOARD_HANDLE);
    c.zelm().alive = 0;
    // Board 0 is valid, 1 and 99 are not, yet all three get the destroying code: the object's
    // state is checked before the board.
    for (uint32_t board : {0u, 1u, 99u}) {
        EXPECT_EQ(c.zelm().DIOOutputByte(board, 0, 1), CLIENT_ERR_DESTROYING);
        EXPECT_STREQ(c.zelm().last_error, "The CZelm object is deconstructing");
    }
    c.zelm().alive = 1;
    // None of the five refused calls reached the network, so both checks come before the exchange.
    EXPECT_TRUE(peer.requests().empty());
}

struct ExchangeCase {
    const char *what;
    std::string answer;  // empty: no server at all
    int exchange_result;
    std::string text;    // the last-error text the output call leaves
};

// Each failure is provoked twice: the bare connection call answers a code that tells the kinds
// apart, while the output call folds them all into CLIENT_ERR_CALL_FAILED and leaves the detail to
// its text.
TEST(ConnectionCalls, FailedExchangesAndTheirTexts) {
    const std::string long_text(200, 'x');
    const std::vector<ExchangeCase> cases = {
        {"no server", "", CLIENT_ERR_CALL_FAILED, "Could not connect to server"},
        {"client fault", HttpAnswer(500, FaultBody("Client", "Permission denied: Access to channel is denied")),
         CLIENT_ERR_CLIENT_FAULT, "Permission denied: Access to channel is denied"},
        {"server fault", HttpAnswer(500, FaultBody("Server", "Driver error: OPERATION TIMED OUT")),
         CLIENT_ERR_SERVER_FAULT, "Driver error: OPERATION TIMED OUT"},
        {"fault text cut", HttpAnswer(500, FaultBody("Server", long_text)), CLIENT_ERR_SERVER_FAULT,
         long_text.substr(0, 127)},
        {"another answer element", Response("PingResponse"), CLIENT_ERR_UNKNOWN, ""},
        {"HTTP status", HttpAnswer(404, ""), CLIENT_ERR_HTTP, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<FakePeer> peer = c.answer.empty() ? nullptr : std::make_unique<FakePeer>(c.answer);
        const std::string url = peer ? peer->url() : NoServer();
        Connection exchange(url), output(url);
        // The bare call takes no board, so nothing picks an endpoint for it and the test sets one.
        // Only the pointer is kept; url is declared before the connections and so outlives them.
        exchange.zelm().connection.endpoint = url.c_str();
        EXPECT_EQ(exchange.zelm().connection.ConnectionCallDIOOutputBit(0, 0, 1), c.exchange_result);
        EXPECT_EQ(output.zelm().DIOOutputBit(0, 0, 0, 1), CLIENT_ERR_CALL_FAILED);
        // An empty text in the table means that the wording is left open, not that last_error must
        // be empty.
        if (!c.text.empty()) {
            EXPECT_EQ(std::string(output.zelm().last_error), c.text);
        }
        // Holds for the rows without a pinned text too: 127 characters plus the terminator fill
        // kFailureTextSize.
        EXPECT_LE(std::strlen(output.zelm().last_error), 127u);
    }
}

// Failures that the runtime gives no words of its own say what happened:
// an answer that does not come in time, a connection the server closes
// without one, a certificate the client does not trust (which SSL_CERT_FILE
// naming it makes trusted).
TEST(ConnectionCalls, FailuresWithoutAFaultSayWhatHappened) {
    zelm::controls::testing::ServerProcess server(zelm::controls::testing::ScratchDir("connection_failure_texts"),
                                                  "PUBLIC", true);
    ASSERT_TRUE(server.running());
    zelm::controls::testing::Relay stalled(server.port());
    stalled.Stall(true);
    FakePeer closing("");
    struct Case {
        std::string url;
        std::string text;
    };
    const Case cases[] = {
        {stalled.url() + "TEST", "no answer: timed out after 1 s"},
        {closing.url(), "the server closed the connection without an answer"},
        {server.https_url() + "TEST", "the server's certificate is not trusted (self-signed certificate)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        Connection connection(c.url);
        // A positive receive timeout counts in seconds. One second keeps the stalled case short,
        // and the same number shows up in its expected text, so the two must change together.
        connection.zelm().connection.soap->recv_timeout = 1;
        EXPECT_EQ(connection.zelm().DIOOutputBit(0, 0, 0, 1), CLIENT_ERR_CALL_FAILED);
        EXPECT_EQ(std::string(connection.zelm().last_error), c.text);
    }
    // Set only after the loop, whose last case needs the certificate to be untrusted, and before
    // the new connection is made. The variable belongs to the whole process, so it is removed at
    // the end or later tests would trust this certificate too.
    setenv("SSL_CERT_FILE", server.cert_file().c_str(), 1);
    Connection trusting(server.https_url() + "TEST");
    EXPECT_EQ(trusting.zelm().DIOOutputBit(0, 0, 0, 1), CLIENT_OK) << trusting.zelm().last_error;
    unsetenv("SSL_CERT_FILE");
}

TEST(ConnectionCalls, AnyStatusIsSuccessAndLeavesTheLastErrorText) {
    FakePeer peer(Response("DAConvertResponse"));
    Connection c(peer.url());
    // Code 0 plants a text without reporting a failure, so the check below can tell "left alone"
    // from "cleared".
    c.zelm().SetError(0, "earlier text");
    EXPECT_EQ(c.zelm().DAConvert(0, 2, 1234), CLIENT_OK);
    EXPECT_STREQ(c.zelm().last_error, "earlier text");
    // An assertion that ends the test, since the next line indexes the first request.
    ASSERT_EQ(peer.requests().size(), 1u);
    const std::string request = peer.requests()[0];
    EXPECT_NE(request.find("POST /zelm/soap/TEST "), std::string::npos);
    EXPECT_NE(request.find("<channel>2</channel><value>1234</value>"), std::string::npos);
}

TEST(ConnectionCalls, SetErrorCopiesAtMost127Characters) {
    Connection c(NoServer());
    const std::string text(300, 'y');
    // 42 is no client error code: SetError hands back whatever code it gets, so a caller can set
    // the text and return the code in one statement.
    EXPECT_EQ(c.zelm().SetError(42, text.c_str()), 42);
    EXPECT_EQ(std::string(c.zelm().last_error), text.substr(0, 127));
}

struct UnregisterCase {
    const char *what;
    uint32_t handle;
    bool registered;
    const char *alarm_id;
    bool alive;
    int result;
    const char *text;
    size_t requests;
};

// The handle is an index into the alarm slots, so 100 is the first one out of range. Bad handles
// answer the server fault code although no request is sent, and a slot without an alarm id is
// freed without an exchange. The text "before" marks the cases that must not touch last_error.
TEST(ConnectionCalls, UnregisterAlarm) {
    const std::vector<UnregisterCase> cases = {
        {"handle out of range", 100, true, "", true, CLIENT_ERR_SERVER_FAULT, "Board handle out of range", 0},
        {"not registered", 3, false, "", true, CLIENT_ERR_SERVER_FAULT, "Handle not registered", 0},
        {"no server alarm behind it", 3, true, "", true, CLIENT_OK, "before", 0},
        {"server alarm", 3, true, "17.1700000000@host", true, CLIENT_OK, "before", 1},
        {"object being destroyed", 3, true, "17.1700000000@host", false, CLIENT_ERR_DESTROYING,
         "The CZelm object is deconstructing", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FakePeer peer(Response("UnregisterAlarmResponse"));
        Connection connection(peer.url());
        CZelm &zelm = connection.zelm();
        // Unregistering names no board and goes to whatever endpoint the connection holds, so the
        // first board's is put there by hand.
        zelm.connection.endpoint = zelm.endpoints[0];
        // Handle 100 has no slot; filling one for it would write past the array.
        if (c.handle < kAlarmSlots) {
            zelm.alarms[c.handle] = {5, c.registered ? 1 : 0, {}};
            std::strcpy(zelm.alarms[c.handle].alarm_id, c.alarm_id);
        }
        zelm.SetError(0, "before");
        zelm.alive = c.alive ? 1 : 0;
        EXPECT_EQ(zelm.UnregisterAlarm(c.handle), c.result);
        // Only the call under test sees the object as dying; it is alive again before its owner
        // destroys it.
        zelm.alive = 1;
        EXPECT_STREQ(zelm.last_error, c.text);
        EXPECT_EQ(peer.requests().size(), c.requests);
        if (c.result == CLIENT_OK) {
            EXPECT_EQ(zelm.alarms[c.handle].registered, 0);
        }
        if (c.requests) {
            EXPECT_NE(peer.requests()[0].find("<alarmid>17.1700000000@host</alarmid>"), std::string::npos);
        }
    }
}

// The slot is given up even when the server could not be told, so the same handle cannot be tried
// again: a second call would find it not registered. The text is a fixed one, not the connection
// error an output call would leave.
TEST(ConnectionCalls, AFailedUnregistrationStillClearsTheSlot) {
    Connection connection(NoServer());
    CZelm &zelm = connection.zelm();
    zelm.connection.endpoint = zelm.endpoints[0];
    zelm.alarms[0] = {5, 1, "1.2@host"};
    EXPECT_EQ(zelm.UnregisterAlarm(0), CLIENT_ERR_CALL_FAILED);
    EXPECT_STREQ(zelm.last_error, "Could not unregister alarm");
    EXPECT_EQ(zelm.alarms[0].registered, 0);
    EXPECT_EQ(zelm.alarms[0].owner_word, 0);
}

// The runtime can report a bare HTTP status as its error, which is why 401 belongs with
// SOAP_HTTP_ERROR. Errors without a mapping of their own, such as a tag mismatch or an end of
// file, become CLIENT_ERR_UNKNOWN.
TEST(ConnectionCalls, SoapErrorsMapByTheirSymbols) {
    const std::vector<std::pair<int, int>> table = {
        {SOAP_OK, CLIENT_OK},          {SOAP_CLI_FAULT, CLIENT_ERR_CLIENT_FAULT},
        {SOAP_SVR_FAULT, CLIENT_ERR_SERVER_FAULT}, {SOAP_TCP_ERROR, CLIENT_ERR_CALL_FAILED},
        {SOAP_HTTP_ERROR, CLIENT_ERR_HTTP}, {SOAP_SSL_ERROR, CLIENT_ERR_SSL},
        {401, CLIENT_ERR_HTTP},        {SOAP_TAG_MISMATCH, CLIENT_ERR_UNKNOWN},
        {SOAP_EOF, CLIENT_ERR_UNKNOWN},
    };
    ::testing::internal::CaptureStdout();
    for (auto [soap_error, client_error] : table) EXPECT_EQ(SoapErrorToClientError(soap_error), client_error) << soap_error;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "the failure's text says it; nothing more is printed";
}

// Threads that share one connection with the use-lock flag set: every call
// gets its own exchange, and the first calls make the lock once.
TEST(ConnectionCalls, TheLockSerialisesThreadsOnOneContext) {
    FakePeer peer(Response("DIOOutputBitResponse"));
    Connection c(peer.url());
    // Set before any thread starts: the flag is a plain integer that every call reads, so it must
    // not change while calls run.
    c.zelm().connection.use_lock = 1;
    constexpr int kThreads = 6, kCalls = 8;
    std::vector<std::thread> threads;
    // One element per thread, so the counts need no lock; they are read only after the joins.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i)
                if (c.zelm().DIOOutputBit(0, 0, t % 8, i % 2) != CLIENT_OK) ++failures[t];
        });
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    // 6 threads with 8 calls each must give 48 requests, so no call was lost or merged with
    // another.
    EXPECT_EQ(peer.requests().size(), static_cast<size_t>(kThreads * kCalls));
}

// The panel's writer thread ends a failed write while the window thread
// fails an unregistration on the same object: each failure keeps its own
// text, and neither write of the last error races the other.
TEST(ConnectionCalls, AWriterAndTheWindowSetTheirErrorsAtOnce) {
    Connection c(NoServer());
    CZelm &zelm = c.zelm();
    std::vector<std::string> write_failures;
    // Runs on the thread that made the exchange, here only the writer, so the vector needs no lock
    // until the join. It collects the text carried by the call, since last_error may already hold
    // the other thread's.
    zelm.output_done = [&](const OutputCall &call) { write_failures.push_back(call.failure); };
    constexpr int kCalls = 200;
    std::thread writer([&] {
        // RunOutput makes the exchange directly, as an owner's writer thread does. The CLIENT_OK
        // and the empty text only fill the fields that the end of the call sets.
        for (int i = 0; i < kCalls; ++i) zelm.RunOutput({0, true, 0, 1, 1, CLIENT_OK, {}});
    });
    // Slot 3 was never registered, so this fails before any exchange. The two threads therefore
    // meet at last_error alone and not on the SOAP context, which has no use-lock here.
    for (int i = 0; i < kCalls; ++i) EXPECT_EQ(zelm.UnregisterAlarm(3), CLIENT_ERR_SERVER_FAULT);
    writer.join();
    EXPECT_EQ(write_failures, std::vector<std::string>(kCalls, "Could not connect to server"));
    // Whichever thread wrote last wins, but the text must be one of the two in full, never a
    // mixture.
    EXPECT_TRUE(std::string(zelm.last_error) == "Could not connect to server" ||
                std::string(zelm.last_error) == "Handle not registered")
        << zelm.last_error;
}

// Reads bit 0 of channel 0 through a context and login of its own, so the result does not depend
// on the connection under test. If the call fails, value stays -1, which matches neither state of
// a bit.
int ReadbackBit(const std::string &url) {
    struct soap *soap = NewClientContext();
    soap->userid = "operator";
    soap->passwd = "secret";
    int value = -1;
    EXPECT_EQ(soap_call_ns1__DIOReadbackBit(soap, url.c_str(), nullptr, 0, 0, &value), SOAP_OK);
    FreeClientContext(soap);
    return value;
}

TEST(ConnectionCallsOnTheServer, OutputsReachTheBoardAndRulesAreKept) {
    ServerProcess server(zelm::controls::testing::ScratchDir("zelm_connection_test"), "GROUPS operators");
    ASSERT_TRUE(server.running());
    Connection anonymous(server.url()), login(server.url(), "operator", "secret");
    EXPECT_EQ(anonymous.zelm().DIOOutputBit(0, 0, 0, 1), CLIENT_ERR_CALL_FAILED);
    EXPECT_STREQ(anonymous.zelm().last_error, "Permission denied: Access to channel is denied");
    // The refusal alone would not prove that the output was left untouched; the bit read back
    // does.
    EXPECT_EQ(ReadbackBit(server.url()), 0);
    EXPECT_EQ(login.zelm().DIOOutputBit(0, 0, 0, 1), CLIENT_OK);
    EXPECT_EQ(ReadbackBit(server.url()), 1);
    // A byte of 0 clears the whole port, so the bit set just before must fall with it.
    EXPECT_EQ(login.zelm().DIOOutputByte(0, 0, 0), CLIENT_OK);
    EXPECT_EQ(ReadbackBit(server.url()), 0);
    EXPECT_EQ(anonymous.zelm().DAConvert(0, 1, 2048), CLIENT_OK);
    // Channel 40 passes the object's own checks, which look at the object and the board, and fails
    // as an exchange. The wording is left open; there only has to be some.
    EXPECT_EQ(anonymous.zelm().DAConvert(0, 40, 2048), CLIENT_ERR_CALL_FAILED);
    EXPECT_STRNE(anonymous.zelm().last_error, "");
}

}  // namespace
