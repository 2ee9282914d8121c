// The parts of the board registry and the access rules that read the request
// context: the request path names the board, HTTP Basic gives the credentials.
#include <stdsoap2.h>

#include "access.h"
#include "boards.h"

BoardRecord *board_from_request(struct soap *context) { return board_from_path(context->path); }

Credentials request_credentials(const struct soap *context) { return {context->userid, context->passwd}; }

int check_channel_access(struct soap *context, const BoardRecord *board, const char *kind, int low, int high) {
    return check_channel_access(request_credentials(context), board, kind, low, high);
}
