#include "handshakes.h"

#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "connection.h"
#include "request_queue.h"
#include "request_turns.h"

namespace {

using Clock = std::chrono::steady_clock;

// Threads that do handshakes: a flood of them takes no more of the machine
// than these, and none of the loop.
constexpr int kHandshakeThreads = 2;
// Handshakes of one client address at a time.
constexpr int kHandshakesPerAddress = 1;
// Handshakes of one client address waiting for their turn; a client that
// starts more has the newest closed.
constexpr int kHandshakesWaitingPerAddress = kMaxConnectionsPerAddress;

// A client that has hung up can never finish its handshake: it is not worth
// a signature. One whose time ran out while it waited is dropped as the loop
// drops it.
Read shake(Link &link) {
    if (link.receive_by && Clock::now() > *link.receive_by) return Read::closed;
    pollfd peer{link.socket, POLLRDHUP, 0};
    if (poll(&peer, 1, 0) > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
        log_failed_handshake();
        return Read::closed;
    }
    return link.read_available();
}

void hand_on(Link *link, Read found) {
    switch (found) {
    case Read::closed:
        give_up_held(link);
        return;
    case Read::more:
        {
            std::lock_guard lock(turns().mutex);
            turns().returned.push_back(link);
        }
        turns().wake_loop();
        return;
    case Read::whole:
        serve_in_turn(link);
        return;
    }
}

class Handshakes {
public:
    Handshakes() {
        for (int i = 0; i < kHandshakeThreads; ++i) std::thread([this] { run(); }).detach();
    }

    bool add(Link *link) {
        {
            std::lock_guard lock(mutex_);
            if (turns_.waiting_from(link->address) >= kHandshakesWaitingPerAddress) return false;
            turns_.add(link, link->address);
        }
        ready_.notify_one();
        return true;
    }

private:
    static constexpr RequestTurns<Link *>::Limits kLimits{kHandshakeThreads, kHandshakesPerAddress};

    [[noreturn]] void run() {
        for (;;) {
            RequestTurns<Link *>::Turn turn;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return turns_.take(kLimits, turn); });
            }
            const Read found = shake(*turn.item);
            {
                std::lock_guard lock(mutex_);
                turns_.ended(turn.address);
            }
            // Another of this address may take its turn now.
            ready_.notify_all();
            hand_on(turn.item, found);
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    RequestTurns<Link *> turns_;
};

}  // namespace

void shake_hands(Link *link) {
    // Never destroyed: its threads run as long as the process.
    static Handshakes &handshakes = *new Handshakes;
    if (handshakes.add(link)) return;
    log_failed_handshake();
    hand_on(link, Read::closed);
}
