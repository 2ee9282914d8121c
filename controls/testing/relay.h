#pragma once

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zelm::controls::testing {

// A relay on 127.0.0.1 in front of a server's port, for tests of a server
// that stalls or fails: each request it takes is passed on and the answer
// passed back, one request a connection. While stalled it takes requests and
// holds them, unanswered, until it stops stalling; while it fails readings it
// closes the connection of every request that reads a channel (ADSample,
// DAReadback, DIOInput..., DIOReadback...) without an answer. A request it
// ignores is never answered nor passed on: its connection stays open until
// the client closes it.
class Relay {
public:
    using Clock = std::chrono::steady_clock;

    explicit Relay(int server_port);
    ~Relay();
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;

    int port() const { return port_; }
    std::string url() const;  // the SOAP address, without the board
    void Stall(bool stall);
    // Ends a stall the worst way for the order of writes: the held requests
    // go to the server one at a time, the newest first, each answered before
    // the next; a request that comes later passes when none is passing.
    void ReleaseNewestFirst();
    void FailReadings(bool fail);
    // Ignores, from now on, every request holding `fragment`.
    void Ignore(const std::string &fragment);
    // How many requests wait, held, now.
    int held() const;
    // Waits, bounded, until at least `count` requests are held.
    bool WaitUntilHeld(int count, std::chrono::milliseconds bound = std::chrono::seconds(20));
    // Every request taken, in order.
    std::vector<std::string> requests() const;
    // Waits, bounded, until a request holding `fragment` has been taken.
    bool WaitUntilTaken(const std::string &fragment, std::chrono::milliseconds bound);
    // When the first request holding `fragment` was taken, if one was.
    std::optional<Clock::time_point> TakenAt(const std::string &fragment) const;
    // Waits, bounded, until the client has closed the connection of an
    // ignored request holding `fragment`; when the relay saw it closed.
    std::optional<Clock::time_point> WaitUntilClosed(const std::string &fragment,
                                                     std::chrono::milliseconds bound = std::chrono::seconds(20));
    // Waits, bounded, until `count` requests holding `fragment` have been
    // passed to the server and answered.
    bool WaitUntilPassed(const std::string &fragment, int count,
                         std::chrono::milliseconds bound = std::chrono::seconds(30));

private:
    struct Exchange {
        std::thread thread;
        bool done = false;
    };
    void Serve();
    void Pass(int client, Exchange *exchange);
    void HoldUnanswered(int client, const std::string &request, Exchange *exchange);

    int server_port_;
    int listener_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable released_, held_changed_;
    bool stall_ = false, fail_readings_ = false, stopping_ = false;
    bool newest_first_ = false, passing_ = false;
    int held_ = 0;
    uint64_t next_number_ = 0;
    std::set<uint64_t> held_numbers_;
    std::vector<std::string> requests_, passed_;
    std::vector<Clock::time_point> taken_at_;  // of each of requests_
    std::vector<std::string> ignored_;
    std::set<int> held_unanswered_;  // the clients of ignored requests
    std::vector<std::pair<std::string, Clock::time_point>> closed_;
    std::list<Exchange> exchanges_;
    std::thread thread_;
};

}  // namespace zelm::controls::testing
