/*
 * Stands between a client and a server on loopback, and can delay, reorder, drop or leave
 * unanswered the requests it carries. Serve accepts connections and gives each its own thread,
 * where Pass records the request, waits for its release and forwards it. One mutex guards the
 * switches, counters and records. Exchanges wait on released_ for their turn, while tests wait on
 * held_changed_ for progress, so a change of state has to notify the right one.
 */
#include "relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <regex>

#include "fake_peer.h"

namespace zelm::controls::testing {

namespace {

bool Reads(const std::string &request) {
    return std::regex_search(request, std::regex("<ns1:(ADSample|DAReadback|DIOInput|DIOReadback)"));
}

}  // namespace

Relay::Relay(int server_port) : server_port_(server_port) {
    listener_ = ListenOnLoopback(port_);
    thread_ = std::thread([this] { Serve(); });
}

Relay::~Relay() {
    {
        // Set under the lock, so an exchange either sees stopping_ before it joins
        // held_unanswered_, or is already in the set and has its connection shut down here.
        // Otherwise its thread would wait on the client and the join below could hang.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (int client : held_unanswered_) shutdown(client, SHUT_RDWR);
    }
    released_.notify_all();
    shutdown(listener_, SHUT_RDWR);
    // Serve is joined first because it adds to exchanges_. The exchanges are joined without the
    // lock, which they need in order to finish.
    thread_.join();
    for (Exchange &e : exchanges_) e.thread.join();
    close(listener_);
}

std::string Relay::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/zelm/soap/"; }

void Relay::Stall(bool stall) {
    std::lock_guard lock(mutex_);
    stall_ = stall;
    released_.notify_all();
}

void Relay::ReleaseNewestFirst() {
    std::lock_guard lock(mutex_);
    newest_first_ = true;
    released_.notify_all();
}

bool Relay::WaitUntilPassed(const std::string &fragment, int count, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return held_changed_.wait_for(lock, bound, [&] {
        // A request enters passed_ after its client connection is closed, so the forwarding is
        // over by then. Readings dropped by FailReadings do not count.
        return std::count_if(passed_.begin(), passed_.end(), [&](const std::string &r) {
                   return r.find(fragment) != std::string::npos;
               }) >= count;
    });
}

bool Relay::WaitUntilTaken(const std::string &fragment, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return held_changed_.wait_for(lock, bound, [&] {
        return std::any_of(requests_.begin(), requests_.end(),
                           [&](const std::string &r) { return r.find(fragment) != std::string::npos; });
    });
}

void Relay::FailReadings(bool fail) {
    std::lock_guard lock(mutex_);
    fail_readings_ = fail;
}

void Relay::Ignore(const std::string &fragment) {
    std::lock_guard lock(mutex_);
    ignored_.push_back(fragment);
}

std::optional<Relay::Clock::time_point> Relay::TakenAt(const std::string &fragment) const {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < requests_.size(); ++i)
        if (requests_[i].find(fragment) != std::string::npos) return taken_at_[i];
    return std::nullopt;
}

std::optional<Relay::Clock::time_point> Relay::WaitUntilClosed(const std::string &fragment,
                                                               std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    auto closed = closed_.end();
    // The predicate runs once more at the timeout, so the iterator is current even if closed_ grew
    // during the wait, and the lock keeps it valid until the time is copied.
    held_changed_.wait_for(lock, bound, [&] {
        closed = std::find_if(closed_.begin(), closed_.end(),
                              [&](const auto &c) { return c.first.find(fragment) != std::string::npos; });
        return closed != closed_.end();
    });
    if (closed == closed_.end()) return std::nullopt;
    return closed->second;
}

int Relay::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

bool Relay::WaitUntilHeld(int count, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return held_changed_.wait_for(lock, bound, [&] { return held_ >= count; });
}

std::vector<std::string> Relay::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void Relay::Serve() {
    for (;;) {
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        std::lock_guard lock(mutex_);
        // The exchanges that ended are joined as new ones come: a poll every
        // few milliseconds makes many.
        for (auto e = exchanges_.begin(); e != exchanges_.end();)
            if (e->done) {
                // Joining under the lock cannot deadlock: done is set while holding this same
                // mutex, so the thread has no more need of it.
                e->thread.join();
                e = exchanges_.erase(e);
            } else {
                ++e;
            }
        Exchange &exchange = exchanges_.emplace_back();
        // The thread keeps a pointer to its element, so the container must leave addresses
        // unchanged as other exchanges come and go. The lock also keeps done from being set before
        // the thread member is assigned.
        exchange.thread = std::thread([this, client, e = &exchange] { Pass(client, e); });
    }
}

void Relay::HoldUnanswered(int client, const std::string &request, Exchange *exchange) {
    // Until the client closes the connection, or the destructor shuts it
    // down: either ends what there is to read.
    pollfd socket{client, POLLIN, 0};
    char byte;
    for (;;) {
        if (poll(&socket, 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (recv(client, &byte, 1, 0) <= 0) break;
    }
    std::lock_guard lock(mutex_);
    // Erased and closed under one lock, so the destructor cannot shut down a descriptor number
    // that has since been reused.
    held_unanswered_.erase(client);
    close(client);
    if (!stopping_) closed_.emplace_back(request, Clock::now());
    held_changed_.notify_all();
    exchange->done = true;
}

void Relay::Pass(int client, Exchange *exchange) {
    const std::string request = ReadHttpMessage(client);
    bool pass = false, one_at_a_time = false;
    {
        std::unique_lock lock(mutex_);
        requests_.push_back(request);
        taken_at_.push_back(Clock::now());
        // Once stopping, the destructor closes no more held connections.
        if (!stopping_ && std::any_of(ignored_.begin(), ignored_.end(),
                        [&](const std::string &f) { return request.find(f) != std::string::npos; })) {
            held_unanswered_.insert(client);
            held_changed_.notify_all();
            // HoldUnanswered takes the mutex itself.
            lock.unlock();
            HoldUnanswered(client, request, exchange);
            return;
        }
        const uint64_t number = next_number_++;
        held_numbers_.insert(number);
        ++held_;
        held_changed_.notify_all();
        // Without a stall this returns at once without giving up the lock, so held_ counts only
        // requests that really wait. Draining newest first with 3, 4 and 5 held, 5 goes alone; 4
        // follows once 5 has cleared passing_, then 3.
        released_.wait(lock, [&] {
            return !stall_ || stopping_ || (newest_first_ && !passing_ && number == *held_numbers_.rbegin());
        });
        held_numbers_.erase(number);
        // Still stalled and not stopping means the newest-first turn let this one out. Only such
        // an exchange may clear passing_ later.
        one_at_a_time = stall_ && !stopping_;
        passing_ = passing_ || one_at_a_time;
        --held_;
        // Decided after the release, so FailReadings also affects requests already held. A dropped
        // request has its connection closed without an answer.
        pass = !stopping_ && !(fail_readings_ && Reads(request));
    }
    if (pass) {
        const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(server_port_));
        if (connect(server, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            send(server, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            const std::string answer = ReadHttpMessage(server);
            send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
        close(server);
    }
    close(client);
    std::lock_guard lock(mutex_);
    if (pass) passed_.push_back(request);
    if (one_at_a_time) passing_ = false;
    held_changed_.notify_all();
    released_.notify_all();
    exchange->done = true;
}

}  // namespace zelm::controls::testing
