#pragma once
// Whole requests waiting for a request thread, and the threads that serve
// them: turns go round the client addresses (one request of each in turn, not
// the oldest first), and no address holds more than its share of the
// threads. Of the threads, those that run for hours (a repeated reading) take
// a long place, and there are half as many long places as threads; the
// addresses that hold long places share them equally.

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <utility>

template <class Item>
class RequestTurns {
public:
    struct Limits {
        int threads = 0;
        int per_address = 0;
    };
    struct Turn {
        Item item;
        std::string address;
    };

    void add(Item item, const std::string &address) {
        auto &queue = waiting_[address];
        if (queue.empty()) order_.push_back(address);
        queue.push_back({std::move(item), address});
        ++waiting_count_;
    }

    // The next request whose turn has come and that a thread may serve now,
    // counted as served; false when none may.
    bool take(const Limits &limits, Turn &turn) {
        if (serving_ >= limits.threads) return false;
        for (size_t tried = 0; tried < order_.size(); ++tried) {
            const std::string address = order_.front();
            order_.pop_front();
            auto &queue = waiting_[address];
            const bool found = servable(address, queue, limits);
            if (found) {
                turn = std::move(queue.front());
                queue.pop_front();
            }
            if (queue.empty())
                waiting_.erase(address);
            else
                order_.push_back(address);
            if (found) {
                --waiting_count_;
                ++serving_;
                ++serving_from_[turn.address];
                return true;
            }
        }
        return false;
    }

    // A long place for a thread that serves `address` now; false when all
    // are taken, or when the address holds its share already: the long
    // places divided equally among the addresses holding them, this one
    // counted. A place frees only when a reading ends, so an address that
    // took many while alone keeps them until then, and takes no more.
    bool take_long(const Limits &limits, const std::string &address) {
        if (long_serving_ >= long_share(limits)) return false;
        const auto own = long_from_.find(address);
        const int held = own == long_from_.end() ? 0 : own->second;
        const int holding = static_cast<int>(long_from_.size()) + (held == 0 ? 1 : 0);
        if (held >= (long_share(limits) + holding - 1) / holding) return false;
        ++long_serving_;
        ++long_from_[address];
        return true;
    }
    // A served request that ran long goes on as a short one (its thread
    // serves what its client asks next).
    void long_ended(const std::string &address) {
        --long_serving_;
        if (--long_from_[address] == 0) long_from_.erase(address);
    }
    // A thread has stopped serving the address.
    void ended(const std::string &address) {
        --serving_;
        if (--serving_from_[address] == 0) serving_from_.erase(address);
    }

    // Takes a waiting request out of the turns, unserved.
    void remove(const Item &item, const std::string &address) {
        const auto queue = waiting_.find(address);
        if (queue == waiting_.end()) return;
        const auto at = std::find_if(queue->second.begin(), queue->second.end(),
                                     [&](const Turn &turn) { return turn.item == item; });
        if (at == queue->second.end()) return;
        queue->second.erase(at);
        --waiting_count_;
        if (!queue->second.empty()) return;
        waiting_.erase(queue);
        order_.erase(std::find(order_.begin(), order_.end(), address));
    }
    template <class Visit> void for_each_waiting(Visit visit) const {
        for (const auto &[address, queue] : waiting_)
            for (const Turn &turn : queue) visit(turn.item);
    }
    template <class Visit> void for_each_waiting_of(const std::string &address, Visit visit) const {
        const auto queue = waiting_.find(address);
        if (queue != waiting_.end())
            for (const Turn &turn : queue->second) visit(turn.item);
    }

    int waiting() const { return waiting_count_; }
    int waiting_from(const std::string &address) const {
        const auto found = waiting_.find(address);
        return found == waiting_.end() ? 0 : static_cast<int>(found->second.size());
    }
    // Whether a request of another address than `address` waits that a
    // thread could serve as soon as one is free. Those of an address at its
    // share wait for its own threads, not for others' to yield.
    bool others_could_take(const std::string &address, const Limits &limits) const {
        for (const auto &[other, queue] : waiting_)
            if (other != address && servable(other, queue, limits)) return true;
        return false;
    }
    int serving() const { return serving_; }
    int long_serving() const { return long_serving_; }
    static int long_share(const Limits &limits) { return std::max(1, limits.threads / 2); }

private:
    // Whether a free thread may serve the first request of an address's queue.
    bool servable(const std::string &address, const std::deque<Turn> &queue, const Limits &limits) const {
        return !queue.empty() && serving_from(address) < limits.per_address;
    }
    int serving_from(const std::string &address) const {
        const auto found = serving_from_.find(address);
        return found == serving_from_.end() ? 0 : found->second;
    }

    std::map<std::string, std::deque<Turn>> waiting_;
    std::deque<std::string> order_;  // the addresses with requests waiting, in turn
    int waiting_count_ = 0;
    int serving_ = 0, long_serving_ = 0;
    std::map<std::string, int> serving_from_;
    std::map<std::string, int> long_from_;  // the long places each address holds
};
