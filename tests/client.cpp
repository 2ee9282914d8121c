/*
 * Gives the tests a blocking HTTP client over loopback sockets, plain or through OpenSSL. A
 * Connection is set up completely in its constructor, and failures show as ok() being false or as
 * a response with status 0, not as exceptions from the sockets. Bytes read beyond one response
 * stay in pending_ for the next, which is what makes keep-alive work. A Connection has no locking,
 * so the load generator at the end gives each thread its own.
 */
#include "client.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <openssl/ssl.h>

namespace {

// Port and address are put into network byte order. Port 0 leaves the choice to the kernel, as the
// constructor uses it for a source address.
sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// The value of header `name` in `headers`, or "" when absent.
std::string header(const std::string &headers, const char *name) {
    // The line break in front ties the match to the start of a line, so a name inside another
    // header's value isn't found. The search relies on the header block ending with a line break,
    // which read_response() keeps.
    std::string key = std::string("\r\n") + name + ":";
    for (size_t at = 0; (at = headers.find("\r\n", at)) != std::string::npos; at += 2) {
        if (strncasecmp(headers.c_str() + at, key.c_str(), key.size()) != 0) continue;
        size_t start = headers.find_first_not_of(' ', at + key.size());
        return headers.substr(start, headers.find("\r\n", start) - start);
    }
    return "";
}

}  // namespace

// An absent header gives "", which counts as staying open, as is the default in HTTP/1.1.
bool HttpResponse::closes() const { return strcasecmp(header(headers, "Connection").c_str(), "close") == 0; }

// Ports for test servers come from below the kernel's range of ephemeral ports
// (32768 and up), so no client connection of a test running beside this one can
// take a port between our probe and the server's bind. Each process starts at
// a place of its own in the range and walks on from there.
int free_port() {
    // Covers ports 20000 to 31999.
    constexpr int kFirst = 20000, kCount = 12000;
    // Process 1000 starts at 97000 % 12000 = 1000, so at port 21000, and process 1001 starts 97
    // ports further on. The counter is atomic, so threads of one process get different ports too.
    static std::atomic<int> next{static_cast<int>(getpid() * 97 % kCount)};
    for (int tries = 0; tries < kCount; ++tries) {
        const int port = kFirst + next.fetch_add(1) % kCount;
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(port);
        const bool bound = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        // The probe socket is closed before the port is returned, so that the server can bind it.
        // After a full round without a free port the result is 0.
        close(fd);
        if (bound) return port;
    }
    return 0;
}

std::string soap_request(const std::string &element) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:ns1=\"urn:zelm\"><SOAP-ENV:Body><ns1:" +
           element + "/></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

std::string http_post(const std::string &body, const std::string &path) {
    return "POST /" + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\nSOAPAction: \"\"\r\n\r\n" + body;
}

Connection::Connection(int port, const std::string &ca_file, std::chrono::seconds timeout, const char *source)
    : tls_(!ca_file.empty()) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{static_cast<time_t>(timeout.count()), 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in from = loopback(0);
    sockaddr_in address = loopback(port);
    // A source that isn't a valid IPv4 address, a failed bind and a failed connect all end the
    // same way. The bind must come before the connect, or the kernel would pick the source address
    // itself.
    if ((source && (inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
                    bind(fd_, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0)) ||
        connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd_);
        // Makes ok() false and keeps the destructor from closing the descriptor a second time.
        fd_ = -1;
        return;
    }
    if (!tls_) return;
    ctx_ = SSL_CTX_new(TLS_client_method());
    // With this, the handshake fails unless the server's certificate can be verified against the
    // file loaded below.
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_load_verify_locations(ctx_, ca_file.c_str(), nullptr);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) {
        SSL_free(ssl_);
        // For a TLS connection a null ssl_ makes ok() false. The context and the socket are kept
        // and released by the destructor.
        ssl_ = nullptr;
    }
}

// The order matters: the TLS shutdown still writes to the socket, so the descriptor is closed
// last. SSL_free doesn't close a descriptor given by SSL_set_fd.
Connection::~Connection() {
    if (ssl_) {
        SSL_shutdown(ssl_);
        SSL_free(ssl_);
    }
    if (ctx_) SSL_CTX_free(ctx_);
    if (fd_ >= 0) close(fd_);
}

bool Connection::send(const std::string &data) {
    if (!ok()) return false;
    if (tls_) return SSL_write(ssl_, data.data(), static_cast<int>(data.size())) == static_cast<int>(data.size());
    for (size_t sent = 0; sent < data.size();) {
        // A plain send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a
        // connection closed by the server into an error in place of a SIGPIPE that would end the
        // test program.
        ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += n;
    }
    return true;
}

long Connection::receive(char *buffer, size_t size) {
    if (!ok()) return -1;
    if (tls_) return SSL_read(ssl_, buffer, static_cast<int>(size));
    return recv(fd_, buffer, size, 0);
}

// The status is filled in last, so a response broken off by a time-out or a close keeps 0, even if
// its headers had arrived.
HttpResponse Connection::read_response() {
    HttpResponse response;
    char buffer[16384];
    size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
        long n = receive(buffer, sizeof buffer);
        if (n <= 0) return response;
        pending_.append(buffer, n);
    }
    // Keeps the line break of the last header, which header() needs to find that value's end; the
    // next line also drops the blank line.
    response.headers = pending_.substr(0, end + 2);
    pending_.erase(0, end + 4);
    int status = 0;
    sscanf(response.headers.c_str(), "HTTP/%*s %d", &status);
    // An interim answer ("100 Continue") has no body.
    if (status >= 100 && status < 200) {
        response.status = status;
        return response;
    }
    std::string length = header(response.headers, "Content-Length");
    // Without a length the body runs until the server closes, so there the end of the data is
    // success, while with a length it means the body is cut short.
    bool to_close = length.empty();
    size_t wanted = to_close ? 0 : std::stoul(length);
    while (to_close || pending_.size() < wanted) {
        long n = receive(buffer, sizeof buffer);
        if (n <= 0) {
            if (!to_close) return response;
            break;
        }
        pending_.append(buffer, n);
    }
    if (to_close) wanted = pending_.size();
    response.body = pending_.substr(0, wanted);
    pending_.erase(0, wanted);
    response.status = status;
    return response;
}

std::unique_ptr<Connection> connect_when_listening(int port, const std::string &ca_file) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        auto connection = std::make_unique<Connection>(port, ca_file);
        // The deadline is looked at after a failed try, so there is at least one attempt.
        if (connection->ok() || std::chrono::steady_clock::now() > deadline) return connection;
        std::this_thread::sleep_for(20ms);
    }
}

double requests_per_second(int port, const std::string &request, int connections, std::chrono::milliseconds round,
                           int expected_status, int addresses) {
    std::atomic<bool> stop{false}, failed{false};
    std::atomic<long> answered{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i)
        threads.emplace_back([&, source = "127.0.0." + std::to_string(1 + i % addresses)] {
            long mine = 0;
            while (!stop) {
                Connection connection(port, "", std::chrono::seconds(30), source.c_str());
                while (!stop) {
                    HttpResponse response = connection.exchange(request);
                    if (response.status != expected_status) {
                        // A server that closed an idle connection answers
                        // nothing; any other answer is a failure.
                        if (response.status != 0) failed = stop = true;
                        break;
                    }
                    ++mine;
                    if (response.closes()) break;
                }
            }
            // Each thread adds its count once, at its end, so the shared counter isn't touched in
            // the loop. The total is complete only after the joins below.
            answered += mine;
        });
    std::this_thread::sleep_for(round);
    stop = true;
    for (auto &thread : threads) thread.join();
    // Divides by the planned time: 500 answers in a round of 250 ms give 2000 per second.
    return failed ? -1 : answered / std::chrono::duration<double>(round).count();
}
