#pragma once

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelm::controls::testing {

// A relay on 127.0.0.1 in front of a server's port, for tests of a server
// that stalls or fails: each request it takes is passed on and the answer
// passed back, one request a connection. While stalled it takes requests and
// holds them, unanswered, until it stops stalling; while it fails readings it
// closes the connection of every request that reads a channel (ADSample,
// DAReadback, DIOInput..., DIOReadback...) without an answer.
class Relay {
public:
    explicit Relay(int server_port);
    ~Relay();
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;

    int port() const { return port_; }
    std::string url() const;  // the SOAP address, without the board
    void Stall(bool stall);
    void FailReadings(bool fail);
    // How many requests wait, held, now.
    int held() const;
    // Waits, bounded, until at least `count` requests are held.
    bool WaitUntilHeld(int count, std::chrono::milliseconds bound = std::chrono::seconds(20));
    // Every request taken, in order.
    std::vector<std::string> requests() const;

private:
    struct Exchange {
        std::thread thread;
        bool done = false;
    };
    void Serve();
    void Pass(int client, Exchange *exchange);

    int server_port_;
    int listener_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable released_, held_changed_;
    bool stall_ = false, fail_readings_ = false, stopping_ = false;
    int held_ = 0;
    std::vector<std::string> requests_;
    std::list<Exchange> exchanges_;
    std::thread thread_;
};

}  // namespace zelm::controls::testing
