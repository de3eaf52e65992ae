#pragma once
// HttpServer: the HTTP/1.1 server under the REST service.
//
// One thread per connection, keep-alive, listening on options.address:options.port (port 0 picks a
// free port; port() tells which). Every complete request goes to the handler on the connection's
// thread; its Response is written back as it stands (Content-Length is set here).
//
// Bounds, so that a slow or broken client cannot hold a thread or memory forever:
//   - at most maxConnections connections at once; a further connection is answered with 503 and
//     the body kBusyText and closed, without a thread of its own and without touching the others;
//   - request line and headers at most headerLimit bytes (414), body at most bodyLimit bytes
//     (413); the handler is not called and the connection is closed;
//   - a request must arrive completely within idleTimeout of the moment the connection starts
//     waiting for it (so a silent connection is closed after idleTimeout), and a response must be
//     written within writeTimeout.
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
#include <utility>  // Boost.Asio 1.74 uses std::exchange without including it

#include "platform/HttpMessage.h"

namespace platform::http {

inline constexpr const char* kBusyText =
    "Maximum number of concurrent connections exceeded.  Please try again later";

struct ServerOptions {
  std::string address = "0.0.0.0";  // all local IPv4 addresses
  std::uint16_t port = 3431;
  std::size_t maxConnections = 32;
  std::size_t headerLimit = 1024 * 1024;  // request line and headers
  std::size_t bodyLimit = 16 * 1024 * 1024;
  std::chrono::milliseconds idleTimeout{30000};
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
