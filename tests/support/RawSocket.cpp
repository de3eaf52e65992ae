/*
 * Runs one TCP socket on a private io_context that only waitFor() runs, so no background thread is
 * involved. Connecting and sendAll() block, while sendNow() and receiveNow() share now(), which
 * turns error codes into a Transfer. The socket's blocking mode is shared state, so each transfer
 * sets the mode it needs first.
 */
#include "support/RawSocket.h"

#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

namespace testsupport {

struct RawSocket::Socket {
  Socket() : socket(io) {}

  void setNonBlocking(bool aOn) {
    boost::system::error_code ignored;
    if (socket.non_blocking() != aOn) socket.non_blocking(aOn, ignored);
  }

  // One transfer that does not wait.
  template <class Operation>
  Transfer now(Operation&& aOperation) {
    Transfer result;
    if (!socket.is_open()) {
      result.closed = true;
      return result;
    }
    setNonBlocking(true);
    boost::system::error_code ec;
    result.bytes = aOperation(ec);
    // These codes mean only that nothing could move yet; any other error, including end of stream
    // on a read, counts as closed.
    if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again ||
        ec == boost::asio::error::interrupted) {
      result.wouldBlock = true;
    } else if (ec) {
      result.closed = true;
    }
    return result;
  }

  // Declared before the socket, which is built on it and must be destroyed first.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket;
  boost::system::error_code error;
};

RawSocket::RawSocket(std::uint16_t aPort, const std::string& aSource)
    : fSocket(std::make_unique<Socket>()) {
  namespace asio = boost::asio;
  auto& s = fSocket->socket;
  auto& error = fSocket->error;
  s.open(asio::ip::tcp::v4(), error);
  // Port 0 lets the system pick a free local port, which localPort() reports.
  if (!error) s.bind({asio::ip::make_address(aSource, error), 0}, error);
  if (!error) s.connect({asio::ip::make_address("127.0.0.1"), aPort}, error);
  // connected() only tests whether the socket is open, so a failed attempt must close it; the
  // reason stays in error.
  if (error) close();
}

RawSocket::~RawSocket() = default;

bool RawSocket::connected() const { return fSocket->socket.is_open(); }

const boost::system::error_code& RawSocket::error() const { return fSocket->error; }

std::uint16_t RawSocket::localPort() const {
  boost::system::error_code ec;
  return fSocket->socket.local_endpoint(ec).port();
}

bool RawSocket::sendAll(std::string_view aBytes) {
  if (!connected()) return false;
  boost::system::error_code ec;
  // After a sendNow() or receiveNow() the socket is still non-blocking, and a full send buffer
  // would end the write early.
  fSocket->setNonBlocking(false);
  boost::asio::write(fSocket->socket, boost::asio::buffer(aBytes.data(), aBytes.size()), ec);
  return !ec;
}

RawSocket::Transfer RawSocket::sendNow(std::string_view aBytes) {
  auto& s = fSocket->socket;
  return fSocket->now([&](boost::system::error_code& ec) {
    return s.write_some(boost::asio::buffer(aBytes.data(), aBytes.size()), ec);
  });
}

RawSocket::Transfer RawSocket::receiveNow(char* aData, std::size_t aSize) {
  auto& s = fSocket->socket;
  return fSocket->now(
      [&](boost::system::error_code& ec) { return s.read_some(boost::asio::buffer(aData, aSize), ec); });
}

RawSocket::Ready RawSocket::waitFor(std::chrono::milliseconds aTimeout, bool aRead, bool aWrite) {
  Ready ready;
  if (!connected()) return ready;
  using tcp = boost::asio::ip::tcp;
  auto& s = fSocket->socket;
  auto& io = fSocket->io;
  int pending = 0;
  if (aRead) {
    ++pending;
    s.async_wait(tcp::socket::wait_read, [&](const boost::system::error_code& ec) {
      --pending;
      ready.readable = !ec;
      if (!ec) io.stop();
    });
  }
  if (aWrite) {
    ++pending;
    s.async_wait(tcp::socket::wait_write, [&](const boost::system::error_code& ec) {
      --pending;
      ready.writable = !ec;
      if (!ec) io.stop();
    });
  }
  // An earlier wait leaves the context stopped, and run_for() would then return at once.
  io.restart();
  io.run_for(aTimeout);
  if (pending > 0) {
    // What did not come is given up; its handler runs with the cancellation.
    boost::system::error_code ignored;
    s.cancel(ignored);
    io.restart();
    // The handlers refer to this call's locals, so they must finish before it returns. With both
    // waits asked and only writing ready, pending goes 2, 1, then 0 here.
    io.run();
  }
  return ready;
}

void RawSocket::close() {
  boost::system::error_code ignored;
  fSocket->socket.close(ignored);
}

}  // namespace testsupport
