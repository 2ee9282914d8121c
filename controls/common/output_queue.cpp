#include "output_queue.h"

#include <algorithm>

namespace zelm::controls {

namespace {

bool SamePort(const OutputCall &a, const OutputCall &b) {
    return a.board == b.board && a.digital == b.digital && a.channel == b.channel;
}

}  // namespace

int OutputQueue::Put(const OutputCall &call) {
    if (call.bit < 0) {
        // A byte (or a D/A value) sets the whole output: what waited for its
        // bits would be overwritten anyway. The bits wait behind the byte.
        const auto bits = std::erase_if(waiting_, [&](const OutputCall &w) { return SamePort(w, call) && w.bit >= 0; });
        for (OutputCall &w : waiting_)
            if (SamePort(w, call)) {
                w = call;
                return -static_cast<int>(bits);
            }
        waiting_.push_back(call);
        return 1 - static_cast<int>(bits);
    }
    // A bit keeps its place after a byte for its port that waits: the byte
    // would clear it.
    for (OutputCall &w : waiting_)
        if (SamePort(w, call) && w.bit == call.bit) {
            w = call;
            return 0;
        }
    waiting_.push_back(call);
    return 1;
}

std::optional<OutputCall> OutputQueue::Take() {
    if (waiting_.empty()) return std::nullopt;
    OutputCall call = waiting_.front();
    waiting_.pop_front();
    return call;
}

}  // namespace zelm::controls
