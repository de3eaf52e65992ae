#include "platform/HttpServer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/Mutex.h"

namespace platform::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// A refused or failed connection gets this long to take our answer and hang up; its remaining
// input (at most kLingerBytes) is read and dropped meanwhile, so that closing the socket does not
// reset the connection before the client has read the answer.
constexpr std::chrono::seconds kLingerTime{2};
constexpr std::size_t kLingerBytes = 8 * 1024 * 1024;
// Refusals in progress at once; beyond, a further connection is closed at once.
constexpr std::size_t kMaxPendingRefusals = 64;

std::string plainResponse(int status, std::string_view reason, std::string_view body) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " ";
  text.append(reason);
  text += "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n\r\n";
  text.append(body);
  return text;
}

struct OpResult {
  beast::error_code ec;
  std::size_t bytes = 0;
};

// Runs one asynchronous operation on a connection's own io_context to its end: a blocking call
// that honours the stream's deadline.
template <class Initiate>
OpResult runOne(asio::io_context& ioc, Initiate&& initiate) {
  OpResult result;
  result.ec = asio::error::operation_aborted;
  initiate([&result](beast::error_code ec, std::size_t bytes) {
    result.ec = ec;
    result.bytes = bytes;
  });
  ioc.restart();
  ioc.run();
  return result;
}

bool isQuietEnd(const beast::error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
         ec == beast::error::timeout || ec == asio::error::eof ||
         ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe || ec == asio::error::bad_descriptor;
}

bool isParseError(const beast::error_code& ec) {
  return &ec.category() == &bhttp::make_error_code(bhttp::error::bad_target).category();
}

}  // namespace

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string Request::header(std::string_view name) const {
  std::string joined;
  for (const auto& h : headers) {
    if (equalsNoCase(h.name, name)) {
      if (!joined.empty()) joined += ", ";
      joined += h.value;
    }
  }
  return joined;
}

std::string Response::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (equalsNoCase(h.name, name)) return h.value;
  }
  return {};
}

struct HttpServer::Impl {
  // Where a connection stands. Only its own thread moves it between Fresh, Busy, Idle and Done;
  // the accept thread moves it from Idle to Evicted (and then closes its socket), so a connection
  // that has begun a request is never taken away.
  enum class Phase { Fresh, Busy, Idle, Evicted, Done };

  struct Connection {
    asio::io_context ioc{1};
    beast::tcp_stream stream{ioc};
    asio::ip::address peer;
    std::thread thread;
    std::atomic<Phase> phase{Phase::Fresh};
    std::atomic<std::chrono::steady_clock::rep> idleSince{0};
    std::atomic<bool> finished{false};

    // Holds a place: not yet ending and not taken away.
    bool holdsPlace() const {
      const Phase p = phase.load();
      return p != Phase::Evicted && p != Phase::Done;
    }
  };

  Impl(Handler h, ServerOptions o, StatusCallback s)
      : handler(std::move(h)), options(std::move(o)), status(std::move(s)) {}

  void report(const std::string& text) noexcept {
    if (!status) return;
    try {
      status(text);
    } catch (...) {
    }
  }

  // --- accepting (runs on acceptThread) ---

  // The next connection is made before its accept, so that its socket is born on the
  // connection's own io_context: a socket cannot move to another one on Windows.
  void accept() {
    next = std::make_unique<Connection>();
    acceptor.async_accept(next->stream.socket(), [this](beast::error_code ec) {
      try {
        onAccept(ec);
      } catch (const std::exception& e) {
        report(std::string("HTTP-сервер: ошибка приёма соединения: ") + e.what());
        if (!stopping) accept();
      }
    });
  }

  void onAccept(beast::error_code ec) {
    if (stopping || ec == asio::error::operation_aborted) return;
    if (ec) {
      // Typically out of descriptors: wait a little instead of spinning.
      report("HTTP-сервер: ошибка приёма соединения: " + ec.message());
      retryTimer.expires_after(std::chrono::milliseconds(100));
      retryTimer.async_wait([this](beast::error_code waitEc) {
        if (!waitEc && !stopping) accept();
      });
      return;
    }
    reapFinished();
    std::unique_ptr<Connection> connection = std::move(next);
    beast::error_code endpointEc;
    const auto address = connection->stream.socket().remote_endpoint(endpointEc).address();
    if (endpointEc) {
      // The peer is already gone; the socket closes here.
    } else if (makeRoom(address)) {
      spawn(std::move(connection), address);
    } else {
      refuse(std::move(connection));
    }
    accept();
  }

  // True when a new connection from `address` may have a place, after closing, if need be, the
  // connection idle longest (within the address's own share when that is what is full).
  bool makeRoom(const asio::ip::address& address) {
    MutexLock lock(mutex);
    for (;;) {
      std::size_t total = 0, own = 0;
      Connection* idleAll = nullptr;
      Connection* idleOwn = nullptr;
      auto longer = [](Connection* a, Connection* b) {
        return !b || a->idleSince.load() < b->idleSince.load();
      };
      for (const auto& c : connections) {
        if (!c->holdsPlace()) continue;
        const bool same = c->peer == address;
        ++total;
        if (same) ++own;
        if (c->phase.load() != Phase::Idle) continue;
        if (longer(c.get(), idleAll)) idleAll = c.get();
        if (same && longer(c.get(), idleOwn)) idleOwn = c.get();
      }
      Connection* victim = nullptr;
      if (own >= options.maxConnectionsPerAddress) {
        victim = idleOwn;
      } else if (total >= options.maxConnections) {
        victim = idleAll;
      } else {
        return true;
      }
      if (!victim) return false;
      // Fails when the victim has just begun a request: count again.
      Phase expected = Phase::Idle;
      if (victim->phase.compare_exchange_strong(expected, Phase::Evicted)) {
        asio::post(victim->ioc, [victim] {
          beast::error_code ignored;
          victim->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
          victim->stream.socket().close(ignored);
        });
      }
    }
  }

  // A refused connection is answered, and its input drained for a moment, on a thread of its own:
  // it holds no place, and does not count as active.
  void refuse(std::unique_ptr<Connection> connection) {
    if (pendingRefusals.load() >= kMaxPendingRefusals) return;  // the socket closes here
    ++pendingRefusals;
    connection->phase.store(Phase::Evicted);
    Connection* raw = connection.get();
    try {
      raw->thread = std::thread([this, raw] { runRefusal(*raw); });
    } catch (const std::exception&) {
      --pendingRefusals;  // no thread: the socket closes at once
      return;
    }
    MutexLock lock(mutex);
    connections.push_back(std::move(connection));
  }

  void runRefusal(Connection& c) noexcept {
    try {
      refuseRequest(c, 503, "Service Unavailable", kBusyText, kLingerTime);
    } catch (...) {
      // The socket closes below all the same.
    }
    beast::error_code ec;
    c.stream.socket().close(ec);
    --pendingRefusals;
    finish(c);
  }

  void spawn(std::unique_ptr<Connection> connection, const asio::ip::address& address) {
    beast::error_code ec;
    connection->stream.socket().set_option(tcp::no_delay(true), ec);
    connection->peer = address;
    Connection* raw = connection.get();
    ++active;
    try {
      connection->thread = std::thread([this, raw] { run(*raw); });
    } catch (const std::exception& e) {
      --active;
      report(std::string("HTTP-сервер: поток соединения не создан: ") + e.what());
      return;
    }
    MutexLock lock(mutex);
    connections.push_back(std::move(connection));
  }

  void reapFinished() {
    MutexLock lock(mutex);
    for (auto it = connections.begin(); it != connections.end();) {
      if ((*it)->finished.load()) {
        (*it)->thread.join();
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }

  // --- one connection (runs on its own thread) ---

  void run(Connection& c) noexcept {
    try {
      serve(c);
    } catch (const std::exception& e) {
      report(std::string("HTTP-сервер: ошибка соединения: ") + e.what());
    } catch (...) {
      report("HTTP-сервер: ошибка соединения");
    }
    c.phase.store(Phase::Done);
    beast::error_code ec;
    c.stream.socket().close(ec);
    --active;
    finish(c);
  }

  void finish(Connection& c) noexcept {
    c.finished.store(true);
    // The accept thread joins this thread now rather than at the next accept: a quiet server
    // would otherwise keep every finished thread until it stops.
    try {
      asio::post(acceptIoc, [this] { reapFinished(); });
    } catch (...) {
      // No memory for the job: the next accept or stop() joins it.
    }
  }

  OpResult writeRaw(Connection& c, const std::string& text) {
    c.stream.expires_after(options.writeTimeout);
    return runOne(c.ioc, [&](auto done) {
      asio::async_write(c.stream, asio::buffer(text), std::move(done));
    });
  }

  // Answers a request that is not served (too large, malformed) and closes the connection.
  void refuseRequest(Connection& c, int code, std::string_view reason, std::string_view body,
                     std::optional<std::chrono::milliseconds> writeTimeout = std::nullopt) {
    const std::string text = plainResponse(code, reason, body);
    c.stream.expires_after(writeTimeout.value_or(options.writeTimeout));
    if (runOne(c.ioc, [&](auto done) {
          asio::async_write(c.stream, asio::buffer(text), std::move(done));
        }).ec) {
      return;
    }
    beast::error_code ec;
    c.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    std::array<char, 16384> sink;
    std::size_t drained = 0;
    c.stream.expires_after(kLingerTime);
    while (drained < kLingerBytes) {
      auto r = runOne(
          c.ioc, [&](auto done) { c.stream.async_read_some(asio::buffer(sink), std::move(done)); });
      if (r.ec) break;
      drained += r.bytes;
    }
  }

  // Waits up to idleTimeout for the first byte of the next request. A connection that has
  // answered a request may be taken away meanwhile (Idle); false when it was, or when nothing came.
  bool awaitRequest(Connection& c, beast::flat_buffer& buffer, bool answeredBefore) {
    if (answeredBefore) {
      c.idleSince.store(std::chrono::steady_clock::now().time_since_epoch().count());
      c.phase.store(Phase::Idle);
    }
    c.stream.expires_after(options.idleTimeout);
    const auto r = runOne(c.ioc, [&](auto done) {
      c.stream.async_read_some(buffer.prepare(16 * 1024), std::move(done));
    });
    buffer.commit(r.bytes);
    Phase expected = answeredBefore ? Phase::Idle : Phase::Fresh;
    // The accept thread closed it for a newcomer: what arrived is not served.
    if (!c.phase.compare_exchange_strong(expected, Phase::Busy)) return false;
    if (r.ec && !isQuietEnd(r.ec)) report("HTTP-сервер: ошибка чтения запроса: " + r.ec.message());
    return !r.ec && buffer.size() > 0;
  }

  void serve(Connection& c) {
    beast::flat_buffer buffer;
    bool answered = false;
    while (!stopping.load()) {
      bhttp::request_parser<bhttp::string_body> parser;
      parser.header_limit(static_cast<std::uint32_t>(
          std::min<std::size_t>(options.headerLimit, std::numeric_limits<std::uint32_t>::max())));
      parser.body_limit(options.bodyLimit);

      // A pipelined request may already be in the buffer.
      if (buffer.size() == 0 && !awaitRequest(c, buffer, answered)) return;
      c.stream.expires_after(options.headerTimeout);
      auto r = runOne(c.ioc, [&](auto done) {
        bhttp::async_read_header(c.stream, buffer, parser, std::move(done));
      });
      if (!r.ec && !parser.is_done()) {
        c.stream.expires_after(options.bodyTimeout);
        if (beast::iequals(parser.get()[bhttp::field::expect], "100-continue")) {
          if (writeRaw(c, "HTTP/1.1 100 Continue\r\n\r\n").ec) return;
          c.stream.expires_after(options.bodyTimeout);
        }
        r = runOne(c.ioc, [&](auto done) {
          bhttp::async_read(c.stream, buffer, parser, std::move(done));
        });
      }
      if (r.ec == bhttp::error::header_limit) {
        return refuseRequest(c, 414, "URI Too Long", "Request line and headers are too long");
      }
      if (r.ec == bhttp::error::body_limit) {
        return refuseRequest(c, 413, "Payload Too Large", "Request body is too long");
      }
      if (r.ec && isParseError(r.ec) && !isQuietEnd(r.ec)) {
        return refuseRequest(c, 400, "Bad Request", "Malformed request");
      }
      if (r.ec) {
        if (!isQuietEnd(r.ec)) report("HTTP-сервер: ошибка чтения запроса: " + r.ec.message());
        return;
      }

      auto& in = parser.get();
      const bool head = in.method() == bhttp::verb::head;
      const bool keepAlive = in.keep_alive() && !stopping.load();
      Request request;
      request.method = std::string(in.method_string());
      request.target = std::string(in.target());
      request.headers.reserve(std::distance(in.begin(), in.end()));
      for (const auto& field : in) {
        request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
      }
      request.body = std::move(in.body());
      request.peer = c.peer.to_string();

      bhttp::response<bhttp::string_body> out;
      Response response = callHandler(request);
      std::shared_ptr<const void> releaseAfterSend = std::move(response.releaseAfterSend);
      fillResponse(out, std::move(response));
      out.version(in.version());
      out.keep_alive(keepAlive);
      out.prepare_payload();
      if (head) out.body().clear();  // Content-Length stays that of the full answer

      c.stream.expires_after(options.writeTimeout);
      r = runOne(c.ioc, [&](auto done) { bhttp::async_write(c.stream, out, std::move(done)); });
      if (r.ec) {
        if (!isQuietEnd(r.ec)) report("HTTP-сервер: ошибка записи ответа: " + r.ec.message());
        return;
      }
      releaseAfterSend.reset();
      answered = true;
      if (!keepAlive) {
        beast::error_code ec;
        c.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        return;
      }
    }
  }

  Response callHandler(const Request& request) {
    try {
      Response response = handler(request);
      if (response.status < 100 || response.status > 999) {
        throw std::logic_error("invalid status " + std::to_string(response.status));
      }
      return response;
    } catch (const std::exception& e) {
      report(std::string("HTTP-сервер: ошибка обработки запроса: ") + e.what());
    } catch (...) {
      report("HTTP-сервер: ошибка обработки запроса");
    }
    Response failed;
    failed.status = 500;
    failed.headers.push_back({"Content-Type", "text/plain"});
    failed.body = "Internal Server Error";
    return failed;
  }

  static void fillResponse(bhttp::response<bhttp::string_body>& out, Response response) {
    out.result(static_cast<unsigned>(response.status));
    if (!response.reason.empty()) out.reason(response.reason);
    for (const auto& h : response.headers) out.insert(h.name, h.value);
    out.body() = std::move(response.body);
  }

  Handler handler;
  const ServerOptions options;
  StatusCallback status;

  asio::io_context acceptIoc{1};
  tcp::acceptor acceptor{acceptIoc};
  asio::steady_timer retryTimer{acceptIoc};
  std::thread acceptThread;
  std::unique_ptr<Connection> next;  // accept thread only
  std::atomic<std::size_t> pendingRefusals{0};

  std::atomic<std::uint16_t> boundPort{0};
  std::atomic<std::size_t> active{0};
  std::atomic<bool> stopping{false};
  bool started = false;  // controlling thread only
  bool stopped = false;

  Mutex mutex;
  std::list<std::unique_ptr<Connection>> connections GUARDED_BY(mutex);
};

HttpServer::HttpServer(Handler handler, ServerOptions options, StatusCallback status)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(options), std::move(status))) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::start() {
  Impl& d = *impl_;
  if (d.started) throw ServerError("HTTP-сервер уже запущен");
  const std::string where = "HTTP-сервер не может открыть порт " + std::to_string(d.options.port);
  beast::error_code ec;
  const auto address = asio::ip::make_address(d.options.address, ec);
  if (ec) throw ServerError(where + ": неверный адрес " + d.options.address);
  const tcp::endpoint endpoint(address, d.options.port);
  auto fail = [&](const beast::error_code& error) {
    beast::error_code ignored;
    d.acceptor.close(ignored);
    throw ServerError(where + ": " + error.message());
  };
  d.acceptor.open(endpoint.protocol(), ec);
  if (ec) fail(ec);
  d.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (ec) fail(ec);
  d.acceptor.bind(endpoint, ec);
  if (ec) fail(ec);
  d.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) fail(ec);
  d.boundPort = d.acceptor.local_endpoint(ec).port();
  d.started = true;
  d.accept();
  d.acceptThread = std::thread([&d] {
    while (!d.stopping.load()) {
      try {
        d.acceptIoc.run();
        return;
      } catch (const std::exception& e) {
        d.report(std::string("HTTP-сервер: ") + e.what());
      } catch (...) {
        d.report("HTTP-сервер: ошибка приёма соединения");
      }
    }
  });
}

void HttpServer::stop() {
  Impl& d = *impl_;
  if (!d.started || d.stopped) return;
  d.stopped = true;
  d.stopping = true;
  d.acceptIoc.stop();
  if (d.acceptThread.joinable()) d.acceptThread.join();
  beast::error_code ec;
  d.acceptor.close(ec);

  std::list<std::unique_ptr<Impl::Connection>> connections;
  {
    MutexLock lock(d.mutex);
    connections.swap(d.connections);
  }
  for (auto& c : connections) {
    Impl::Connection* raw = c.get();
    asio::post(raw->ioc, [raw] {
      beast::error_code ignored;
      raw->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
      raw->stream.socket().close(ignored);
    });
  }
  for (auto& c : connections) c->thread.join();
}

std::uint16_t HttpServer::port() const { return impl_->boundPort.load(); }

std::size_t HttpServer::activeConnections() const { return impl_->active.load(); }

}  // namespace platform::http
