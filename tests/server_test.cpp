// The server started as the console starts it, served over 127.0.0.1.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>

#include "client.h"
#include "harness.h"
#include "connection_limits.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto bound = 30s;
const std::string pass_phrase = "zelm test phrase";

class Server : public testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir / "ssl");
        fs::create_directories(dir / "boards");
        fs::current_path(dir);
    }

    // A certificate and its pass-phrase-protected key in one PEM file, made
    // for this test only; the client trusts the certificate alone.
    void make_certificate(const std::string &key = "ec -pkeyopt ec_paramgen_curve:prime256v1") {
        std::string command = "openssl req -x509 -newkey " + key + " -days 1 "
                              "-subj /CN=localhost -keyout ssl/key.pem -out ssl/cert.pem -passout 'pass:" +
                              pass_phrase + "' 2>/dev/null && cat ssl/cert.pem ssl/key.pem > ssl/server.pem";
        ASSERT_EQ(system(command.c_str()), 0);
    }

    // A new certificate and key, put in place of the server's key file in one
    // step, as a renewal does; the certificate's file, for a client that
    // trusts it alone.
    std::string renew_certificate(const std::string &name) {
        const std::string command = "cd ssl && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                                    "-days 1 -subj /CN=localhost -keyout " + name + "-key.pem -out " + name +
                                    "-cert.pem -passout 'pass:" + pass_phrase + "' 2>/dev/null && cat " + name +
                                    "-cert.pem " + name + "-key.pem > " + name + ".pem";
        EXPECT_EQ(system(command.c_str()), 0);
        fs::rename(dir / "ssl" / (name + ".pem"), dir / "ssl" / "server.pem");
        return (dir / "ssl" / (name + "-cert.pem")).string();
    }

    void start(int http, int https) {
        std::ofstream("zelm.ini") << "port=" << http << "\nsslport=" << https
                                  << "\nboards=boards\nsslcert=ssl\\server.pem\nsslpassword=" << pass_phrase << "\n";
        fs::create_directories("locks");
        fs::permissions("locks", fs::perms::owner_all);
        setenv("ZELM_LOCK_DIR", (dir / "locks").c_str(), 1);
        std::ofstream("boards/test") << "name=test\ntype=VRX_TEST\nbaseaddress=300\nAD0=PUBLIC\n";
        ASSERT_EQ(harness_start(&recorded_log), 0);
        ASSERT_TRUE(wait_for_log_line("Server started", bound));
    }

    HttpResponse ping(Connection &connection) { return connection.exchange(http_post(soap_request("Ping"))); }

    const fs::path dir = fs::path(testing::TempDir()) / "server_test" /
                         testing::UnitTest::GetInstance()->current_test_info()->name();
    const int port = free_port();
    const int sslport = free_port();
    const std::string ca_file = (dir / "ssl" / "cert.pem").string();
};

void expect_ping_answered(const HttpResponse &response) {
    EXPECT_EQ(response.status, 200) << response.headers;
    EXPECT_NE(response.body.find("<result>0</result>"), std::string::npos) << response.body;
    EXPECT_NE(response.body.find("PingResponse"), std::string::npos) << response.body;
}

TEST_F(Server, PingOverHttpKeepsTheConnectionForOneHundredRequests) {
    start(port, 0);
    auto client = connect_when_listening(port);
    ASSERT_TRUE(client->ok());
    for (int i = 1; i <= 100; ++i) {
        HttpResponse response = ping(*client);
        SCOPED_TRACE(i);
        expect_ping_answered(response);
        EXPECT_EQ(response.closes(), i == 100);
        if (testing::Test::HasFailure()) break;
    }
    // The server closed its end: no answer, and no wait for a time-out.
    EXPECT_EQ(ping(*client).status, 0);
    EXPECT_EQ(count_log_lines("ZELM Ping: Got request"), 100);
}

TEST_F(Server, UnknownElementIsAFaultThatClosesTheConnection) {
    start(port, 0);
    auto client = connect_when_listening(port);
    HttpResponse response = client->exchange(http_post(soap_request("Bogus")));
    EXPECT_EQ(response.status, 500);
    EXPECT_TRUE(response.closes()) << response.headers;
    EXPECT_NE(response.body.find("Method 'ns1:Bogus' not implemented"), std::string::npos) << response.body;
}

TEST_F(Server, PingOverHttpsWithThePassPhraseNeverLogged) {
    make_certificate();
    start(0, sslport);
    auto client = connect_when_listening(sslport, ca_file);
    ASSERT_TRUE(client->ok());
    expect_ping_answered(ping(*client));
    expect_ping_answered(ping(*client));

    std::ifstream log("zelm.log");
    std::string line;
    while (std::getline(log, line)) EXPECT_EQ(line.find(pass_phrase), std::string::npos) << line;
}

TEST_F(Server, LineEndsAfterRequestsKeepBothKindsOfConnectionAlive) {
    make_certificate();
    start(port, sslport);
    const std::string request = http_post(soap_request("Ping") + "\r\n") + "\r\n";
    for (const auto &[kind, client] : {std::pair{"http", connect_when_listening(port)},
                                       std::pair{"https", connect_when_listening(sslport, ca_file)}}) {
        SCOPED_TRACE(kind);
        ASSERT_TRUE(client->ok());
        for (int i = 0; i < 3; ++i) {
            const HttpResponse response = client->exchange(request);
            expect_ping_answered(response);
            EXPECT_FALSE(response.closes()) << response.headers;
        }
    }
}

TEST_F(Server, AClientThatWaitsForLeaveToSendItsBodyIsToldOnceAtItsHeader) {
    make_certificate();
    start(port, sslport);
    const std::string request = http_post(soap_request("Ping"));
    const size_t header_end = request.find("\r\n\r\n") + 2;
    const std::string header = request.substr(0, header_end) + "Expect: 100-continue\r\n\r\n";
    const std::string body = request.substr(header_end + 2);
    for (const auto &[kind, client] : {std::pair{"http", connect_when_listening(port)},
                                       std::pair{"https", connect_when_listening(sslport, ca_file)}}) {
        SCOPED_TRACE(kind);
        ASSERT_TRUE(client->ok());
        // The second request comes on the kept-alive connection.
        for (int i = 0; i < 2; ++i) {
            const HttpResponse interim = client->exchange(header);
            ASSERT_EQ(interim.status, 100) << interim.headers;
            ASSERT_TRUE(client->send(body));
            // A second interim answer would stand here.
            expect_ping_answered(client->read_response());
        }
    }
}

TEST_F(Server, PlainHttpOnTheHttpsPortFailsItsHandshakeOnly) {
    make_certificate();
    start(port, sslport);
    auto plain = connect_when_listening(sslport);
    EXPECT_EQ(plain->exchange(http_post(soap_request("Ping"))).status, 0);
    EXPECT_TRUE(wait_for_log_line("Failed to negotiate SSL connection.", bound));

    Connection https(sslport, ca_file);
    expect_ping_answered(ping(https));
    auto http = connect_when_listening(port);
    expect_ping_answered(ping(*http));
}

TEST_F(Server, HttpsServesTheKeyFileAsItIsAtEachHandshake) {
    start(0, sslport);
    ASSERT_TRUE(connect_when_listening(sslport)->ok());
    // No key file yet: the handshake fails and says why, and the listener
    // goes on accepting.
    EXPECT_TRUE(wait_for_log_line("Failed to accept SSL connection.", bound));
    EXPECT_GE(count_log_lines("Failed to negotiate SSL connection."), 1);
    const std::string unreadable =
        "Cannot read the SSL key file ssl/server.pem: Can't find or read certificate in private key PEM file.";
    EXPECT_EQ(count_log_lines(unreadable), 1);

    const std::string first = renew_certificate("first");
    Connection first_client(sslport, first);
    ASSERT_TRUE(first_client.ok());
    expect_ping_answered(ping(first_client));

    const std::string second = renew_certificate("second");
    Connection second_client(sslport, second);
    ASSERT_TRUE(second_client.ok());
    expect_ping_answered(ping(second_client));
    EXPECT_FALSE(Connection(sslport, first).ok());
    // A connection made before the renewal goes on with its own key.
    expect_ping_answered(ping(first_client));

    std::ofstream("ssl/broken.pem") << "no key here\n";
    fs::rename("ssl/broken.pem", "ssl/server.pem");
    Connection after_broken(sslport, second);
    ASSERT_TRUE(after_broken.ok());
    expect_ping_answered(ping(after_broken));
    EXPECT_TRUE(wait_for_log_line(unreadable + " The previous key stays in use.", bound));
}

TEST_F(Server, SilentHttpsClientDoesNotHoldTheListener) {
    make_certificate();
    start(0, sslport);
    auto silent = connect_when_listening(sslport);
    ASSERT_TRUE(silent->ok());
    // Well within the silent client's 60-second receive time-out.
    Connection second(sslport, ca_file, 20s);
    ASSERT_TRUE(second.ok());
    expect_ping_answered(ping(second));
    EXPECT_EQ(count_log_lines("Failed to negotiate SSL connection."), 0);
}

// A TLS client at `source`, connected; begin() sends its ClientHello, and
// then it waits for the server's answer to it (or has it already).
class BegunHandshake {
public:
    BegunHandshake(int port, const char *source)
        : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), ctx_(SSL_CTX_new(TLS_client_method())) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, source, &address.sin_addr);
        bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address);
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
    }
    bool begin() {
        if (!connected_) return false;
        const int done = SSL_connect(ssl_);
        // On a busy machine the server's answer may be in before the client
        // first looks for it: the handshake then ends within this call.
        return done == 1 || (done == -1 && SSL_get_error(ssl_, done) == SSL_ERROR_WANT_READ);
    }
    ~BegunHandshake() {
        SSL_free(ssl_);
        SSL_CTX_free(ctx_);
        close(fd_);
    }
    // The server's answer has come, or comes within `wait`.
    bool answered(std::chrono::milliseconds wait = 0ms) const {
        pollfd ready{fd_, POLLIN, 0};
        return poll(&ready, 1, static_cast<int>(wait.count())) == 1;
    }

private:
    int fd_;
    SSL_CTX *ctx_;
    SSL *ssl_ = nullptr;
    bool connected_ = false;
};

TEST_F(Server, AHandshakeFloodDelaysNeitherAPlainRequestNorAnotherClientsHandshake) {
    // Each handshake costs an RSA signature of 4096 bits: the flood's take
    // the server a good while.
    make_certificate("rsa:4096");
    start(port, sslport);
    ASSERT_TRUE(connect_when_listening(sslport)->ok());
    auto plain = connect_when_listening(port);
    expect_ping_answered(ping(*plain));
    // Until the loop holds exactly `connections`, none of them served.
    const auto held = [](int connections) {
        return eventually([&] { return live_request_threads() == 0 && waiting_connections() == connections; }, bound);
    };
    const struct {
        const char *victim;
        std::function<bool()> served;  // waits for the victim's answer
    } cases[] = {
        {"a plain Ping on a kept-alive connection, read by the loop",
         [&] { return ping(*plain).status == 200; }},
        {"a handshake from another address",
         [&] {
             BegunHandshake victim(sslport, "127.0.0.9");
             return victim.begin() && victim.answered(bound);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.victim);
        // Sixteen handshakes from each of eight addresses, all connections
        // held by the loop before the first ClientHello, all begun before the
        // victim asks.
        constexpr int kFlood = 128;
        ASSERT_TRUE(held(1));
        std::vector<std::unique_ptr<BegunHandshake>> flood;
        for (int i = 0; i < kFlood; ++i)
            flood.push_back(std::make_unique<BegunHandshake>(sslport, ("127.0.3." + std::to_string(1 + i % 8)).c_str()));
        ASSERT_TRUE(held(1 + kFlood));
        for (const auto &handshake : flood) ASSERT_TRUE(handshake->begin());
        ASSERT_TRUE(c.served());
        // Served while handshakes begun before it are still to be done.
        const auto answered = std::count_if(flood.begin(), flood.end(), [](const auto &h) { return h->answered(); });
        EXPECT_LT(answered, kFlood);
        // The next case begins with no handshake of this one left to do.
        for (const auto &handshake : flood) ASSERT_TRUE(handshake->answered(bound));
    }
}

TEST_F(Server, DrippingHttpsClientIsDroppedAtTheReceiveDeadline) {
    make_certificate();
    ListenerLimits limits;
    limits.deadlines.receive = 1s;
    set_listener_limits(limits);
    start(0, sslport);
    auto dripper = connect_when_listening(sslport, ca_file);
    ASSERT_TRUE(dripper->ok());
    // One byte every 100 ms, each well within the 60-second wait for a single
    // read, until a write fails because the server has closed the connection.
    // 30 s of dripping at most, where the deadline should cut it after 1 s.
    const std::string request = http_post(soap_request("Ping") + std::string(100000, ' ')).substr(0, 300);
    size_t sent = 0;
    while (sent < request.size() && dripper->send(request.substr(sent, 1))) {
        ++sent;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_LT(sent, request.size());
    set_listener_limits({});
}

// Another process listens on the port until the test lets it go.
class PortHolder {
public:
    explicit PortHolder(int port) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0) return;
        child_ = fork();
        if (child_ == 0) {
            // Only async-signal-safe calls between fork and _exit. The child
            // drops its copy of the release pipe's write end, or it would
            // never see the pipe close.
            close(release_[1]);
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(port));
            bool held = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && listen(fd, 1) == 0;
            char byte = held ? 1 : 0;
            (void)!write(ready[1], &byte, 1);
            (void)!read(release_[0], &byte, 1);
            _exit(0);
        }
        close(ready[1]);
        close(release_[0]);
        char byte = 0;
        held_ = read(ready[0], &byte, 1) == 1 && byte == 1;
        close(ready[0]);
    }
    bool held() const { return held_; }
    void release() {
        if (child_ <= 0) return;
        close(release_[1]);
        waitpid(child_, nullptr, 0);
        child_ = 0;
    }
    ~PortHolder() { release(); }

private:
    int release_[2] = {-1, -1};
    pid_t child_ = 0;
    bool held_ = false;
};

TEST_F(Server, ListenerRetriesATakenPortEverySecondUntilItIsFree) {
    PortHolder holder(port);
    ASSERT_TRUE(holder.held());
    start(port, 0);
    const std::string retry = "Failed to bind to server port.  Retrying in 1 second.";
    EXPECT_TRUE(wait_for_log_line(retry, bound, 2));
    holder.release();
    auto client = connect_when_listening(port);
    ASSERT_TRUE(client->ok());
    expect_ping_answered(ping(*client));
    // The retry lines stop; one line says that the port is served at last.
    const std::string served = "Bound to server port " + std::to_string(port) + ".";
    EXPECT_TRUE(wait_for_log_line(served, bound));
    EXPECT_EQ(count_log_lines(served), 1);
}

// A file-size limit (ulimit -f) must cost the log its file, never the server
// its life: the server runs in a child process under the limit until its log
// file is full, and goes on answering.
TEST_F(Server, AFileSizeLimitStopsTheLogFileButNotTheServer) {
    constexpr rlim_t limit = 4096;
    std::ofstream("zelm.ini") << "port=" << port << "\nsslport=0\nboards=boards\nlogfile=zelm.log\n";
    fs::create_directories("locks");
    fs::permissions("locks", fs::perms::owner_all);
    setenv("ZELM_LOCK_DIR", (dir / "locks").c_str(), 1);
    std::ofstream("boards/test") << "name=test\ntype=VRX_TEST\nbaseaddress=300\nAD0=PUBLIC\n";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit file_size{limit, limit};
        const int null = open("/dev/null", O_WRONLY);
        if (setrlimit(RLIMIT_FSIZE, &file_size) != 0 || null < 0 || dup2(null, 1) < 0) _exit(127);
        execl(ZELM_HARNESS, ZELM_HARNESS, nullptr);
        _exit(127);
    }
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reaper{child};

    auto client = connect_when_listening(port);
    ASSERT_TRUE(client->ok());
    int pings = 0;
    const auto log_full = [&] { return fs::exists("zelm.log") && fs::file_size("zelm.log") == limit; };
    for (int extra = 0; extra < 50 && pings < 5000; ++pings) {
        HttpResponse answer = ping(*client);
        ASSERT_EQ(answer.status, 200) << "ping " << pings << ": " << answer.headers;
        if (answer.closes()) client = connect_when_listening(port);
        if (log_full()) ++extra;
    }
    EXPECT_TRUE(log_full()) << "after " << pings << " pings";
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), 0) << "the server still runs";
}

}  // namespace
