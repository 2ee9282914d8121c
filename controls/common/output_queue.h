#pragma once

#include <cstddef>
#include <deque>
#include <optional>

#include "zelm_connection.h"

namespace zelm::controls {

// The output calls of a connection that wait for their turn, in the order
// they came, at most one per output: a newer value for an output replaces the
// one that waits (a drag sends where the knob is now, not every step on the
// way), and a whole port's byte replaces what waits for the port and for its
// bits. Calls to other outputs keep their places.
class OutputQueue {
public:
    // Queues the call; answers how the number of calls waiting for its port
    // changed (1 when it waits beside the others, 0 when it took the place of
    // one, less when a byte replaced several).
    int Put(const OutputCall &call);
    std::optional<OutputCall> Take();
    size_t size() const { return waiting_.size(); }

private:
    std::deque<OutputCall> waiting_;
};

}  // namespace zelm::controls
