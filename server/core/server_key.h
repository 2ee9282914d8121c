#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <ctime>

typedef struct ssl_ctx_st SSL_CTX;

// The HTTPS listener's certificate chain and private key, from one PEM file
// with its pass phrase. Every handshake asks for the key, and the file is read
// again whenever it has changed, so that a renewed certificate is served
// without a restart and a key file put in place later enables HTTPS.
class ServerKey {
public:
    // `pass_phrase` must outlive this object; it is never logged.
    ServerKey(std::string path, const char *pass_phrase);
    // The TLS server context of the newest good key file: when the file has
    // changed but cannot be read, the last good one (and the reason goes to the
    // log, once per change). Null while no good key was ever read. A handshake
    // keeps the context it was given, however the file changes meanwhile.
    std::shared_ptr<SSL_CTX> current();

private:
    // What tells that the file is another one: which file it is, its size and
    // when it was last written. `exists` is false while it cannot be looked at.
    struct Stamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec written{};
        bool operator==(const Stamp &other) const;
    };
    Stamp stamp() const;
    void load();

    const std::string path_;
    const char *const pass_phrase_;
    std::mutex mutex_;
    bool tried_ = false;
    Stamp tried_stamp_;
    std::shared_ptr<SSL_CTX> key_;
};
