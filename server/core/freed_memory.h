#pragma once

// Connections that end free what they held (a TLS connection some tens of
// KiB), but the allocator keeps those pages: a burst of a few thousand
// connections would leave hundreds of MB resident for good, since a few
// long-lived blocks among them keep its heaps from shrinking. They are given
// back to the system once a burst is over, never on every connection.

// How many ended connections make a burst worth giving memory back for.
inline constexpr int kConnectionsPerMemoryReturn = 256;

// Counts one connection that has ended. Any thread.
void note_connection_ended();

// For a thread that has just found nothing to do: gives the free pages of
// every heap back to the system when at least kConnectionsPerMemoryReturn
// connections have ended since it last did. True when it did.
bool return_freed_memory();
