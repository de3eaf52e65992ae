// The HTTP benchmark's two servers, for wrk (bench/http_frame.sh):
//
//   bench_http_frame frame PORT   our HttpServer with the REST frame over the api/ catalogue;
//                                 the ring on the database named by TRIVODESK_BENCH_DB on the
//                                 server of TRIVODESK_TEST_DB_{HOST,PORT,USER,PASSWORD}
//   bench_http_frame bare PORT    the baseline: a minimal Boost.Beast server, one thread per
//                                 connection, keep-alive, answering {"result":[true]} to anything
//
// PORT 0 picks a free port. Each prints "port N" once it listens and runs until SIGINT/SIGTERM.

#include <signal.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "api/MethodCatalogue.h"
#include "api/uClassServerWaiter.h"
#include "api/uDMWeb.h"
#include "data/Classes.MySql.Query.h"
#include "platform/HttpServer.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

int waitForSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  int signal = 0;
  sigwait(&set, &signal);
  return signal;
}

void serveBare(tcp::socket socket) {
  beast::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> request;
    http::read(socket, buffer, request, ec);
    if (ec) break;
    http::response<http::string_body> response{http::status::ok, request.version()};
    response.set(http::field::content_type, "application/json");
    response.keep_alive(request.keep_alive());
    response.body() = R"({"result":[true]})";
    response.prepare_payload();
    http::write(socket, response, ec);
    if (ec || !response.keep_alive()) break;
  }
  socket.shutdown(tcp::socket::shutdown_send, ec);
}

int runBare(unsigned short port) {
  asio::io_context ioc{1};
  tcp::acceptor acceptor(ioc, {asio::ip::make_address("0.0.0.0"), port});
  std::printf("port %u\n", acceptor.local_endpoint().port());
  std::fflush(stdout);
  std::thread([&] {
    for (;;) {
      tcp::socket socket(ioc);
      beast::error_code ec;
      acceptor.accept(socket, ec);
      if (ec) continue;
      std::thread(serveBare, std::move(socket)).detach();
    }
  }).detach();
  waitForSignal();
  return 0;
}

int runFrame(unsigned short port) {
  platform::db::ConnectionParams params;
  params.host = env("TRIVODESK_TEST_DB_HOST");
  params.port = static_cast<unsigned>(std::atoi(env("TRIVODESK_TEST_DB_PORT").c_str()));
  params.user = env("TRIVODESK_TEST_DB_USER");
  params.password = env("TRIVODESK_TEST_DB_PASSWORD");
  params.database = env("TRIVODESK_BENCH_DB");
  TConnectionRing::instance().configure(params);

  TMethodList methods;
  AppendApiMethods(methods);
  TMethodCatalogue catalogue(std::move(methods));
  TDMWeb web(catalogue);
  platform::http::ServerOptions options;
  options.port = port;
  // wrk's connections all come from 127.0.0.1, where a restaurant's phones come from as many
  // addresses: each may take every place, as each phone could.
  options.maxConnectionsPerAddress = options.maxConnections;
  platform::http::HttpServer server(
      [&web](const auto& r) { return web.HandleRequest(r); }, options,
      [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });
  server.start();
  std::printf("port %u\n", server.port());
  std::fflush(stdout);
  waitForSignal();
  server.stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s frame|bare PORT\n", argv[0]);
    return 2;
  }
  // Signals are taken by sigwait on the main thread only.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  const std::string mode = argv[1];
  const auto port = static_cast<unsigned short>(std::atoi(argv[2]));
  try {
    if (mode == "bare") return runBare(port);
    if (mode == "frame") return runFrame(port);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
