#include "alarm_peers.h"

#include <sys/socket.h>

#include "serve.h"
#include "stdsoap2.h"

AlarmPeerLimits alarm_peer_limits;

struct soap *alarm_peer_context(int mode) {
    struct soap *context = soap_new1(mode);
    if (!context) return nullptr;
    context->connect_timeout = alarm_peer_limits.connect_timeout;
    context->send_timeout = alarm_peer_limits.send_timeout;
    context->recv_timeout = alarm_peer_limits.recv_timeout;
    context->socket_flags = MSG_NOSIGNAL;
    // A listener's answer is read with the same limits as a client's request.
    zelm_limit_context(context);
    return context;
}

void alarm_peer_context_free(struct soap *context) {
    soap_force_closesock(context);
    soap_destroy(context);
    soap_end(context);
    soap_free(context);
}
