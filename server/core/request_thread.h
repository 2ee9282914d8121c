#pragma once
// The request thread of a connection whose request has arrived whole.

// Serves the whole request of one connection, and those that follow it at
// once, then hands the connection back to the loop or closes it; then serves
// the turns handed to it until it has waited its idle time for one, and
// returns 0.
int request_thread(void *connection);
