#pragma once
// The HTTP/1.1 client of the tests and the benchmarks (what a phone does): one TCP connection to
// 127.0.0.1, keep-alive, every operation bounded by a deadline so that a misbehaving server fails
// the test instead of hanging. A client is used by one thread at a time.
//
//   httptest::Client client(port);
//   httptest::Reply reply = client.get("/datasnap/rest/TServerWaiterClass/TestConnect");
//   httptest::get(port, path)       one request on a connection of its own
//
// A reply with status 0 means no answer came (nothing listens, the connection broke); its error
// says why. Boost.Beast stays inside HttpClient.cpp: it is compiled once, not in every test that
// talks HTTP.

#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace httptest {

struct Reply {
  int status = 0;  // 0: no response (the connection failed or was closed)
  std::string reason;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string error;  // why there is no response

  std::string header(const std::string& aLowerName) const {
    auto it = headers.find(aLowerName);
    return it == headers.end() ? std::string() : it->second;
  }
};

class Client {
 public:
  // aSource: the loopback address the connection comes from (127.0.0.1 unless given).
  explicit Client(std::uint16_t aPort,
                  std::chrono::milliseconds aDeadline = std::chrono::seconds(20),
                  const char* aSource = nullptr);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const;

  // Sends one request without waiting for the answer.
  boost::system::error_code send(
      const std::string& aVerb, const std::string& aTarget, const std::string& aBody = {},
      const std::vector<std::pair<std::string, std::string>>& aHeaders = {});

  // Bytes as they stand (a partial or oversized request).
  boost::system::error_code sendRaw(const std::string& aBytes);

  Reply read();

  Reply request(const std::string& aVerb, const std::string& aTarget, const std::string& aBody = {},
                const std::vector<std::pair<std::string, std::string>>& aHeaders = {});

  Reply get(const std::string& aTarget,
            const std::vector<std::pair<std::string, std::string>>& aHeaders = {}) {
    return request("GET", aTarget, {}, aHeaders);
  }

  // True when the server closes the connection within aWithin (nothing more arrives).
  bool closedByServer(std::chrono::milliseconds aWithin);

  // True when the connection is still open after aFor: nothing closed it meanwhile. Unlike
  // closedByServer it leaves the connection usable (the stream's own time-out closes it).
  bool openAfter(std::chrono::milliseconds aFor);

  void close();

 private:
  struct Connection;
  std::unique_ptr<Connection> fConnection;
};

// One GET on a connection of its own, closed afterwards.
Reply get(std::uint16_t aPort, const std::string& aTarget,
          std::chrono::milliseconds aDeadline = std::chrono::seconds(20));

}  // namespace httptest
