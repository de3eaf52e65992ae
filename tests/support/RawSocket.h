#pragma once
// A plain TCP connection of the tests (a phone, a stalled or hostile peer) over Boost.Asio, so that
// the same test runs on Linux and on Windows: bound to a loopback address of the test's choice
// (127.0.0.2, 127.0.0.3, ... stand for other machines) and connected to 127.0.0.1. Bytes go out
// as given; every wait is bounded by the caller's timeout. Used by one thread at a time. Asio
// stays inside RawSocket.cpp.

#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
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
  explicit RawSocket(std::uint16_t aPort, const std::string& aSource = "127.0.0.1");
  ~RawSocket();
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  bool connected() const;
  const boost::system::error_code& error() const;
  std::uint16_t localPort() const;

  // Writes all of aBytes, waiting for room as long as it takes; false when the connection broke.
  bool sendAll(std::string_view aBytes);

  // Sends what the system takes at once.
  Transfer sendNow(std::string_view aBytes);

  // Reads what is there at once (up to aSize bytes).
  Transfer receiveNow(char* aData, std::size_t aSize);

  // Waits up to aTimeout for what is asked: something to read (or the peer's end), room to write.
  Ready waitFor(std::chrono::milliseconds aTimeout, bool aRead, bool aWrite = false);

  bool readable(std::chrono::milliseconds aTimeout) { return waitFor(aTimeout, true).readable; }

  // True when the peer ends the connection within aTimeout before any byte comes.
  bool closedByPeer(std::chrono::milliseconds aTimeout) {
    if (!readable(aTimeout)) return false;
    char byte;
    return receiveNow(&byte, 1).closed;
  }

  void close();

 private:
  struct Socket;
  std::unique_ptr<Socket> fSocket;
};

}  // namespace testsupport
