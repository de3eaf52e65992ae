#include "platform/Utf8.h"

namespace platform::utf8 {

namespace {
bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }
}  // namespace

std::size_t sequenceLength(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[pos + k]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return 1;
  std::size_t need;
  unsigned char min2 = 0x80, max2 = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) min2 = 0xA0;  // overlong
    if (lead == 0xED) max2 = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) min2 = 0x90;  // overlong
    if (lead == 0xF4) max2 = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (pos + need > text.size()) return 0;
  if (at(1) < min2 || at(1) > max2) return 0;
  for (std::size_t k = 2; k < need; ++k) {
    if (!isContinuation(at(k))) return 0;
  }
  return need;
}

std::size_t length(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    std::size_t n = sequenceLength(text, pos);
    pos += n ? n : 1;
  }
  return count;
}

std::string truncate(std::string_view text, std::size_t maxChars) {
  std::size_t pos = 0;
  for (std::size_t count = 0; pos < text.size() && count < maxChars; ++count) {
    std::size_t n = sequenceLength(text, pos);
    pos += n ? n : 1;
  }
  return std::string(text.substr(0, pos));
}

std::string toAscii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t n = sequenceLength(text, pos);
    if (n == 1) {
      out += text[pos];
    } else {
      out += '?';
    }
    pos += n ? n : 1;
  }
  return out;
}

std::string sanitize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t n = sequenceLength(text, pos);
    if (n == 0) {
      out += '?';
      ++pos;
    } else {
      out.append(text.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

}  // namespace platform::utf8
