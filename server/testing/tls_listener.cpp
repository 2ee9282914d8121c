/*
 * Sets up a one-day self-signed certificate and a loopback TLS socket, then serves clients on a
 * background thread. The constructor does its steps in order and stops at the first failed one,
 * leaving the context null, which is how a caller learns that nothing runs. The thread handles one
 * connection at a time until the destructor shuts the socket down.
 */
#include "tls_listener.h"

#include <cstdlib>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "drip_peer.h"

namespace zelm::testing {

TlsListener::TlsListener(const std::filesystem::path &dir, std::string answer) : answer_(std::move(answer)) {
    std::filesystem::create_directories(dir);
    certificate_ = (dir / "cert.pem").string();
    const std::string key = (dir / "key.pem").string();
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -days 1 -nodes "
                                "-subj /CN=listener -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                key + "' -out '" + certificate_ + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return;
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_file(ctx, certificate_.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        SSL_CTX_free(ctx);
        return;
    }
    ctx_ = ctx;
    listener_ = listen_on_loopback(&port_);
    thread_ = std::thread([this] { serve(); });
}

TlsListener::~TlsListener() {
    if (listener_ >= 0) {
        // Shutting the socket down makes the blocked accept fail, which ends serve(). Closing
        // waits for the join, so the thread never uses a descriptor number that was already
        // released.
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
    }
    SSL_CTX_free(ctx_);
}

void TlsListener::serve() {
    for (;;) {
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        // A client that gives up must not hold the listener.
        timeval bound{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        SSL *ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            std::string request;
            char chunk[4096];
            int n = 0;
            while (request.find("</SOAP-ENV:Envelope>") == std::string::npos &&
                   (n = SSL_read(ssl, chunk, sizeof chunk)) > 0)
                request.append(chunk, static_cast<size_t>(n));
            // n is still positive only when the loop ended at the closing tag; a close, error or
            // timeout leaves it at 0 or below.
            if (n > 0) {
                ++requests_;
                SSL_write(ssl, answer_.data(), static_cast<int>(answer_.size()));
                SSL_shutdown(ssl);
            }
        }
        SSL_free(ssl);
        close(fd);
    }
}

}  // namespace zelm::testing
