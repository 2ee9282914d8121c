#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelm::controls::testing {

// An HTTP peer on 127.0.0.1 that answers every request with one canned
// response and keeps each request it got; it closes every connection after
// its answer.
class FakePeer {
public:
    explicit FakePeer(std::string response);
    ~FakePeer();
    FakePeer(const FakePeer &) = delete;
    FakePeer &operator=(const FakePeer &) = delete;

    int port() const { return port_; }
    std::string url(const std::string &board = "TEST") const;
    std::vector<std::string> requests() const;
    // The answer to every request from now on.
    void SetResponse(std::string response);

private:
    void Serve();

    std::string response_;
    int listener_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// One HTTP message from the socket: its headers and as much body as its
// Content-Length names, or what came before the peer stopped sending.
std::string ReadHttpMessage(int fd);
// A listening TCP socket on 127.0.0.1 and, in `port`, its port (0 when it
// could not be made).
int ListenOnLoopback(int &port);

// A complete HTTP response: the status line's code and text, and a SOAP 1.1
// envelope around `body` (nothing when empty).
std::string HttpAnswer(int status, const std::string &body);
// The envelope body of a fault.
std::string FaultBody(const std::string &code, const std::string &text);

}  // namespace zelm::controls::testing
