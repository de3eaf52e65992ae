#include "NotifyTestSupport.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

// Asio after <utility>: Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "data/LogFile.classes.h"
#include "platform/Files.h"
#include "support/RawSocket.h"

namespace notifytest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// FakePushService

struct FakePushService::Impl {
  // Declared before the acceptor, which is built on it and must be destroyed first.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;

  mutable std::mutex mutex;  // guards the state below
  std::vector<Request> requests;
  std::map<std::string, Answer> answers;
  Handler handler;
  bool hang = false;
  std::set<std::string> hangingTargets;
  int connections = 0;

  // No list of sessions exists: the handler of the pending read or write holds the reference that
  // keeps a session alive. When an operation fails, no new one starts, the last reference goes and
  // the socket closes.
  struct Session : std::enable_shared_from_this<Session> {
    Impl* owner;
    int connection = 0;
    tcp::socket socket;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::response<http::string_body> response;
    Session(Impl* o, tcp::socket s) : owner(o), socket(std::move(s)) {}

    void read() {
      // Drops the fields and body of the previous request on a kept connection. The buffer is not
      // reset, because it may already hold the first bytes of the next request.
      request = {};
      http::async_read(socket, buffer, request,
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                         if (!ec) self->handle();
                       });
    }
    void handle() {
      Request r;
      r.method = std::string(request.method_string());
      r.target = std::string(request.target());
      for (const auto& field : request) {
        std::string name(field.name_string());
        // Lower case lets tests look a header up however the client spelled it; a repeated header
        // keeps its last value.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        r.headers[name] = std::string(field.value());
      }
      r.body = request.body();
      r.connection = connection;
      Answer a;
      bool hanging;
      Handler decide;
      {
        // The request is recorded before any answer goes out, so a client that has its response
        // can rely on finding the request in requests(). Answer and handler are copied out because
        // the handler runs without the lock and may itself call requests() or answer().
        std::lock_guard lock(owner->mutex);
        owner->requests.push_back(r);
        auto found = owner->answers.find(r.target);
        if (found != owner->answers.end()) a = found->second;
        hanging = owner->hang || owner->hangingTargets.count(r.target) != 0;
        decide = owner->handler;
      }
      if (!hanging && decide) {
        // A handler that returns nothing leaves the answer set for the path in force.
        if (std::optional<Answer> decided = decide(r)) a = std::move(*decided);
      }
      // Whether a request hangs is settled when it arrives; a later hang(false) does not answer
      // it.
      if (hanging) {
        // Keep the connection, answer nothing: read on so that the session stays alive.
        read();
        return;
      }
      response = {};
      response.result(static_cast<http::status>(a.status));
      response.version(11);
      response.set(http::field::content_type, "application/json");
      response.body() = a.body;
      response.keep_alive(request.keep_alive());
      // Sets the content length from the body, which tells a client on a kept connection where the
      // answer ends.
      response.prepare_payload();
      // The response is a member because the write only refers to it and must find it intact until
      // the handler runs.
      http::async_write(socket, response,
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                          if (!ec) self->read();
                        });
    }
  };

  // One accept is pending at a time and each success starts the next; an error ends the chain.
  void accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      auto session = std::make_shared<Session>(this, std::move(socket));
      {
        std::lock_guard lock(mutex);
        // Numbered before the first read, so even the first request carries its connection number.
        session->connection = ++connections;
      }
      session->read();
      accept();
    });
  }
};

FakePushService::FakePushService() : impl_(std::make_unique<Impl>()) {
  // Port 0 lets the system pick a free port, which is read back after the bind.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  // An accept must be pending before the thread starts, since run() returns at once when there is
  // no work.
  impl_->accept();
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

FakePushService::~FakePushService() {
  // Ends run() without waiting for hanging sessions; the join then ensures that no handler still
  // uses impl_ when it is destroyed.
  impl_->io.stop();
  impl_->thread.join();
}

std::string FakePushService::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void FakePushService::answer(const std::string& target, Answer a) {
  std::lock_guard lock(impl_->mutex);
  impl_->answers[target] = std::move(a);
}

void FakePushService::hang(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->hang = on;
  // Lifts the hangs of single paths too, so one call brings the service back to answering.
  if (!on) impl_->hangingTargets.clear();
}

void FakePushService::hang(const std::string& target, bool on) {
  std::lock_guard lock(impl_->mutex);
  if (on) {
    impl_->hangingTargets.insert(target);
  } else {
    impl_->hangingTargets.erase(target);
  }
}

void FakePushService::handler(Handler h) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(h);
}

int FakePushService::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

std::vector<FakePushService::Request> FakePushService::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

void FakePushService::clear() {
  std::lock_guard lock(impl_->mutex);
  // Forgets the requests only: answers, handler, hangs and the connection count stay as they are.
  impl_->requests.clear();
}

// ---------------------------------------------------------------------------------------------
// LogCapture

LogCapture::LogCapture() {
  if (const char* h = std::getenv("HOME")) oldHome_ = h;
  home_ = folder_.path();
  fs::create_directories(home_ / "Downloads");
  ::setenv("HOME", home_.string().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home_ / ".config").string().c_str(), 1);
  ::unsetenv("XDG_DOWNLOAD_DIR");
  ::unsetenv("XDG_DOCUMENTS_DIR");
  // The same folder on every platform (Windows finds the user's Downloads through the shell, not
  // through HOME), named to the log as its root.
  const std::u8string root = (home_ / "Downloads").u8string();
  SetLogRootLookup([text = std::string(root.begin(), root.end())] { return text; });
}

LogCapture::~LogCapture() {
  if (!oldHome_.empty()) ::setenv("HOME", oldHome_.c_str(), 1);
  SetLogRootLookup({});
}

fs::path LogCapture::file() const { return home_ / "Downloads" / "trivoDesk.log"; }

std::string LogCapture::text() const {
  std::ifstream in(file(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return platform::files::fromLocalCodePage(s.str());  // Windows writes its ANSI code page
}

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  const std::string all = text();
  std::size_t pos = 0;
  while (pos < all.size()) {
    std::size_t end = all.find("\r\n", pos);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(pos, end - pos);
    // "<date> <time>: message": the message starts after the first ": ".
    std::size_t colon = line.find(": ");
    // Colons inside the time are not followed by a space, so "10:15:30: a: b" gives "a: b". A line
    // without the separator is kept whole.
    out.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
    pos = end + 2;
  }
  return out;
}

void LogCapture::clear() {
  std::error_code ec;
  // The error code overload keeps a missing file from throwing.
  fs::remove(file(), ec);
}

void LogCapture::breakLog() {
  // The file has to go first, because a directory cannot be created in the place of a regular
  // file.
  clear();
  fs::create_directories(file());
}

// ---------------------------------------------------------------------------------------------
// RecordingSink

void RecordingSink::operator()(const std::string& line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(line);
}

std::vector<std::string> RecordingSink::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

// Takes no lock itself: count() does, and the mutex is not recursive.
bool RecordingSink::has(const std::string& line) const { return count(line) > 0; }

std::size_t RecordingSink::count(const std::string& line) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& l : lines_) n += (l == line);
  return n;
}

void RecordingSink::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

// ---------------------------------------------------------------------------------------------
// LineClient

LineClient::LineClient(std::uint16_t port, const std::string& from)
    : socket_(std::make_unique<testsupport::RawSocket>(port, from)), address_(from) {
  if (!socket_->connected()) {
    throw std::runtime_error("cannot connect from " + from + ": " + socket_->error().message());
  }
  localPort_ = socket_->localPort();
}

FloodResult floodLines(std::uint16_t port, const std::string& from,
                       std::chrono::milliseconds duration, bool readAnswers) {
  FloodResult result;
  testsupport::RawSocket socket(port, from);
  if (!socket.connected()) throw std::runtime_error("cannot connect from " + from);
  result.localPort = socket.localPort();
  std::string chunk;
  for (int i = 0; i < 32 * 1024; ++i) chunk += "x\n";
  std::size_t offset = 0;  // into chunk, of the next byte to send
  std::size_t bytesSent = 0;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < duration && !result.closedByServer) {
    const testsupport::RawSocket::Ready ready =
        socket.waitFor(std::chrono::milliseconds(50), readAnswers, true);
    if (ready.readable) {
      char buffer[64 * 1024];
      const auto got = socket.receiveNow(buffer, sizeof buffer);
      if (got.closed) result.closedByServer = true;
      result.bytesRead += got.bytes;
    }
    if (ready.writable) {
      const auto sent =
          socket.sendNow(std::string_view(chunk).substr(offset, chunk.size() - offset));
      if (sent.closed) result.closedByServer = true;
      offset = (offset + sent.bytes) % chunk.size();
      bytesSent += sent.bytes;
    }
  }
  result.linesSent = bytesSent / 2;  // whole lines: a line cut short at the end is not one
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  return result;
}

LineClient::~LineClient() { close(); }

void LineClient::close() { socket_->close(); }

void LineClient::send(const std::string& bytes) {
  if (!socket_->sendAll(bytes)) throw std::runtime_error("send failed");
}

std::optional<std::string> LineClient::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t searched = 0;  // a long line arrives in many pieces: each is searched once
  for (;;) {
    std::size_t lf = pending_.find('\n', searched);
    searched = pending_.size();
    if (lf != std::string::npos) {
      std::string line = pending_.substr(0, lf);
      pending_.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !socket_->readable(left)) return std::nullopt;
    char buf[4096];
    const auto got = socket_->receiveNow(buf, sizeof buf);
    if (got.closed) return std::nullopt;
    pending_.append(buf, got.bytes);
  }
}

bool LineClient::readable(std::chrono::milliseconds timeout) {
  if (!pending_.empty()) return true;
  return socket_->readable(timeout);
}

bool LineClient::closedByServer(std::chrono::milliseconds timeout) {
  return socket_->closedByPeer(timeout);  // FIN or reset, no data
}

}  // namespace notifytest
