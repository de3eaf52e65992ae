#include "platform/HttpHead.h"

#include <boost/beast/http/status.hpp>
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
  out.assign(statusLine, sizeof statusLine);
  out.append(reason);
  out += "\r\n";
  for (const Header& h : response.headers) {
    out.append(h.name);
    out += ": ";
    out.append(trimBlanks(h.value));
    out += "\r\n";
  }
  if (version >= 11 && !keepAlive) out += "Connection: close\r\n";
  if (version < 11 && keepAlive) out += "Connection: keep-alive\r\n";
  out += "Content-Length: ";
  out += std::to_string(response.body.size());
  out += "\r\n\r\n";
  return true;
}

}  // namespace platform::http
