#pragma once
// Whole requests waiting for a request thread, and the threads that serve
// them: turns go round the client addresses (one request of each in turn, not
// the oldest first), no address holds more than its share of the threads, and
// requests that may run for hours hold at most half of them.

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
        bool runs_long;
    };

    void add(Item item, const std::string &address, bool runs_long) {
        auto &queue = waiting_[address];
        if (queue.empty()) order_.push_back(address);
        queue.push_back({std::move(item), address, runs_long});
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
            const auto servable = first_servable(address, queue, limits);
            const bool found = servable != queue.end();
            if (found) {
                turn = std::move(*servable);
                queue.erase(servable);
            }
            if (queue.empty())
                waiting_.erase(address);
            else
                order_.push_back(address);
            if (found) {
                --waiting_count_;
                ++serving_;
                ++serving_from_[turn.address];
                if (turn.runs_long) ++long_serving_;
                return true;
            }
        }
        return false;
    }

    // A served request that ran long goes on as a short one (its thread
    // serves what its client asks next).
    void long_ended() { --long_serving_; }
    // A thread has stopped serving the address.
    void ended(const std::string &address) {
        --serving_;
        if (--serving_from_[address] == 0) serving_from_.erase(address);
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
            if (other != address && first_servable(other, queue, limits) != queue.end()) return true;
        return false;
    }
    int serving() const { return serving_; }
    int long_serving() const { return long_serving_; }
    static int long_share(const Limits &limits) { return std::max(1, limits.threads / 2); }

private:
    // The first request of an address's queue that a free thread may serve.
    template <class Queue>
    auto first_servable(const std::string &address, Queue &queue, const Limits &limits) const {
        if (serving_from(address) >= limits.per_address) return queue.end();
        return std::find_if(queue.begin(), queue.end(),
                            [&](const Turn &t) { return !t.runs_long || long_serving_ < long_share(limits); });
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
};
