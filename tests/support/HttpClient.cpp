/*
 * A blocking HTTP/1.1 client for one loopback connection, built on Beast's asynchronous operations
 * because tcp_stream applies its timeouts only to those. Most operations set a deadline, start and
 * then run the private io_context until their handler is done. The constructor connects and keeps
 * a failure for connected() to report, so callers ask that first. request() is send() followed by
 * read(), and bytes that arrive beyond one response wait in the shared buffer for the next read().
 */
#include "support/HttpClient.h"

#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>

namespace httptest {

struct Client::Connection {
  explicit Connection(std::chrono::milliseconds aDeadline) : stream(ioc), deadline(aDeadline) {}

  // Starts one operation and runs the context until its handler has run.
  template <class Initiate>
  boost::beast::error_code run(Initiate&& aInitiate) {
    // Stands as the result if the context returns without having called the handler.
    boost::beast::error_code result = boost::asio::error::operation_aborted;
    // The extra arguments are swallowed, so one handler fits connects, which pass only the error,
    // and reads and writes, which add a byte count.
    aInitiate([&result](boost::beast::error_code ec, auto&&...) { result = ec; });
    // A context that has run out of work counts as stopped, and without this the next run() would
    // return at once.
    ioc.restart();
    ioc.run();
    return result;
  }

  // Declared before stream, which is built on it and must be destroyed first.
  boost::asio::io_context ioc;
  boost::beast::tcp_stream stream;
  boost::beast::flat_buffer buffer;
  std::chrono::milliseconds deadline;
  boost::beast::error_code connectError;
};

Client::Client(std::uint16_t aPort, std::chrono::milliseconds aDeadline, const char* aSource)
    : fConnection(std::make_unique<Connection>(aDeadline)) {
  auto& c = *fConnection;
  // Room for large reads: the parser reads at most what the buffer holds free, so a long body
  // would otherwise come in many small pieces.
  c.buffer.reserve(1 << 16);
  namespace asio = boost::asio;
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), aPort);
  if (aSource) {
    // The socket must be open before it can be bound; port 0 leaves the choice of the local port
    // to the system.
    c.stream.socket().open(asio::ip::tcp::v4(), c.connectError);
    if (!c.connectError)
      c.stream.socket().bind({asio::ip::make_address(aSource), 0}, c.connectError);
    if (c.connectError) return;
  }
  c.stream.expires_after(c.deadline);
  c.connectError = c.run([&](auto handler) { c.stream.async_connect(endpoint, handler); });
}

Client::~Client() = default;

bool Client::connected() const { return !fConnection->connectError; }

boost::system::error_code Client::send(
    const std::string& aVerb, const std::string& aTarget, const std::string& aBody,
    const std::vector<std::pair<std::string, std::string>>& aHeaders) {
  namespace http = boost::beast::http;
  auto& c = *fConnection;
  http::request<http::string_body> request;
  // Set as text, so a test can also send a verb that Beast has no constant for.
  request.method_string(aVerb);
  request.target(aTarget);
  request.version(11);
  request.set(http::field::host, "127.0.0.1");
  // set() replaces: a caller's Host header takes the place of the one above, and of two equal
  // names the last wins.
  for (const auto& [name, value] : aHeaders) request.set(name, value);
  // Follows the caller's headers, so it takes out a "Connection: close" given among them.
  request.keep_alive(true);
  // An empty POST or PUT still gets "Content-Length: 0"; an empty GET goes out without a length.
  if (!aBody.empty() || aVerb == "POST" || aVerb == "PUT") {
    request.body() = aBody;
    request.prepare_payload();
  }
  c.stream.expires_after(c.deadline);
  return c.run([&](auto handler) { http::async_write(c.stream, request, handler); });
}

boost::system::error_code Client::sendRaw(const std::string& aBytes) {
  auto& c = *fConnection;
  // The bytes go out unchecked, so they may be half a request or several at once.
  c.stream.expires_after(c.deadline);
  return c.run([&](auto handler) {
    boost::asio::async_write(c.stream, boost::asio::buffer(aBytes), handler);
  });
}

Reply Client::read() {
  namespace http = boost::beast::http;
  auto& c = *fConnection;
  // A parser serves one message only, hence a new one per call; the buffer outlives it.
  http::response_parser<http::string_body> parser;
  // Raises Beast's default limit to 64 MiB; a longer body ends in an error.
  parser.body_limit(64 * 1024 * 1024);
  c.stream.expires_after(c.deadline);
  Reply reply;
  const auto ec =
      c.run([&](auto handler) { http::async_read(c.stream, c.buffer, parser, handler); });
  if (ec) {
    reply.error = ec.message();
    return reply;
  }
  auto& message = parser.get();
  reply.status = static_cast<int>(message.result_int());
  reply.reason = std::string(message.reason());
  for (const auto& field : message) {
    std::string name(field.name_string());
    // Header names ignore case, so they are stored in lower case and must be looked up that way; a
    // repeated header keeps its last value.
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    reply.headers[name] = std::string(field.value());
  }
  reply.body = std::move(message.body());
  return reply;
}

Reply Client::request(const std::string& aVerb, const std::string& aTarget,
                      const std::string& aBody,
                      const std::vector<std::pair<std::string, std::string>>& aHeaders) {
  // After a failed send the reply carries that error, and no time is spent waiting for an answer.
  if (auto ec = send(aVerb, aTarget, aBody, aHeaders)) {
    Reply reply;
    reply.error = ec.message();
    return reply;
  }
  return read();
}

bool Client::closedByServer(std::chrono::milliseconds aWithin) {
  auto& c = *fConnection;
  c.stream.expires_after(aWithin);
  char byte;
  const auto ec = c.run(
      [&](auto handler) { c.stream.async_read_some(boost::asio::buffer(&byte, 1), handler); });
  // A timeout means the server kept the connection open; end of stream or a reset counts as
  // closed, a received byte does not. The connection is of no further use: the byte is taken from
  // the stream, and a timeout closes it.
  return ec && ec != boost::beast::error::timeout;
}

bool Client::openAfter(std::chrono::milliseconds aFor) {
  auto& c = *fConnection;
  auto& socket = c.stream.socket();
  bool readable = false;
  // Waits without reading and without the stream's deadline, so a quiet connection stays usable
  // afterwards.
  socket.async_wait(boost::asio::ip::tcp::socket::wait_read,
                    [&readable](const boost::system::error_code& ec) { readable = !ec; });
  c.ioc.restart();
  c.ioc.run_for(aFor);
  if (!readable) {
    // The pending handler refers to the local readable, so it is cancelled and run to its end
    // before returning.
    socket.cancel();
    c.ioc.restart();
    c.ioc.run();
    return true;
  }
  // Something arrived or the server closed: a byte to peek at tells the two apart.
  char byte;
  boost::system::error_code ec;
  // Peeking leaves the byte in the socket for a later read(); a closed connection gives an error
  // instead.
  const std::size_t n =
      socket.receive(boost::asio::buffer(&byte, 1), boost::asio::socket_base::message_peek, ec);
  return !ec && n > 0;
}

void Client::close() { fConnection->stream.close(); }

Reply get(std::uint16_t aPort, const std::string& aTarget, std::chrono::milliseconds aDeadline) {
  Client client(aPort, aDeadline);
  if (!client.connected()) {
    Reply reply;
    reply.error = "cannot connect";
    return reply;
  }
  return client.get(aTarget);
}

}  // namespace httptest
