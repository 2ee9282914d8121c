#pragma once

#include <string>

struct sockaddr;

// The peer's address without its port, as raw bytes: what a client's shares
// are counted by. An IPv4 client that reaches an IPv6 socket counts as the
// same client as over IPv4.
std::string client_address(const sockaddr *peer);
