#pragma once
// How an idle client socket stands, looked at without waiting: whether its peer has ended the
// connection, or sent something nobody asked for. One implementation per platform (SocketOps.cpp,
// win32/SocketOps.cpp). Thread-safe as the system calls are.

#include <cstdint>

namespace platform::net::sockets {

enum class IdleState {
  Quiet,        // nothing there
  DataWaiting,  // bytes to read that no request asked for
  Ended,        // the peer shut the connection down, or the socket failed
  Unknown,      // the system could not say
};

IdleState lookAtIdle(std::intptr_t socket);

}  // namespace platform::net::sockets
