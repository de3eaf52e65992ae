/*
 * Wraps socket system calls in two styles and keeps no state of its own. writeNow() and readNow()
 * return at once, and waitWritable() and waitReadable() poll until it is worth calling them again.
 * receiveTimed() and sendTimed() wait inside the call instead, up to timeouts that an earlier
 * setter stored on the socket.
 */
#include "platform/SocketOps.h"

#include "platform/IdleSocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>

#include <array>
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

// MSG_DONTWAIT keeps this one call from waiting even on a blocking socket. The system may take
// only part of the data, so the caller continues from written.
WriteResult writeNow(Native socket, const char* data, std::size_t size) {
  WriteResult result;
  for (;;) {
    const ssize_t n = ::send(static_cast<int>(socket), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      // Zero bytes taken counts as a closed peer, so size must be above 0.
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

// A socket in error or hung up also gives 1; the next write then reports the reason.
int waitWritable(Native socket, int milliseconds, std::string& error) {
  pollfd pfd{static_cast<int>(socket), POLLOUT, 0};
  const int rc = ::poll(&pfd, 1, milliseconds);
  if (rc < 0 && errno == EINTR) return 1;  // the caller looks again
  if (rc < 0) error = std::strerror(errno);
  return rc < 0 ? -1 : (rc == 0 ? 0 : 1);
}

// An interrupted wait gives 0 here, where waitWritable() gives 1, so 0 does not prove that the
// full time has passed.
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

namespace {

// A receive or send timeout as the system takes it ({0, 0}: no limit); the errno of a refusal, or 0.
int setTimeval(Native socket, int option, const timeval& value) {
  return ::setsockopt(static_cast<int>(socket), SOL_SOCKET, option, &value, sizeof value) == 0
             ? 0
             : errno;
}

// Splits the time into the two fields of timeval: 1500000 microseconds become 1 second and 500000
// microseconds.
int setTimeout(Native socket, int option, std::chrono::microseconds timeout) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  timeval value{};
  value.tv_sec = static_cast<time_t>(seconds.count());
  value.tv_usec = static_cast<suseconds_t>((timeout - seconds).count());
  if (value.tv_sec == 0 && value.tv_usec == 0) value.tv_usec = 1;  // 0 would mean no limit
  return setTimeval(socket, option, value);
}

// Reads errno, so it must get the result straight from the system call, with no other call in
// between.
TimedResult timedOutcome(ssize_t n) {
  TimedResult result;
  if (n >= 0) {
    result.bytes = static_cast<std::size_t>(n);
  } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    result.again = true;
  } else {
    result.error = errno;
  }
  return result;
}

}  // namespace

int setReceiveTimeout(Native socket, std::chrono::microseconds timeout) {
  return setTimeout(socket, SO_RCVTIMEO, timeout);
}

int setSendTimeout(Native socket, std::chrono::microseconds timeout) {
  return setTimeout(socket, SO_SNDTIMEO, timeout);
}

// Goes past setTimeout(), which would turn the zero into a wait of 1 microsecond.
int clearReceiveTimeout(Native socket) { return setTimeval(socket, SO_RCVTIMEO, timeval{}); }

TimedResult receiveTimed(Native socket, char* data, std::size_t size) {
  return timedOutcome(::recv(static_cast<int>(socket), data, size, 0));
}

// One call passes on at most 16 spans. With 20 spans the last four are not sent, so the caller
// must go by bytes to see where to continue.
TimedResult sendTimed(Native socket, const Span* spans, std::size_t count) {
  std::array<iovec, 16> parts;
  std::size_t used = 0;
  for (; used < count && used < parts.size(); ++used) {
    // iovec has no const form; sendmsg only reads through the pointer.
    parts[used].iov_base = const_cast<char*>(spans[used].data);
    parts[used].iov_len = spans[used].size;
  }
  msghdr message{};
  message.msg_iov = parts.data();
  message.msg_iovlen = used;
  return timedOutcome(::sendmsg(static_cast<int>(socket), &message, MSG_NOSIGNAL));
}

std::string prepareListener(Native socket) {
  const int on = 1;
  if (::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return std::strerror(errno);
  }
  return {};
}

// The zero timeout makes this a glance that neither waits nor consumes data.
IdleState lookAtIdle(std::intptr_t socket) {
  pollfd watch{static_cast<int>(socket), POLLIN | POLLRDHUP, 0};
  if (::poll(&watch, 1, 0) < 0) return IdleState::Unknown;
  // Tested before POLLIN, so a connection the peer has closed counts as ended even if unread bytes
  // remain.
  if ((watch.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) return IdleState::Ended;
  return (watch.revents & POLLIN) != 0 ? IdleState::DataWaiting : IdleState::Quiet;
}

}  // namespace platform::net::sockets
