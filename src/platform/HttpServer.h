#pragma once
// HttpServer: the HTTP/1.1 server under the REST service.
//
// One thread per connection, keep-alive, listening on options.address:options.port (port 0 picks a
// free port; port() tells which). Every complete request goes to the handler on the connection's
// thread; its Response is written back as it stands (Content-Length is set here). The thread reads
// and writes its socket directly: on Linux a blocking socket whose receive and send timeouts bound
// each call, so a kept-alive request costs a read and a write; on Windows a non-blocking socket it
// waits for (poll) only when there is nothing to read or no room to write. The answer's head and
// body go out in one write.
//
// Bounds, so that a slow or broken client cannot hold a thread, a place or memory forever:
//   - at most maxConnections places (connections with a thread) at once, and at most
//     maxConnectionsPerAddress of them for one source address. When a new connection finds no
//     place, room is made by closing a connection that has not begun to be handled:
//       * its own address's share full: the connection of that address that has waited longest
//         between two requests (kept alive after an answer, nothing of its next request received);
//       * all places taken: a connection that has not yet sent a complete request (silent since it
//         connected, or a head or body still arriving), from the address holding the most places,
//         the one of them that began waiting first; else the connection idle longest over all
//         addresses. A newcomer whose own address already holds the most places closes nobody.
//     A closed connection had not begun a request that was handled: nothing of it was served.
//     When no room can be made the newcomer is answered with 503 and the body kBusyText and
//     closed, without a thread of its own and without touching the others;
//   - reservePlaces places beyond maxConnections, one per address at a time, for newcomers that
//     find all places taken and nobody to close: such a connection serves one request without a
//     body that reserveFor accepts (the liveness check and the status pages, which need no
//     database) and is closed; any other request on it gets the 503 above. No reserveFor, no
//     reserve;
//   - the bodies being received or served share bodyBudget bytes: a request whose body does not
//     fit (its Content-Length, or a chunked body as it grows) is answered with 503 at once and
//     closed, without a call;
//   - request line at most headerLimit bytes (414), request line and headers at most headerLimit
//     bytes (431), body at most bodyLimit bytes (413); the handler is not called and the
//     connection is closed;
//   - a new connection must send its first byte within firstByteTimeout, a kept-alive one the
//     first byte of its next request within idleTimeout (on Linux one that waited too long is
//     closed by a sweep over the waiting ones, which may come a tenth of the shorter of the two
//     later, at most 250 ms, so that the wait itself arms no timer); from that byte the request
//     line and headers must arrive within headerTimeout (else it is closed without an answer),
//     and then the body within bodyTimeout (else 408 and closed); a response must be written
//     within writeTimeout;
//   - bytes that arrived with the end of a body and do not begin a request with a known verb (a
//     Content-Length shorter than the body sent) are answered with 400 and the connection closed.
//
// Errors: start() throws ServerError when the address or port cannot be opened (the caller shows
// it; the process goes on). Nothing is thrown out of a server thread: errors there end the one
// connection and are reported through the status callback. A handler that throws gets a 500.
//
// Thread-safety: start() and stop() from one controlling thread; port() and activeConnections()
// from any thread. The handler and the status callback are called from many threads at once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>  // Boost.Asio 1.74 uses std::exchange without including it

#include "platform/HttpMessage.h"

namespace platform::http {

inline constexpr const char* kBusyText =
    "Maximum number of concurrent connections exceeded.  Please try again later";

struct ServerOptions {
  std::string address = "0.0.0.0";  // all local IPv4 addresses
  std::uint16_t port = 3431;
  std::size_t maxConnections = 32;
  std::size_t maxConnectionsPerAddress = 16;
  std::size_t headerLimit = 1024 * 1024;  // request line and headers
  std::size_t bodyLimit = 16 * 1024 * 1024;
  std::size_t bodyBudget = 64 * 1024 * 1024;  // the bodies of all requests in progress together
  std::size_t reservePlaces = 4;
  // The requests a reserve place may serve (verb and target as sent); empty: no reserve.
  std::function<bool(std::string_view method, std::string_view target)> reserveFor;
  std::chrono::milliseconds firstByteTimeout{5000};  // connected to the first byte
  std::chrono::milliseconds idleTimeout{30000};      // after an answer, to the next first byte
  std::chrono::milliseconds headerTimeout{10000};    // first byte to the end of the headers
  std::chrono::milliseconds bodyTimeout{30000};      // end of the headers to the end of the body
  std::chrono::milliseconds writeTimeout{30000};
};

class ServerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Receives one status text (a connection error, a handler that threw); called from server threads.
using StatusCallback = std::function<void(const std::string&)>;

class HttpServer {
 public:
  HttpServer(Handler handler, ServerOptions options = {}, StatusCallback status = {});
  ~HttpServer();  // stop()
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Opens the listener and starts accepting; throws ServerError. Only once per object.
  void start();
  // Closes the listener and every connection and joins every thread; a request that is being
  // handled is finished first. Idempotent; the destructor calls it.
  void stop();

  std::uint16_t port() const;             // the bound port; 0 before start()
  std::size_t activeConnections() const;  // connections holding a thread right now

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::http
