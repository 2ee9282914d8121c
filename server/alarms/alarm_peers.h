#pragma once

// How the alarm actions reach their peers (mail server, call-back listeners).
// The runtime's defaults would wait without limit on a peer that accepts the
// connection and then stays silent, holding the alarm's watcher for good.
struct AlarmPeerLimits {
    int mail_port = 25;
    int connect_timeout = 30;  // seconds, for every time-out
    int send_timeout = 60;
    int recv_timeout = 60;
};

// Only tests change it, to reach their own mail server on a free port and to
// give up on silent peers sooner.
extern AlarmPeerLimits alarm_peer_limits;

struct soap;
// A new context for one peer connection, with the limits above.
struct soap *alarm_peer_context(int mode);
// Closes the connection and frees the context.
void alarm_peer_context_free(struct soap *context);
