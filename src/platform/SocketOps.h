#pragma once
// The few socket calls the servers make past Asio, one implementation per platform: the keep-alive
// probes, a write that never waits, a wait for room to write, and a shutdown. The socket is the
// Asio socket's native handle. Thread-safe as the system calls are.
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

// Readies an open, not yet bound listening socket: a port whose last connections linger in
// TIME_WAIT may be bound again at once, a port another socket listens on may not. Here that is
// SO_REUSEADDR; on Windows, where SO_REUSEADDR would let a second socket bind a port in use,
// SO_EXCLUSIVEADDRUSE. Returns the system's text of a failure ("" when none).
std::string prepareListener(Native socket);

}  // namespace platform::net::sockets
