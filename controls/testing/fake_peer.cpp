/*
 * Plays an HTTP server with one canned answer and builds the SOAP answers for it. One thread takes
 * connections in turn: it reads a request, records it, sends the current answer and closes. The
 * mutex guards the answer and the recorded requests, which a test may change or read meanwhile.
 * The socket helpers hold no state and also serve the relay.
 */
#include "fake_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace zelm::controls::testing {

std::string ReadHttpMessage(int fd) {
    std::string request;
    char buffer[4096];
    // npos, the largest size_t, keeps the loop reading until the blank line is found. With that
    // line at offset 100 and a Content-Length of 20, wanted becomes 100 + 4 + 20 = 124; without
    // the header it is 104 and no body is awaited.
    size_t wanted = std::string::npos;
    while (request.size() < wanted) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 10000) <= 0) break;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, n);
        size_t head_end = request.find("\r\n\r\n");
        if (wanted == std::string::npos && head_end != std::string::npos) {
            size_t length = request.find("Content-Length: ");
            wanted = head_end + 4 + (length == std::string::npos ? 0 : std::atoi(request.c_str() + length + 16));
        }
    }
    return request;
}

int ListenOnLoopback(int &port) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // Binding to port 0 lets the system pick a free port, which getsockname reads back. On a
    // failure the caller's port keeps its value.
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && listen(listener, 64) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    return listener;
}

FakePeer::FakePeer(std::string response) : response_(std::move(response)) {
    listener_ = ListenOnLoopback(port_);
    thread_ = std::thread([this] { Serve(); });
}

FakePeer::~FakePeer() {
    // The shutdown makes a blocked accept4 fail, which ends Serve. The close comes after the join,
    // so the descriptor's number cannot be reused while the thread still accepts on it.
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
}

std::string FakePeer::url(const std::string &board) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/zelm/soap/" + board;
}

std::vector<std::string> FakePeer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakePeer::SetResponse(std::string response) {
    std::lock_guard lock(mutex_);
    response_ = std::move(response);
}

void FakePeer::Serve() {
    for (;;) {
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::string request = ReadHttpMessage(fd);
        std::string response;
        {
            std::lock_guard lock(mutex_);
            // Recorded before the answer goes out, so a client that has its answer finds its
            // request in requests().
            requests_.push_back(request);
            response = response_;
        }
        send(fd, response.data(), response.size(), MSG_NOSIGNAL);
        close(fd);
    }
}

std::string HttpAnswer(int status, const std::string &body) {
    std::string envelope;
    if (!body.empty())
        envelope = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                   "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                   "xmlns:ns1=\"urn:zelm\"><SOAP-ENV:Body>" +
                   body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Status") +
           "\r\nContent-Type: text/xml; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
           std::to_string(envelope.size()) + "\r\n\r\n" + envelope;
}

std::string FaultBody(const std::string &code, const std::string &text) {
    return "<SOAP-ENV:Fault><faultcode>SOAP-ENV:" + code + "</faultcode><faultstring>" + text +
           "</faultstring></SOAP-ENV:Fault>";
}

}  // namespace zelm::controls::testing
