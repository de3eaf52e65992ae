#include "api/SearchText.h"

#include <exception>
#include <locale>

#include "platform/Regional.h"

namespace {

// The case rules of the workstation's locale when it speaks UTF-8, else the C library's UTF-8
// rules; both map Cyrillic letters.
const std::ctype<wchar_t>& CaseRules() {
  static const std::locale rules = [] {
    try {
      if (platform::Regional::current().codeset() == "UTF-8") {
        return std::locale("");
      }
    } catch (const std::exception&) {
    }
    try {
      return std::locale("C.UTF-8");
    } catch (const std::exception&) {
      return std::locale::classic();
    }
  }();
  return std::use_facet<std::ctype<wchar_t>>(rules);
}

// The well-formed UTF-8 sequence at aText[aPos] (no overlong forms, no surrogates, at most
// U+10FFFF): its length, with its code point in aCode; 0 when none starts there.
std::size_t DecodeUtf8(const std::string& aText, std::size_t aPos, char32_t& aCode) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(aText[aPos + i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    aCode = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, aCode = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, aCode = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, aCode = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (aText.size() - aPos < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    aCode = (aCode << 6) | (byte(i) & 0x3F);
  }
  if (aCode < minimum || aCode > 0x10FFFF || (aCode >= 0xD800 && aCode <= 0xDFFF)) return 0;
  return length;
}

void AppendUtf8(std::string& aOut, char32_t aCode) {
  if (aCode < 0x80) {
    aOut += static_cast<char>(aCode);
  } else if (aCode < 0x800) {
    aOut += static_cast<char>(0xC0 | (aCode >> 6));
    aOut += static_cast<char>(0x80 | (aCode & 0x3F));
  } else if (aCode < 0x10000) {
    aOut += static_cast<char>(0xE0 | (aCode >> 12));
    aOut += static_cast<char>(0x80 | ((aCode >> 6) & 0x3F));
    aOut += static_cast<char>(0x80 | (aCode & 0x3F));
  } else {
    aOut += static_cast<char>(0xF0 | (aCode >> 18));
    aOut += static_cast<char>(0x80 | ((aCode >> 12) & 0x3F));
    aOut += static_cast<char>(0x80 | ((aCode >> 6) & 0x3F));
    aOut += static_cast<char>(0x80 | (aCode & 0x3F));
  }
}

}  // namespace

std::string UpperCaseText(const std::string& aText) {
  const std::ctype<wchar_t>& rules = CaseRules();
  std::string out;
  out.reserve(aText.size());
  std::size_t pos = 0;
  while (pos < aText.size()) {
    char32_t code = 0;
    const std::size_t length = DecodeUtf8(aText, pos, code);
    if (length == 0) {
      out += aText[pos++];
      continue;
    }
    AppendUtf8(out, static_cast<char32_t>(rules.toupper(static_cast<wchar_t>(code))));
    pos += length;
  }
  return out;
}
