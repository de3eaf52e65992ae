#include "api/SearchText.h"

#include <exception>
#include <locale>

#include "platform/Regional.h"
#include "platform/Utf8.h"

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
    const std::size_t length = platform::utf8::sequenceLength(aText, pos);
    if (length == 0) {
      out += aText[pos++];
      continue;
    }
    const auto lead = static_cast<unsigned char>(aText[pos]);
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
      code = (code << 6) | (static_cast<unsigned char>(aText[pos + i]) & 0x3F);
    }
    AppendUtf8(out, static_cast<char32_t>(rules.toupper(static_cast<wchar_t>(code))));
    pos += length;
  }
  return out;
}
