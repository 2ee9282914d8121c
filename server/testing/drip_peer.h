#pragma once
// Test-only: peers on 127.0.0.1 that answer a byte at a time and never finish,
// so that only a deadline on the whole exchange (or a cancel) ends it.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace zelm::testing {

// A listening socket on a free port of 127.0.0.1, whose number goes to *port.
int listen_on_loopback(int *port);

// Sends `head`, then `repeated` over and over, one byte every few
// milliseconds, dropping whatever the other side sends, until it hangs up or
// `stop` is set. Between two bytes the other side never waits long, so no
// time-out of a single read can end the exchange.
void drip(int fd, const std::string &head, const std::string &repeated, const std::atomic<bool> &stop);

// A listener that answers every connection with `head` and then `repeated`
// without end, one connection after the other: by default an HTTP status line
// and endless header lines.
class DripPeer {
public:
    explicit DripPeer(std::string head = "HTTP/1.1 200 OK\r\n", std::string repeated = "X-Drip: 1\r\n");
    ~DripPeer();
    std::string url(const std::string &scheme = "http") const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + "/";
    }
    // Waits up to bound_ms until `count` connections have begun to drip, or
    // have been hung up by the other side.
    bool wait_dripping(int count, int bound_ms);
    bool wait_hung_up(int count, int bound_ms);

private:
    void serve();
    bool wait(const int &counter, int count, int bound_ms);
    int port_ = 0;  // before listener_, which sets it
    int listener_;
    std::string head_, repeated_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    int dripping_ = 0;
    int hung_up_ = 0;
    std::thread thread_;
};

}  // namespace zelm::testing
