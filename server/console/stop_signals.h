#pragma once

#include <functional>

// Calls `stop` once, in a thread of its own, at the first SIGINT or SIGTERM.
// The signal handler only writes a byte to a pipe, which that thread waits
// on. False when the signals cannot be caught (they then keep ending the
// process at once).
bool call_on_stop_signal(std::function<void()> stop);
