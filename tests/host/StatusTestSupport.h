#pragma once
// Helpers of the status page tests: the status of a response, /status.json read as JSON, the
// pairing picture's data URL decoded, and a picture read back with zbarimg.

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "support/HttpClient.h"

namespace statustest {

using Json = nlohmann::ordered_json;

// /status.json of the host on this port; a discarded value when it does not answer JSON.
inline Json statusJson(std::uint16_t port) {
  return Json::parse(httptest::get(port, "/status.json").body, nullptr, false);
}

inline std::string decodeBase64(const std::string& text) {
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    int digit;
    if (c >= 'A' && c <= 'Z')
      digit = c - 'A';
    else if (c >= 'a' && c <= 'z')
      digit = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      digit = c - '0' + 52;
    else if (c == '+')
      digit = 62;
    else if (c == '/')
      digit = 63;
    else
      continue;
    value = (value << 6) | static_cast<unsigned>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  return out;
}

// Writes the PNG of a "data:image/png;base64,..." URL to `file`; false for any other URL.
inline bool writeDataUrl(const std::string& url, const std::string& file) {
  const std::string prefix = "data:image/png;base64,";
  if (url.rfind(prefix, 0) != 0) return false;
  std::ofstream(file, std::ios::binary) << decodeBase64(url.substr(prefix.size()));
  return true;
}

// The texts zbarimg reads in the picture, one per line ("" when it finds no code).
inline std::string readCodes(const std::string& file) {
  std::string text;
  if (FILE* out = ::popen(("zbarimg --quiet --raw '" + file + "' 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
    ::pclose(out);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Starts the host program on httpPort and socketPort (environment from `env`) and waits until it
// serves; the caller holds both ports reserved (hosttest::TReservedPort) so that no other process
// takes them meanwhile.
inline std::unique_ptr<hosttest::TProcess> startHost(
    const std::vector<std::string>& args,
    const std::function<std::vector<std::string>(std::uint16_t, std::uint16_t)>& env,
    const std::string& output, std::uint16_t httpPort, std::uint16_t socketPort) {
  auto host = std::make_unique<hosttest::TProcess>(args, env(httpPort, socketPort), output);
  if (host->started()) host->WaitFor("Serving");
  return host;
}

}  // namespace statustest
