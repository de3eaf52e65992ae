/*
 * Reads and writes UTF-8, with one scanner behind all the reading operations. scan() takes a lead
 * byte, then continuation bytes while they fit. decode() accepts the result only when the matched
 * count equals the announced length, while maximalSubpartLength() hands out the matched count as
 * it is. The loops that count, cut, convert or sanitize ask sequenceLength() at each position and
 * step over malformed input by at least one byte, so they end and agree on where characters start.
 */
#include "platform/Utf8.h"

namespace platform::utf8 {

namespace {

// What the bytes at text[pos] (pos before the end) hold.
struct Scan {
  char32_t codePoint;   // the bits gathered so far
  std::size_t matched;  // bytes that are or begin a well-formed sequence; 1 for a stray byte
  std::size_t need;     // the length the lead byte announces; 0 for a stray byte
};

Scan scan(std::string_view text, std::size_t pos) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[pos + k]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return {lead, 1, 1};
  std::size_t need;
  char32_t cp;
  // Only the second byte ever has narrower bounds. E0 80 80 would spell U+0000 in three bytes, so
  // after E0 the second byte starts at A0.
  unsigned char min2 = 0x80, max2 = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3, cp = lead & 0x0F;
    if (lead == 0xE0) min2 = 0xA0;  // overlong
    if (lead == 0xED) max2 = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4, cp = lead & 0x07;
    if (lead == 0xF0) min2 = 0x90;  // overlong
    if (lead == 0xF4) max2 = 0x8F;  // above U+10FFFF
  } else {
    return {0, 1, 0};
  }
  std::size_t k = 1;
  for (; k < need && pos + k < text.size(); ++k) {
    const unsigned char c = at(k);
    // Stopping here leaves k at the number of bytes that fit: E2 82 41 gives matched 2 and need 3.
    if (c < (k == 1 ? min2 : 0x80) || c > (k == 1 ? max2 : 0xBF)) break;
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, k, need};
}

}  // namespace

Decoded decode(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return {};
  const Scan s = scan(text, pos);
  // A cut-off sequence has matched below need, and a stray byte has 1 against 0, so this one test
  // refuses both.
  if (s.matched != s.need) return {};
  return {s.codePoint, s.need};
}

std::size_t sequenceLength(std::string_view text, std::size_t pos) {
  return decode(text, pos).length;
}

std::size_t maximalSubpartLength(std::string_view text, std::size_t pos) {
  return scan(text, pos).matched;
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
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
    // Length 1 means ASCII here; a malformed byte has length 0 and takes the other branch.
    if (n == 1) {
      out += text[pos];
    } else {
      out += '?';
    }
    pos += n ? n : 1;
  }
  return out;
}

std::string sanitize(std::string_view text, std::string_view replacement, Replace per) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t n = sequenceLength(text, pos);
    if (n == 0) {
      out += replacement;
      // For E2 82 41, eachByte writes two replacements and eachMaximalSubpart one; the 41 is kept
      // in both cases.
      pos += per == Replace::eachByte ? 1 : maximalSubpartLength(text, pos);
    } else {
      out.append(text.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

}  // namespace platform::utf8
