#pragma once
// TLS handshakes, on a few threads of their own: a handshake costs a key
// exchange and a signature, and the loop that reads every connection, plain
// HTTP ones included, must never wait for one.

struct Link;

// Takes a connection of the loop's whose handshake is not done and whose
// client has sent something. Handshakes are taken in turns by client
// address, one of each address at a time, so that one client's flood costs
// another at most a turn; a client with many waiting already has this one
// closed. The connection goes back to the loop, to the turns of the request
// threads with its request whole, or is closed.
void shake_hands(Link *link);
