#include "platform/SocketOps.h"

#include "platform/IdleSocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace platform::net::sockets {

void prepare(Native socket, int idleSeconds, int intervalSeconds, int probes, int sendBufferBytes) {
  const int fd = static_cast<int>(socket);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBufferBytes, sizeof sendBufferBytes);
}

WriteResult writeNow(Native socket, const char* data, std::size_t size) {
  WriteResult result;
  for (;;) {
    const ssize_t n = ::send(static_cast<int>(socket), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      if (n == 0) result.error = std::strerror(EPIPE);
      result.written = static_cast<std::size_t>(n);
      return result;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      result.wouldBlock = true;
    } else {
      result.error = std::strerror(errno);
    }
    return result;
  }
}

int waitWritable(Native socket, int milliseconds, std::string& error) {
  pollfd pfd{static_cast<int>(socket), POLLOUT, 0};
  const int rc = ::poll(&pfd, 1, milliseconds);
  if (rc < 0 && errno == EINTR) return 1;  // the caller looks again
  if (rc < 0) error = std::strerror(errno);
  return rc < 0 ? -1 : (rc == 0 ? 0 : 1);
}

int waitReadable(Native socket, int milliseconds) {
  pollfd pfd{static_cast<int>(socket), POLLIN, 0};
  const int rc = ::poll(&pfd, 1, milliseconds);
  if (rc < 0) return errno == EINTR ? 0 : -1;
  return rc == 0 ? 0 : 1;
}

ReadResult readNow(Native socket, char* data, std::size_t size) {
  ReadResult result;
  const ssize_t n = ::recv(static_cast<int>(socket), data, size, MSG_DONTWAIT);
  if (n > 0) {
    result.read = static_cast<std::size_t>(n);
  } else if (n < 0) {
    result.wouldBlock = errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
  }
  return result;
}

void shutdownBoth(Native socket) { ::shutdown(static_cast<int>(socket), SHUT_RDWR); }

std::string prepareListener(Native socket) {
  const int on = 1;
  if (::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return std::strerror(errno);
  }
  return {};
}

IdleState lookAtIdle(std::intptr_t socket) {
  pollfd watch{static_cast<int>(socket), POLLIN | POLLRDHUP, 0};
  if (::poll(&watch, 1, 0) < 0) return IdleState::Unknown;
  if ((watch.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) return IdleState::Ended;
  return (watch.revents & POLLIN) != 0 ? IdleState::DataWaiting : IdleState::Quiet;
}

}  // namespace platform::net::sockets
