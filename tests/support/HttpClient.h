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
// says why.

#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <map>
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
                  const char* aSource = nullptr)
      : fStream(fIoc), fDeadline(aDeadline) {
    // Room for large reads: the parser reads at most what the buffer holds free, so a long body
    // would otherwise come in many small pieces.
    fBuffer.reserve(1 << 16);
    namespace asio = boost::asio;
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), aPort);
    if (aSource) {
      fStream.socket().open(asio::ip::tcp::v4(), fConnectError);
      if (!fConnectError)
        fStream.socket().bind({asio::ip::make_address(aSource), 0}, fConnectError);
      if (fConnectError) return;
    }
    fStream.expires_after(fDeadline);
    fConnectError = run([&](auto handler) { fStream.async_connect(endpoint, handler); });
  }

  bool connected() const { return !fConnectError; }

  // Sends one request without waiting for the answer.
  boost::beast::error_code send(
      const std::string& aVerb, const std::string& aTarget, const std::string& aBody = {},
      const std::vector<std::pair<std::string, std::string>>& aHeaders = {}) {
    namespace http = boost::beast::http;
    http::request<http::string_body> request;
    request.method_string(aVerb);
    request.target(aTarget);
    request.version(11);
    request.set(http::field::host, "127.0.0.1");
    for (const auto& [name, value] : aHeaders) request.set(name, value);
    request.keep_alive(true);
    if (!aBody.empty() || aVerb == "POST" || aVerb == "PUT") {
      request.body() = aBody;
      request.prepare_payload();
    }
    fStream.expires_after(fDeadline);
    return run([&](auto handler) { http::async_write(fStream, request, handler); });
  }

  // Bytes as they stand (a partial or oversized request).
  boost::beast::error_code sendRaw(const std::string& aBytes) {
    fStream.expires_after(fDeadline);
    return run([&](auto handler) {
      boost::asio::async_write(fStream, boost::asio::buffer(aBytes), handler);
    });
  }

  Reply read() {
    namespace http = boost::beast::http;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    fStream.expires_after(fDeadline);
    Reply reply;
    const auto ec = run([&](auto handler) { http::async_read(fStream, fBuffer, parser, handler); });
    if (ec) {
      reply.error = ec.message();
      return reply;
    }
    auto& message = parser.get();
    reply.status = static_cast<int>(message.result_int());
    reply.reason = std::string(message.reason());
    for (const auto& field : message) {
      std::string name(field.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      reply.headers[name] = std::string(field.value());
    }
    reply.body = std::move(message.body());
    return reply;
  }

  Reply request(const std::string& aVerb, const std::string& aTarget, const std::string& aBody = {},
                const std::vector<std::pair<std::string, std::string>>& aHeaders = {}) {
    if (auto ec = send(aVerb, aTarget, aBody, aHeaders)) {
      Reply reply;
      reply.error = ec.message();
      return reply;
    }
    return read();
  }

  Reply get(const std::string& aTarget,
            const std::vector<std::pair<std::string, std::string>>& aHeaders = {}) {
    return request("GET", aTarget, {}, aHeaders);
  }

  // True when the server closes the connection within aWithin (nothing more arrives).
  bool closedByServer(std::chrono::milliseconds aWithin) {
    fStream.expires_after(aWithin);
    char byte;
    const auto ec =
        run([&](auto handler) { fStream.async_read_some(boost::asio::buffer(&byte, 1), handler); });
    return ec && ec != boost::beast::error::timeout;
  }

  // True when the connection is still open after aFor: nothing closed it meanwhile. Unlike
  // closedByServer it leaves the connection usable (the stream's own time-out closes it).
  bool openAfter(std::chrono::milliseconds aFor) {
    auto& socket = fStream.socket();
    bool readable = false;
    socket.async_wait(boost::asio::ip::tcp::socket::wait_read,
                      [&readable](const boost::system::error_code& ec) { readable = !ec; });
    fIoc.restart();
    fIoc.run_for(aFor);
    if (!readable) {
      socket.cancel();
      fIoc.restart();
      fIoc.run();
      return true;
    }
    // Something arrived or the server closed: a byte to peek at tells the two apart.
    char byte;
    boost::system::error_code ec;
    const std::size_t n =
        socket.receive(boost::asio::buffer(&byte, 1), boost::asio::socket_base::message_peek, ec);
    return !ec && n > 0;
  }

  void close() { fStream.close(); }

 private:
  template <class Initiate>
  boost::beast::error_code run(Initiate&& aInitiate) {
    boost::beast::error_code result = boost::asio::error::operation_aborted;
    aInitiate([&result](boost::beast::error_code ec, auto&&...) { result = ec; });
    fIoc.restart();
    fIoc.run();
    return result;
  }

  boost::asio::io_context fIoc;
  boost::beast::tcp_stream fStream;
  boost::beast::flat_buffer fBuffer;
  std::chrono::milliseconds fDeadline;
  boost::beast::error_code fConnectError;
};

// One GET on a connection of its own, closed afterwards.
inline Reply get(std::uint16_t aPort, const std::string& aTarget,
                 std::chrono::milliseconds aDeadline = std::chrono::seconds(20)) {
  Client client(aPort, aDeadline);
  if (!client.connected()) {
    Reply reply;
    reply.error = "cannot connect";
    return reply;
  }
  return client.get(aTarget);
}

}  // namespace httptest
