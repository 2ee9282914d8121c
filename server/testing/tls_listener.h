#pragma once
// Test-only: an alarm listener over TLS on 127.0.0.1 with a certificate made
// for the test (for 127.0.0.1 and no one else), that answers each request
// with a fixed HTTP answer, one connection after the other.

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

typedef struct ssl_ctx_st SSL_CTX;

namespace zelm::testing {

class TlsListener {
public:
    // Makes key and certificate in `dir`; the certificate's file is what a
    // client that trusts this listener alone names as its CA file.
    TlsListener(const std::filesystem::path &dir, std::string answer);
    ~TlsListener();
    bool started() const { return ctx_ != nullptr; }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
    std::string certificate() const { return certificate_; }
    // Requests received whole over a finished handshake.
    int requests() const { return requests_; }

private:
    void serve();
    std::string answer_;
    std::string certificate_;
    SSL_CTX *ctx_ = nullptr;
    int port_ = 0;
    int listener_ = -1;
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace zelm::testing
