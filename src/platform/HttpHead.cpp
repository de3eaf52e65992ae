#include "platform/HttpHead.h"

#include <boost/beast/http/status.hpp>
#include <charconv>
#include <cstring>
#include <string_view>

namespace platform::http {

namespace {

// Beast keeps a header's name and value lengths in 16 bits with two bytes beside each.
constexpr std::size_t kLongestPart = 65533;

}  // namespace

bool writeResponseHead(std::string& out, const Response& response, unsigned version,
                       bool keepAlive) {
  const int status = response.status;
  if (status < 200 || status > 999 || status == 204 || status == 304) return false;
  for (const Header& h : response.headers) {
    if (h.name.size() > kLongestPart || h.value.size() > kLongestPart ||
        equalsNoCase(h.name, "Connection") || equalsNoCase(h.name, "Content-Length") ||
        equalsNoCase(h.name, "Transfer-Encoding")) {
      return false;
    }
  }
  std::string_view reason = response.reason;
  if (reason.empty()) {
    const auto standard =
        boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
    reason = std::string_view(standard.data(), standard.size());
  }
  const char statusLine[] = {'H', 'T', 'T', 'P', '/',
                             static_cast<char>('0' + version / 10), '.',
                             static_cast<char>('0' + version % 10), ' ',
                             static_cast<char>('0' + status / 100),
                             static_cast<char>('0' + status / 10 % 10),
                             static_cast<char>('0' + status % 10), ' '};
  std::string_view connection = "";
  if (version >= 11 && !keepAlive) connection = "Connection: close\r\n";
  if (version < 11 && keepAlive) connection = "Connection: keep-alive\r\n";
  char length[24];
  const std::string_view lengthText(
      length,
      static_cast<std::size_t>(
          std::to_chars(length, length + sizeof length, response.body.size()).ptr - length));
  constexpr std::string_view kLengthName = "Content-Length: ";
  // Measured first and written in place: the head is one allocation at most (none once the
  // connection's string has grown to its usual size), not one append after another.
  std::size_t size = sizeof statusLine + reason.size() + 2;
  for (const Header& h : response.headers) size += h.name.size() + trimBlanks(h.value).size() + 4;
  size += connection.size() + kLengthName.size() + lengthText.size() + 4;
  out.resize(size);
  char* at = out.data();
  const auto put = [&at](std::string_view aText) {
    std::memcpy(at, aText.data(), aText.size());
    at += aText.size();
  };
  put({statusLine, sizeof statusLine});
  put(reason);
  put("\r\n");
  for (const Header& h : response.headers) {
    put(h.name);
    put(": ");
    put(trimBlanks(h.value));
    put("\r\n");
  }
  put(connection);
  put(kLengthName);
  put(lengthText);
  put("\r\n\r\n");
  return true;
}

}  // namespace platform::http
