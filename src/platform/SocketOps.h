#pragma once
// The few socket calls the servers make past Asio, one implementation per platform: the keep-alive
// probes, a write that never waits, a wait for room to write, and a shutdown. The socket is the
// Asio socket's native handle. Thread-safe as the system calls are.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::net::sockets {

using Native = std::intptr_t;

// Keep-alive probes after `idleSeconds` of silence, `intervalSeconds` apart, given up after
// `probes` unanswered ones; a send buffer of `sendBufferBytes`; and whatever else the platform
// needs before writeNow() and readNow() are used.
void prepare(Native socket, int idleSeconds, int intervalSeconds, int probes, int sendBufferBytes);

struct WriteResult {
  std::size_t written = 0;  // bytes taken by the system
  bool wouldBlock = false;  // none taken: no room now
  std::string error;        // the failure's text; empty when none
};
// Writes what the system takes at once (never a signal for a closed peer).
WriteResult writeNow(Native socket, const char* data, std::size_t size);

// Waits up to `milliseconds` for room to write: 1 room, 0 timed out, -1 failed (`error` says).
int waitWritable(Native socket, int milliseconds, std::string& error);

// Waits up to `milliseconds` (-1: no limit) for something to read or the peer's end: 1 ready, 0
// timed out or interrupted, -1 failed.
int waitReadable(Native socket, int milliseconds);

struct ReadResult {
  std::size_t read = 0;     // 0 without wouldBlock: the peer closed, or the socket failed
  bool wouldBlock = false;  // nothing there now (or interrupted): look again
};
// Reads what is there at once.
ReadResult readNow(Native socket, char* data, std::size_t size);

void shutdownBoth(Native socket);

// Reads and writes that wait inside the call, bounded by the socket's own receive and send
// timeouts, on a socket left blocking: where another thread's shutdownBoth() ends such a wait
// (Linux), a request then costs its read and its write and no wait besides. Where it does not
// (Windows), the socket stays non-blocking and the caller waits with waitReadable() and
// waitWritable(); the functions below are not there.
#ifdef _WIN32
inline constexpr bool kTimedCalls = false;
#else
inline constexpr bool kTimedCalls = true;

struct TimedResult {
  std::size_t bytes = 0;  // read or written; a read of 0 with neither of the others: the peer's end
  bool again = false;     // nothing done: the timeout passed or a signal came
  int error = 0;          // the system's error number (errno); 0 when none
};
struct Span {
  const char* data;
  std::size_t size;
};
// The timeout of every later receiveTimed() or sendTimed() (above 0); the errno of a refusal, or 0.
int setReceiveTimeout(Native socket, std::chrono::microseconds timeout);
int setSendTimeout(Native socket, std::chrono::microseconds timeout);
// No receive timeout from now on: a receiveTimed() waits until something comes or another thread
// shuts the socket down, and its wait arms no timer. The errno of a refusal, or 0.
int clearReceiveTimeout(Native socket);
// One read into data, waiting up to the receive timeout for something to read.
TimedResult receiveTimed(Native socket, char* data, std::size_t size);
// One write of the spans in turn (what the system takes), waiting up to the send timeout for
// room; never a signal for a closed peer.
TimedResult sendTimed(Native socket, const Span* spans, std::size_t count);
#endif

// Readies an open, not yet bound listening socket: a port whose last connections linger in
// TIME_WAIT may be bound again at once, a port another socket listens on may not. Here that is
// SO_REUSEADDR; on Windows, where SO_REUSEADDR would let a second socket bind a port in use,
// SO_EXCLUSIVEADDRUSE. Returns the system's text of a failure ("" when none).
std::string prepareListener(Native socket);

}  // namespace platform::net::sockets
