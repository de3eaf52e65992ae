#include "platform/SocketOps.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers, which it needs.
#include <mstcpip.h>

#include <algorithm>

#include "platform/IdleSocket.h"
#include "platform/win32/WideText.h"

namespace platform::net::sockets {

void prepare(Native socket, int idleSeconds, int intervalSeconds, int probes, int sendBufferBytes) {
  const auto s = static_cast<SOCKET>(socket);
  // Windows takes the probe count only from version 10 on (TCP_KEEPCNT); before, it is fixed at
  // ten. The idle time and the interval go in one call.
  tcp_keepalive values{1, static_cast<ULONG>(idleSeconds) * 1000,
                       static_cast<ULONG>(intervalSeconds) * 1000};
  DWORD returned = 0;
  ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
             nullptr);
#ifdef TCP_KEEPCNT
  const DWORD count = static_cast<DWORD>(probes);
  ::setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, reinterpret_cast<const char*>(&count), sizeof count);
#else
  (void)probes;
#endif
  ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&sendBufferBytes),
               sizeof sendBufferBytes);
  // Neither writers nor the reader wait inside send() or recv(): the socket stays non-blocking.
  u_long on = 1;
  ::ioctlsocket(s, FIONBIO, &on);
}

WriteResult writeNow(Native socket, const char* data, std::size_t size) {
  WriteResult result;
  const int n = ::send(static_cast<SOCKET>(socket), data, static_cast<int>(size), 0);
  if (n >= 0) {
    result.written = static_cast<std::size_t>(n);
    return result;
  }
  const int error = ::WSAGetLastError();
  if (error == WSAEWOULDBLOCK) {
    result.wouldBlock = true;
  } else {
    result.error = win32::errorText(static_cast<unsigned long>(error));
  }
  return result;
}

int waitWritable(Native socket, int milliseconds, std::string& error) {
  WSAPOLLFD pfd{static_cast<SOCKET>(socket), POLLWRNORM, 0};
  const int rc = ::WSAPoll(&pfd, 1, milliseconds);
  if (rc == SOCKET_ERROR) {
    error = win32::errorText(static_cast<unsigned long>(::WSAGetLastError()));
    return -1;
  }
  return rc == 0 ? 0 : 1;
}

// A reader waiting in WSAPoll is not woken when another thread shuts its socket down (the line
// server's stop() ends its readers so), as poll() is on Linux. The wait goes in slices, and after
// each a look without waiting (a peek) tells a shut socket, whose read then ends the connection.
constexpr int kReadWaitSliceMs = 200;

int waitReadable(Native socket, int milliseconds) {
  const auto s = static_cast<SOCKET>(socket);
  const ULONGLONG start = ::GetTickCount64();
  for (;;) {
    int slice = kReadWaitSliceMs;
    if (milliseconds >= 0) {
      const ULONGLONG passed = ::GetTickCount64() - start;
      if (passed >= static_cast<ULONGLONG>(milliseconds)) return 0;
      slice = static_cast<int>(std::min<ULONGLONG>(kReadWaitSliceMs, milliseconds - passed));
    }
    WSAPOLLFD pfd{s, POLLRDNORM, 0};
    const int rc = ::WSAPoll(&pfd, 1, slice);
    if (rc == SOCKET_ERROR) return -1;
    if (rc > 0) return 1;
    char byte;
    if (::recv(s, &byte, 1, MSG_PEEK) != SOCKET_ERROR || ::WSAGetLastError() != WSAEWOULDBLOCK) {
      return 1;  // bytes after all, the peer's end, or the socket shut or failed: the read tells
    }
  }
}

ReadResult readNow(Native socket, char* data, std::size_t size) {
  ReadResult result;
  const int n = ::recv(static_cast<SOCKET>(socket), data, static_cast<int>(size), 0);
  if (n > 0) {
    result.read = static_cast<std::size_t>(n);
  } else if (n == SOCKET_ERROR) {
    result.wouldBlock = ::WSAGetLastError() == WSAEWOULDBLOCK;
  }
  return result;
}

void shutdownBoth(Native socket) { ::shutdown(static_cast<SOCKET>(socket), SD_BOTH); }

std::string prepareListener(Native socket) {
  // Windows binds a listener over connections in TIME_WAIT without any option.
  const BOOL on = TRUE;
  if (::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    return win32::errorText(static_cast<unsigned long>(::WSAGetLastError()));
  }
  return {};
}

IdleState lookAtIdle(std::intptr_t socket) {
  WSAPOLLFD watch{static_cast<SOCKET>(socket), POLLRDNORM, 0};
  if (::WSAPoll(&watch, 1, 0) == SOCKET_ERROR) return IdleState::Unknown;
  if ((watch.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return IdleState::Ended;
  return (watch.revents & POLLRDNORM) != 0 ? IdleState::DataWaiting : IdleState::Quiet;
}

}  // namespace platform::net::sockets
