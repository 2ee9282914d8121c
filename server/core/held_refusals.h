#pragma once
// Connections refused beyond a client's caps, kept open a while before they
// are closed. A client that reconnects as soon as it sees its connection
// closed would otherwise cycle through the kernel's queue of new connections
// as fast as the listener can refuse, keep it full, and have the next
// client's connection attempt dropped (which costs that client a second).
// Held, it cannot reconnect: its refusals are bounded per address and in all
// at one per hold time each. Beyond the bounds a refusal is closed at once.
// Those whose time is up are closed a few at a time: refusals made in one
// burst fall due together, and their clients would reconnect in one burst.

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

class HeldRefusals {
public:
    using Clock = std::chrono::steady_clock;
    struct Limits {
        int per_address = 0;
        int in_all = 0;
        Clock::duration hold{};
    };
    // At most `at_once` closed every `every`.
    struct Pace {
        size_t at_once = 0;
        Clock::duration every{};
    };
    explicit HeldRefusals(const Pace &pace) : pace_(pace) {}

    // A refused connection of `address`: held, or returned to be closed now.
    std::vector<int> refuse(int socket, const std::string &address, Clock::time_point now, const Limits &limits) {
        int &own = held_from_[address];
        if (own >= limits.per_address || static_cast<int>(held_.size()) >= limits.in_all) {
            if (own == 0) held_from_.erase(address);
            return {socket};
        }
        ++own;
        held_.emplace(now + limits.hold, Held{socket, address});
        return {};
    }
    // The held connections whose time is up, to be closed now, as many as
    // the pace allows.
    std::vector<int> due(Clock::time_point now) {
        std::vector<int> sockets;
        if (held_.empty() || held_.begin()->first > now || now < last_closed_ + pace_.every) return sockets;
        last_closed_ = now;
        while (!held_.empty() && held_.begin()->first <= now && sockets.size() < pace_.at_once) {
            const Held &held = held_.begin()->second;
            sockets.push_back(held.socket);
            if (--held_from_[held.address] == 0) held_from_.erase(held.address);
            held_.erase(held_.begin());
        }
        return sockets;
    }
    // When due() is next to close some; none is held when false.
    bool next_due(Clock::time_point &when) const {
        if (held_.empty()) return false;
        when = std::max(held_.begin()->first, last_closed_ + pace_.every);
        return true;
    }
    int held() const { return static_cast<int>(held_.size()); }

private:
    struct Held {
        int socket;
        std::string address;
    };
    Pace pace_;
    Clock::time_point last_closed_ = Clock::time_point::min();
    std::multimap<Clock::time_point, Held> held_;  // by when they fall due
    std::map<std::string, int> held_from_;
};
