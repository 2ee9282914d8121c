#pragma once

#include <atomic>

// How the alarm actions reach their peers (mail server, call-back listeners).
// The runtime's defaults would wait without limit on a peer that accepts the
// connection and then stays silent, and its time-outs bound one read or write
// only, so a peer that drips its answer a byte at a time would hold the
// alarm's watcher for good. Each exchange therefore has a deadline as a whole.
struct AlarmPeerLimits {
    int mail_port = 25;
    int connect_timeout = 30;  // seconds, for every time-out and deadline
    int send_timeout = 60;     // longest wait for a peer to take more data
    int recv_timeout = 60;     // longest wait for a peer to send more data
    int callback_deadline = 120;  // one call-back attempt: connect, request, answer
    int mail_deadline = 300;      // one mail: connect, greeting to QUIT
};

// Only tests change it, to reach their own mail server on a free port and to
// give up on silent or slow peers sooner.
extern AlarmPeerLimits alarm_peer_limits;

struct soap;
// A new context for one exchange with a peer, with the limits above: every
// read and write of it fails once `deadline` seconds have passed since now, or
// within a fraction of a second of `cancel` being set (may be null).
struct soap *alarm_peer_context(int mode, int deadline, const std::atomic<bool> *cancel);
// True once a read or write of the exchange has ended because the alarm was
// cancelled, not because of anything the peer did.
bool alarm_peer_cut_by_cancel(struct soap *context);
// Closes the connection and frees the context.
void alarm_peer_context_free(struct soap *context);
