#pragma once
// Test support for the notification subsystem: a fake push service on loopback that records the
// requests it gets, a capture of the log file, a plain line client for the socket channel, a
// recording status sink, and a wait helper.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/TempFolder.h"
#include "support/WaitUntil.h"

namespace testsupport {
class RawSocket;
}

namespace notifytest {

// The tests' wait-until (support/WaitUntil.h) under the name the notification tests use.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return testsupport::WaitUntil(done, timeout);
}

// An HTTP/1.1 server on 127.0.0.1 and a free port that records every request and answers each
// with the answer set for its path (default: 200 and "{}"), or with what the handler returns when
// one is set and returns an answer. With hang(true) it reads requests and never answers them;
// hang(target, true) does so for one path only. connections() counts the accepted connections.
class FakePushService {
 public:
  struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    int connection = 0;  // 1 for the first accepted connection, 2 for the next, ...
  };
  struct Answer {
    int status = 200;
    std::string body = "{}";
  };
  // Called on the server's thread for every request that is answered.
  using Handler = std::function<std::optional<Answer>(const Request&)>;

  FakePushService();
  ~FakePushService();

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;

  void answer(const std::string& target, Answer a);
  void handler(Handler h);
  void hang(bool on);
  void hang(const std::string& target, bool on);
  int connections() const;
  std::vector<Request> requests() const;
  void clear();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

// Points the log file at a folder of its own (HOME/Downloads, its root) for the life of the object; the
// folder goes with it.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::filesystem::path file() const;
  std::vector<std::string> lines() const;  // the messages, without the time stamp
  std::string text() const;                // the whole file, as UTF-8
  void clear();
  // Makes every further log write fail (the log file's place is taken by a directory).
  void breakLog();

 private:
  testsupport::TempFolder folder_{"notify-log"};
  std::filesystem::path home_;
  std::string oldHome_;
};

// Collects status lines; thread-safe.
class RecordingSink {
 public:
  void operator()(const std::string& line);
  std::vector<std::string> lines() const;
  bool has(const std::string& line) const;
  std::size_t count(const std::string& line) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A blocking TCP client of text lines (what a phone does), from a loopback address of its own
// choice (127.0.0.2, 127.0.0.3, ... stand for other machines).
class LineClient {
 public:
  explicit LineClient(std::uint16_t port, const std::string& from = "127.0.0.1");
  ~LineClient();
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;

  std::uint16_t localPort() const { return localPort_; }
  const std::string& address() const { return address_; }
  void send(const std::string& bytes);  // as is (add "\n" yourself)
  // The next line with its CR LF removed; std::nullopt on timeout or when the server closed.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // True when bytes (or the server's close) arrived within the timeout; nothing is read.
  bool readable(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // True when the server closed the connection within the timeout (no data came first).
  bool closedByServer(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  void close();

 private:
  // Behind a pointer: the socket's header brings the system's (windows.h and its macros).
  std::unique_ptr<testsupport::RawSocket> socket_;
  std::uint16_t localPort_ = 0;
  std::string address_;
  std::string pending_;
};

// A phone that floods the socket channel with the line "x" as fast as the server takes it, from
// `from`, for `duration` or until the server closes the connection; with readAnswers it reads
// (and drops) what comes back, without it it never reads.
struct FloodResult {
  std::uint16_t localPort = 0;
  std::size_t linesSent = 0;
  std::size_t bytesRead = 0;
  bool closedByServer = false;
  std::chrono::milliseconds elapsed{0};
};
FloodResult floodLines(std::uint16_t port, const std::string& from,
                       std::chrono::milliseconds duration, bool readAnswers);

}  // namespace notifytest
