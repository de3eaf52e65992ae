#include "platform/LineServer.h"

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
  asio::streambuf buffer{LineConnection::kMaxLineBytes};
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
  sockets::prepare(impl_->fd, 60, 10, 3);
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

LineServer::LineServer(LineServerHandlers handlers, std::size_t maxConnections)
    : handlers_(std::move(handlers)), maxConnections_(maxConnections) {}

LineServer::~LineServer() { stop(); }

void LineServer::status(ServerStatus value, std::uint16_t port) {
  if (!handlers_.onStatus) return;
  try {
    handlers_.onStatus(value, port);
  } catch (...) {
  }
}

void LineServer::start(std::uint16_t port) {
  stop();
  auto acceptor = std::make_unique<Acceptor>();
  acceptor->server = this;
  boost::system::error_code ec;
  tcp::endpoint endpoint(tcp::v4(), port);
  acceptor->acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor->acceptor.bind(endpoint, ec);
  if (!ec) acceptor->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    throw NetError("cannot listen on port " + std::to_string(port) + ": " + ec.message());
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
    MutexLock lock(listMutex_);
    if (connections_.size() >= maxConnections_) {
      boost::system::error_code ec;
      socket->socket.close(ec);  // over the limit: closed at once, not reported
      return;
    }
    connection.reset(new LineConnection(std::move(socket)));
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
  while (open) {
    boost::system::error_code ec;
    std::size_t n = asio::read_until(c.impl_->socket, c.impl_->buffer, '\n', ec);
    if (ec) break;  // closed, network error, or a line longer than the buffer
    std::string line(asio::buffers_begin(c.impl_->buffer.data()),
                     asio::buffers_begin(c.impl_->buffer.data()) + static_cast<std::ptrdiff_t>(n));
    c.impl_->buffer.consume(n);
    line.pop_back();  // LF
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = c.utf8() ? utf8::sanitize(line) : utf8::toAscii(line);
    open = guarded([&] {
      if (handlers_.onLine) handlers_.onLine(c, line);
    });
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
