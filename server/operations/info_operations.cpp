// Service functions of the information operations about boards and channels.
// The names of kinds, types and rights are copied into the answer's memory:
// its fields are writable texts.
#include "access.h"
#include "boards.h"
#include "operation_faults.h"
#include "soapH.h"

// Lists the boards up to the first empty slot of board_list, or all MAX_BOARDS when none is empty.
// The request path plays no part, so no board needs to be named.
int ns1__GetBoardInfo(struct soap *soap, ArrayOfBoard *boards) {
    log_request("GetBoardInfo");
    int count = 0;
    while (count < MAX_BOARDS && board_list[count]) ++count;
    ns1__Board *items = soap_new_ns1__Board(soap, count);
    if (!items) return memory_fault(soap);
    for (int i = 0; i < count; ++i) {
        // Not copied, unlike the type: the answer points at the name in the board record, which
        // must stay in place until the answer is sent.
        items[i].board = board_list[i]->name;
        items[i].boardtype = soap_strdup(soap, board_type_name(board_list[i]->type));
        items[i].baseaddress = board_list[i]->base_address;
    }
    boards->__ptr = items;
    boards->__size = count;
    return SOAP_OK;
}

// Works in two passes, one to count and one to fill. Both must skip the same entries, or the
// second would run past the array sized by the first.
int ns1__GetChannelInfo(struct soap *soap, ArrayOfChannel *channels) {
    log_request("GetChannelInfo");
    const BoardRecord *board = board_from_request(soap);
    if (!board) return client_fault(soap, FAULT_UNKNOWN_BOARD);
    int count = 0;
    // Each comparison adds 1 or 0, so channels without a rule are not counted.
    for (const auto &words : board->security)
        for (int word : words) count += word != SECURITY_NONE;
    ns1__Channel *items = soap_new_ns1__Channel(soap, count);
    if (!items) return memory_fault(soap);
    int n = 0;
    // Entries come out by kind, then by channel; n moves on only for a listed channel and ends
    // equal to count.
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        for (int channel = 0; channel < MAX_CHANNELS; ++channel) {
            const int word = board->security[kind][channel];
            if (word == SECURITY_NONE) continue;
            items[n].channel = channel;
            items[n].type = soap_strdup(soap, channel_kind_names[kind]);
            items[n].security = soap_strdup(soap, security_name(word));
            ++n;
        }
    }
    channels->__ptr = items;
    channels->__size = count;
    return SOAP_OK;
}
