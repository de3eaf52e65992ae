#pragma once
// A blocking HTTP client over libcurl, for the few outgoing requests of the service (and the host
// program's probe of its own REST port): HTTP/2 where a TLS server offers it, HTTP/1.1 otherwise.
//
// One Client owns one curl handle (and through it a cache of open connections, kept alive between
// requests, one per host). It is not
// thread-safe: a Client is used by one thread at a time; callers that share one keep it behind a
// lock (platform/LockGuarded.h).
//
// Only http and https URLs are followed; redirects are not followed; TLS peers are verified
// against the system's certificate store. A request that gets no complete answer (refused,
// timed out, TLS failure) throws HttpError whose message is the client library's own text; it
// never holds header values (an authorization header is a secret). An answer with any status code
// is a Response, not an error.

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::webclient {

class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Header {
  std::string name;
  std::string value;
};

struct Response {
  long status = 0;
  std::string body;
};

class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Defaults: 10 s to connect, 30 s for the whole request.
  void setTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds total);

  // POST `body` with the given content type and extra headers; waits for the whole answer.
  // A header name or value holding a line break is refused with HttpError (naming the header,
  // never its value).
  Response post(const std::string& url, const std::vector<Header>& headers,
                const std::string& contentType, const std::string& body);
  // GET, the same way.
  Response get(const std::string& url, const std::vector<Header>& headers = {});

 private:
  struct Request;
  Response perform(const std::string& url, const std::vector<Header>& headers,
                   const Request* request);

  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::chrono::milliseconds connectTimeout_{10000};
  std::chrono::milliseconds totalTimeout_{30000};
};

}  // namespace platform::webclient
