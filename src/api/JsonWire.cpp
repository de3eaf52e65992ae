#include "api/JsonWire.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "platform/Utf8.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// \uXXXX with upper-case hex digits at aOut; the position after it.
char* WriteUnit(char* aOut, std::uint16_t aUnit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  aOut[0] = '\\';
  aOut[1] = 'u';
  aOut[2] = kHex[(aUnit >> 12) & 0xF];
  aOut[3] = kHex[(aUnit >> 8) & 0xF];
  aOut[4] = kHex[(aUnit >> 4) & 0xF];
  aOut[5] = kHex[aUnit & 0xF];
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

}  // namespace

namespace {

// Writes the characters of aUtf8 from aAt on at aOut until aAt reaches aStop (the last sequence
// may reach three bytes past it); the position after them. aOut needs room for six bytes per byte
// read.
char* WriteCharacters(char* aOut, std::string_view aUtf8, std::size_t& aAt, std::size_t aStop) {
  const auto* in = reinterpret_cast<const unsigned char*>(aUtf8.data());
  const std::size_t size = aUtf8.size();
  std::size_t i = aAt;
  while (i < aStop) {
    const unsigned char c = in[i];
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      *aOut++ = static_cast<char>(c);
      ++i;
    } else if (c >= 0xC2 && c <= 0xDF && i + 1 < size && (in[i + 1] & 0xC0) == 0x80) {
      // A two-byte sequence (Cyrillic, Latin-1): always well formed with these bytes.
      aOut = WriteUnit(aOut, static_cast<std::uint16_t>(((c & 0x1F) << 6) | (in[i + 1] & 0x3F)));
      i += 2;
    } else if (c >= 0x80) {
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
  aOut = WriteCharacters(aOut, aUtf8, at, aUtf8.size());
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
