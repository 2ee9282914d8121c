#include "server_key.h"

#include <sys/stat.h>

#include <openssl/ssl.h>
#include <stdsoap2.h>

#include <string>

#include "log.h"

namespace {

// TLS 1.2 and 1.3 only; no temporary RSA key (obsolete), no client
// certificates, no Diffie-Hellman, CA or random file.
constexpr int kTlsFlags = SOAP_SSL_NO_AUTHENTICATION | SOAP_TLSv1_2 | SOAP_TLSv1_3;

}  // namespace

bool ServerKey::Stamp::operator==(const Stamp &other) const {
    return exists == other.exists && device == other.device && inode == other.inode && size == other.size &&
           written.tv_sec == other.written.tv_sec && written.tv_nsec == other.written.tv_nsec;
}

ServerKey::ServerKey(std::string path, const char *pass_phrase) : path_(std::move(path)), pass_phrase_(pass_phrase) {}

ServerKey::Stamp ServerKey::stamp() const {
    struct stat status{};
    if (stat(path_.c_str(), &status) != 0) return {};
    return {true, status.st_dev, status.st_ino, status.st_size, status.st_mtim};
}

std::shared_ptr<SSL_CTX> ServerKey::current() {
    const Stamp now = stamp();
    std::lock_guard lock(mutex_);
    if (!tried_ || !(now == tried_stamp_)) {
        tried_ = true;
        tried_stamp_ = now;
        load();
    }
    return key_;
}

// The runtime builds the TLS context as the listener always had it; a scratch
// SOAP context only carries it.
void ServerKey::load() {
    struct soap *scratch = soap_new();
    if (!scratch) return;
    if (soap_ssl_server_context(scratch, kTlsFlags, path_.c_str(), pass_phrase_, nullptr, nullptr, nullptr, nullptr,
                                nullptr) == SOAP_OK &&
        SSL_CTX_check_private_key(scratch->ctx) == 1) {
        // A connection idle between requests, or stalled in its handshake,
        // gives its empty record buffers back (half of what an idle one
        // holds); the next record takes them again, at no cost that shows.
        SSL_CTX_set_mode(scratch->ctx, SSL_MODE_RELEASE_BUFFERS);
        SSL_CTX_up_ref(scratch->ctx);
        key_.reset(scratch->ctx, SSL_CTX_free);
    } else {
        const char *const *detail = soap_faultdetail(scratch);
        const char *reason = detail && *detail ? *detail : "the key does not match the certificate";
        log_line(("Cannot read the SSL key file " + path_ + ": " + reason +
                  (key_ ? ". The previous key stays in use." : "."))
                     .c_str());
    }
    // The fault that a failure recorded too.
    soap_destroy(scratch);
    soap_end(scratch);
    soap_free(scratch);
}
