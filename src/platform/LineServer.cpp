#include "platform/LineServer.h"

#include <algorithm>
#include <utility>

// Asio after <utility>: Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <boost/asio.hpp>

#include "platform/SocketOps.h"
#include "platform/Utf8.h"

namespace platform::net {

namespace asio = boost::asio;
using asio::ip::tcp;

// ---------------------------------------------------------------------------------------------
// A connection's socket, on an I/O context of its own (the connection's thread is its only user
// apart from the writers below, which go through the descriptor directly).

struct LineConnection::Impl {
  asio::io_context io;
  tcp::socket socket{io};
  sockets::Native fd = -1;
  Mutex fdMutex;  // guards `closed` and the descriptor's life
  bool closed GUARDED_BY(fdMutex) = false;
};

LineConnection::LineConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  boost::system::error_code ec;
  impl_->fd = static_cast<sockets::Native>(impl_->socket.native_handle());
  auto remote = impl_->socket.remote_endpoint(ec);
  if (!ec) {
    peerAddress_ = remote.address().to_string();
    peerPort_ = remote.port();
  }
  auto local = impl_->socket.local_endpoint(ec);
  if (!ec) localPort_ = local.port();
  impl_->socket.set_option(asio::socket_base::keep_alive(true), ec);
  impl_->socket.set_option(tcp::no_delay(true), ec);
  // Phones stay connected while silent, so only keep-alive finds one that vanished. With the
  // system's two hours, twenty vanished phones would hold every place that long: probe after a
  // minute of silence and give up after three unanswered probes ten seconds apart.
  // What a phone has not read waits in the kernel; a fixed buffer keeps the kernel's tuning from
  // growing it to megabytes for a peer that never reads (which is then dropped, see Writing).
  sockets::prepare(impl_->fd, 60, 10, 3, kSendBufferBytes);
}

LineConnection::~LineConnection() = default;

void LineConnection::writeLine(const std::string& text) {
  MutexLock lock(writeMutex_);
  writeLocked(text);
}

bool LineConnection::writeLineIfOpen(const std::string& text) {
  MutexLock lock(writeMutex_);
  if (ended_) return false;
  writeLocked(text);
  return true;
}

void LineConnection::writeLocked(const std::string& text) {
  std::string bytes = utf8() ? utf8::sanitize(text) : utf8::toAscii(text);
  bytes += "\r\n";
  if (broken_) throw NetError("the connection is closed");
  const auto deadline = std::chrono::steady_clock::now() + kWriteTimeout;
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  auto fail = [&](const std::string& why) REQUIRES(writeMutex_) {
    broken_ = true;
    shutdown();
    throw NetError(why);
  };
  while (left > 0) {
    const sockets::WriteResult wrote = sockets::writeNow(impl_->fd, p, left);
    if (wrote.written > 0) {
      p += wrote.written;
      left -= wrote.written;
      continue;
    }
    if (wrote.wouldBlock) {
      auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (remaining.count() <= 0) fail("timed out while writing to the connection");
      std::string error;
      const int rc = sockets::waitWritable(impl_->fd, static_cast<int>(remaining.count()), error);
      if (rc < 0) fail("poll: " + error);
      if (rc == 0) fail("timed out while writing to the connection");
      continue;
    }
    fail("write: " + wrote.error);
  }
}

void LineConnection::shutdown() {
  MutexLock lock(impl_->fdMutex);
  if (!impl_->closed) sockets::shutdownBoth(impl_->fd);
}

// ---------------------------------------------------------------------------------------------
// The reading side of a connection, on its own thread: lines out of what arrives, the idle limit,
// and the ticks between lines. Whole chunks are read and their lines handed out one by one, the
// consumed part dropped once per chunk, so that a flood of short lines costs no copying per line.

namespace {

using Clock = std::chrono::steady_clock;

class LineReader {
 public:
  enum Result { Line, Tick, End };

  LineReader(sockets::Native fd, Clock::duration idle, Clock::duration tick)
      : fd_(fd), idle_(idle), tick_(tick), heard_(Clock::now()), ticked_(heard_) {}

  // The next line (LF and a CR before it removed), a due tick, or the end of the connection.
  Result next(std::string& line) {
    for (;;) {
      const Clock::time_point now = Clock::now();
      if (tick_.count() > 0 && now - ticked_ >= tick_) {
        ticked_ = now;
        return Tick;
      }
      if (takeLine(line)) return Line;
      if (pending_.size() - consumed_ >= LineConnection::kMaxLineBytes) return End;
      if (idle_.count() > 0 && now - heard_ >= idle_) return End;
      if (!waitAndRead(now)) return End;
    }
  }

 private:
  bool takeLine(std::string& line) {
    const std::size_t lf = pending_.find('\n', consumed_);
    if (lf == std::string::npos) {
      pending_.erase(0, consumed_);
      consumed_ = 0;
      return false;
    }
    std::size_t end = lf;
    if (end > consumed_ && pending_[end - 1] == '\r') --end;
    line.assign(pending_, consumed_, end - consumed_);
    consumed_ = lf + 1;
    return true;
  }

  // Waits for bytes until the next deadline (idle limit or tick); false when the connection ended.
  bool waitAndRead(Clock::time_point now) {
    Clock::duration wait = Clock::duration::max();
    if (idle_.count() > 0) wait = std::min(wait, heard_ + idle_ - now);
    if (tick_.count() > 0) wait = std::min(wait, ticked_ + tick_ - now);
    int timeout = -1;
    if (wait != Clock::duration::max()) {
      // Rounded up, so that a wait never ends just before its deadline and spins.
      timeout = static_cast<int>(
          std::chrono::ceil<std::chrono::milliseconds>(std::max(wait, Clock::duration{})).count());
    }
    const int rc = sockets::waitReadable(fd_, timeout);
    if (rc < 0) return false;  // the socket failed
    if (rc == 0) return true;  // a deadline (or an interrupted wait): next() decides
    char chunk[16 * 1024];
    const std::size_t room = LineConnection::kMaxLineBytes - (pending_.size() - consumed_);
    const sockets::ReadResult got = sockets::readNow(fd_, chunk, std::min(sizeof chunk, room));
    if (got.wouldBlock) return true;
    if (got.read == 0) return false;  // the peer closed (or stop() shut the socket down)
    pending_.append(chunk, got.read);
    heard_ = Clock::now();
    return true;
  }

  const sockets::Native fd_;
  const Clock::duration idle_;
  const Clock::duration tick_;
  Clock::time_point heard_;   // the last bytes from the peer
  Clock::time_point ticked_;  // the last tick (or the start)
  std::string pending_;       // received, not yet handed out from consumed_ on
  std::size_t consumed_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The listener: asynchronous accepts on one thread, so that stop() can end it at any moment.

struct LineServer::Acceptor {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::steady_timer retry{io};
  std::unique_ptr<LineConnection::Impl> next;
  LineServer* server = nullptr;

  void acceptNext() {
    try {
      // A connection's own I/O context takes descriptors: when they have run out, it cannot be
      // made and the accept is tried again a little later, as after a failed accept.
      next = std::make_unique<LineConnection::Impl>();
    } catch (const std::exception&) {
      retryLater();
      return;
    }
    acceptor.async_accept(next->socket, [this](const boost::system::error_code& ec) {
      if (ec == asio::error::operation_aborted) return;
      if (ec) {
        // Out of descriptors or the like: try again a little later instead of spinning.
        retryLater();
        return;
      }
      try {
        server->onAccepted(std::move(next));
      } catch (...) {
        // This connection is lost (it could not be set up); the listener goes on.
      }
      acceptNext();
    });
  }

  void retryLater() {
    retry.expires_after(std::chrono::milliseconds(100));
    retry.async_wait([this](const boost::system::error_code& waited) {
      if (!waited) acceptNext();
    });
  }
};

LineServer::LineServer(LineServerHandlers handlers, LineServerLimits limits)
    : handlers_(std::move(handlers)), limits_(limits) {}

LineServer::~LineServer() { stop(); }

void LineServer::status(ServerStatus value, std::uint16_t port) {
  if (!handlers_.onStatus) return;
  try {
    handlers_.onStatus(value, port);
  } catch (...) {
  }
}

void LineServer::start(std::uint16_t port, const LineServerLimits& limits) {
  stop();
  limits_ = limits;
  start(port);
}

void LineServer::start(std::uint16_t port) {
  stop();
  auto acceptor = std::make_unique<Acceptor>();
  acceptor->server = this;
  boost::system::error_code ec;
  tcp::endpoint endpoint(tcp::v4(), port);
  acceptor->acceptor.open(endpoint.protocol(), ec);
  std::string reason;
  if (!ec) reason = sockets::prepareListener(acceptor->acceptor.native_handle());
  if (!ec && reason.empty()) acceptor->acceptor.bind(endpoint, ec);
  if (!ec && reason.empty()) {
    acceptor->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) reason = ec.message();
  if (!reason.empty()) {
    throw NetError("cannot listen on port " + std::to_string(port) + ": " + reason);
  }
  port_.store(acceptor->acceptor.local_endpoint().port());
  acceptor->acceptNext();
  acceptor_ = std::move(acceptor);
  active_.store(true);
  acceptThread_ = std::thread([this, a = acceptor_.get()] {
    // The accept handlers catch what they can; should one still throw, the listener goes on
    // (returning from run() with work left would leave the port open and never accepting).
    while (active_.load()) {
      try {
        a->io.run();
        return;
      } catch (...) {
      }
    }
  });
  status(ServerStatus::Listening, port_.load());
}

void LineServer::stop() {
  if (!acceptor_) return;
  active_.store(false);
  acceptor_->io.stop();
  if (acceptThread_.joinable()) acceptThread_.join();
  boost::system::error_code ec;
  acceptor_->acceptor.close(ec);
  {
    MutexLock lock(listMutex_);
    for (const auto& c : connections_) c->shutdown();
  }
  reapWorkers(true);
  acceptor_.reset();
  const std::uint16_t was = port_.exchange(0);
  status(ServerStatus::Stopped, was);
}

void LineServer::onAccepted(std::unique_ptr<LineConnection::Impl> socket) {
  reapWorkers(false);
  std::shared_ptr<LineConnection> connection;
  {
    connection.reset(new LineConnection(std::move(socket)));
    MutexLock lock(listMutex_);
    const auto fromPeer = std::count_if(connections_.begin(), connections_.end(), [&](auto& c) {
      return c->peerAddress() == connection->peerAddress();
    });
    if (connections_.size() >= limits_.connections ||
        static_cast<std::size_t>(fromPeer) >= limits_.perAddress) {
      // Over a limit: closed at once, not reported (the connection has no thread yet, and its
      // socket goes with it here).
      return;
    }
    connections_.push_back(connection);
  }
  MutexLock lock(workersMutex_);
  Worker& worker = workers_.emplace_back();
  try {
    worker.thread = std::thread(&LineServer::serve, this, connection, &worker);
  } catch (const std::system_error&) {
    // No thread: the connection goes as if it had been refused.
    workers_.pop_back();
    MutexLock listLock(listMutex_);
    std::erase(connections_, connection);
  }
}

void LineServer::serve(std::shared_ptr<LineConnection> connection, Worker* worker) {
  LineConnection& c = *connection;
  auto guarded = [&](auto&& call) {
    try {
      call();
      return true;
    } catch (const std::exception& e) {
      if (handlers_.onError) try {
          handlers_.onError(c, e.what());
        } catch (...) {
        }
    } catch (...) {
      if (handlers_.onError) try {
          handlers_.onError(c, "unknown error");
        } catch (...) {
        }
    }
    return false;
  };

  bool open = guarded([&] {
    if (handlers_.onConnect) handlers_.onConnect(c);
  });
  LineReader reader(c.impl_->fd, limits_.idle,
                    handlers_.onTick ? kTickInterval : Clock::duration{});
  while (open) {
    std::string line;
    switch (reader.next(line)) {
      case LineReader::Line:
        line = c.utf8() ? utf8::sanitize(line) : utf8::toAscii(line);
        open = guarded([&] {
          if (handlers_.onLine) handlers_.onLine(c, line);
        });
        break;
      case LineReader::Tick:
        open = guarded([&] { handlers_.onTick(c); });
        break;
      case LineReader::End:
        open = false;  // closed, network error, a line longer than the limit, or silence
        break;
    }
  }

  guarded([&] {
    if (handlers_.onDisconnect) handlers_.onDisconnect(c);
  });
  {
    MutexLock lock(listMutex_);
    std::erase(connections_, connection);
  }
  {
    MutexLock writeLock(c.writeMutex_);
    c.broken_ = true;
    c.ended_ = true;
    MutexLock fdLock(c.impl_->fdMutex);
    c.impl_->closed = true;
    boost::system::error_code ec;
    c.impl_->socket.close(ec);
  }
  worker->done.store(true);
}

void LineServer::reapWorkers(bool all) {
  std::list<Worker> finished;
  {
    MutexLock lock(workersMutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      auto next = std::next(it);
      if (all || it->done.load()) finished.splice(finished.end(), workers_, it);
      it = next;
    }
  }
  for (Worker& w : finished) {
    if (w.thread.joinable()) w.thread.join();
  }
}

}  // namespace platform::net
