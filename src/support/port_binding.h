// The port checks before a server start: a probe for an existing listener on
// the loopback addresses, and the bind on an IPv4 address.
#pragma once

#include <cstdint>
#include <string>

#include "support/result.h"

namespace ostrel {

// True when something accepts TCP connections on 127.0.0.1 or [::1] at `port`;
// each attempt gives up after 100 ms.
bool port_has_listener(std::uint16_t port);

// A listening socket bound to host:port (`host` an IPv4 address, "0.0.0.0"
// for every interface), owned by the caller; the error is the message to
// report ("Port 3000 is already in use", ...).
Result<int> bind_listener(const std::string& host, std::uint16_t port);

// "0.0.0.0:3000": the local address of a bound socket.
std::string local_address_text(int fd);

}  // namespace ostrel
