#pragma once
// A TCP server of text lines over Boost.Asio: one thread per connection, bounds on the number of
// connections (in all and per source address), lines in and out.
//
// Listening. start(port) binds all local IPv4 addresses (port 0: a free port, see port()) and
// accepts on a thread of its own. A connection accepted while LineServerLimits::connections are
// open, or while its source address already holds perAddress of them, is closed at once; no
// handler hears of it.
//
// A connection. Each accepted connection gets its own thread, which calls onConnect, then onLine
// for every line received, in order, and onDisconnect when the connection ends (peer closed,
// network error, over-long line, silence, stop()). Between lines, onTick runs on that thread at
// most once a kTickInterval (also while the peer is silent), for handlers that hold back work
// for later. onStatus hears of the listener's start and stop. While these run the connection is
// in the server's list; it leaves the list after onDisconnect returns. An exception out of a
// handler ends that connection; it is reported through onError and goes no further.
//
// Lines. A received line ends at LF; a CR before it is dropped; a line longer than kMaxLineBytes
// ends the connection, and so does a peer that sends nothing for LineServerLimits::idle (zero:
// never). A sent line gets CR LF. Text is 7-bit ASCII until setUtf8() is called on the
// connection, then UTF-8 in both directions: in ASCII mode every non-ASCII character (one
// well-formed UTF-8 sequence) becomes one "?", in UTF-8 mode malformed bytes become "?".
//
// Writing. writeLine() may be called from any thread: the line goes out whole, lines from two
// threads never interleave, and a write that cannot complete within kWriteTimeout fails with
// NetError and ends the connection. Nothing is queued in the process: what the peer has not taken
// waits in the socket's send buffer, kSendBufferBytes at most, so a peer that does not read its
// answers stops its own thread within kWriteTimeout of filling it and is dropped. Silent
// connections are kept until the idle limit (TCP keep-alive finds dead peers before it).
//
// Thread-safety: start() and stop() from one controlling thread; everything else from any thread.
// connections() copies the list under its lock, so a caller that writes to every connection does
// so without holding it. The destructor stops the server.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Mutex.h"

namespace platform::net {

class NetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LineServer;

class LineConnection {
 public:
  static constexpr std::size_t kMaxLineBytes = 64 * 1024;
  static constexpr std::chrono::milliseconds kWriteTimeout{5000};
  // Asked of the kernel for each connection's send buffer (Linux keeps twice this, half of it for
  // its own bookkeeping).
  static constexpr int kSendBufferBytes = 128 * 1024;

  ~LineConnection();
  LineConnection(const LineConnection&) = delete;
  LineConnection& operator=(const LineConnection&) = delete;

  const std::string& peerAddress() const { return peerAddress_; }
  std::uint16_t peerPort() const { return peerPort_; }
  std::uint16_t localPort() const { return localPort_; }

  void setUtf8() { utf8_.store(true); }
  bool utf8() const { return utf8_.load(); }

  // Sends text + CR LF (see Writing). Throws NetError.
  void writeLine(const std::string& text);
  // The same for a connection that may have ended since it was taken from connections(): false,
  // and nothing sent, once it has left the server's list.
  bool writeLineIfOpen(const std::string& text);

 private:
  friend class LineServer;
  struct Impl;
  explicit LineConnection(std::unique_ptr<Impl> impl);
  void shutdown();  // wakes a blocked read; the socket stays open until the thread ends

  std::unique_ptr<Impl> impl_;
  std::string peerAddress_;
  std::uint16_t peerPort_ = 0;
  std::uint16_t localPort_ = 0;
  std::atomic<bool> utf8_{false};
  void writeLocked(const std::string& text) REQUIRES(writeMutex_);

  Mutex writeMutex_;
  bool broken_ GUARDED_BY(writeMutex_) = false;  // no more writes
  bool ended_ GUARDED_BY(writeMutex_) = false;   // left the server's list
};

enum class ServerStatus { Listening, Stopped };

struct LineServerHandlers {
  std::function<void(LineConnection&)> onConnect;
  std::function<void(LineConnection&)> onTick;
  std::function<void(LineConnection&, const std::string& line)> onLine;
  std::function<void(LineConnection&)> onDisconnect;
  std::function<void(ServerStatus status, std::uint16_t port)> onStatus;
  std::function<void(LineConnection&, const std::string& error)> onError;
};

struct LineServerLimits {
  std::size_t connections = 20;                                      // open at a time, in all
  std::size_t perAddress = std::numeric_limits<std::size_t>::max();  // from one source address
  std::chrono::milliseconds idle{0};  // a connection's longest silence; zero: no limit
};

class LineServer {
 public:
  using ConnectionList = std::vector<std::shared_ptr<LineConnection>>;
  static constexpr std::chrono::milliseconds kTickInterval{1000};

  LineServer(LineServerHandlers handlers, LineServerLimits limits);
  LineServer(LineServerHandlers handlers, std::size_t maxConnections)
      : LineServer(std::move(handlers), LineServerLimits{.connections = maxConnections}) {}
  ~LineServer();
  LineServer(const LineServer&) = delete;
  LineServer& operator=(const LineServer&) = delete;

  // Binds 0.0.0.0:port and starts accepting; a running server is stopped first. Throws NetError
  // when the port cannot be opened. The second form replaces the limits first.
  void start(std::uint16_t port);
  void start(std::uint16_t port, const LineServerLimits& limits);
  // Closes the listener and every connection (each runs its onDisconnect) and waits for all
  // threads. A no-op when not running.
  void stop();
  bool active() const { return active_.load(); }
  std::uint16_t port() const { return port_.load(); }  // 0 when not running

  // The open connections at this moment, in order of arrival (a copy: each stays usable after
  // it has left the list, and a write to it then fails with NetError).
  ConnectionList connections() {
    MutexLock lock(listMutex_);
    return connections_;
  }
  std::size_t connectionCount() {
    MutexLock lock(listMutex_);
    return connections_.size();
  }

 private:
  struct Acceptor;
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void onAccepted(std::unique_ptr<LineConnection::Impl> socket);
  void serve(std::shared_ptr<LineConnection> connection, Worker* worker);
  void reapWorkers(bool all);
  void status(ServerStatus status, std::uint16_t port);

  LineServerHandlers handlers_;
  LineServerLimits limits_;  // written by start() before any thread that reads it runs
  std::unique_ptr<Acceptor> acceptor_;
  std::thread acceptThread_;
  std::atomic<bool> active_{false};
  std::atomic<std::uint16_t> port_{0};

  // The open connections, in order of arrival.
  Mutex listMutex_;
  ConnectionList connections_ GUARDED_BY(listMutex_);

  // The connection threads, joined when they are done.
  Mutex workersMutex_;
  std::list<Worker> workers_ GUARDED_BY(workersMutex_);
};

}  // namespace platform::net
