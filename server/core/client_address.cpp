/*
 * Reduces a socket address to a string of 4 raw bytes for IPv4 or 16 for IPv6, and an empty one
 * for other families. Lengths are passed explicitly because the bytes may include zeros.
 */
#include "client_address.h"

#include <netinet/in.h>
#include <sys/socket.h>

std::string client_address(const sockaddr *peer) {
    if (peer->sa_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(peer);
        return std::string(reinterpret_cast<const char *>(&in->sin_addr), 4);
    }
    if (peer->sa_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(peer);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
            return std::string(reinterpret_cast<const char *>(&in6->sin6_addr) + 12, 4);
        return std::string(reinterpret_cast<const char *>(&in6->sin6_addr), 16);
    }
    return {};
}
