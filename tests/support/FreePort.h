#pragma once
// A TCP port that was free a moment ago on every address, for a server that a test starts by a port
// number or for a client that should find nobody listening. Another
// process may take it meanwhile; a test that can ask a server for port 0 does that instead.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <stdexcept>

namespace testsupport {

// Below the system's range for outgoing connections' local ports (32768 and up), so that on a
// busy machine no outgoing connection takes it meanwhile; the system's own pick when none of a
// few tries is free.
inline std::uint16_t freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("freePort: no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Free on every address, as the host's servers bind it (a port free on 127.0.0.1 may be taken
  // on another address).
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  std::random_device random;
  std::uniform_int_distribution<int> below(20000, 32767);
  bool ok = false;
  for (int attempt = 0; attempt < 50 && !ok; ++attempt) {
    address.sin_port = htons(static_cast<std::uint16_t>(below(random)));
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  if (!ok) {
    address.sin_port = 0;
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  socklen_t length = sizeof address;
  ok = ok && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(fd);
  if (!ok) throw std::runtime_error("freePort: no port");
  return ntohs(address.sin_port);
}

// A loopback port nobody listens on, for a client that should be refused: its socket stays bound
// (never listening) until the program ends, so that no other program's server takes it meanwhile.
inline std::uint16_t closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("closedPort: no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("closedPort: no port");
  }
  return ntohs(address.sin_port);
}

}  // namespace testsupport
