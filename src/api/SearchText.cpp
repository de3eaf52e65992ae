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

}  // namespace

std::string UpperCaseText(const std::string& aText) {
  const std::ctype<wchar_t>& rules = CaseRules();
  std::string out;
  out.reserve(aText.size());
  std::size_t pos = 0;
  while (pos < aText.size()) {
    const platform::utf8::Decoded decoded = platform::utf8::decode(aText, pos);
    if (decoded.length == 0) {
      out += aText[pos++];  // not UTF-8: kept as it is
      continue;
    }
    platform::utf8::append(
        out, static_cast<char32_t>(rules.toupper(static_cast<wchar_t>(decoded.codePoint))));
    pos += decoded.length;
  }
  return out;
}
