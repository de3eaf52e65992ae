// The answer's head as the HTTP server writes it straight must be, byte for byte, what Boost.Beast
// writes for the same answer (the phones have always read Beast's bytes); where the straight
// writer does not apply it must say so, so that the server falls back to Beast. And the matching
// of names that the head and the frame rely on.

#include <gtest/gtest.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/HttpHead.h"
#include "platform/HttpMessage.h"

namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using platform::http::Header;
using platform::http::Response;

// What the server wrote before the straight writer: the head of Beast's serialized message.
std::string beastHead(const Response& response, unsigned version, bool keepAlive) {
  bhttp::response<bhttp::string_body> out;
  out.result(static_cast<unsigned>(response.status));
  if (!response.reason.empty()) out.reason(response.reason);
  for (const auto& h : response.headers) out.insert(h.name, h.value);
  out.body() = response.body;
  out.version(version);
  out.keep_alive(keepAlive);
  out.prepare_payload();
  std::ostringstream text;
  text << out.base();
  return text.str();
}

Response answer(int status, std::string reason, std::vector<Header> headers, std::string body) {
  Response response;
  response.status = status;
  response.reason = std::move(reason);
  response.headers = std::move(headers);
  response.body = std::move(body);
  return response;
}

TEST(HttpHeadTest, SameBytesAsBeastForTheAnswersTheServerGives) {
  const std::vector<Response> answers = {
      answer(200, "", {{"Content-Type", "application/json"}}, R"({"result":[true]})"),
      answer(200, "",
             {{"Content-Type", "application/json"},
              {"Pragma", "dssession=123.456.789,dssessionexpires=1200"}},
             R"({"result":[true]})"),
      answer(201, "", {{"Content-Type", "application/json"}}, "{}"),
      answer(403, "Session has expired", {{"Content-Type", "application/json"}}, "{}"),
      answer(501, "Command PATCH in request is not supported. Accepted commands are: GET",
             {{"Content-Type", "text/plain"}}, "x"),
      answer(500, "", {{"Content-Type", "text/plain"}}, "Internal Server Error"),
      answer(404, "", {}, ""),
      answer(299, "", {{"X-A", "  padded\t"}, {"x-a", "twice"}, {"Empty", ""}}, "body"),
      answer(503, "", {{"Retry-After", "5"}}, std::string(70000, 'b')),
  };
  for (const Response& response : answers) {
    for (const unsigned version : {10u, 11u}) {
      for (const bool keepAlive : {true, false}) {
        SCOPED_TRACE(std::to_string(response.status) + " HTTP " + std::to_string(version) +
                     (keepAlive ? " kept" : " closing"));
        std::string head = "left from before";
        ASSERT_TRUE(platform::http::writeResponseHead(head, response, version, keepAlive));
        EXPECT_EQ(head, beastHead(response, version, keepAlive));
      }
    }
  }
}

TEST(HttpHeadTest, LeavesToBeastWhatItDoesNotWrite) {
  const std::vector<Response> answers = {
      answer(204, "", {}, ""),
      answer(304, "", {}, ""),
      answer(101, "", {}, ""),
      answer(200, "", {{"connection", "close"}}, ""),
      answer(200, "", {{"Content-Length", "3"}}, "abc"),
      answer(200, "", {{"Transfer-Encoding", "chunked"}}, "abc"),
      answer(200, "", {{"X-Long", std::string(70000, 'v')}}, ""),
  };
  for (const Response& response : answers) {
    std::string head;
    EXPECT_FALSE(platform::http::writeResponseHead(head, response, 11, true)) << response.status;
  }
}

}  // namespace

// Header and path names are matched without regard to ASCII letter case, and only that: two bytes
// one case bit apart that are not letters ('[' and '{', '@' and '`') are different characters.
TEST(HttpNamesTest, MatchInAnyLetterCaseAndOnlyThen) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"Pragma", "Pragma", true},     {"Pragma", "pRAGMA", true},
      {"dssession", "DSSESSION", true}, {"", "", true},
      {"Pragma", "Pragm", false},     {"Pragma", "Pragmb", false},
      {"a[b", "a{b", false},          {"@", "`", false},
      {"^", "~", false},              {"Z", "z", true},
      {"\xC0", "\xE0", false},        {"1", "\x11", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::http::equalsNoCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(platform::http::equalsNoCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}
