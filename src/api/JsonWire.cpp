#include "api/JsonWire.h"

#include <cstdint>
#include <stdexcept>

#include "platform/Utf8.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUnit(std::string& aOut, std::uint16_t aUnit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char text[6] = {'\\',
                        'u',
                        kHex[(aUnit >> 12) & 0xF],
                        kHex[(aUnit >> 8) & 0xF],
                        kHex[(aUnit >> 4) & 0xF],
                        kHex[aUnit & 0xF]};
  aOut.append(text, sizeof text);
}

void AppendCodePoint(std::string& aOut, char32_t aCp) {
  if (aCp >= 0x10000) {
    const char32_t v = aCp - 0x10000;
    AppendUnit(aOut, static_cast<std::uint16_t>(0xD800 + (v >> 10)));
    AppendUnit(aOut, static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
  } else {
    AppendUnit(aOut, static_cast<std::uint16_t>(aCp));
  }
}

}  // namespace

void AppendWireString(std::string& aOut, std::string_view aUtf8) {
  aOut.push_back('"');
  std::size_t i = 0;
  while (i < aUtf8.size()) {
    const unsigned char c = static_cast<unsigned char>(aUtf8[i]);
    if (c >= 0x80) {
      // A byte that starts no UTF-8 sequence stands for U+FFFD.
      const platform::utf8::Decoded d = platform::utf8::decode(aUtf8, i);
      AppendCodePoint(aOut, d.length ? d.codePoint : kReplacement);
      i += d.length ? d.length : 1;
      continue;
    }
    if (c == '"' || c == '\\') {
      aOut.push_back('\\');
      aOut.push_back(static_cast<char>(c));
      ++i;
    } else if (c < 32) {
      AppendUnit(aOut, c);
      ++i;
    } else {
      // A run of 32..127 other than the two escaped ones goes out as it is, in one piece.
      std::size_t end = i + 1;
      while (end < aUtf8.size()) {
        const unsigned char n = static_cast<unsigned char>(aUtf8[end]);
        if (n < 32 || n >= 0x80 || n == '"' || n == '\\') break;
        ++end;
      }
      aOut.append(aUtf8.data() + i, end - i);
      i = end;
    }
  }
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
