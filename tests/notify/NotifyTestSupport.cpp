#include "NotifyTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

namespace notifytest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// FakePushService

struct FakePushService::Impl {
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

  struct Session : std::enable_shared_from_this<Session> {
    Impl* owner;
    int connection = 0;
    tcp::socket socket;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::response<http::string_body> response;
    Session(Impl* o, tcp::socket s) : owner(o), socket(std::move(s)) {}

    void read() {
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
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        r.headers[name] = std::string(field.value());
      }
      r.body = request.body();
      r.connection = connection;
      Answer a;
      bool hanging;
      Handler decide;
      {
        std::lock_guard lock(owner->mutex);
        owner->requests.push_back(r);
        auto found = owner->answers.find(r.target);
        if (found != owner->answers.end()) a = found->second;
        hanging = owner->hang || owner->hangingTargets.count(r.target) != 0;
        decide = owner->handler;
      }
      if (!hanging && decide) {
        if (std::optional<Answer> decided = decide(r)) a = std::move(*decided);
      }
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
      response.prepare_payload();
      http::async_write(socket, response,
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                          if (!ec) self->read();
                        });
    }
  };

  void accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      auto session = std::make_shared<Session>(this, std::move(socket));
      {
        std::lock_guard lock(mutex);
        session->connection = ++connections;
      }
      session->read();
      accept();
    });
  }
};

FakePushService::FakePushService() : impl_(std::make_unique<Impl>()) {
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->accept();
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

FakePushService::~FakePushService() {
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
  impl_->requests.clear();
}

// ---------------------------------------------------------------------------------------------
// LogCapture

LogCapture::LogCapture() {
  if (const char* h = std::getenv("HOME")) oldHome_ = h;
  home_ = folder_.path();
  fs::create_directories(home_ / "Downloads");
  ::setenv("HOME", home_.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
  ::unsetenv("XDG_DOWNLOAD_DIR");
  ::unsetenv("XDG_DOCUMENTS_DIR");
  SetLogRootLookup({});  // the log looks its folder up once: it has moved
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
  return s.str();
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
    out.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
    pos = end + 2;
  }
  return out;
}

void LogCapture::clear() {
  std::error_code ec;
  fs::remove(file(), ec);
}

void LogCapture::breakLog() {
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

namespace {

// A TCP socket bound to `from` and connected to 127.0.0.1:port; throws when it cannot be made.
int connectFrom(std::uint16_t port, const std::string& from) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in source{};
  source.sin_family = AF_INET;
  if (::inet_pton(AF_INET, from.c_str(), &source.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot bind to " + from);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("connect failed");
  }
  return fd;
}

std::uint16_t localPortOf(int fd) {
  sockaddr_in local{};
  socklen_t len = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
  return ntohs(local.sin_port);
}

}  // namespace

LineClient::LineClient(std::uint16_t port, const std::string& from)
    : fd_(connectFrom(port, from)), address_(from) {
  localPort_ = localPortOf(fd_);
}

FloodResult floodLines(std::uint16_t port, const std::string& from,
                       std::chrono::milliseconds duration, bool readAnswers) {
  FloodResult result;
  const int fd = connectFrom(port, from);
  result.localPort = localPortOf(fd);
  std::string chunk;
  for (int i = 0; i < 32 * 1024; ++i) chunk += "x\n";
  std::size_t offset = 0;  // into chunk, of the next byte to send
  std::size_t bytesSent = 0;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < duration && !result.closedByServer) {
    pollfd p{fd, static_cast<short>(POLLOUT | (readAnswers ? POLLIN : 0)), 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    if (p.revents & (POLLERR | POLLHUP)) result.closedByServer = true;
    if (p.revents & POLLIN) {
      char buffer[64 * 1024];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) result.closedByServer = true;
      if (n > 0) result.bytesRead += static_cast<std::size_t>(n);
    }
    if (p.revents & POLLOUT) {
      const ssize_t n =
          ::send(fd, chunk.data() + offset, chunk.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN && errno != EINTR) result.closedByServer = true;
      if (n > 0) {
        offset = (offset + static_cast<std::size_t>(n)) % chunk.size();
        bytesSent += static_cast<std::size_t>(n);
      }
    }
  }
  result.linesSent = bytesSent / 2;  // whole lines: a line cut short at the end is not one
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  ::close(fd);
  return result;
}

LineClient::~LineClient() { close(); }

void LineClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void LineClient::send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    done += static_cast<std::size_t>(n);
  }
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
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

bool LineClient::readable(std::chrono::milliseconds timeout) {
  if (!pending_.empty()) return true;
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

bool LineClient::closedByServer(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char c;
  return ::recv(fd_, &c, 1, 0) <= 0;  // FIN or reset, no data
}

}  // namespace notifytest
