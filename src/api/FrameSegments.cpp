#include "api/FrameSegments.h"

#include "platform/Utf8.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

namespace frame {

std::vector<std::string_view> Split(std::string_view aText, char aSeparator) {
  std::vector<std::string_view> parts;
  // Room for a path's segments (the frame's prefix, the class, the method, a few arguments) in
  // one allocation; a longer list grows as usual.
  parts.reserve(8);
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = aText.find(aSeparator, begin);
    if (end == std::string_view::npos) {
      parts.push_back(aText.substr(begin));
      return parts;
    }
    parts.push_back(aText.substr(begin, end - begin));
    begin = end + 1;
  }
}

std::string Decoded(std::string_view aRaw) {
  return aRaw.find('%') == std::string_view::npos ? std::string(aRaw) : DecodeSegment(aRaw);
}

}  // namespace frame

std::string DecodeSegment(std::string_view aSegment) {
  std::string bytes;
  bytes.reserve(aSegment.size());
  std::u16string units;  // consecutive %uXXXX escapes, joined so that surrogate pairs meet
  const auto flushUnits = [&] {
    for (std::size_t k = 0; k < units.size(); ++k) {
      const char16_t unit = units[k];
      char32_t cp = unit;
      if (unit >= 0xD800 && unit <= 0xDBFF && k + 1 < units.size() && units[k + 1] >= 0xDC00 &&
          units[k + 1] <= 0xDFFF) {
        cp = 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{units[k + 1]} - 0xDC00);
        ++k;
      } else if (unit >= 0xD800 && unit <= 0xDFFF) {
        cp = 0xFFFD;
      }
      platform::utf8::append(bytes, cp);
    }
    units.clear();
  };
  const std::size_t n = aSegment.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = aSegment[i];
    if (c == '%') {
      if (i + 5 < n && aSegment[i + 1] == 'u' && HexValue(aSegment[i + 2]) >= 0 &&
          HexValue(aSegment[i + 3]) >= 0 && HexValue(aSegment[i + 4]) >= 0 &&
          HexValue(aSegment[i + 5]) >= 0) {
        units.push_back(static_cast<char16_t>(
            (HexValue(aSegment[i + 2]) << 12) | (HexValue(aSegment[i + 3]) << 8) |
            (HexValue(aSegment[i + 4]) << 4) | HexValue(aSegment[i + 5])));
        i += 6;
        continue;
      }
      flushUnits();
      if (i + 2 < n && HexValue(aSegment[i + 1]) >= 0 && HexValue(aSegment[i + 2]) >= 0) {
        bytes.push_back(
            static_cast<char>((HexValue(aSegment[i + 1]) << 4) | HexValue(aSegment[i + 2])));
        i += 3;
      } else {
        ++i;  // a malformed escape: the percent sign is dropped
      }
      continue;
    }
    flushUnits();
    bytes.push_back(c);
    ++i;
  }
  flushUnits();
  // Each byte that starts no UTF-8 sequence becomes U+FFFD.
  return platform::utf8::sanitize(bytes, platform::utf8::kReplacementCharacter,
                                  platform::utf8::Replace::eachByte);
}
