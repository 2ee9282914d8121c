#pragma once

#include <chrono>
#include <memory>
#include <string>

// A small HTTP/1.1 client for the server's tests and benchmarks: plain or TLS,
// keep-alive, every read and write bounded by a time-out.

struct HttpResponse {
    int status = 0;        // 0: no complete response
    std::string headers;   // status line and headers, as received
    std::string body;
    bool closes() const;   // "Connection: close"
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

// The SOAP 1.1 envelope whose body holds the empty element ns1:<name>.
std::string soap_request(const std::string &element);
// A POST of `body` to /<path> as a SOAP client sends it.
std::string http_post(const std::string &body, const std::string &path = "zelm/soap/");

class Connection {
public:
    // Connects to 127.0.0.1:port; with `ca_file` it speaks TLS and trusts that
    // certificate. ok() tells whether it worked. With `source` (another
    // loopback address, such as 127.0.0.2) it comes from there, as another
    // client would.
    explicit Connection(int port, const std::string &ca_file = "",
                        std::chrono::seconds timeout = std::chrono::seconds(30), const char *source = nullptr);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool ok() const { return fd_ >= 0 && (!tls_ || ssl_); }
    bool send(const std::string &data);
    HttpResponse read_response();
    // One request, one response.
    HttpResponse exchange(const std::string &request) { return send(request) ? read_response() : HttpResponse{}; }

private:
    long receive(char *buffer, size_t size);
    int fd_ = -1;
    bool tls_ = false;
    struct ssl_ctx_st *ctx_ = nullptr;
    struct ssl_st *ssl_ = nullptr;
    std::string pending_;
};

// A connection to 127.0.0.1:port (TLS with `ca_file`, as above) once the port
// takes connections (a server's listeners bind after its start has returned),
// or a failed one after 30 s.
std::unique_ptr<Connection> connect_when_listening(int port, const std::string &ca_file = "");

// Sends `request` on `connections` keep-alive connections for `round`, each
// opening again when the server closes it, and returns the answers per second
// (-1 once an answer's status was not `expected_status`). With `addresses`
// above 1 the connections come in turn from 127.0.0.1, 127.0.0.2 and so on,
// as that many clients. For benchmarks.
double requests_per_second(int port, const std::string &request, int connections, std::chrono::milliseconds round,
                           int expected_status = 200, int addresses = 1);
