#pragma once
// A plain TCP connection of the tests (a phone, a stalled or hostile peer) over Boost.Asio, so that
// the same test runs on Linux and on Windows: bound to a loopback address of the test's choice
// (127.0.0.2, 127.0.0.3, ... stand for other machines) and connected to 127.0.0.1. Bytes go out
// as given; every wait is bounded by the caller's timeout. Used by one thread at a time.

#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace testsupport {

class RawSocket {
 public:
  // What waitFor() found: bytes (or the peer's end) to read, room to write, both or neither.
  struct Ready {
    bool readable = false;
    bool writable = false;
  };
  // The outcome of one receive or one send that does not wait.
  struct Transfer {
    std::size_t bytes = 0;
    bool wouldBlock = false;  // nothing now: look again
    bool closed = false;      // the peer ended the connection, or it failed
  };

  // Connected when connected() says so; a failure leaves the reason in error().
  explicit RawSocket(std::uint16_t aPort, const std::string& aSource = "127.0.0.1")
      : fSocket(fIo) {
    namespace asio = boost::asio;
    fSocket.open(asio::ip::tcp::v4(), fError);
    if (!fError) fSocket.bind({asio::ip::make_address(aSource, fError), 0}, fError);
    if (!fError) fSocket.connect({asio::ip::make_address("127.0.0.1"), aPort}, fError);
    if (fError) close();
  }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  bool connected() const { return fSocket.is_open(); }
  const boost::system::error_code& error() const { return fError; }
  std::uint16_t localPort() const {
    boost::system::error_code ec;
    return fSocket.local_endpoint(ec).port();
  }

  // Writes all of aBytes, waiting for room as long as it takes; false when the connection broke.
  bool sendAll(std::string_view aBytes) {
    if (!connected()) return false;
    boost::system::error_code ec;
    setNonBlocking(false);
    boost::asio::write(fSocket, boost::asio::buffer(aBytes.data(), aBytes.size()), ec);
    return !ec;
  }

  // Sends what the system takes at once.
  Transfer sendNow(std::string_view aBytes) {
    return now([&](boost::system::error_code& ec) {
      return fSocket.write_some(boost::asio::buffer(aBytes.data(), aBytes.size()), ec);
    });
  }

  // Reads what is there at once (up to aSize bytes).
  Transfer receiveNow(char* aData, std::size_t aSize) {
    return now([&](boost::system::error_code& ec) {
      return fSocket.read_some(boost::asio::buffer(aData, aSize), ec);
    });
  }

  // Waits up to aTimeout for what is asked: something to read (or the peer's end), room to write.
  Ready waitFor(std::chrono::milliseconds aTimeout, bool aRead, bool aWrite = false) {
    Ready ready;
    if (!connected()) return ready;
    using tcp = boost::asio::ip::tcp;
    int pending = 0;
    if (aRead) {
      ++pending;
      fSocket.async_wait(tcp::socket::wait_read, [&](const boost::system::error_code& ec) {
        --pending;
        ready.readable = !ec;
        if (!ec) fIo.stop();
      });
    }
    if (aWrite) {
      ++pending;
      fSocket.async_wait(tcp::socket::wait_write, [&](const boost::system::error_code& ec) {
        --pending;
        ready.writable = !ec;
        if (!ec) fIo.stop();
      });
    }
    fIo.restart();
    fIo.run_for(aTimeout);
    if (pending > 0) {
      // What did not come is given up; its handler runs with the cancellation.
      boost::system::error_code ignored;
      fSocket.cancel(ignored);
      fIo.restart();
      fIo.run();
    }
    return ready;
  }

  bool readable(std::chrono::milliseconds aTimeout) { return waitFor(aTimeout, true).readable; }

  // True when the peer ends the connection within aTimeout before any byte comes.
  bool closedByPeer(std::chrono::milliseconds aTimeout) {
    if (!readable(aTimeout)) return false;
    char byte;
    return receiveNow(&byte, 1).closed;
  }

  void close() {
    boost::system::error_code ignored;
    fSocket.close(ignored);
  }

 private:
  void setNonBlocking(bool aOn) {
    boost::system::error_code ignored;
    if (fSocket.non_blocking() != aOn) fSocket.non_blocking(aOn, ignored);
  }
  // One transfer that does not wait.
  template <class Operation>
  Transfer now(Operation&& aOperation) {
    Transfer result;
    if (!connected()) {
      result.closed = true;
      return result;
    }
    setNonBlocking(true);
    boost::system::error_code ec;
    result.bytes = aOperation(ec);
    classify(ec, result);
    return result;
  }
  static void classify(const boost::system::error_code& aError, Transfer& aResult) {
    if (aError == boost::asio::error::would_block || aError == boost::asio::error::try_again ||
        aError == boost::asio::error::interrupted) {
      aResult.wouldBlock = true;
    } else if (aError) {
      aResult.closed = true;
    }
  }

  boost::asio::io_context fIo;
  boost::asio::ip::tcp::socket fSocket;
  boost::system::error_code fError;
};

}  // namespace testsupport
