#pragma once
// The HTTP request and response as the service sees them: plain values with no socket and no
// server library behind them, so that a handler is a function from Request to Response and can be
// driven directly by tests.
//
// Thread-safety: plain values. A handler may take the request's body (move it out, free it early:
// a large body then does not stay in memory for the whole call); the rest is read-only to it.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;  // the verb as sent ("GET")
  std::string target;  // path and query as sent, not decoded ("/a/b%2F?x=1")
  std::vector<Header> headers;
  std::string body;
  std::string peer = {};  // the client's address as text ("127.0.0.2"); "" when not from a socket

  // Every value of the header with this name (compared without regard to case), joined by ", ";
  // "" when the request has none.
  std::string header(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::string reason;  // "" gives the standard reason phrase of the status
  std::vector<Header> headers;
  std::string body;
  // What the body was made from, when the handler wants it kept until the answer has been
  // written: a large result is then torn down after the client has its answer, not before.
  std::shared_ptr<const void> releaseAfterSend;

  // The first value of the header with this name (without regard to case), "" when absent.
  std::string header(std::string_view name) const;
};

using Handler = std::function<Response(Request&)>;

// ASCII comparison without regard to case.
bool equalsNoCase(std::string_view a, std::string_view b);
// Without the blanks and tabs at either end (a header value's optional white space).
std::string_view trimBlanks(std::string_view text);

}  // namespace platform::http
