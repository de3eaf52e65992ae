#pragma once
// The service side of a benchmark's phone call: the REST service (the frame over our HTTP server)
// on a free loopback port. The phone is the tests' kept-alive HTTP client:
//
//   benchsupport::LocalService service(methods);
//   httptest::Client client(service.port());
//   httptest::Reply reply = client.get(service.target("GetDishInfo"));
//
// The service lives until its object ends.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "api/MethodCatalogue.h"
#include "api/uClassServerWaiter.h"
#include "api/uDMWeb.h"
#include "platform/HttpServer.h"

namespace benchsupport {

class LocalService {
 public:
  explicit LocalService(TMethodList aMethods)
      : catalogue_(std::move(aMethods)),
        web_(catalogue_),
        server_([this](const platform::http::Request& r) { return web_.HandleRequest(r); },
                options()) {
    server_.start();
  }
  std::uint16_t port() const { return server_.port(); }
  // The request target of a method of TServerWaiterClass, followed by `path` as it stands.
  static std::string target(const std::string& method, const std::string& path = {}) {
    return "/datasnap/rest/TServerWaiterClass/" + method + path;
  }

 private:
  static platform::http::ServerOptions options() {
    platform::http::ServerOptions o;
    o.address = "127.0.0.1";
    o.port = 0;
    return o;
  }
  const TMethodCatalogue catalogue_;
  TDMWeb web_;
  platform::http::HttpServer server_;
};

}  // namespace benchsupport
