#include "api/JsonWire.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "platform/Utf8.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The two upper-case hex digits of every byte value.
struct HexPairs {
  char digits[256][2];
};
constexpr HexPairs kHexPairs = [] {
  constexpr char kHex[] = "0123456789ABCDEF";
  HexPairs pairs{};
  for (int b = 0; b < 256; ++b) {
    pairs.digits[b][0] = kHex[b >> 4];
    pairs.digits[b][1] = kHex[b & 0xF];
  }
  return pairs;
}();

// Bytes that go out as they are: printable ASCII but '"' and '\' (127 included).
struct PlainBytes {
  bool plain[256];
};
constexpr PlainBytes kPlainBytes = [] {
  PlainBytes bytes{};
  for (int c = 0x20; c < 0x80; ++c) bytes.plain[c] = c != '"' && c != '\\';
  return bytes;
}();

// \uXXXX with upper-case hex digits at aOut; the position after it.
char* WriteUnit(char* aOut, std::uint16_t aUnit) {
  aOut[0] = '\\';
  aOut[1] = 'u';
  std::memcpy(aOut + 2, kHexPairs.digits[aUnit >> 8], 2);
  std::memcpy(aOut + 4, kHexPairs.digits[aUnit & 0xFF], 2);
  return aOut + 6;
}

// A code point as one \uXXXX, or as a surrogate pair above the BMP.
char* WriteCodePoint(char* aOut, char32_t aCp) {
  if (aCp >= 0x10000) {
    const char32_t v = aCp - 0x10000;
    aOut = WriteUnit(aOut, static_cast<std::uint16_t>(0xD800 + (v >> 10)));
    return WriteUnit(aOut, static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
  }
  return WriteUnit(aOut, static_cast<std::uint16_t>(aCp));
}

// Whether none of the eight bytes of aWord needs escaping: none at or above 0x80, none below
// 0x20, none '"' or '\'. (Each test may also fire for a byte above one that truly matches, never
// when none does.)
bool PlainWord(std::uint64_t aWord) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  const auto hasZero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const std::uint64_t special = (aWord & kHigh) | ((aWord - 0x20 * kOnes) & ~aWord & kHigh) |
                                hasZero(aWord ^ ('"' * kOnes)) | hasZero(aWord ^ ('\\' * kOnes));
  return special == 0;
}

// Writes the characters of aUtf8 from aAt on at aOut until aAt reaches aStop (the last sequence
// may reach three bytes past it); the position after them. aOut needs room for six bytes per byte
// read.
char* WriteCharacters(char* aOut, std::string_view aUtf8, std::size_t& aAt, std::size_t aStop) {
  const auto* in = reinterpret_cast<const unsigned char*>(aUtf8.data());
  const std::size_t size = aUtf8.size();
  std::size_t i = aAt;
  while (i < aStop) {
    // Plain ASCII eight bytes at a time, then byte by byte up to the next byte to escape. The
    // output has room for six bytes per byte read, so a whole word may be stored at once.
    while (i + 8 <= aStop) {
      std::uint64_t word;
      std::memcpy(&word, in + i, 8);
      if (!PlainWord(word)) break;
      std::memcpy(aOut, &word, 8);
      aOut += 8;
      i += 8;
    }
    while (i < aStop && kPlainBytes.plain[in[i]]) *aOut++ = static_cast<char>(in[i++]);
    // Two-byte sequences (Cyrillic, Latin-1) one after the other: always well formed with these
    // bytes.
    while (i < aStop && in[i] >= 0xC2 && in[i] <= 0xDF && i + 1 < size &&
           (in[i + 1] & 0xC0) == 0x80) {
      aOut =
          WriteUnit(aOut, static_cast<std::uint16_t>(((in[i] & 0x1F) << 6) | (in[i + 1] & 0x3F)));
      i += 2;
    }
    if (i >= aStop) break;
    const unsigned char c = in[i];
    if (kPlainBytes.plain[c]) continue;
    if (c >= 0x80) {
      // A byte that starts no UTF-8 sequence stands for U+FFFD.
      const platform::utf8::Decoded d = platform::utf8::decode(aUtf8, i);
      aOut = WriteCodePoint(aOut, d.length ? d.codePoint : kReplacement);
      i += d.length ? d.length : 1;
    } else if (c == '"' || c == '\\') {
      *aOut++ = '\\';
      *aOut++ = static_cast<char>(c);
      ++i;
    } else {
      aOut = WriteUnit(aOut, c);
      ++i;
    }
  }
  aAt = i;
  return aOut;
}

}  // namespace

char* WriteWireString(char* aOut, std::string_view aUtf8) {
  std::size_t at = 0;
  *aOut++ = '"';
  // Most of a list's cells are short and plain (numbers, codes): copied here without the call.
  if (aUtf8.size() < 8) {
    const auto* in = reinterpret_cast<const unsigned char*>(aUtf8.data());
    while (at < aUtf8.size() && kPlainBytes.plain[in[at]]) *aOut++ = static_cast<char>(in[at++]);
  }
  if (at < aUtf8.size()) aOut = WriteCharacters(aOut, aUtf8, at, aUtf8.size());
  *aOut++ = '"';
  return aOut;
}

void AppendWireString(std::string& aOut, std::string_view aUtf8) {
  // Written in place a slice of the input at a time, so that a long text never needs six times
  // its size at once; the last sequence of a slice may reach three bytes past its end.
  constexpr std::size_t kSlice = 4096;
  std::size_t i = 0;
  std::size_t at = aOut.size();
  aOut.push_back('"');
  ++at;
  while (i < aUtf8.size()) {
    const std::size_t stop = std::min(aUtf8.size(), i + kSlice);
    aOut.resize(at + 6 * (stop - i + 3));
    char* const begin = aOut.data();
    at = static_cast<std::size_t>(WriteCharacters(begin + at, aUtf8, i, stop) - begin);
  }
  aOut.resize(at);
  aOut.push_back('"');
}

void AppendWireJson(std::string& aOut, const nlohmann::ordered_json& aValue) {
  using value_t = nlohmann::ordered_json::value_t;
  switch (aValue.type()) {
    case value_t::object: {
      aOut.push_back('{');
      bool first = true;
      for (auto it = aValue.begin(); it != aValue.end(); ++it) {
        if (!first) aOut.push_back(',');
        first = false;
        AppendWireString(aOut, it.key());
        aOut.push_back(':');
        AppendWireJson(aOut, it.value());
      }
      aOut.push_back('}');
      return;
    }
    case value_t::array: {
      aOut.push_back('[');
      bool first = true;
      for (const auto& element : aValue) {
        if (!first) aOut.push_back(',');
        first = false;
        AppendWireJson(aOut, element);
      }
      aOut.push_back(']');
      return;
    }
    case value_t::string:
      AppendWireString(aOut, aValue.get_ref<const std::string&>());
      return;
    case value_t::boolean:
      aOut += aValue.get<bool>() ? "true" : "false";
      return;
    case value_t::number_integer:
      aOut += std::to_string(aValue.get<std::int64_t>());
      return;
    case value_t::number_unsigned:
      aOut += std::to_string(aValue.get<std::uint64_t>());
      return;
    case value_t::number_float:
      aOut += aValue.dump();  // shortest exact form; NaN and infinities as null
      return;
    case value_t::null:
    case value_t::discarded:
      aOut += "null";
      return;
    case value_t::binary:
      break;
  }
  throw std::invalid_argument("binary JSON values have no wire form");
}

std::string ToWireJson(const nlohmann::ordered_json& aValue) {
  std::string out;
  AppendWireJson(out, aValue);
  return out;
}
