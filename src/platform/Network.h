#pragma once
// The workstation's own network addresses, and whether a port is free for a server.
//
// firstLocalIPv4(): the first IPv4 address, in the order the operating system lists the
// interfaces, of an interface that is up and is not a loopback interface, in dotted-quad form
// ("192.168.1.5"). An empty string when there is none or the list cannot be read. Reads the
// system's list on every call; thread-safe.
//
// canListen(port, reason): whether a TCP port can be bound and listened on, on all IPv4
// addresses, as the service's servers bind it (the address reusable, so that a port whose last
// connection lingers in TIME_WAIT counts as free; on Windows, where a reusable address may be
// bound over another listener, it is not); the port is released again at once. When it
// cannot, reason gets the system's text ("Address already in use"). Thread-safe.

#include <cstdint>
#include <string>

namespace platform {

std::string firstLocalIPv4();

bool canListen(std::uint16_t port, std::string& reason);

}  // namespace platform
