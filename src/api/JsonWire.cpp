#include "api/JsonWire.h"

#include <cstdint>
#include <stdexcept>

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

// Decodes one UTF-8 sequence starting at aText[i] (a byte >= 0x80); advances i past it. Overlong
// forms, surrogates and values beyond U+10FFFF are not UTF-8: one byte is consumed and U+FFFD
// returned.
char32_t DecodeUtf8(std::string_view aText, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(aText[k]); };
  const unsigned char lead = byte(i);
  int length = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (i + length > aText.size()) {
    ++i;
    return kReplacement;
  }
  for (int k = 1; k < length; ++k) {
    const unsigned char next = byte(i + k);
    if ((next & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += length;
  return cp;
}

}  // namespace

void AppendUtf8CodePoint(std::string& aOut, char32_t aCp) {
  if (aCp < 0x80) {
    aOut.push_back(static_cast<char>(aCp));
  } else if (aCp < 0x800) {
    aOut.push_back(static_cast<char>(0xC0 | (aCp >> 6)));
    aOut.push_back(static_cast<char>(0x80 | (aCp & 0x3F)));
  } else if (aCp < 0x10000) {
    aOut.push_back(static_cast<char>(0xE0 | (aCp >> 12)));
    aOut.push_back(static_cast<char>(0x80 | ((aCp >> 6) & 0x3F)));
    aOut.push_back(static_cast<char>(0x80 | (aCp & 0x3F)));
  } else {
    aOut.push_back(static_cast<char>(0xF0 | (aCp >> 18)));
    aOut.push_back(static_cast<char>(0x80 | ((aCp >> 12) & 0x3F)));
    aOut.push_back(static_cast<char>(0x80 | ((aCp >> 6) & 0x3F)));
    aOut.push_back(static_cast<char>(0x80 | (aCp & 0x3F)));
  }
}

std::string ValidUtf8(std::string_view aText) {
  std::string out;
  out.reserve(aText.size());
  std::size_t i = 0;
  while (i < aText.size()) {
    if (static_cast<unsigned char>(aText[i]) < 0x80) {
      out.push_back(aText[i++]);
    } else {
      AppendUtf8CodePoint(out, DecodeUtf8(aText, i));
    }
  }
  return out;
}

void AppendWireString(std::string& aOut, std::string_view aUtf8) {
  aOut.push_back('"');
  std::size_t i = 0;
  while (i < aUtf8.size()) {
    const unsigned char c = static_cast<unsigned char>(aUtf8[i]);
    if (c >= 0x80) {
      AppendCodePoint(aOut, DecodeUtf8(aUtf8, i));
      continue;
    }
    ++i;
    if (c == '"' || c == '\\') {
      aOut.push_back('\\');
      aOut.push_back(static_cast<char>(c));
    } else if (c < 32) {
      AppendUnit(aOut, c);
    } else {
      aOut.push_back(static_cast<char>(c));  // 32..127 as they are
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
