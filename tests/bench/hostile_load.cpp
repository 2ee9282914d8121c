// The server under hostile load, run as its own process. First its peak
// resident memory above what it holds idle, with clients from many addresses
// so that every slot is taken: 1,000 connections that drip one byte now and
// then, 500 requests of the largest size the server takes at once, 500
// clients that each hold an almost complete request. Then one client address
// holds 1,000 dripping connections, 300 keep-alive ones and 256 long
// ADSampleMulti requests that it abandons, while a client of another address
// sends a Ping every 100 ms: how many of its Pings took more than 1 s. Then a
// client spread over many addresses (dripping, silent, silent on the HTTPS
// port, holding long readings, requests that only a text search takes for
// whole, repeated readings dressed as short ones, and thousands of padded
// readings waiting at the caps) against a victim at yet another address, and
// floods (ClientHellos, reconnects at the caps, kept-alive connections of one
// address against many) against an HTTP and an HTTPS victim: every Ping must
// be answered within 1 s; each load's peak memory and descriptors, and the
// connection attempts the kernel dropped meanwhile; 256 clients that ask
// a 78 KB answer and never read it, and long header lines dripped, each
// against an HTTP and an HTTPS victim, with the loop's CPU. Last, rounds of
// 4,096 TLS handshakes that clients begin and never finish: what
// the server keeps resident after each round.
#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include "client.h"
#include "tool_usage.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kDrippers = 1000;
constexpr auto kDripTime = 10s;
constexpr int kLargeRequests = 500;
constexpr size_t kRequestLimit = 64 * 1024;  // the server's limit on one request
constexpr size_t kHeldRequest = 60 * 1024;   // what a holding client has sent of its request
constexpr auto kHoldTime = 5s;
// Spread over this many loopback addresses, so that every slot can be taken.
constexpr int kAddresses = 32;
// The fairness run: one client's loads, and the other client's Pings.
constexpr int kIdleConnections = 300;
constexpr int kAbandonedRequests = 256;
constexpr auto kAbandonAfter = 3s;
constexpr auto kPhaseTime = 10s;
constexpr auto kPingEvery = 100ms;
constexpr auto kPingBound = 1s;
const char *const kOneClient = "127.0.0.1";
const char *const kOtherClient = "127.0.0.2";
// The loads of a client spread over many addresses, and their victim.
constexpr auto kAttackTime = 20s;
const char *const kVictim = "127.0.0.9";
// The HTTPS victim, at an address of its own.
const char *const kHttpsVictim = "127.0.0.10";

struct Server {
    pid_t pid = 0;
    Server(const char *program, const fs::path &dir) {
        char *argv[] = {const_cast<char *>(program), nullptr};
        const fs::path old = fs::current_path();
        fs::current_path(dir);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn(&pid, program, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        fs::current_path(old);
    }
    ~Server() {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    // A field of /proc/<pid>/status: VmRSS now and VmHWM the peak so far (in
    // KiB), Threads.
    long field(const char *name) const {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind(name, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
        return -1;
    }
    // Descriptors the server holds now.
    long descriptors() const {
        std::error_code error;
        long count = 0;
        for (fs::directory_iterator at("/proc/" + std::to_string(pid) + "/fd", error), end; !error && at != end;
             at.increment(error))
            ++count;
        return count;
    }
    // Peak above `idle`, in MB; the peak is then reset to what is resident now.
    double peak_above(long idle) const {
        const long peak = field("VmHWM:");
        std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
        return (peak - idle) / 1024.0;
    }
};

void raise_descriptor_limit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// The i-th of kAddresses loopback addresses.
std::string spread_address(int i) { return "127.0.0." + std::to_string(1 + i % kAddresses); }

// A connection from `source`; `flags` SOCK_NONBLOCK for one that does not
// wait for the connect; with `receive_buffer`, a receive window that small.
// Its port is chosen at the connect, so that an address with many connections
// does not run out of ports.
int open_connection(int port, const std::string &source, int flags, int receive_buffer = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    if (receive_buffer) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    const int late_port = 1;
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &late_port, sizeof late_port);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &address.sin_addr);
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    return fd;
}

int open_nonblocking(int port, const std::string &source) { return open_connection(port, source, SOCK_NONBLOCK); }

// Holds `count` connections for `duration`, each sending the next byte of an
// endless request every `every` (never, when zero); a connection the server
// drops is opened again. `source` gives each one's address. Returns how many
// were dropped.
int drip(int port, int count, const std::function<std::string(int)> &source, std::chrono::milliseconds every,
         std::chrono::seconds duration) {
    const std::string header =
        "POST /zelm/soap/test HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nContent-Length: 60000\r\n\r\n";
    std::vector<int> fds(count);
    std::vector<size_t> sent(count, 0);
    for (int i = 0; i < count; ++i) fds[i] = open_nonblocking(port, source(i));
    int dropped = 0;
    const auto end = std::chrono::steady_clock::now() + duration;
    if (every.count() == 0) std::this_thread::sleep_until(end);
    while (std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < count; ++i) {
            const char byte = sent[i] < header.size() ? header[sent[i]] : ' ';
            const ssize_t n = send(fds[i], &byte, 1, MSG_NOSIGNAL);
            if (n == 1) {
                ++sent[i];
            } else if (errno != EAGAIN && errno != ENOTCONN && errno != EINPROGRESS) {
                ++dropped;
                close(fds[i]);
                fds[i] = open_nonblocking(port, source(i));
                sent[i] = 0;
            }
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(every, end - std::chrono::steady_clock::now()));
    }
    for (int fd : fds) close(fd);
    return dropped;
}

// A request of `size` bytes: an AlarmIsAlive whose alarm id fills it.
std::string request_of_size(size_t size) {
    const std::string start = "<ns1:AlarmIsAlive><alarmid>";
    std::string envelope = soap_request("AlarmIsAlive");
    const std::string filler(size - envelope.size() - 2 * start.size() - 400, 'x');
    envelope.replace(envelope.find("<ns1:AlarmIsAlive/>"), 19, start + filler + "</alarmid></ns1:AlarmIsAlive>");
    return http_post(envelope, "zelm/soap/test");
}

// An ADSampleMulti of `count` samples at `hz`: its element behind `before`
// in the body, the envelope's header `header`, and white space before the
// body to make the request `size` bytes at least.
std::string multi_sample_request(int count, int hz, const std::string &header = "", const std::string &before = "",
                                 size_t size = 0) {
    std::string envelope = soap_request("ADSampleMulti");
    envelope.replace(envelope.find("<ns1:ADSampleMulti/>"), 20,
                     before + "<ns1:ADSampleMulti><channel>0</channel><count>" + std::to_string(count) +
                         "</count><hz>" + std::to_string(hz) +
                         "</hz><settings><range>10</range><gain>1</gain><polarity>BIPOLAR</polarity></settings>"
                         "</ns1:ADSampleMulti>");
    envelope.insert(envelope.find("<SOAP-ENV:Body>"), header);
    const size_t bare = http_post(envelope, "zelm/soap/test").size() + 2;  // a longer Content-Length
    if (size > bare) envelope.insert(envelope.find("<SOAP-ENV:Body>"), std::string(size - bare, ' '));
    return http_post(envelope, "zelm/soap/test");
}

// 100,000 samples at 1 Hz: about 28 hours.
std::string long_reading_request(const std::string &header = "", const std::string &before = "", size_t size = 0) {
    return multi_sample_request(100000, 1, header, before, size);
}

// kLargeRequests clients at once, each sending one request just under the
// limit; returns how many were answered.
int large_requests(int port) {
    const std::string request = request_of_size(kRequestLimit);
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kLargeRequests; ++i)
        clients.emplace_back([&, i] {
            Connection connection(port, "", 60s, spread_address(i).c_str());
            if (connection.exchange(request).status != 0) ++answered;
        });
    for (auto &client : clients) client.join();
    return answered;
}

// kLargeRequests clients that each send all of a kHeldRequest request but its
// last byte and hold it for kHoldTime; calls `measure` while they hold.
void held_requests(int port, const std::function<void()> &measure) {
    const std::string request = request_of_size(kHeldRequest);
    std::vector<int> fds;
    for (int i = 0; i < kLargeRequests; ++i) fds.push_back(open_nonblocking(port, spread_address(i)));
    std::this_thread::sleep_for(500ms);  // connected
    for (int fd : fds) {
        const int blocking = fcntl(fd, F_GETFL) & ~O_NONBLOCK;
        fcntl(fd, F_SETFL, blocking);
        timeval bound{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        send(fd, request.data(), request.size() - 1, MSG_NOSIGNAL);
    }
    std::this_thread::sleep_for(kHoldTime);
    measure();
    for (int fd : fds) close(fd);
}

// The other client: a Ping every kPingEvery from `source`, each on a new
// connection or all on one kept-alive connection (opened again when the
// server closes it, which counts as late), each timed and counted against the
// phase that runs.
class Pinger {
public:
    // With `ca_file`, over TLS: each Ping on a new connection then costs a
    // handshake.
    explicit Pinger(int port, const char *source = kOtherClient, bool keep_alive = false, std::string ca_file = "")
        : port_(port), source_(source), keep_alive_(keep_alive), ca_file_(std::move(ca_file)),
          thread_([this] { run(); }) {}
    ~Pinger() {
        stop_ = true;
        thread_.join();
    }
    struct Figures {
        int pings = 0, late = 0;  // late: not answered, or answered after kPingBound
        double worst_ms = 0;
    };
    // The figures of the phase that ends, and a new phase from now.
    Figures next_phase() {
        std::lock_guard lock(mutex_);
        return std::exchange(phase_, {});
    }

private:
    void run() {
        const std::string ping = http_post(soap_request("Ping"), "zelm/soap/test");
        std::unique_ptr<Connection> connection;
        for (auto next = std::chrono::steady_clock::now(); !stop_; next += kPingEvery) {
            std::this_thread::sleep_until(next);
            const auto started = std::chrono::steady_clock::now();
            if (!connection || !keep_alive_) connection = std::make_unique<Connection>(port_, ca_file_, 5s, source_);
            const HttpResponse answer = connection->exchange(ping);
            const bool answered = answer.status == 200;
            if (!answered || answer.closes()) connection.reset();
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            std::lock_guard lock(mutex_);
            ++phase_.pings;
            if (!answered || ms > std::chrono::duration<double, std::milli>(kPingBound).count()) ++phase_.late;
            phase_.worst_ms = std::max(phase_.worst_ms, ms);
        }
    }
    int port_;
    const char *source_;
    bool keep_alive_;
    std::string ca_file_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    Figures phase_;
    std::thread thread_;
};

// The server's request threads are its threads beyond those it has idle.
void print_phase(const char *name, const Pinger::Figures &figures, double peak_mb, long threads) {
    std::printf("  %-44s %4d Pings, %d late, slowest %6.1f ms; peak %5.1f MB above idle; %ld threads after\n", name,
                figures.pings, figures.late, figures.worst_ms, peak_mb, threads);
}

// One client (kOneClient) loads the server three ways in turn while the
// other pings it. Returns the number of late Pings.
int one_client_against_another(int port, const Server &server, long idle) {
    Pinger pinger(port);
    int late = 0;
    auto phase_ends = [&](const char *name) {
        const Pinger::Figures figures = pinger.next_phase();
        late += figures.late;
        print_phase(name, figures, server.peak_above(idle), server.field("Threads:"));
    };
    std::printf("one client's load, while another client sends a Ping every %lld ms:\n",
                static_cast<long long>(kPingEvery.count()));
    pinger.next_phase();
    drip(port, kDrippers, [](int) { return std::string(kOneClient); }, 200ms, kDripTime);
    phase_ends("1000 dripping connections");

    // Each asks once and then idles; beyond the client's share they wait.
    std::vector<std::unique_ptr<Connection>> idle_connections;
    const std::string ping = http_post(soap_request("Ping"), "zelm/soap/test");
    for (int i = 0; i < kIdleConnections; ++i) {
        idle_connections.push_back(std::make_unique<Connection>(port, "", 30s, kOneClient));
        idle_connections.back()->send(ping);
    }
    std::this_thread::sleep_for(kPhaseTime);
    phase_ends("300 keep-alive connections");
    idle_connections.clear();

    const std::string request = long_reading_request();
    std::vector<int> fds;
    for (int i = 0; i < kAbandonedRequests; ++i) fds.push_back(open_nonblocking(port, kOneClient));
    std::this_thread::sleep_for(200ms);
    for (int fd : fds) send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::this_thread::sleep_for(kAbandonAfter);
    for (int fd : fds) close(fd);
    std::this_thread::sleep_for(kPhaseTime - kAbandonAfter);
    phase_ends("256 ADSampleMulti abandoned after 3 s");
    return late;
}

bool with_fresh_server(const fs::path &dir, int port, const std::function<void(const Server &, long)> &load);

// The i-th attacking address: none is the victim's.
std::string attacker_address(int i) { return "127.0.1." + std::to_string(1 + i); }

// Sends all of `request`, waiting at most a few seconds for the server to
// take it (it may close the connection instead).
void send_within_bound(int fd, const std::string &request) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    timeval bound{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
}

// `addresses` × `per_address` connections to `port`, from the attacking
// addresses from `first` on, that ask `request_of(i)` and keep the connection
// open, unread; they are closed after `hold` (or at once, when none is given:
// the caller closes them).
std::vector<int> hold_requests(int port, int addresses, int per_address,
                               const std::function<std::string(int)> &request_of,
                               std::chrono::milliseconds hold = kAttackTime, int first = 0) {
    std::vector<int> fds;
    for (int i = 0; i < addresses * per_address; ++i)
        fds.push_back(open_nonblocking(port, attacker_address(first + i % addresses)));
    std::this_thread::sleep_for(200ms);  // connected
    for (size_t i = 0; i < fds.size(); ++i) send_within_bound(fds[i], request_of(static_cast<int>(i)));
    if (hold.count() == 0) return fds;
    std::this_thread::sleep_for(hold);
    for (int fd : fds) close(fd);
    return {};
}

// Requests that a search of their text once took for whole and the parser
// did not, so that each held a thread until its deadline: an envelope end tag
// that ends nothing (in a comment, in CDATA, an inner element of another
// namespace) without a Content-Length, and chunks that cannot be read.
std::string disguised_whole_request(int i) {
    const std::string header = "POST /zelm/soap/test HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n";
    std::string envelope = soap_request("Ping");
    const std::string start = envelope.substr(0, envelope.find("<ns1:Ping/>"));
    switch (i % 5) {
    case 0:
        return header + "\r\n" + start + "<ns1:Ping/><!-- </SOAP-ENV:Envelope> ";
    case 1:
        return header + "\r\n" + start + "<ns1:Ping><note><![CDATA[</SOAP-ENV:Envelope>]]>";
    case 2:
        return header + "\r\n" + start + "<ns1:Ping><x:Envelope xmlns:x=\"urn:x\"></x:Envelope>";
    case 3:
        return header + "Transfer-Encoding: chunked\r\n\r\n-1\r\n" + envelope + "\r\n0\r\n\r\n";
    default:
        return header + "Transfer-Encoding: chunked\r\n\r\n10\r\n" + envelope + "\r\n0\r\n\r\n";
    }
}

// Repeated readings that a search of their text once took for short, each
// holding a thread for hours: behind a comment naming Body and Ping, and
// behind a header holding elements of those names.
std::string disguised_long_reading(int i) {
    return i % 2 ? long_reading_request("", "<!-- <Body><Ping/> -->")
                 : long_reading_request("<SOAP-ENV:Header><x:Body xmlns:x=\"urn:x\"><x:Ping/></x:Body>"
                                        "</SOAP-ENV:Header>");
}

// 4 addresses × 32 repeated readings take every long place; then 6 addresses
// × 1,000 more, padded to 64,000 bytes, wait for their addresses' threads,
// beyond the caps on connections (4,096) and bytes (64 MiB) together.
void waiting_padded_readings(int port) {
    std::vector<int> running = hold_requests(port, 4, 32, [](int) { return long_reading_request(); }, 0ms);
    const std::string padded = long_reading_request("", "", 64000);
    hold_requests(port, 6, 1000, [&](int) { return padded; }, kAttackTime, 4);
    for (int fd : running) close(fd);
}

// The most descriptors a server holds while this lives, looked at every
// 50 ms.
class DescriptorPeak {
public:
    explicit DescriptorPeak(const Server &server)
        : thread_([this, &server] {
              while (!stop_) {
                  peak_ = std::max(peak_.load(), server.descriptors());
                  std::this_thread::sleep_for(50ms);
              }
          }) {}
    ~DescriptorPeak() { peak(); }
    long peak() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return peak_;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> peak_{0};
    std::thread thread_;
};

// A client spread over many addresses, against a victim at kVictim that sends
// a Ping every kPingEvery; each load on a fresh server. Returns the number of
// late Pings.
int many_addresses_against_another(const fs::path &dir, int port, int sslport, bool &served) {
    struct Load {
        const char *name;
        bool keep_alive;  // the victim's Pings on one connection
        std::function<void()> run;
    };
    const auto drippers = [port](int addresses, int per_address, std::chrono::milliseconds every) {
        return [=] {
            drip(port, addresses * per_address, [=](int i) { return attacker_address(i % addresses); }, every,
                 kAttackTime);
        };
    };
    const Load loads[] = {
        {"64 addresses x 8 connections, a byte every 5 s", false, drippers(64, 8, 5000ms)},
        {"8 addresses x 64 connections, a byte every 5 s", false, drippers(8, 64, 5000ms)},
        {"64 addresses x 8 silent connections", false, drippers(64, 8, 0ms)},
        {"8 addresses x 32 silent HTTPS connections", false,
         [sslport] {
             drip(sslport, 8 * 32, [](int i) { return attacker_address(i % 8); }, 0ms, kAttackTime);
         }},
        {"8 addresses x 32 ADSampleMulti held", false,
         [port] { hold_requests(port, 8, 32, [](int) { return long_reading_request(); }); }},
        {"64 x 8 dripping, victim on keep-alive", true, drippers(64, 8, 5000ms)},
        {"16 addresses x 32 disguised-whole requests", false,
         [port] { hold_requests(port, 16, 32, disguised_whole_request); }},
        {"8 addresses x 32 disguised long readings", false,
         [port] { hold_requests(port, 8, 32, disguised_long_reading); }},
        {"4 x 32 long readings, 6 x 1,000 padded waiting", false, [port] { waiting_padded_readings(port); }},
    };
    std::printf("a client over many addresses, %llds each, while a client at %s sends a Ping every %lld ms:\n",
                static_cast<long long>(kAttackTime.count()), kVictim, static_cast<long long>(kPingEvery.count()));
    int late = 0;
    for (const Load &load : loads) {
        served = served && with_fresh_server(dir, port, [&](const Server &server, long idle) {
            Pinger pinger(port, kVictim, load.keep_alive);
            DescriptorPeak descriptors(server);
            pinger.next_phase();
            load.run();
            const Pinger::Figures figures = pinger.next_phase();
            late += figures.late;
            print_phase(load.name, figures, server.peak_above(idle), server.field("Threads:"));
            std::printf("  %-44s peak %ld descriptors\n", "", descriptors.peak());
        });
    }
    return late;
}

// The first flight of a TLS client: what a handshake flood replays.
std::string client_hello() {
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    SSL *ssl = SSL_new(context);
    SSL_set_bio(ssl, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    SSL_connect(ssl);
    char *bytes = nullptr;
    const long size = BIO_get_mem_data(SSL_get_wbio(ssl), &bytes);
    std::string hello(bytes, static_cast<size_t>(size));
    SSL_free(ssl);
    SSL_CTX_free(context);
    return hello;
}

// `threads` clients that each connect, send `hello` and close, in turn from
// `addresses` addresses, `rate` connections a second in all, for
// kAttackTime. Returns the connections made a second.
double replay(int port, const std::string &hello, int addresses, int rate, int threads) {
    std::atomic<long> made{0};
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + kAttackTime;
    std::vector<std::thread> floods;
    for (int t = 0; t < threads; ++t)
        floods.emplace_back([&, t] {
            const auto every = std::chrono::nanoseconds(std::chrono::seconds(1)) * threads / rate;
            int i = t;
            for (auto next = start; next < end; next += every, i += threads) {
                std::this_thread::sleep_until(next);
                const int fd = open_connection(port, attacker_address(i % addresses), 0);
                if (send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) > 0) ++made;
                close(fd);
            }
        });
    for (auto &flood : floods) flood.join();
    return made / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `processes` x `addresses` x `per_address` silent connections, each opened
// again as soon as the server closes it, for kAttackTime. Returns how many
// the server closed a second.
double reconnect_flood(int port, int processes, int addresses, int per_address) {
    std::atomic<long> closed{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (int p = 0; p < processes; ++p)
        clients.emplace_back([&] {
            const int events = epoll_create1(EPOLL_CLOEXEC);
            std::vector<int> fds(static_cast<size_t>(addresses * per_address));
            const auto open = [&](uint32_t i) {
                fds[i] = open_nonblocking(port, attacker_address(static_cast<int>(i) % addresses));
                epoll_event watch{};
                watch.events = EPOLLIN | EPOLLRDHUP;
                watch.data.u32 = i;
                epoll_ctl(events, EPOLL_CTL_ADD, fds[i], &watch);
            };
            for (uint32_t i = 0; i < fds.size(); ++i) open(i);
            epoll_event ready[256];
            while (std::chrono::steady_clock::now() < start + kAttackTime) {
                const int count = epoll_wait(events, ready, 256, 100);
                for (int k = 0; k < count; ++k) {
                    close(fds[ready[k].data.u32]);
                    ++closed;
                    open(ready[k].data.u32);
                }
            }
            for (int fd : fds) close(fd);
            close(events);
        });
    for (auto &client : clients) client.join();
    return closed / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `request` back to back for kAttackTime on kept-alive connections: 512 from
// one address and 8 from each of 32 others. Returns what the one got against
// the median and the least of the others.
std::string keep_alive_shares(int port, const std::string &request) {
    constexpr int kOneAddress = 512, kOthers = 32, kEach = 8;
    std::vector<std::atomic<long>> answers(1 + kOthers);
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    const auto client = [&](int slot) {
        const std::string source = attacker_address(slot);
        while (!stop) {
            Connection connection(port, "", 5s, source.c_str());
            while (!stop) {
                const HttpResponse answer = connection.exchange(request);
                if (answer.status != 200) break;
                ++answers[static_cast<size_t>(slot)];
                if (answer.closes()) break;
            }
        }
    };
    for (int i = 0; i < kOneAddress; ++i) clients.emplace_back(client, 0);
    for (int i = 0; i < kOthers * kEach; ++i) clients.emplace_back(client, 1 + i % kOthers);
    std::this_thread::sleep_for(kAttackTime);
    stop = true;
    for (auto &thread : clients) thread.join();
    std::vector<long> others;
    for (int i = 1; i <= kOthers; ++i) others.push_back(answers[static_cast<size_t>(i)]);
    std::sort(others.begin(), others.end());
    const long median = others[others.size() / 2];
    char text[160];
    std::snprintf(text, sizeof text, "the one %ld answers, the others %ld (median) and %ld (least): %.1fx",
                  answers[0].load(), median, others.front(), median ? static_cast<double>(answers[0]) / median : 0.0);
    return text;
}

// How many connection attempts the kernel has dropped because a listening
// socket's queue was full, on the whole machine (its net.core.somaxconn
// bounds each queue): a client whose attempt is dropped repeats it a second
// later.
long listen_overflows() {
    std::ifstream netstat("/proc/net/netstat");
    std::string names, values;
    while (std::getline(netstat, names) && std::getline(netstat, values)) {
        if (names.rfind("TcpExt:", 0) != 0) continue;
        std::istringstream name_list(names), value_list(values);
        std::string name, value;
        while (name_list >> name && value_list >> value)
            if (name == "ListenOverflows") return std::stol(value);
    }
    return 0;
}

// Floods from many addresses against two victims, an HTTP client at kVictim
// and an HTTPS one at kHttpsVictim whose every Ping costs a handshake, each
// on a fresh server: late Pings, slowest, peak memory and descriptors.
// Returns the late Pings of the HTTP victim.
int floods_against_victims(const fs::path &dir, int port, int sslport, bool &served) {
    const std::string ca_file = (dir / "cert.pem").string();
    const std::string hello = client_hello();
    const struct {
        const char *name;
        std::function<std::string()> run;  // what the flood did
    } loads[] = {
        {"ClientHello replayed from 64 addresses",
         [&] {
             char text[64];
             std::snprintf(text, sizeof text, "%.0f handshakes begun a second", replay(sslport, hello, 64, 5000, 3));
             return std::string(text);
         }},
        {"4 x 64 addresses x 64 silent, reconnecting",
         [&] {
             char text[64];
             std::snprintf(text, sizeof text, "%.0f connections closed a second", reconnect_flood(port, 4, 64, 64));
             return std::string(text);
         }},
        {"512 keep-alive of one address, 32 x 8 of others, Pings",
         [&] { return keep_alive_shares(port, http_post(soap_request("Ping"), "zelm/soap/test")); }},
        // Readings of 10 ms, which hold a thread each: threads are what the
        // addresses share.
        {"the same, ADSampleMulti of 10 samples at 1 kHz",
         [&] { return keep_alive_shares(port, multi_sample_request(10, 1000)); }},
    };
    std::printf("floods from many addresses, %llds each, while a client at %s (HTTP) and one at %s (HTTPS, a "
                "handshake each) send a Ping every %lld ms:\n",
                static_cast<long long>(kAttackTime.count()), kVictim, kHttpsVictim,
                static_cast<long long>(kPingEvery.count()));
    int late = 0;
    for (const auto &load : loads) {
        served = served && with_fresh_server(dir, port, [&](const Server &server, long idle) {
            const long idle_descriptors = server.descriptors();
            Pinger http(port, kVictim), https(sslport, kHttpsVictim, false, ca_file);
            DescriptorPeak descriptors(server);
            http.next_phase();
            https.next_phase();
            const long overflows = listen_overflows();
            const std::string done = load.run();
            const Pinger::Figures plain = http.next_phase(), secure = https.next_phase();
            late += plain.late;
            std::printf("  %s: %s\n    HTTP %d Pings, %d late, slowest %.1f ms; HTTPS %d Pings, %d late, slowest "
                        "%.1f ms; peak %.1f MB above idle, %ld descriptors above idle; %ld connection attempts "
                        "dropped by the kernel, its listen queue full\n",
                        load.name, done.c_str(), plain.pings, plain.late, plain.worst_ms, secure.pings, secure.late,
                        secure.worst_ms, server.peak_above(idle), descriptors.peak() - idle_descriptors,
                        listen_overflows() - overflows);
        });
    }
    return late;
}

// 1,050 connections from 64 addresses that send 60 KB of two-byte header
// lines with no blank line after them, then a byte every 100 ms: a framing
// that read every line again at each read would pay for all of them for
// each late byte.
constexpr int kLongHeaders = 1050;
constexpr int kLongHeaderAddresses = 64;
constexpr size_t kLongHeaderBytes = 60000;
constexpr auto kLongHeaderDripEvery = 100ms;

// The bytes that the server's established IPv4 connections on `port` hold
// unread in their receive queues.
long long unread_by_server(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    long long unread = 0;
    while (std::getline(table, line)) {
        // "sl: local_address rem_address st tx_queue:rx_queue ...", in hex.
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        if (!(fields >> slot >> local >> remote >> state >> queues) || state != "01") continue;
        if (std::stoi(local.substr(local.find(':') + 1), nullptr, 16) != port) continue;
        unread += std::stoll(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return unread;
}

// `all_taken` is called once the server has read the lines of every
// connection (the kernel takes them from the clients at once), before the
// drip.
void drip_long_headers(int port, const std::function<void()> &all_taken) {
    std::string header = "POST /zelm/soap/test HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    while (header.size() < kLongHeaderBytes) header += "a\n";
    std::vector<int> fds;
    std::vector<size_t> sent(kLongHeaders, 0);
    for (int i = 0; i < kLongHeaders; ++i) fds.push_back(open_nonblocking(port, attacker_address(i % kLongHeaderAddresses)));
    const auto end = std::chrono::steady_clock::now() + kAttackTime;
    // All of the lines first, as fast as the server takes them.
    for (bool more = true; more && std::chrono::steady_clock::now() < end;) {
        more = false;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (sent[i] >= header.size()) continue;
            const ssize_t n = send(fds[i], header.data() + sent[i], header.size() - sent[i], MSG_NOSIGNAL);
            if (n > 0) sent[i] += static_cast<size_t>(n);
            if (n < 0 && errno != EAGAIN && errno != ENOTCONN && errno != EINPROGRESS) sent[i] = header.size();
            more = more || sent[i] < header.size();
        }
        if (more) std::this_thread::sleep_for(5ms);
    }
    while (unread_by_server(port) > 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    all_taken();
    for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
        const char byte = round % 2 ? '\n' : 'a';
        for (int fd : fds) send(fd, &byte, 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(kLongHeaderDripEvery);
    }
    for (int fd : fds) close(fd);
}

// Clients that ask a large answer and never read it. 128 alarms registered
// without a login (32 from each of 4 addresses, as many as the server takes),
// with messages of 200 characters, make GetAlarmInfo's answer about 78 KB.
constexpr int kAnonymousAlarms = 128;
constexpr int kAlarmsPerAddress = 32;
constexpr int kNonReaderAddresses = 8, kNonReadersPerAddress = 32;
constexpr int kNonReaderWindow = 1024;

// Returns how many the server took.
int register_alarms(int port) {
    const std::string message(200, 'm');
    std::string envelope = soap_request("AlarmADOutOfRange");
    envelope.replace(envelope.find("<ns1:AlarmADOutOfRange/>"), 24,
                     "<ns1:AlarmADOutOfRange><channel>0</channel><low-value>-32768</low-value>"
                     "<high-value>32767</high-value><settings><range>10</range><gain>1</gain>"
                     "<polarity>BIPOLAR</polarity></settings><alarm><actiontype>LOG</actiontype><message>" +
                         message + "</message><period>86400</period><duration>86400</duration>"
                                   "<postalarmpause>86400</postalarmpause></alarm></ns1:AlarmADOutOfRange>");
    const std::string request = http_post(envelope, "zelm/soap/test");
    int taken = 0;
    for (int i = 0; i < kAnonymousAlarms; ++i) {
        Connection connection(port, "", 5s, attacker_address(200 + i / kAlarmsPerAddress).c_str());
        taken += connection.exchange(request).status == 200;
    }
    return taken;
}

// The CPU time of each of the server's threads so far, in clock ticks.
std::map<std::string, long> thread_ticks(const Server &server) {
    std::map<std::string, long> ticks;
    std::error_code error;
    for (fs::directory_iterator at("/proc/" + std::to_string(server.pid) + "/task", error), end;
         !error && at != end; at.increment(error)) {
        std::ifstream stat(at->path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The fields after the command's closing parenthesis: utime and stime
        // are the 12th and 13th of them.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 1; i <= 13 && fields >> field; ++i) {
            if (i == 12) utime = std::stol(field);
            if (i == 13) stime = std::stol(field);
        }
        ticks[at->path().filename()] = utime + stime;
    }
    return ticks;
}

// The busiest thread's share of one processor between two looks: the event
// loop's, under a load that only the loop serves.
double busiest_thread_share(const std::map<std::string, long> &before, const std::map<std::string, long> &after,
                            double seconds) {
    long most = 0;
    for (const auto &[thread, ticks] : after) {
        const auto earlier = before.find(thread);
        most = std::max(most, ticks - (earlier == before.end() ? 0 : earlier->second));
    }
    return most / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
}

// kNonReaderAddresses x kNonReadersPerAddress clients, each with a receive
// window of kNonReaderWindow bytes, ask GetAlarmInfo and read nothing for
// kAttackTime, while an HTTP and an HTTPS victim (a handshake each) send a
// Ping every kPingEvery: late Pings, slowest, the loop's CPU and peak
// memory. Returns the late Pings of the HTTP victim.
int never_reading_clients_against_victims(const fs::path &dir, int port, int sslport, bool &served) {
    int late = 0;
    bool registered = true;
    served = served && with_fresh_server(dir, port, [&](const Server &server, long idle) {
        const int alarms = register_alarms(port);
        if (alarms < kAnonymousAlarms) {
            // Fewer alarms make an answer too small to stand for this load.
            std::fprintf(stderr, "the server took %d of %d alarms\n", alarms, kAnonymousAlarms);
            registered = false;
            return;
        }
        const std::string ask = http_post(soap_request("GetAlarmInfo"), "zelm/soap/test");
        Pinger http(port, kVictim), https(sslport, kHttpsVictim, false, (dir / "cert.pem").string());
        http.next_phase();
        https.next_phase();
        const auto started = std::chrono::steady_clock::now();
        const auto ticks = thread_ticks(server);
        std::vector<int> fds;
        for (int i = 0; i < kNonReaderAddresses * kNonReadersPerAddress; ++i)
            fds.push_back(open_connection(port, attacker_address(i % kNonReaderAddresses), 0, kNonReaderWindow));
        for (int fd : fds) send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_until(started + kAttackTime);
        const double loop_share = busiest_thread_share(
            ticks, thread_ticks(server),
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        const Pinger::Figures plain = http.next_phase(), secure = https.next_phase();
        late = plain.late;
        std::printf("%d addresses x %d clients with a %d-byte window that ask GetAlarmInfo (%d alarms) and never "
                    "read, %llds, while a client at %s (HTTP) and one at %s (HTTPS, a handshake each) send a Ping "
                    "every %lld ms:\n    HTTP %d Pings, %d late, slowest %.1f ms; HTTPS %d Pings, %d late, slowest "
                    "%.1f ms; busiest server thread %.0f %% of a processor; peak %.1f MB above idle\n",
                    kNonReaderAddresses, kNonReadersPerAddress, kNonReaderWindow, alarms,
                    static_cast<long long>(kAttackTime.count()), kVictim, kHttpsVictim,
                    static_cast<long long>(kPingEvery.count()), plain.pings, plain.late, plain.worst_ms,
                    secure.pings, secure.late, secure.worst_ms, 100 * loop_share, server.peak_above(idle));
        for (int fd : fds) close(fd);
    });
    served = served && registered;
    return late;
}

// The dripped long headers against an HTTP victim at kVictim and an HTTPS
// one, on a fresh server: late Pings of both, slowest, the loop's CPU and
// peak memory. Returns the late Pings of both victims.
int dripped_long_headers_against_victims(const fs::path &dir, int port, int sslport, bool &served) {
    int late = 0;
    served = served && with_fresh_server(dir, port, [&](const Server &server, long idle) {
        Pinger http(port, kVictim), https(sslport, kHttpsVictim, false, (dir / "cert.pem").string());
        http.next_phase();
        https.next_phase();
        const auto before = thread_ticks(server);
        const auto started = std::chrono::steady_clock::now();
        Pinger::Figures plain_taking, secure_taking;
        double taking_seconds = 0;
        drip_long_headers(port, [&] {
            plain_taking = http.next_phase();
            secure_taking = https.next_phase();
            taking_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const double loop = 100 * busiest_thread_share(before, thread_ticks(server), seconds);
        const Pinger::Figures plain = http.next_phase(), secure = https.next_phase();
        late += plain_taking.late + secure_taking.late + plain.late + secure.late;
        std::printf("%d connections from %d addresses, %zu bytes of two-byte header lines, then a byte every %lld ms, "
                    "%llds, while a client at %s (HTTP) and one at %s (HTTPS) send a Ping every %lld ms:\n",
                    kLongHeaders, kLongHeaderAddresses, kLongHeaderBytes,
                    static_cast<long long>(kLongHeaderDripEvery.count()), static_cast<long long>(kAttackTime.count()),
                    kVictim, kHttpsVictim, static_cast<long long>(kPingEvery.count()));
        const auto print = [](const char *phase, const Pinger::Figures &plain, const Pinger::Figures &secure) {
            std::printf("    %s: HTTP %d Pings, %d late, slowest %.1f ms; HTTPS %d Pings, %d late, slowest %.1f ms\n",
                        phase, plain.pings, plain.late, plain.worst_ms, secure.pings, secure.late, secure.worst_ms);
        };
        char taking[64];
        std::snprintf(taking, sizeof taking, "until the server has read the lines (%.1f s)", taking_seconds);
        print(taking, plain_taking, secure_taking);
        print("while a byte drips", plain, secure);
        std::printf("    loop %.0f %% of a processor; peak %.1f MB above idle\n", loop, server.peak_above(idle));
    });
    return late;
}

// Runs `load` against a server of its own, started afresh so that no load
// inherits what an earlier one left resident; `load` gets the server and its
// resident memory when idle. False when the server did not answer.
bool with_fresh_server(const fs::path &dir, int port, const std::function<void(const Server &, long)> &load) {
    Server server(ZELM_HARNESS, dir);
    auto first = connect_when_listening(port);
    if (!first->ok() || first->exchange(http_post(soap_request("Ping"))).status != 200) {
        std::fprintf(stderr, "the server did not answer on port %d\n", port);
        return false;
    }
    first.reset();
    std::this_thread::sleep_for(500ms);
    const long idle = server.field("VmRSS:");
    server.peak_above(idle);
    load(server, idle);
    return true;
}

// Rounds of TLS handshakes that clients from many addresses begin and never
// finish: what the server keeps resident after each round. It should end
// each round near where it began, however many rounds come.
constexpr int kHandshakes = 4096;
// 32 of each address, as many as the server lets wait for a handshake: it
// closes the newest beyond them, and would hold fewer than kHandshakes.
constexpr int kHandshakeAddresses = 128;
constexpr int kHandshakeRounds = 5;
// What one round may leave resident above the idle server.
constexpr double kHandshakesMayLeaveMb = 32;

// Checks `done` every 10 ms until it holds, for at most `bound`.
bool wait_until(const std::function<bool()> &done, std::chrono::seconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Each round, kHandshakes connections send a ClientHello (`whole`, or its
// first half) and go no further; when the server has answered every whole one
// (or holds every connection), they close. Prints the server's resident
// memory above idle while they are held and once it has closed them. False
// when a round leaves more than kHandshakesMayLeaveMb resident.
bool handshake_rounds(int sslport, const Server &server, long idle, bool whole) {
    std::string hello = client_hello();
    if (!whole) hello.resize(hello.size() / 2);
    std::printf("%d rounds of %d TLS handshakes from %d addresses that send %s ClientHello and go no further:\n",
                kHandshakeRounds, kHandshakes, kHandshakeAddresses, whole ? "a whole" : "half a");
    const long descriptors = server.descriptors();
    bool kept_little = true;
    for (int round = 1; round <= kHandshakeRounds; ++round) {
        std::vector<pollfd> fds;
        for (int i = 0; i < kHandshakes; ++i)
            fds.push_back({open_nonblocking(sslport, attacker_address(i % kHandshakeAddresses)), POLLOUT, 0});
        for (pollfd &fd : fds) {
            poll(&fd, 1, 5000);  // connected
            send(fd.fd, hello.data(), hello.size(), MSG_NOSIGNAL);
            fd.events = POLLIN;
        }
        const bool held = wait_until([&] { return server.descriptors() >= descriptors + kHandshakes; }, 30s);
        int answered = 0;
        if (whole) {
            for (pollfd &fd : fds) answered += poll(&fd, 1, 30000) == 1 && fd.revents == POLLIN;
        } else {
            std::this_thread::sleep_for(500ms);  // for the loop to read what came
        }
        const double open_mb = (server.field("VmRSS:") - idle) / 1024.0;
        for (const pollfd &fd : fds) close(fd.fd);
        const bool closed = wait_until([&] { return server.descriptors() <= descriptors; }, 30s);
        std::this_thread::sleep_for(1s);  // a quiet moment for the server
        const double after_mb = (server.field("VmRSS:") - idle) / 1024.0;
        kept_little = kept_little && held && closed && after_mb <= kHandshakesMayLeaveMb;
        std::printf("  round %d: %6.1f MB above idle with them held%s, %6.1f MB once closed%s\n", round, open_mb,
                    whole ? (" (" + std::to_string(answered) + " answered)").c_str() : "", after_mb,
                    !held ? " (not all held)" : !closed ? " (not all closed)" : "");
    }
    return kept_little;
}

}  // namespace

int main(int argc, char **argv) {
    take_no_arguments(argc, argv,
                      "usage: zelm_hostile_load\n"
                      "  Benchmark: the server's peak memory above idle under hostile loads, and the\n"
                      "  Pings of a client at another address meanwhile; fails when one of them\n"
                      "  is answered later than 1 s, or when a round of unfinished TLS handshakes\n"
                      "  leaves more than 32 MB resident.\n");
    raise_descriptor_limit();
    const fs::path dir = fs::temp_directory_path() / ("zelm_hostile_load_" + std::to_string(getpid()));
    fs::create_directories(dir / "boards");
    fs::create_directories(dir / "locks");
    fs::permissions(dir / "locks", fs::perms::owner_all);
    setenv("ZELM_LOCK_DIR", (dir / "locks").c_str(), 1);
    const int port = free_port();
    const int sslport = free_port();
    std::ofstream(dir / "zelm.ini") << "port=" << port << "\nsslport=" << sslport
                                    << "\nboards=boards\nsslcert=server.pem\nsslpassword=zelm load\n";
    const std::string make_key = "cd " + dir.string() +
                                 " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -days 1 "
                                 "-subj /CN=localhost -keyout key.pem -out cert.pem -passout 'pass:zelm load' "
                                 "2>/dev/null && cat cert.pem key.pem > server.pem";
    if (std::system(make_key.c_str()) != 0) std::fprintf(stderr, "no key file: the HTTPS load runs without TLS\n");
    std::ofstream(dir / "boards" / "test") << "name=test\ntype=VRX_TEST\nbaseaddress=300\nAD0=PUBLIC\n";

    int late = -1;
    const bool served =
        with_fresh_server(dir, port, [&](const Server &server, long idle) {
            std::printf("server idle: %.1f MB resident\n", idle / 1024.0);
            std::printf("clients spread over %d addresses, so that every slot is taken, each load on a fresh "
                        "server:\n", kAddresses);
            const int dropped = drip(port, kDrippers, spread_address, 200ms, kDripTime);
            std::printf("  %d dripping connections for %llds: peak %5.1f MB above idle (%d dropped by the server)\n",
                        kDrippers, static_cast<long long>(kDripTime.count()), server.peak_above(idle), dropped);
        }) &&
        with_fresh_server(dir, port, [&](const Server &server, long idle) {
            const auto started = std::chrono::steady_clock::now();
            const int answered = large_requests(port);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            std::printf("  %d requests of %zu KiB at once: peak %5.1f MB above idle (%d answered in %.1f s)\n",
                        kLargeRequests, kRequestLimit / 1024, server.peak_above(idle), answered, seconds);
        }) &&
        with_fresh_server(dir, port, [&](const Server &server, long idle) {
            held_requests(port, [&] {
                std::printf("  %d clients holding %zu KiB of a request for %llds: peak %5.1f MB above idle\n",
                            kLargeRequests, kHeldRequest / 1024, static_cast<long long>(kHoldTime.count()),
                            server.peak_above(idle));
            });
        }) &&
        with_fresh_server(dir, port, [&](const Server &server, long idle) {
            late = one_client_against_another(port, server, idle);
            std::printf("Pings of the other client later than %lld ms or unanswered: %d\n",
                        static_cast<long long>(std::chrono::milliseconds(kPingBound).count()), late);
        });
    bool attacked = served;
    const int late_to_victim = served ? many_addresses_against_another(dir, port, sslport, attacked) +
                                            floods_against_victims(dir, port, sslport, attacked) +
                                            never_reading_clients_against_victims(dir, port, sslport, attacked) +
                                            dripped_long_headers_against_victims(dir, port, sslport, attacked)
                                      : -1;
    std::printf("Pings of the victims (HTTP; HTTPS too under dripped long headers) later than %lld ms or "
                "unanswered: %d\n",
                static_cast<long long>(std::chrono::milliseconds(kPingBound).count()), late_to_victim);
    bool handshakes_kept_little = served;
    for (const bool whole : {true, false}) {
        bool kept = false;
        handshakes_kept_little =
            handshakes_kept_little &&
            with_fresh_server(dir, port, [&](const Server &server, long idle) {
                kept = handshake_rounds(sslport, server, idle, whole);
            }) &&
            kept;
    }
    fs::remove_all(dir);
    return served && attacked && late == 0 && late_to_victim == 0 && handshakes_kept_little ? 0 : 1;
}
