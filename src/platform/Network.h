#pragma once
// The workstation's own network addresses.
//
// firstLocalIPv4(): the first IPv4 address, in the order the operating system lists the
// interfaces, of an interface that is up and is not a loopback interface, in dotted-quad form
// ("192.168.1.5"). An empty string when there is none or the list cannot be read. Reads the
// system's list on every call; thread-safe.

#include <string>

namespace platform {

std::string firstLocalIPv4();

}  // namespace platform
