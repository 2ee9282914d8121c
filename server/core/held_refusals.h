#pragma once
// Connections refused beyond a client's caps, kept open a while before they
// are closed. A client that reconnects as soon as it sees its connection
// closed would otherwise cycle through the kernel's queue of new connections
// as fast as the listener can refuse, keep it full, and have the next
// client's connection attempt dropped (which costs that client a second).
// Held, it cannot reconnect: its refusals are bounded per address and in all
// at one per hold time each. Beyond the bounds a refusal is closed at once.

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
    // The held connections whose time is up, to be closed now.
    std::vector<int> due(Clock::time_point now) {
        std::vector<int> sockets;
        while (!held_.empty() && held_.begin()->first <= now) {
            const Held &held = held_.begin()->second;
            sockets.push_back(held.socket);
            if (--held_from_[held.address] == 0) held_from_.erase(held.address);
            held_.erase(held_.begin());
        }
        return sockets;
    }
    // When the next held connection is due; none is held when false.
    bool next_due(Clock::time_point &when) const {
        if (held_.empty()) return false;
        when = held_.begin()->first;
        return true;
    }
    int held() const { return static_cast<int>(held_.size()); }

private:
    struct Held {
        int socket;
        std::string address;
    };
    std::multimap<Clock::time_point, Held> held_;  // by when they fall due
    std::map<std::string, int> held_from_;
};
