#pragma once

// Connections that end free what they held (a TLS connection some tens of
// KiB), but the allocator keeps those pages: a burst of a few thousand
// connections would leave hundreds of MB resident for good, since a few
// long-lived blocks among them keep its heaps from shrinking. They are given
// back to the system once a burst is over, never while connections keep
// ending: giving back takes every heap's lock in turn, for up to a tenth of a
// second after a large burst.

// How many ended connections make a burst worth giving memory back for.
inline constexpr int kConnectionsPerMemoryReturn = 256;
// How many may end between two looks that still find the burst over: a
// client that polls on a new connection each time ends a few.
inline constexpr int kConnectionsEndingAfterABurst = 4;

// Counts one connection that has ended. Any thread.
void note_connection_ended();

// For the one thread that looks, each time it has found nothing to do: gives
// the free pages of every heap back to the system when at least
// kConnectionsPerMemoryReturn connections have ended since it last did and
// fewer than kConnectionsEndingAfterABurst since its previous look. True when
// it did.
bool return_freed_memory();
