#pragma once
// The phone's side of a benchmark, for benchmarks only: the REST service (the frame over our
// HTTP server) on a free loopback port, and one kept-alive HTTP client that calls it.
//
//   benchsupport::LocalService service(methods);
//   benchsupport::KeptAliveClient client;
//   long status = client.get(service.url("GetDishInfo"));   // client.body() holds the answer
//
// The service lives until its object ends; a client is used by one thread at a time.
// curl_global_init is the benchmark's own (in main, before any thread).

#include <curl/curl.h>

#include <memory>
#include <string>
#include <utility>

#include "api/MethodCatalogue.h"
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
  // The URL of a method of TServerWaiterClass, followed by `path` as it stands.
  std::string url(const std::string& method, const std::string& path = {}) const {
    return "http://127.0.0.1:" + std::to_string(server_.port()) +
           "/datasnap/rest/TServerWaiterClass/" + method + path;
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

class KeptAliveClient {
 public:
  KeptAliveClient() : curl_(curl_easy_init(), curl_easy_cleanup) {
    curl_easy_setopt(curl_.get(), CURLOPT_WRITEFUNCTION, &append);
    curl_easy_setopt(curl_.get(), CURLOPT_WRITEDATA, &body_);
  }
  // GET; the HTTP status, or 0 when no answer came. The answer's body is in body().
  long get(const std::string& url) {
    body_.clear();
    curl_easy_setopt(curl_.get(), CURLOPT_URL, url.c_str());
    if (curl_easy_perform(curl_.get()) != CURLE_OK) return 0;
    long status = 0;
    curl_easy_getinfo(curl_.get(), CURLINFO_RESPONSE_CODE, &status);
    return status;
  }
  const std::string& body() const { return body_; }

 private:
  static size_t append(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  }
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl_;
  std::string body_;
};

}  // namespace benchsupport
